/*
 * Lays out columns of a fixed-size panel and keeps a warning badge on the sound and microphone
 * columns in step with their switches. Both sources take the same path: a choice in the menu is
 * stored in AppSettings, the state method draws a provisional badge from the last known answer,
 * then asks RecordServices and redraws when the reply comes. A counter for each source lets late
 * replies to older questions be dropped. addSoundColumns has to run before the state methods,
 * which dereference the menus and badges it creates.
 */
#include "recordui/main/PresetPanel.h"

#include "engine/AppSettings.h"
#include "platform/core/NotificationCenter.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

#include <QPointer>

using recordui::SourceBadge;
namespace frames = recordui::frames;

// The order is part of the contract: position 0 is on and 1 is off, and recordui::switchIndex and
// switchOn translate between position and bool. Swapping the items would reverse what the user
// picks.
QStringList presetSwitchItems()
{
    return {ZXLocalizedString(QStringLiteral("record_preset_switch_on")),
            ZXLocalizedString(QStringLiteral("record_preset_switch_off"))};
}

PresetPanel::PresetPanel(int width, int columnGap, QWidget *parent)
    : BaseView(parent)
    , m_services(RecordServices::shared())
    , m_columnGap(columnGap)
{
    setFixedSize(width, frames::kPanelHeight);
}

// The starting index is set before addSoundColumns connects to the menu, so building a column
// cannot write a setting back.
PresetPanel::Column PresetPanel::addColumn(int column, const QString &imageName, const QString &tooltipKey,
                                           const QStringList &items, int initialIndex)
{
    Column result;
    result.icon = recordui::makeImageButton(this, imageName);
    result.icon->setCursor(Qt::ArrowCursor);
    result.icon->setToolTip(ZXLocalizedString(tooltipKey));
    result.icon->setGeometry(frames::panelIcon(column, m_columnGap));
    result.menu = new PresetComboBox(items, this);
    result.menu->setCurrentIndex(initialIndex);
    result.menu->setGeometry(frames::panelMenu(column, m_columnGap));
    return result;
}

// The close picture is a starting image; showBadge replaces it when the state has a picture of its
// own. Raising keeps the column's icon and menu from covering the badge.
QKClickImageView *PresetPanel::addBadge(int column)
{
    auto *badge = new QKClickImageView(this);
    badge->setScaledContents(true);
    badge->setImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_close")));
    badge->setGeometry(frames::panelBadge(column, m_columnGap));
    badge->raise();
    return badge;
}

void PresetPanel::addSoundColumns(int soundColumn, int microphoneColumn)
{
    AppSettings &settings = AppSettings::sharedSettings();
    const Column sound = addColumn(soundColumn, QStringLiteral("common_icon_sound-system"),
                                   QStringLiteral("record_preset_tooltip_voice"), presetSwitchItems(),
                                   recordui::switchIndex(settings.enableRecordSound()));
    m_soundButton = sound.icon;
    m_soundMenu = sound.menu;
    const Column microphone = addColumn(microphoneColumn, QStringLiteral("common_icon_microphone"),
                                        QStringLiteral("record_preset_tooltip_video_microphone"), presetSwitchItems(),
                                        recordui::switchIndex(settings.enableRecordMicrophone()));
    m_microphoneButton = microphone.icon;
    m_microphoneMenu = microphone.menu;
    m_soundStateImageView = addBadge(soundColumn);
    m_microphoneStateImageView = addBadge(microphoneColumn);

    // The setting is stored first, but soundStateChanged reads the switch from the menu, not from
    // AppSettings.
    connect(m_soundMenu, &PresetComboBox::activated, this, [this](int index) {
        AppSettings::sharedSettings().setEnableRecordSound(recordui::switchOn(index));
        soundStateChanged();
    });
    connect(m_microphoneMenu, &PresetComboBox::activated, this, [this](int index) {
        AppSettings::sharedSettings().setEnableRecordMicrophone(recordui::switchOn(index));
        microphoneStateChanged();
    });
    // A click block, unlike a connection with a context object, is not dropped by Qt when the
    // panel dies, so it checks a QPointer itself.
    m_soundStateImageView->setClickBlock([self = QPointer<PresetPanel>(this)] {
        if (self)
            self->soundStateImageViewClickAction();
    });
    m_microphoneStateImageView->setClickBlock([self = QPointer<PresetPanel>(this)] {
        if (self)
            self->microphoneStateImageViewClickAction();
    });
    // A settled audio device may change whether the virtual device is present, so the question is
    // asked again.
    NotificationCenter::defaultCenter().addObserver(AudioDeviceProvider::kNotificationAudioDeviceSettled, this,
                                                    [this](const Notification &) { soundStateChanged(); });
    soundStateChanged();
    microphoneStateChanged();
}

