/*
 * Shows the virtual device's volume on a slider and the real output device or its port on a label,
 * both in one menu entry. updateVolumeSlider() and updateLabelAndToolTip() read the server on its
 * queue and apply the result on the main thread; each has its own counter, so neither cancels the
 * other. The user's moves go the opposite way, through sliderChanged() to va::volume::write(). A
 * new output device replaces the label's listener and refreshes both parts, while the volume
 * listener stays with the virtual device found at construction.
 */
#include "recordui/sysaudio/VAOutputVolumeMenuItem.h"

#include "platform/audio/AudioLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAVolumeChangeListener.h"
#include "sysaudio/VAVolumeWriter.h"
#include "uikit/ZXLocalization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

namespace {

constexpr auto kOutput = AudioObjectPropertyScope::Output;

struct LabelText
{
    QString label;
    QString toolTip;
    // Tells a device that could not be read from one without an active port, whose tool tip is
    // empty as well.
    bool failed = false;
};

} // namespace

VAOutputVolumeMenuItem::VAOutputVolumeMenuItem(VAAudioDeviceManager &audioDevices, QObject *parent)
    : QWidgetAction(parent)
    , m_audioDevices(audioDevices)
    , m_outputDevice(audioDevices.outputDevice())
{
    m_view = new QWidget;
    auto *layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(20, 4, 16, 4);
    layout->setSpacing(2);
    m_deviceLabel = new QLabel(m_view);
    m_deviceLabel->setAccessibleName(QString()); // the slider carries the name
    m_volumeSlider = new QSlider(Qt::Horizontal, m_view);
    // The range is set before initSlider() connects valueChanged, so setting it up cannot write a
    // volume to the device.
    m_volumeSlider->setRange(0, kSliderSteps);
    m_volumeSlider->setMinimumWidth(180);
    m_volumeSlider->setAccessibleName(ZXLocalizedString(QStringLiteral("sysaudio_output_volume")));
    layout->addWidget(m_deviceLabel);
    layout->addWidget(m_volumeSlider);
    // The action takes ownership of the view here. The view and its children must exist before the
    // calls below, whose results are written to them without a null check.
    setDefaultWidget(m_view);
    initSlider();
    updateLabelAndToolTip();
    addOutputDeviceDataSourceListener();
}

VAOutputVolumeMenuItem::~VAOutputVolumeMenuItem()
{
    m_updateLabelListener.reset();
    m_volumeChangeListener.reset();
}

void VAOutputVolumeMenuItem::initSlider()
{
    // The device's own values are set with the signals blocked, so this hears the user only.
    connect(m_volumeSlider, &QSlider::valueChanged, this, &VAOutputVolumeMenuItem::sliderChanged);
    updateVolumeSlider();
    const auto device = m_audioDevices.vaDevice();
    QPointer<VAOutputVolumeMenuItem> self(this);
    m_volumeChangeListener = std::make_unique<VAVolumeChangeListener>(device ? device->GetObjectID() : AudioObjectID{}, [self] {
        if (self)
            self->updateVolumeSlider();
    });
}

void VAOutputVolumeMenuItem::updateVolumeSlider()
{
    // Numbers this read; a result whose number is no longer the newest is dropped on the main
    // thread, so an older volume cannot replace a later one.
    const quint64 update = ++m_sliderUpdate;
    const auto device = m_audioDevices.vaDevice();
    QPointer<VAOutputVolumeMenuItem> self(this);
    soundServerQueue().async([self, update, device] {
        // These values stand when there is no virtual device: the slider is then disabled and at
        // its full 1000 steps.
        bool settable = false;
        float value = 1.0F;
        RunAndLogExceptions(__FILE__, __LINE__, "VAOutputVolumeMenuItem::updateVolumeSlider", [&] {
            if (!device)
                return;
            const VAAudioDevice va(device->GetObjectID());
            settable = va.MasterVolumeIsSettable(kOutput);
            // A volume of 0.4 puts the slider at 400. If the device is muted it goes to 0, though
            // the device keeps its 0.4.
            value = settable ? va.GetVolumeControlScalarValue(kOutput, 0) : 1.0F;
            if (va.MasterMuteIsSettable(kOutput) && va.GetMuteControlValue(kOutput, 0))
                value = 0.0F;
        });
        DispatchQueue::main().async([self, update, settable, value] {
            if (!self || self->m_sliderUpdate != update)
                return;
            // A drag under way wins over the echo of its own earlier steps.
            if (!self->m_volumeSlider->isSliderDown()) {
                // Without the blocker, setValue() would reach sliderChanged() and write the value
                // back: a muted device shown at 0 would have its stored volume overwritten with 0.
                const QSignalBlocker blocker(self->m_volumeSlider);
                self->m_volumeSlider->setValue(qRound(value * kSliderSteps));
            }
            self->m_volumeSlider->setEnabled(settable);
            emit self->sliderUpdated();
        });
    });
}

