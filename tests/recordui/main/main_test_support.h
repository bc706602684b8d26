#pragma once

// Stand-ins for the engine and the application around the main window, and a log capture.

#include "engine/AppSettings.h"
#include "recordui/main/RecordServices.h"
#include "support/log_capture.h"
#include "uikit/event_marks.h"
#include "uikit/ZXLocalization.h"

#include <QPointer>
#include <QStringList>

#include <optional>

namespace recordui_test {

using LogCapture = testing_support::LogCapture;

// What the preset panels start from: English texts, the screen mode, and both sound
// sources (system sound and microphone) asked for.
inline void setUpPresetPanelSettings()
{
    ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
    AppSettings &settings = AppSettings::sharedSettings();
    settings.setRecordType(0);
    settings.setEnableRecordSound(true);
    settings.setEnableRecordMicrophone(true);
}

// The engine's boundary: records each call; the test sets the session state and
// posts the engine's notifications itself.
class FakeEngine : public RecordEngine
{
public:
    QStringList calls;
    std::shared_ptr<RecordPreset> startedPreset;
    qint64 state = 0;
    qint64 recordType = -1;

    void startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset) override
    {
        calls << QStringLiteral("start");
        startedPreset = preset;
        recordType = qint64(preset->recordType());
    }
    void pauseRecording() override { calls << QStringLiteral("pause"); }
    void resumeRecording() override { calls << QStringLiteral("resume"); }
    void finishRecording() override { calls << QStringLiteral("finish"); }
    void resetRecording() override { calls << QStringLiteral("reset"); }
    qint64 sessionState() const override { return state; }
    qint64 sessionRecordType() const override { return recordType; }
    void showCameraWindowWithCameraId(const QString &id) override { calls << QStringLiteral("camera:") + id; }
    void closeCameraWindow() override { calls << QStringLiteral("closeCamera"); }
    void showRecordFilesWindow() override { calls << QStringLiteral("recordFiles"); }
    void showAppSettingsWindow() override { calls << QStringLiteral("settings"); }
    int count(const QString &call) const { return int(calls.count(call)); }
};

// A bar that records what it is told.
class FakeBar : public RecordingBar
{
public:
    using RecordingBar::RecordingBar;
    QList<qint64> states;
    QStringList durations;
    void updateState(qint64 state) override { states << state; }
    void updateDuration(const QString &duration, const QString &size) override { durations << duration + QLatin1Char('/') + size; }
};

// The application around the window: answers the checks as told and records alerts
// and calls. Asynchronous answers can be held back and released by the test.
class FakeServices : public RecordServices
{
public:
    bool screen = true;
    bool virtualDevice = true;
    bool webcamGranted = true;
    bool cameraConnected = true;
    bool microphoneGranted = true;
    bool microphonePermitted = true;
    bool cameraWindowShowing = false;
    bool holdAnswers = false; // keep permission answers and the countdown until released
    bool holdVirtualDeviceAnswer = false; // keep the virtual-device answer until released
    QList<Camera> cameras;
    std::optional<qint64> freeSpace = qint64(100) * 1024 * 1024 * 1024; // what the disk answers
    QStringList unplayable; // kept files that do not play
    bool holdFreeSpaceAnswer = false;
    bool reachApplication = false; // also tell the application (AppDelegate) of a start under way

    QStringList alerts;
    QStringList calls;
    QList<qint64> trayStates;
    QList<bool> startInProgress; // what the application was told, in order
    QStringList badges;
    QString failedTitle, failedMessage;
    std::function<void(bool, const RecordRegion &)> pendingCrop;
    std::vector<std::function<void()>> pending;
    QList<QPointer<FakeBar>> bars;
    int microphoneQuestions = 0;

    void release()
    {
        auto work = std::move(pending);
        pending.clear();
        for (auto &task : work)
            task();
    }
    void answer(std::function<void()> task)
    {
        if (holdAnswers)
            pending.push_back(std::move(task));
        else
            task();
    }

