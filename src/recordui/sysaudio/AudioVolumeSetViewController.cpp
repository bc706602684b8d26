/*
 * Shows a small panel with one slider for the system output volume and one for the default
 * microphone. The constructor builds the widgets with both sliders disabled, then setupViews()
 * reads the volumes on the sound server queue and returns to the main queue to position, connect
 * and enable them. From then on each slider change is handed to va::volume::write() at once,
 * independently of the two buttons. The buttons only close the panel, and commit also runs the
 * caller's action. The panel is shown and removed as a QKAlertController item, which it tracks
 * through a weak reference.
 */
#include "recordui/sysaudio/AudioVolumeSetViewController.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAVolumeWriter.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKAlertItem.h"
#include "uikit/QKButton.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// The device's volume in its own direction, 0 when muted; 1 when it has no volume control.
float readVolume(const VAAudioDevice &device, AudioObjectPropertyScope scope)
{
    // Full volume is the starting value, and a device with a null ID keeps it.
    float volume = 1.0F;
    RunAndLogExceptions(__FILE__, __LINE__, __func__, [&] {
        if (device.GetObjectID().isNull())
            return;
        volume = device.MasterVolumeIsSettable(scope) ? device.GetVolumeControlScalarValue(scope, 0) : 1.0F;
        // Mute is checked after the level and overrides it: a device set to 0.6 but muted reads as
        // 0.
        if (device.MasterMuteIsSettable(scope) && device.GetMuteControlValue(scope, 0))
            volume = 0.0F;
    });
    return volume;
}

// The slider works in whole steps from 0 to kSliderSteps, while the device volume runs from 0.0 to
// 1.0; callers convert between the two.
QSlider *volumeSlider(QWidget *parent, const QString &name)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, AudioVolumeSetViewController::kSliderSteps);
    slider->setAccessibleName(name);
    slider->setEnabled(false); // until the device's volume is known
    return slider;
}

QLabel *whiteLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: white;"));
    return label;
}

} // namespace

