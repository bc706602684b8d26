/*
 * Builds the main window's preset page: a mode menu, a panel that suits the mode, and the record,
 * list, settings and timer buttons. AppSettings holds the mode, so a menu choice is stored there
 * first and updateRecordType then brings the menu, the panel and the usage event in line with it.
 * Button clicks go out through blocks that the owner sets. The timer button follows the maximum
 * record time through a notification.
 */
#include "recordui/main/RecordPresetView.h"

#include "engine/AppSettings.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/main/PresetChoices.h"
#include "recordui/main/ScreenPresetView.h"
#include "recordui/main/SoundPresetView.h"
#include "shell/EventTracker.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

namespace frames = recordui::frames;

namespace {
// A title's position is the recordType stored in AppSettings, so the order is fixed: 0 is full
// screen and 3 is sound, the value setupRecordPresetView tests for. Inserting a title in the
// middle would change the meaning of saved settings.
QStringList recordTypeTitles()
{
    return {ZXLocalizedString(QStringLiteral("record_type_fullscreen")),
            ZXLocalizedString(QStringLiteral("record_type_cropscreen")),
            ZXLocalizedString(QStringLiteral("record_type_camera")), ZXLocalizedString(QStringLiteral("record_type_sound"))};
}
} // namespace

RecordPresetView::RecordPresetView(QWidget *parent)
    : BaseView(parent)
{
    qk::setQk_backgroundColor(this, qk::palette::windowBody());
    m_backButton = recordui::makeImageButton(this, QStringLiteral("common_icon_back_n"), QStringLiteral("common_icon_back_h"));
    m_backButton->setGeometry(frames::backButton());
    m_typeMenu = new PresetComboBox(recordTypeTitles(), this, PresetComboBox::Style::Mode);
    m_typeMenu->setGeometry(frames::typeMenu());
    m_containerView = new QWidget(this);
    m_containerView->setGeometry(frames::presetContainer());
    m_seplineImageView = new QLabel(this);
    m_seplineImageView->setScaledContents(true);
    m_seplineImageView->setPixmap(QKKitSettings::imageNamed(QStringLiteral("sep_line")));
    m_seplineImageView->setGeometry(frames::separator());
    m_recordButton = recordui::makeImageButton(this, QStringLiteral("common_icon_record_n"),
                                               QStringLiteral("common_icon_record_h"), QStringLiteral("common_icon_record_c"));
    m_recordButton->setGeometry(frames::recordButton());
    m_videoListButton = recordui::makeImageButton(this, QStringLiteral("common_icon_list_n"), QStringLiteral("common_icon_list_h"));
    m_videoListButton->setGeometry(frames::videoListButton());
    m_settingsButton = recordui::makeImageButton(this, QStringLiteral("common_icon_set_n"), QStringLiteral("common_icon_set_h"));
    m_settingsButton->setGeometry(frames::settingsButton());

    m_timerButton = new QKButton(this);
    m_timerButton->setCursor(Qt::PointingHandCursor);
    m_timerButton->setImagePosition(QKButton::ImageLeft);
    // The cast cuts 0.85 * 255 = 216.75 down to an alpha of 216.
    m_timerButton->setNormalColor(QColor(255, 255, 255, int(0.85 * 255)));
    m_timerButton->setHoverColor(qk::palette::accent());
    m_timerButton->setSelectedColor(qk::palette::accent());
    m_timerButton->setNormalImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_time_normal")));
    const QPixmap selected = QKKitSettings::imageNamed(QStringLiteral("common_icon_time_selected"));
    m_timerButton->setHoverImage(selected);
    m_timerButton->setHighlightImage(selected);
    m_timerButton->setSelectedImage(selected);
    QFont small = m_timerButton->font();
    small.setPixelSize(12);
    m_timerButton->setFont(small);

    // The view closes itself. Deletion is deferred because this runs inside a signal of its own
    // child button, which an immediate delete would destroy in mid-call; hiding makes the page
    // vanish at once.
    connect(m_backButton, &QKButton::clicked, this, [this] { deleteLater(); hide(); });
    connect(m_typeMenu, &PresetComboBox::activated, this, &RecordPresetView::typeMenuAction);
    // Each button calls its block, when one is set.
    const std::pair<QKButton *, std::function<void()> RecordPresetView::*> blocks[] = {
        {m_videoListButton, &RecordPresetView::videoListBlock},
        {m_settingsButton, &RecordPresetView::settingsBlock},
        {m_timerButton, &RecordPresetView::timerBlock}};
    for (const auto &[button, block] : blocks) {
        connect(button, &QKButton::clicked, this, [this, block = block] {
            if (this->*block)
                (this->*block)();
        });
    }
    // The record block, then the usage event with the mode the drop-down shows after it.
    connect(m_recordButton, &QKButton::clicked, this, [this] {
        // The block may destroy this view. The QPointer notices that, and the mode text saved
        // beforehand then serves for the event, since m_typeMenu can no longer be read.
        const QPointer<RecordPresetView> self(this);
        const QString shownBefore = m_typeMenu->currentText();
        // Runs a local copy, so the function object outlives the view or a change of recordBlock
        // made from within the block.
        if (const std::function<void()> block = recordBlock)
            block();
        EventTracker::trackMainWindowEventClickRecord(self ? m_typeMenu->currentText() : shownBefore);
    });

    // Builds the first panel from the stored mode, and so also sends a mode event when the page is
    // created.
    updateRecordType();
    updateTimerSettings();
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(AppSettings::kNotificationMaxRecordTimeChanged),
                                                    this, [this](const Notification &) { updateTimerSettings(); });
}

