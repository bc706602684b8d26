/*
 * Builds a row of four image buttons, one per record type from 0 to 3, and turns a click into a
 * stored setting plus a callback. That number ties everything together: it picks the image stem,
 * the frame, the array slot and the block to call.
 */
#include "recordui/main/MainRecordView.h"

#include "engine/AppSettings.h"
#include "recordui/main/PresetChoices.h"
#include "recordui/main/PresetControls.h"
#include "uikit/QKPalette.h"
#include "uikit/QKView.h"

namespace {
// Order is the record type and must match the block order in modeAction() and the accessors in the
// header.
const std::array<const char *, 4> kImageStems = {"home_fullscreen", "home_region", "home_camera", "home_voice"};
} // namespace

QStringList MainRecordView::imageNames()
{
    QStringList names;
    for (const char *stem : kImageStems)
        names << QString::fromLatin1(stem) + QStringLiteral("_n") << QString::fromLatin1(stem) + QStringLiteral("_h");
    return names;
}

MainRecordView::MainRecordView(QWidget *parent)
    : BaseView(parent)
{
    qk::setQk_backgroundColor(this, qk::palette::windowBody());
    for (int type = 0; type < int(m_buttons.size()); ++type) {
        auto *button = new QKButton(this);
        const QString stem = QString::fromLatin1(kImageStems.at(std::size_t(type)));
        button->setImagePosition(QKButton::ImageOnly);
        button->setNormalImage(recordui::localizedPixmap(stem + QStringLiteral("_n")));
        button->setHoverImage(recordui::localizedPixmap(stem + QStringLiteral("_h")));
        button->setCursor(Qt::PointingHandCursor);
        button->setGeometry(recordui::frames::modeButton(type));
        connect(button, &QKButton::clicked, this, [this, type] { modeAction(type); });
        m_buttons.at(std::size_t(type)) = button;
    }
}

void MainRecordView::modeAction(int recordType)
{
    // Stored before the block runs, so a block that reads the setting finds the new type. An unset
    // block is skipped, but the type stays stored.
    AppSettings::sharedSettings().setRecordType(quint64(recordType));
    const std::array<std::function<void()> *, 4> blocks = {&fullScreenBlock, &cropScreenBlock, &webcamBlock, &soundBlock};
    if (*blocks.at(std::size_t(recordType)))
        (*blocks.at(std::size_t(recordType)))();
}
