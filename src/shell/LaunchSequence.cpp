/*
 * Runs the launch steps in three stretches: the first on the calling thread, the audio-device step
 * on the sound server queue, and the last ones back on the main queue. Each step goes through
 * runStep(), which turns an exception into a log line. Shared ownership of the services carries
 * them across the threads, and LaunchAudioStep lets another thread wait for the middle stretch.
 */
#include "shell/LaunchSequence.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/core/Log.h"
#include "platform/core/MainThreadCheck.h"

#include <exception>

namespace {

// Runs one step; its failure is logged and does not stop the sequence.
template <typename Step>
void runStep(const char *name, Step &&step)
{
    // Because nothing thrown by a step leaves here, code placed after a runStep() call can count
    // on being reached.
    try {
        step();
    } catch (const std::exception &error) {
        LOG_ERROR(QStringLiteral("launch step %1 failed: %2").arg(QLatin1String(name), QString::fromLocal8Bit(error.what())));
    } catch (...) {
        LOG_ERROR(QStringLiteral("launch step %1 failed").arg(QLatin1String(name)));
    }
}

} // namespace

void LaunchAudioStep::begin()
{
    std::lock_guard lock(m_mutex);
    // A count instead of a flag, so overlapping steps would all have to end before a waiter is
    // released. Each begin() needs one end().
    ++m_running;
}

void LaunchAudioStep::end()
{
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    // Notified after the lock is released, so a woken waiter does not run into a mutex still held
    // here.
    m_ended.notify_all();
}

bool LaunchAudioStep::waitUntilEnded(std::chrono::milliseconds bound) const
{
    MainThreadCheck::noteMayWait("waiting for the launch's audio-device step");
    std::unique_lock lock(m_mutex);
    // Returns true at once when nothing runs, including before any begin(). At the time limit the
    // result is that of a last check of the count.
    return m_ended.wait_for(lock, bound, [this] { return m_running == 0; });
}

void runLaunchSequence(std::shared_ptr<LaunchServices> owned, std::function<void()> finished,
                       std::shared_ptr<LaunchAudioStep> audioStep)
{
    LaunchServices &services = *owned;
    runStep("loadConfiguration", [&] { services.loadConfiguration(); });
    // Stays empty if the next step throws; the logger and log server steps then still run, with an
    // empty path.
    QString configFolder;
    runStep("configFolderPath", [&] { configFolder = services.configFolderPath(); });
    runStep("setupLogger", [&] { services.setupLogger(configFolder); });
    runStep("installLogServer", [&] { services.installLogServer(configFolder); });
    runStep("setupLogServer", [&] { services.setupLogServer(); });
    runStep("setupUserManager", [&] { services.setupUserManager(); });
    runStep("userAutoLogin", [&] { services.userAutoLogin(); });
    runStep("startCheckingUpdateInBackground", [&] { services.startCheckingUpdateInBackground(); });
    runStep("setupShortcut", [&] { services.setupShortcut(); });
    runStep("setupDockMenu", [&] { services.setupDockMenu(); });
    runStep("setupStatusItem", [&] { services.setupStatusItem(); });
    runStep("sendInstallInfo", [&] { services.sendInstallInfo(); });
    runStep("sendLaunchInfo", [&] { services.sendLaunchInfo(); });
    runStep("sendCrashReports", [&] { services.sendCrashReports(); });
    runStep("showScreenRecordingPrompt", [&] {
        if (!services.canRecordScreen())
            services.showScreenRecordingPrompt();
    });

    // The steps after the audio device, on the main thread once it has answered.
    auto rest = [owned, finished = std::move(finished)] {
        // `finished` is called even when both of these steps failed.
        runStep("setupResourceConfiguration", [&] { owned->setupResourceConfiguration(); });
        runStep("logDidFinishLaunching", [&] { owned->logDidFinishLaunching(); });
        if (finished)
            finished();
    };
    // Counted from here: a quit that comes before the worker has begun waits for it too.
    if (audioStep)
        audioStep->begin();
    // The audio step is moved into the worker only after begin() was called on it, since the local
    // pointer is empty afterwards.
    soundServerQueue().async([owned, rest = std::move(rest), audioStep = std::move(audioStep)]() mutable {
        runStep("setupDeviceManager", [&] {
            if (owned->hasVAAudioDevice())
                owned->setupDeviceManager();
            else
                LOG_INFO(QStringLiteral("the virtual audio device is not set up (no consent or no sound server): "
                                        "system sound is not routed at launch"));
        });
        // Reached even when the set-up threw. It comes before the last steps are queued, so a
        // waiter may go on while those have yet to run.
        if (audioStep)
            audioStep->end();
        // The main thread's part keeps the services: they are let go where they were made.
        owned.reset();
        // A refused hand-over means that neither the last steps nor `finished` will run.
        if (!DispatchQueue::main().async(std::move(rest)))
            LOG_WARN(QStringLiteral("the application ended before the launch sequence did: its last steps did not run"));
    });
}
