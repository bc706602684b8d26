#pragma once

#include "sysaudio/VAAudioDevice.h"

#include <QWidget>

#include <functional>
#include <memory>

class QKAlertItem;
class QKButton;
class QSlider;

// A small dialog with the volume of the recorded system sound (the virtual device) and
// of the microphone (the default input), a cancel and a confirm button. The sliders act
// on the devices at once; confirm closes the dialog and runs the creator's action.
class AudioVolumeSetViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSliderSteps = 1000;

    explicit AudioVolumeSetViewController(std::function<void()> commitAction = {}, QWidget *parent = nullptr);
    ~AudioVolumeSetViewController() override;

    // Queued on the dialog queue, for `window`.
    void showInWindow(QWidget *window);
    void closeWindow();

    QString contentText() const { return m_contentText; }
    void setContentText(const QString &text);

    QWidget *containerView() const { return m_containerView; }
    QSlider *systemVolumeSlider() const { return m_systemVolumeSlider; }
    QSlider *microphoneVolumeSlider() const { return m_microphoneVolumeSlider; }
    QKButton *cancelButton() const { return m_cancelButton; }
    QKButton *commitButton() const { return m_commitButton; }

    // The devices the sliders act on (they ask the server; not on the main thread).
    static VAAudioDevice systemDevice();
    static VAAudioDevice microphoneDevice();

signals:
    // Once both sliders show the devices' volumes.
    void volumesLoaded();

private:
    void setupViews();
    void commitStyle();
    void closeStyle();
    void systemVolumeChangeAction(int value);
    void microphoneChangeAction(int value);
    void clickCancel();
    void clickCommit();

    QWidget *m_containerView = nullptr;
    QSlider *m_systemVolumeSlider = nullptr;
    QSlider *m_microphoneVolumeSlider = nullptr;
    QKButton *m_cancelButton = nullptr;
    QKButton *m_commitButton = nullptr;
    class QLabel *m_contentLabel = nullptr;
    QString m_contentText;
    std::function<void()> m_commitAction;
    QWidget *m_presentWindow = nullptr;
    std::weak_ptr<QKAlertItem> m_item; // the queue owns it while shown
};
