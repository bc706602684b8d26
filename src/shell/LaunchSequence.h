#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The services that the launch sequence wires together, one call per step. The
// application's own implementation is ShellLaunchServices; tests use recorders.
//
// Steps whose services are not part of the application yet (support server, usage
// analytics, user manager, update check, remote resource configuration) do nothing in
// ShellLaunchServices until they are.
class LaunchServices
{
public:
    virtual ~LaunchServices() = default;

    // Creates the configuration folder and opens the record database.
    virtual void loadConfiguration() = 0;
    virtual QString configFolderPath() = 0;
    // The log files in the configuration folder.
    virtual void setupLogger(const QString &configFolder) = 0;
    // The support library and its crash hook.
    virtual void installLogServer(const QString &configFolder) = 0;
    // Usage analytics.
    virtual void setupLogServer() = 0;
    virtual void setupUserManager() = 0;
    virtual void userAutoLogin() = 0;
    // A silent update check.
    virtual void startCheckingUpdateInBackground() = 0;
    // Global hot keys, dock menu and status item.
    virtual void setupShortcut() = 0;
    virtual void setupDockMenu() = 0;
    virtual void setupStatusItem() = 0;
    // The install (first launch or new version), launch and crash records.
    virtual void sendInstallInfo() = 0;
    virtual void sendLaunchInfo() = 0;
    virtual void sendCrashReports() = 0;
    virtual bool canRecordScreen() = 0;
    virtual void showScreenRecordingPrompt() = 0;
    // Whether the user consented to the virtual audio device and it is there, and its set-up.
    // Both ask the sound server, which may keep them waiting: they are called on a worker
    // thread, never on the main thread.
    virtual bool hasVAAudioDevice() = 0;
    virtual void setupDeviceManager() = 0;
    virtual void setupResourceConfiguration() = 0;
    // The "Application Did Finish Launching" line.
    virtual void logDidFinishLaunching() = 0;
};

// Whether the launch's audio-device step still runs. The quit gives the default output back
// only once it has ended, so that the two never change the sound server at once.
class LaunchAudioStep
{
public:
    void begin();
    void end();
    // Waits until no step runs, at most `bound`; false when one still does. It may wait:
    // never on the main thread.
    bool waitUntilEnded(std::chrono::milliseconds bound) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ended;
    int m_running = 0;
};

// Runs the launch sequence once, started on the main thread, in its fixed order. A step
// that fails (throws) is logged at error level and the steps after it still run; no step
// waits for another step's network result. The audio-device step runs on a worker thread
// (the sound server may keep it waiting); the steps after it run on the main thread once it
// has answered, then `finished` (may be empty). The sequence keeps `services` until then.
// `audioStep` (may be empty) runs from the call until the audio-device step has ended.
void runLaunchSequence(std::shared_ptr<LaunchServices> services, std::function<void()> finished = {},
                       std::shared_ptr<LaunchAudioStep> audioStep = {});
