#pragma once

#include "uikit/BaseView.h"

#include <QRect>
#include <QSize>

#include <functional>

class QComboBox;
class QKButton;
class QLabel;
class QKMenu;

// Where the control bar's views go for a bar of a given size (logical pixels, y down).
struct RecordingStateLayout
{
    QRect timeView;
    QRect timeLabel; // inside timeView
    QRect fileSizeLabel;
    QRect stopButton;
    QRect suspendButton;
    QRect sepline02;
    QRect timerButton;
    // The webcam group.
    QRect sepline01;
    QRect webcamMenu;
    QRect webcamButton;
    QRect webcamStateImage;
    QRect webcamSelectButton;

    static RecordingStateLayout forSize(const QSize &bar, const QSize &timerButtonSize);
};

// The panel that replaces the mode and preset controls of the record view while a
// recording runs: elapsed time, size against free space, pause / resume, stop, the timer
// and (screen recordings) the webcam switch with its camera menu. It holds no recording
// logic: the owner sets the blocks and feeds it the recording's progress.
//
// How the record view controller drives it:
//   - on start: a new bar filling the content view; setHasWebcam(type 0 or 1),
//     setCanCloseWebcam(type != 2), the five blocks;
//   - every progress report (0.5 s): updateDuration(duration, size);
//   - updateState(2) on pause, 1 on resume, 0 when finished (the bar removes itself).
// It follows "kNotificationMaxRecordTimeChanged" (timer title) and
// "NotificationWebcamWindowClosed" (switch to off, without calling the webcam block).
class RecordingStateView : public BaseView
{
    Q_OBJECT
public:
    static constexpr int kButtonSize = 76;
    
    explicit RecordingStateView(QWidget *parent = nullptr);
    ~RecordingStateView() override;

    bool hasWebcam() const { return m_hasWebcam; }
    // YES adds the webcam group (once); NO adds and removes nothing.
    void setHasWebcam(bool hasWebcam);
    bool canCloseWebcam() const { return m_canCloseWebcam; }
    void setCanCloseWebcam(bool canCloseWebcam);
    bool isPaused() const { return m_isPaused; }

    void setEnableWebcamBlock(std::function<void(bool on)> block) { m_enableWebcamBlock = std::move(block); }
    void setPauseRecording(std::function<void()> block) { m_pauseRecording = std::move(block); }
    void setResumeRecording(std::function<void()> block) { m_resumeRecording = std::move(block); }
    void setStopRecording(std::function<void()> block) { m_stopRecording = std::move(block); }
    void setTimerBlock(std::function<void()> block) { m_timerBlock = std::move(block); }

    // The "duration" and "size" texts of the recording's state report, shown unchanged.
    void updateDuration(const QString &duration, const QString &size);
    // 0 idle: the bar takes itself out of its parent (and is deleted); 1 recording;
    // 2 paused; any other value is ignored.
    void updateState(qint64 state);
    void updateSuspendButtonState();
    // Title and selection of the timer button from maxRecordTime of the settings.
    void updateTimerSettings();

    // The camera menu of the device button: one row per camera, the one of webcamId
    // checked; choosing a row calls chooseWebcamDevice() with its camera's id (0.3 s later,
    // as the kit's menus do). The device button pops it up; the caller owns it until then.
    QKMenu *makeWebcamDeviceMenu();
    // What choosing a camera of that menu does: stores webcamId and posts
    // "NotificationVideoDeviceChanged" (later, on the main queue) unless it is the
    // camera in use. A camera that is no longer connected changes nothing.
    void chooseWebcamDevice(const QString &uniqueID);

    QWidget *timeView() const { return m_timeView; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QLabel *fileSizeLabel() const { return m_fileSizeLabel; }
    QLabel *sepline01ImageView() const { return m_sepline01; }
    QLabel *sepline02ImageView() const { return m_sepline02; }
    QKButton *webcamButton() const { return m_webcamButton; }
    QLabel *webcamStateImageView() const { return m_webcamStateImageView; }
    QComboBox *webcamMenu() const { return m_webcamMenu; }
    QKButton *webcamSelectButton() const { return m_webcamSelectButton; }
    QKButton *suspendButton() const { return m_suspendButton; }
    QKButton *stopButton() const { return m_stopButton; }
    QKButton *timerButton() const { return m_timerButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setupWebcamGroup();
    void layoutViews();
    void suspendAction();
    void webcamMenuAction(int index);
    void webcamSelectAction();
    void updateWebcamBadge();

    bool m_hasWebcam = false;
    bool m_canCloseWebcam = false;
    bool m_isPaused = false;
    std::function<void(bool)> m_enableWebcamBlock;
    std::function<void()> m_pauseRecording;
    std::function<void()> m_resumeRecording;
    std::function<void()> m_stopRecording;
    std::function<void()> m_timerBlock;

    QWidget *m_timeView = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_fileSizeLabel = nullptr;
    QLabel *m_sepline01 = nullptr;
    QLabel *m_sepline02 = nullptr;
    QKButton *m_webcamButton = nullptr;
    QLabel *m_webcamStateImageView = nullptr;
    QComboBox *m_webcamMenu = nullptr;
    QKButton *m_webcamSelectButton = nullptr;
    QKButton *m_suspendButton = nullptr;
    QKButton *m_stopButton = nullptr;
    QKButton *m_timerButton = nullptr;
    quint64 m_maxTimeObserver = 0;
    quint64 m_webcamClosedObserver = 0;
};
