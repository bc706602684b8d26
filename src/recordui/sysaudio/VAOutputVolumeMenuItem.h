#pragma once

#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VAAudioDeviceManager.h"

#include <QWidgetAction>

#include <memory>

class QLabel;
class QSlider;
class VAVolumeChangeListener;

// A menu entry holding the virtual device's volume slider and a label naming the real
// output device (or, when it has ports, its current port, with the device's name as
// tool tip). Moving the slider to 0 also mutes the virtual device.
class VAOutputVolumeMenuItem : public QWidgetAction, public VAOutputDeviceObserver
{
    Q_OBJECT
public:
    static constexpr int kSliderSteps = 1000;

    VAOutputVolumeMenuItem(VAAudioDeviceManager &audioDevices, QObject *parent = nullptr);
    ~VAOutputVolumeMenuItem() override;

    void outputDeviceDidChange() override;

    QSlider *volumeSlider() const { return m_volumeSlider; }
    QLabel *deviceLabel() const { return m_deviceLabel; }
    QWidget *view() const { return m_view; }

signals:
    // After the slider or the label took the device's state.
    void sliderUpdated();
    void labelUpdated();

private:
    void initSlider();
    void updateVolumeSlider();
    void sliderChanged(int value);
    void addOutputDeviceDataSourceListener();
    void updateLabelAndToolTip();

    VAAudioDeviceManager &m_audioDevices;
    QWidget *m_view = nullptr; // owned by the action (default widget)
    QLabel *m_deviceLabel = nullptr;
    QSlider *m_volumeSlider = nullptr;
    VAAudioDevice m_outputDevice;
    std::unique_ptr<VAVolumeChangeListener> m_volumeChangeListener;
    std::unique_ptr<VAVolumeChangeListener> m_updateLabelListener;
    bool m_labelSet = false;
    quint64 m_sliderUpdate = 0;
    quint64 m_labelUpdate = 0;
};