// Keeps commitAction for clickCommit(); it may be empty. setupViews() comes last because it uses
// the container and sliders created before it.
AudioVolumeSetViewController::AudioVolumeSetViewController(std::function<void()> commitAction, QWidget *parent)
    : QWidget(parent)
    , m_commitAction(std::move(commitAction))
{
    setObjectName(QStringLiteral("AudioVolumeSetViewController"));
    setFixedSize(360, 190);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_containerView = new QWidget(this);
    outer->addWidget(m_containerView);

    auto *layout = new QVBoxLayout(m_containerView);
    layout->setContentsMargins(24, 20, 24, 20);
    m_contentLabel = whiteLabel(ZXLocalizedString(QStringLiteral("sysaudio_volume_title")), m_containerView);
    m_contentText = m_contentLabel->text();
    layout->addWidget(m_contentLabel);
    auto *grid = new QGridLayout;
    const QString systemName = ZXLocalizedString(QStringLiteral("sysaudio_volume_system"));
    const QString microphoneName = ZXLocalizedString(QStringLiteral("sysaudio_volume_microphone"));
    m_systemVolumeSlider = volumeSlider(m_containerView, systemName);
    m_microphoneVolumeSlider = volumeSlider(m_containerView, microphoneName);
    grid->addWidget(whiteLabel(systemName, m_containerView), 0, 0);
    grid->addWidget(m_systemVolumeSlider, 0, 1);
    grid->addWidget(whiteLabel(microphoneName, m_containerView), 1, 0);
    grid->addWidget(m_microphoneVolumeSlider, 1, 1);
    layout->addLayout(grid);
    layout->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QKButton(ZXLocalizedString(QStringLiteral("sysaudio_volume_cancel")), m_containerView);
    m_commitButton = new QKButton(ZXLocalizedString(QStringLiteral("sysaudio_volume_commit")), m_containerView);
    for (QKButton *button : {m_cancelButton, m_commitButton}) {
        button->setFixedSize(80, 28);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    commitStyle();
    closeStyle();
    connect(m_cancelButton, &QKButton::clicked, this, &AudioVolumeSetViewController::clickCancel);
    connect(m_commitButton, &QKButton::clicked, this, &AudioVolumeSetViewController::clickCommit);
    setupViews();
}

AudioVolumeSetViewController::~AudioVolumeSetViewController() = default;

void AudioVolumeSetViewController::setContentText(const QString &text)
{
    m_contentText = text;
    m_contentLabel->setText(text);
}

VAAudioDevice AudioVolumeSetViewController::systemDevice()
{
    // A new device object is made on each call. The change handler passes this function rather
    // than a device, leaving the lookup to the volume writer.
    return VAAudioDevice(kVADeviceUID);
}

VAAudioDevice AudioVolumeSetViewController::microphoneDevice()
{
    // Stays default-constructed unless the lookup assigns a device; readVolume() tests for a null
    // ID before asking the device anything.
    VAAudioDevice device;
    RunAndLogExceptions(__FILE__, __LINE__, __func__,
                        [&] { device = VAAudioDevice(CAHALAudioSystemObject().GetDefaultAudioDevice(true, false)); });
    return device;
}

void AudioVolumeSetViewController::commitStyle()
{
    m_commitButton->setNormalColor(Qt::white);
    m_commitButton->setCornerNormalRadius(3.5);
    m_commitButton->setBackgroundNormalColor(QColor(QStringLiteral("#009BF5")));
    m_commitButton->setBackgroundHoverColor(QColor(QStringLiteral("#0177BB")));
    m_commitButton->setBackgroundHighlightColor(QColor(QStringLiteral("#4CBEFF")));
}

void AudioVolumeSetViewController::closeStyle()
{
    // The alpha is the opacity scaled to 0..255 and rounded: 0.85 gives 216.75, so 217; the 0.25
    // used below gives 63.75, so 64.
    const QColor dimWhite(255, 255, 255, qRound(0.85 * 255));
    m_cancelButton->setNormalColor(dimWhite);
    // The hover background is white, so the text turns black to stay readable.
    m_cancelButton->setHoverColor(Qt::black);
    m_cancelButton->setHighlightColor(dimWhite);
    m_cancelButton->setCornerNormalRadius(3.5);
    m_cancelButton->setBackgroundNormalColor(QColor(255, 255, 255, qRound(0.25 * 255)));
    m_cancelButton->setBackgroundHoverColor(Qt::white);
    m_cancelButton->setBackgroundHighlightColor(QColor(QStringLiteral("#009BF5")));
}

// The volumes are read off the main thread; the sliders act once they show them.
void AudioVolumeSetViewController::setupViews()
{
    m_containerView->setAutoFillBackground(true);
    qk::setQk_backgroundColor(m_containerView, QColor(QStringLiteral("#22222D")));
    // The panel may be destroyed before the volumes arrive. The worker only carries this pointer
    // along; it is tested and used on the main queue, where widgets live.
    QPointer<AudioVolumeSetViewController> self(this);
    soundServerQueue().async([self] {
        const float system = readVolume(systemDevice(), AudioObjectPropertyScope::Output);
        const float microphone = readVolume(microphoneDevice(), AudioObjectPropertyScope::Input);
        DispatchQueue::main().async([self, system, microphone] {
            if (!self)
                return;
            // Both values are set before valueChanged is connected. In the other order, showing
            // the volume would write it back to the device, rounded to the nearest slider step.
            self->m_systemVolumeSlider->setValue(qRound(system * kSliderSteps));
            self->m_microphoneVolumeSlider->setValue(qRound(microphone * kSliderSteps));
            connect(self->m_systemVolumeSlider, &QSlider::valueChanged, self, &AudioVolumeSetViewController::systemVolumeChangeAction);
            connect(self->m_microphoneVolumeSlider, &QSlider::valueChanged, self, &AudioVolumeSetViewController::microphoneChangeAction);
            // Enabled only now, so the user cannot move a slider whose position is still unknown
            // or whose changes go nowhere.
            self->m_systemVolumeSlider->setEnabled(true);
            self->m_microphoneVolumeSlider->setEnabled(true);
            // Listeners can rely on both sliders being positioned, connected and enabled.
            emit self->volumesLoaded();
        });
    });
}

void AudioVolumeSetViewController::systemVolumeChangeAction(int value)
{
    // Both operands are converted first, since integer division would give 0 for every position
    // below the maximum. The ends map to exactly 0.0 and 1.0.
    const float volume = float(value) / float(kSliderSteps);
    va::volume::write(va::volume::virtualOutputKey(), &systemDevice, AudioObjectPropertyScope::Output, volume,
                      "AudioVolumeSetViewController::systemVolumeChangeAction");
}

// The microphone's own (input) volume: the default input device.
void AudioVolumeSetViewController::microphoneChangeAction(int value)
{
    const float volume = float(value) / float(kSliderSteps);
    // The key differs from the one for the output slider, and the scope is Input, so the two
    // sliders' writes are told apart.
    va::volume::write(QStringLiteral("input:default"), &microphoneDevice, AudioObjectPropertyScope::Input, volume,
                      "AudioVolumeSetViewController::microphoneChangeAction");
}

void AudioVolumeSetViewController::clickCancel()
{
    // Slider changes were passed on as they happened, so closing here neither applies nor reverts
    // a volume; it only leaves commitAction uncalled.
    closeWindow();
}

void AudioVolumeSetViewController::clickCommit()
{
    // The panel's removal is requested before the action runs.
    closeWindow();
    if (m_commitAction)
        m_commitAction();
}

void AudioVolumeSetViewController::showInWindow(QWidget *window)
{
    m_presentWindow = window;
    const auto item = QKAlertItem::initWithController(this, window);
    // Only a weak reference is kept, so the panel does not prolong the item's life; after this
    // method returns, the item lasts as long as others hold it.
    m_item = item;
    QKAlertController::addAlertItem(item);
}

void AudioVolumeSetViewController::closeWindow()
{
    // Does nothing when the panel was never shown or its item is already gone.
    if (const auto item = m_item.lock())
        QKAlertController::removeAlertItem(item);
}
