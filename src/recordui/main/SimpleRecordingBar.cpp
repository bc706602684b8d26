/*
 * Lays out a recording bar at fixed positions and turns clicks on its two buttons into calls of
 * pauseBlock, resumeBlock and stopBlock. A click does not change the bar itself: m_paused and the
 * pause button's title change in updateState alone. The bar therefore shows the state it was last
 * told, and that same state decides which block the next click runs.
 */
#include "recordui/main/SimpleRecordingBar.h"

#include "uikit/QKPalette.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

namespace {
// Takes a localization key, not the text to show. Passing the parent to the button leaves its
// deletion to Qt.
QKButton *makeBarButton(const QString &titleKey, QWidget *parent)
{
    auto *button = new QKButton(ZXLocalizedString(titleKey), parent);
    button->setImagePosition(QKButton::NoImage);
    button->setNormalColor(Qt::white);
    button->setBackgroundNormalColor(qk::palette::titleBar());
    button->setBackgroundHoverColor(qk::palette::accentHover());
    button->setBackgroundHighlightColor(qk::palette::accentPressed());
    button->setCornerRadius(QKButton::Normal, 4);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
    return button;
}
} // namespace

SimpleRecordingBar::SimpleRecordingBar(QWidget *parent)
    : RecordingBar(parent)
{
    qk::setQk_backgroundColor(this, qk::palette::windowBody());
    m_durationLabel = new QLabel(QStringLiteral("00:00:00"), this);
    QFont large = m_durationLabel->font();
    large.setPixelSize(28);
    m_durationLabel->setFont(large);
    m_durationLabel->setStyleSheet(QStringLiteral("color: white;"));
    m_durationLabel->setGeometry(50, 50, 220, 40);
    // Has no text until the first updateDuration, while the duration starts at zero.
    m_sizeLabel = new QLabel(this);
    QFont small = m_sizeLabel->font();
    small.setPixelSize(13);
    m_sizeLabel->setFont(small);
    m_sizeLabel->setStyleSheet(QStringLiteral("color: rgba(255,255,255,180);"));
    m_sizeLabel->setGeometry(50, 92, 220, 20);
    m_pauseButton = makeBarButton(QStringLiteral("recording_bar_pause"), this);
    m_pauseButton->setGeometry(338, 64, 110, 36);
    m_stopButton = makeBarButton(QStringLiteral("recording_bar_stop"), this);
    // Replaces the normal colour set by makeBarButton; the hover and pressed colours stay those of
    // the pause button.
    m_stopButton->setBackgroundNormalColor(QColor(QStringLiteral("#E5414B")));
    m_stopButton->setGeometry(468, 64, 110, 36);
    // The block is picked at the click, not at connection, so blocks assigned after construction
    // work too. An unset block makes the click do nothing.
    connect(m_pauseButton, &QKButton::clicked, this, [this] {
        const auto &block = m_paused ? resumeBlock : pauseBlock;
        if (block)
            block();
    });
    connect(m_stopButton, &QKButton::clicked, this, [this] {
        if (stopBlock)
            stopBlock();
    });
}

void SimpleRecordingBar::updateState(qint64 state)
{
    // Just the value 2 counts as paused; any other state, such as 0 or 3, brings back the pause
    // title and pauseBlock.
    m_paused = state == 2;
    m_pauseButton->setTitle(ZXLocalizedString(m_paused ? QStringLiteral("recording_bar_resume")
                                                       : QStringLiteral("recording_bar_pause")));
}

void SimpleRecordingBar::updateDuration(const QString &duration, const QString &size)
{
    m_durationLabel->setText(duration);
    m_sizeLabel->setText(size);
}