    bool folderWritable = true;
    bool canRecordScreen() override { return screen; }
    void checkFreeSpace(const QString &folder, std::function<void(std::optional<qint64>)> done) override
    {
        calls << QStringLiteral("freeSpace:") + folder;
        // Answered at once, as a local disk does, unless held.
        if (holdFreeSpaceAnswer)
            pending.push_back([this, done] { done(freeSpace); });
        else
            done(freeSpace);
    }
    // Answered at once: the test's folders can be written unless a test says otherwise.
    void checkFolderWritable(const QString &, std::function<void(bool)> done) override { done(folderWritable); }
    void checkPlayableFiles(const QStringList &paths, std::function<void(const QStringList &)> done) override
    {
        QStringList playable = paths;
        playable.removeIf([this](const QString &path) { return unplayable.contains(path); });
        done(playable);
    }
    void showNotEnoughSpaceAlert(const QString &folder, qint64 bytes) override
    {
        alerts << QStringLiteral("noSpace");
        failedMessage = QStringLiteral("%1 %2").arg(folder).arg(bytes);
    }
    void cancelCropScreen() override { calls << QStringLiteral("cancelCrop"); }
    void cancelCountdown() override
    {
        calls << QStringLiteral("cancelCountdown");
        countdownCancelled = true;
    }
    bool countdownCancelled = false;
    // Answered at once, as a device known to the application already is, unless held.
    void checkVAAudioDevice(std::function<void(bool)> done) override
    {
        if (holdVirtualDeviceAnswer)
            pending.push_back([this, done] { done(virtualDevice); });
        else
            done(virtualDevice);
    }
    void requestWebcamAccess(const QString &id, std::function<void(WebcamAccess)> done) override
    {
        calls << QStringLiteral("askWebcam:") + id;
        answer([this, done] {
            done(!cameraConnected ? WebcamAccess::NoCamera : webcamGranted ? WebcamAccess::Granted : WebcamAccess::Denied);
        });
    }
    void requestMicrophoneAccess(std::function<void(bool)> done) override
    {
        calls << QStringLiteral("askMicrophone");
        answer([this, done] { done(microphoneGranted); });
    }
    void checkMicrophoneAuthorization(std::function<void(bool)> done) override
    {
        ++microphoneQuestions;
        answer([this, done] { done(microphonePermitted); });
    }
    void showNoScreenAuthAlert() override { alerts << QStringLiteral("screen"); }
    void showVADeviceNotFoundErrorMessage() override { alerts << QStringLiteral("virtualDevice"); }
    void showNotAllowedToAccessWebcamErrorMessage() override { alerts << QStringLiteral("webcam"); }
    void showNoCameraErrorMessage() override { alerts << QStringLiteral("noCamera"); }
    void showNotEnableSoundRecordErrorMessage() override { alerts << QStringLiteral("soundSetting"); }
    void showNotAllowedToAccessMicrophoneErrorMessage() override { alerts << QStringLiteral("microphone"); }
    void showRecordingFailedAlert(const QString &title, const QString &message) override
    {
        alerts << QStringLiteral("failed");
        failedTitle = title;
        failedMessage = message;
    }
    void showUnavailableAlert(const QString &, const QString &) override { alerts << QStringLiteral("unavailable"); }
    void startCropScreen(std::function<void(bool, const RecordRegion &)> done) override
    {
        calls << QStringLiteral("crop");
        pendingCrop = std::move(done);
    }
    void showCountdown(std::function<void()> done) override
    {
        calls << QStringLiteral("countdown");
        answer(std::move(done));
    }
    RecordingBar *makeRecordingBar(bool hasWebcam, bool canCloseWebcam, QWidget *parent) override
    {
        calls << QStringLiteral("bar:%1%2").arg(int(hasWebcam)).arg(int(canCloseWebcam));
        auto *bar = new FakeBar(parent);
        bars << bar;
        return bar;
    }
    bool isCameraWindowShowing() override { return cameraWindowShowing; }
    QList<Camera> availableCameras() override { return cameras; }
    void updateRecordingState(qint64 state) override { trayStates << state; }
    void updateRecordingStateInfo(const RecordingProgress &) override {}
    void setRecordingStartInProgress(bool inProgress) override
    {
        startInProgress << inProgress;
        if (reachApplication)
            RecordServices::setRecordingStartInProgress(inProgress);
    }
    void setBadgeLabel(const QString &label) override { badges << label; }
    void homePageAction() override { calls << QStringLiteral("homePage"); }
    void helpAction() override { calls << QStringLiteral("help"); }
    void contactAction() override { calls << QStringLiteral("contact"); }
    void checkUpdateAction() override { calls << QStringLiteral("checkUpdate"); }
    void aboutAction() override { calls << QStringLiteral("about"); }
    void showUserLogin() override { calls << QStringLiteral("login"); }
    void showTimerSettings() override { calls << QStringLiteral("timer"); }
};

// Installs fresh stand-ins for one test and takes them away after it.
struct ScopedServices
{
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    ScopedServices() { RecordServices::setShared(services); }
    ~ScopedServices() { RecordServices::setShared(nullptr); }
    FakeServices *operator->() const { return services.get(); }
};

} // namespace recordui_test
