#pragma once

#include "engine/RecordPreset.h"
#include "engine/RecordingOutcome.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// What the main window asks of the recording engine, and what the engine reports back
// (the signals, on the main thread). The one implementation for the application drives
// the process's RecordManager; tests put a stand-in here and emit its reports themselves.
class RecordEngine : public QObject
{
    Q_OBJECT
public:
    virtual ~RecordEngine() = default;

    virtual void startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset) = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;
    virtual void finishRecording() = 0;
    // Closes the webcam preview window and ends the region selection.
    virtual void resetRecording() = 0;
    // The current session's state: 0 idle (also without a session), 1 recording, 2 paused.
    virtual qint64 sessionState() const = 0;
    bool isRecording() const { return sessionState() != 0; }
    // The record type of the current session's preset; -1 without a session.
    virtual qint64 sessionRecordType() const = 0;

    virtual void showCameraWindowWithCameraId(const QString &cameraId) = 0;
    virtual void closeCameraWindow() = 0;
    virtual void showRecordFilesWindow() = 0;
    virtual void showAppSettingsWindow() = 0;

signals:
    void progressUpdated(const RecordingProgress &progress);
    void finished(const RecordingOutcome &outcome);
    void fileProcessingUpdated(const FileProcessingState &state);
};

// The recording bar laid over the main window's content while a recording runs.
class RecordingBar : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // 1 recording, 2 paused; 0 takes the bar away.
    virtual void updateState(qint64 state) = 0;
    virtual void updateDuration(const QString &duration, const QString &size) = 0;

    std::function<void(bool)> enableWebcamBlock;
    std::function<void()> pauseBlock;
    std::function<void()> resumeBlock;
    std::function<void()> stopBlock;
    std::function<void()> timerBlock;
};

// A committed region: global logical coordinates and the screen it was drawn on.
struct RecordRegion
{
    QRectF rect;
    quint32 screenId = 0;
    float scaleFactor = 0;
};

// Everything else the main window reaches: permission and device checks, their alerts,
// the region selector, the countdown, the webcam window, the application's tray and
// menus. Each has a default that reaches the real piece; tests replace them.
class RecordServices
{
public:
    virtual ~RecordServices() = default;

    // The application's services, or the ones a test installed.
    static std::shared_ptr<RecordServices> shared();
    static void setShared(std::shared_ptr<RecordServices> services);

    // Checks. Answers come later on the main thread.
    virtual bool canRecordScreen();
    // The bytes free for an unprivileged writer on the disk of `folder` (or of the nearest
    // folder above it that exists), asked off the main thread (a disk may keep the
    // question waiting); nothing when the disk cannot be asked.
    virtual void checkFreeSpace(const QString &folder, std::function<void(std::optional<qint64> bytes)> completion);
    // Whether a file can be made in `folder` (or, while it is missing, in the nearest folder
    // above it that exists, where it will be made), tried off the main thread: a read-only
    // disk or a folder without write permission fails a recording at its first write.
    virtual void checkFolderWritable(const QString &folder, std::function<void(bool writable)> completion);
    // Which of `paths` are media files that play (the media probe reads a track with a
    // length), asked off the main thread; the answer keeps the order of `paths`.
    virtual void checkPlayableFiles(const QStringList &paths, std::function<void(const QStringList &playable)> completion);
    // Whether the system sound will reach a recording: the virtual device is set up, is
    // the default output (a default chosen elsewhere is followed first) and its sound is
    // played through. Asked off the main thread (the audio provider may wait for the
    // sound server, or for its lock held by a worker that does); the answer comes on it.
    virtual void checkVAAudioDevice(std::function<void(bool present)> completion);
    // Whether the camera (or, when it is not connected, the default one) can be recorded.
    enum class WebcamAccess { Granted, NoCamera, Denied };
    virtual void requestWebcamAccess(const QString &cameraId, std::function<void(WebcamAccess)> completion);
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion);
    // Whether the microphone may be used, asked off the main thread; the answer comes on it.
    virtual void checkMicrophoneAuthorization(std::function<void(bool permitted)> completion);

    // Alerts of the failed checks.
    virtual void showNoScreenAuthAlert();
    // The device is missing (the offer to install it), or there but not routed.
    virtual void showVADeviceNotFoundErrorMessage();
    virtual void showNotAllowedToAccessWebcamErrorMessage();
    virtual void showNoCameraErrorMessage();
    virtual void showNotEnableSoundRecordErrorMessage();
    virtual void showNotAllowedToAccessMicrophoneErrorMessage();
    // The disk of the recordings folder has too little room left to record: names the folder.
    virtual void showNotEnoughSpaceAlert(const QString &folder, qint64 freeBytes);
    // The recordings folder cannot be written: names the folder.
    virtual void showFolderNotWritableAlert(const QString &folder);
    // A recording that failed or ended early: title and reason. In front of the
    // recorded-files window when that is open, else of the main window.
    virtual void showRecordingFailedAlert(const QString &title, const QString &message);
    // What the user asked for and cannot have in this build.
    virtual void showUnavailableAlert(const QString &title, const QString &message);

    // The region selector: `done` gets the committed region, or nothing when cancelled.
    virtual void startCropScreen(std::function<void(bool committed, const RecordRegion &region)> done);
    // Ends a selection still open, as its cancel button does.
    virtual void cancelCropScreen();
    // The 3-2-1 countdown; `done` runs once it has gone.
    virtual void showCountdown(std::function<void()> done);
    // Takes a countdown still running away; its `done` never runs.
    virtual void cancelCountdown();
    // The recording bar; owned by `parent`.
    virtual RecordingBar *makeRecordingBar(bool hasWebcam, bool canCloseWebcam, QWidget *parent);

    // The webcam window and the cameras.
    virtual bool isCameraWindowShowing();
    struct Camera
    {
        QString id;
        QString name;
    };
    virtual QList<Camera> availableCameras();

    // The application around the main window (tray, badge, menus).
    virtual void updateRecordingState(qint64 state);
    virtual void updateRecordingStateInfo(const RecordingProgress &progress);
    // A start is under way (checks, region selection, countdown, capture start) or no longer.
    virtual void setRecordingStartInProgress(bool inProgress);
    // The badge text beside the application's icon (the tray's tool tip); empty removes it.
    virtual void setBadgeLabel(const QString &label);
    virtual void homePageAction();
    virtual void helpAction();
    virtual void contactAction();
    virtual void checkUpdateAction();
    virtual void aboutAction();
    virtual void showUserLogin();
    virtual void showTimerSettings();
};