void PresetPanel::showBadge(QKClickImageView *view, SourceBadge badge)
{
    const QString image = recordui::badgeImageName(badge);
    // A state without a picture leaves the old image in place; visibility depends on the state
    // alone.
    if (!image.isEmpty())
        view->setImage(QKKitSettings::imageNamed(image));
    view->setVisible(badge != SourceBadge::Hidden);
}

void PresetPanel::soundStateChanged()
{
    const bool on = recordui::switchOn(m_soundMenu->currentIndex());
    // Until the answer is known the device counts as present: no warning is shown for a
    // question still open.
    m_soundBadge = recordui::soundBadge(on, on && m_virtualDevicePresent.value_or(true));
    showBadge(m_soundStateImageView, m_soundBadge);
    if (!on)
        return;
    // The number is raised before the call, so even a reply given during the call matches.
    // Example: switching on asks question 1 and a device notification asks question 2; reply 1
    // then finds 1 != 2 and is dropped, and reply 2 sets the badge.
    const quint64 question = ++m_soundQuestion;
    m_services->checkVAAudioDevice([self = QPointer<PresetPanel>(this), question](bool present) {
        if (!self || question != self->m_soundQuestion)
            return;
        self->m_virtualDevicePresent = present;
        // Switching off does not raise the counter, so a reply can arrive with the switch off. The
        // menu is read again to keep the badge right, while the answer is still remembered for the
        // next switch-on.
        const bool stillOn = recordui::switchOn(self->m_soundMenu->currentIndex());
        self->m_soundBadge = recordui::soundBadge(stillOn, stillOn && present);
        self->showBadge(self->m_soundStateImageView, self->m_soundBadge);
        emit self->soundBadgeSettled();
    });
}

void PresetPanel::microphoneStateChanged()
{
    const bool on = recordui::switchOn(m_microphoneMenu->currentIndex());
    // Until the permission is known an unset answer counts as permitted: no warning
    // is shown for a question still open.
    m_microphoneBadge = recordui::microphoneBadge(on, m_microphonePermitted.value_or(true));
    showBadge(m_microphoneStateImageView, m_microphoneBadge);
    if (!on)
        return;
    // Asking the sound server may wait: the answer comes back later.
    const quint64 question = ++m_microphoneQuestion;
    // Same scheme as for the sound, with its own counter, so questions about one source never
    // cancel those about the other.
    m_services->checkMicrophoneAuthorization([self = QPointer<PresetPanel>(this), question](bool permitted) {
        if (!self || question != self->m_microphoneQuestion)
            return;
        self->m_microphonePermitted = permitted;
        const bool stillOn = recordui::switchOn(self->m_microphoneMenu->currentIndex());
        self->m_microphoneBadge = recordui::microphoneBadge(stillOn, permitted);
        self->showBadge(self->m_microphoneStateImageView, self->m_microphoneBadge);
        emit self->microphoneBadgeSettled();
    });
}

void PresetPanel::soundStateImageViewClickAction()
{
    // Uses the state last drawn, so a click explains something only while the badge is a caution.
    if (m_soundBadge == SourceBadge::Caution)
        m_services->showVADeviceNotFoundErrorMessage();
}

void PresetPanel::microphoneStateImageViewClickAction()
{
    if (m_microphoneBadge == SourceBadge::Caution)
        m_services->showNotAllowedToAccessMicrophoneErrorMessage();
}