void RecordPresetView::typeMenuAction(int index)
{
    AppSettings &settings = AppSettings::sharedSettings();
    // Negative indexes are refused before the cast, which would turn -1 into a huge unsigned type.
    // Choosing the current mode again neither rebuilds the panel nor sends an event.
    if (index < 0 || quint64(index) == settings.recordType())
        return;
    settings.setRecordType(quint64(index));
    updateRecordType();
}

void RecordPresetView::updateRecordType()
{
    // The menu is set before the event is sent, because the event reads the menu's text.
    m_typeMenu->setCurrentIndex(int(AppSettings::sharedSettings().recordType()));
    setupRecordPresetView();
    EventTracker::trackMainWindowEventModeSelect(m_typeMenu->currentText());
}

void RecordPresetView::updateTimerSettings()
{
    // The title is set before the geometry, which is worked out from the size hint: a hint 70 wide
    // gives a button 82 by 20.
    const recordui::TimerButtonLook look = recordui::timerButtonLook(AppSettings::sharedSettings().maxRecordTime());
    m_timerButton->setTitle(look.title);
    m_timerButton->setSelected(look.selected);
    // Wide enough for the whole title beside the image.
    m_timerButton->setGeometry(frames::timerButton(QSize(m_timerButton->sizeHint().width() + 12, 20)));
}

void RecordPresetView::setupRecordPresetView()
{
    // Deleted at once, not later, so the container never holds two panels. This must therefore not
    // be called from a signal of the panel itself; the mode menu is outside it.
    if (m_presetView)
        delete m_presetView.data();
    PresetPanel *panel = nullptr;
    // Type 3 gets the sound panel; every other value shares the screen panel, the camera mode
    // included.
    if (AppSettings::sharedSettings().recordType() == 3) {
        panel = new SoundPresetView(m_containerView);
    } else {
        auto *screen = new ScreenPresetView(m_containerView);
        // Passes the switch on to this view's own block, read when it is called, so the owner may
        // set that block after the panel exists.
        screen->enableWebcamBlock = [self = QPointer<RecordPresetView>(this)](bool on) {
            if (self && self->enableWebcamBlock)
                self->enableWebcamBlock(on);
        };
        panel = screen;
    }
    // Centres the panel across the container: 400 wide with a panel of 300 gives x = 50.
    panel->move((m_containerView->width() - panel->width()) / 2, 0);
    // Qt does not show a child added to a parent that is already visible, so a panel made on a
    // mode change needs this call.
    panel->show();
    m_presetView = panel;
}