void VAOutputVolumeMenuItem::sliderChanged(int position)
{
    // Position 250 becomes 0.25. The float conversion matters, as integer division would give 0
    // for all positions below the top.
    const float value = float(position) / float(kSliderSteps);
    const auto device = m_audioDevices.vaDevice();
    va::volume::write(
        va::volume::virtualOutputKey(),
        [device] { return device ? VAAudioDevice(device->GetObjectID()) : VAAudioDevice(); }, kOutput, value,
        "VAOutputVolumeMenuItem::sliderChanged");
}

// Ports of a sink change through the sink's own change events.
void VAOutputVolumeMenuItem::addOutputDeviceDataSourceListener()
{
    // The former listener goes first, so that with a null output device none is left reporting for
    // the device before it.
    m_updateLabelListener.reset();
    if (m_outputDevice.GetObjectID().isNull())
        return;
    QPointer<VAOutputVolumeMenuItem> self(this);
    m_updateLabelListener = std::make_unique<VAVolumeChangeListener>(m_outputDevice.GetObjectID(), [self] {
        if (self)
            self->updateLabelAndToolTip();
    });
}

void VAOutputVolumeMenuItem::outputDeviceDidChange()
{
    QPointer<VAOutputVolumeMenuItem> self(this);
    DispatchQueue::main().async([self] {
        if (!self)
            return;
        // Must come first, since both the listener and the label below work on m_outputDevice.
        self->m_outputDevice = self->m_audioDevices.outputDevice();
        self->addOutputDeviceDataSourceListener();
        self->updateLabelAndToolTip();
        self->updateVolumeSlider();
    });
}

void VAOutputVolumeMenuItem::updateLabelAndToolTip()
{
    const quint64 update = ++m_labelUpdate;
    // The queued read works on its own copy, because m_outputDevice may be replaced on the main
    // thread meanwhile.
    const VAAudioDevice device = m_outputDevice;
    QPointer<VAOutputVolumeMenuItem> self(this);
    soundServerQueue().async([self, update, device] {
        LabelText text;
        try {
            const AudioDeviceInfo info = device.GetInfo();
            const auto port = std::find_if(info.ports.begin(), info.ports.end(),
                                           [&](const AudioPort &candidate) { return candidate.name == info.activePort; });
            // With "Headphones" active on "Built-in", the label reads "Headphones" and the tool
            // tip "Built-in". Without a matching port the label names the device and the tool tip
            // stays empty.
            if (port != info.ports.end()) {
                text.label = port->description.isEmpty() ? port->name : port->description;
                text.toolTip = info.description;
            } else {
                text.label = info.description.isEmpty() ? info.name : info.description;
            }
        } catch (const CAException &exception) {
            LogAudioException(__FILE__, __LINE__, "-[VAOutputVolumeMenuItem updateLabelAndToolTip]", exception);
            text.failed = true;
        }
        DispatchQueue::main().async([self, update, text] {
            if (!self || self->m_labelUpdate != update)
                return;
            // After a failed read the last label stays, and the general text is used only if no
            // label was set before. The tool tip is cleared, as it may belong to an earlier
            // device.
            if (text.failed) {
                self->m_view->setToolTip(QString());
                if (!self->m_labelSet)
                    self->m_deviceLabel->setText(ZXLocalizedString(QStringLiteral("sysaudio_output_device")));
            } else {
                self->m_deviceLabel->setText(text.label);
                self->m_view->setToolTip(text.toolTip);
            }
            self->m_labelSet = true;
            self->setToolTip(self->m_view->toolTip());
            emit self->labelUpdated();
        });
    });
}
