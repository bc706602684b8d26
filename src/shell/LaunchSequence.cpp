#include "shell/LaunchSequence.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"

#include <exception>

namespace {

// Runs one step; its failure is logged and does not stop the sequence.
template <typename Step>
void runStep(const char *name, Step &&step)
{
    try {
        step();
    } catch (const std::exception &error) {
        LOG_ERROR(QStringLiteral("launch step %1 failed: %2").arg(QLatin1String(name), QString::fromLocal8Bit(error.what())));
    } catch (...) {
        LOG_ERROR(QStringLiteral("launch step %1 failed").arg(QLatin1String(name)));
    }
}

} // namespace

void runLaunchSequence(std::shared_ptr<LaunchServices> services, std::function<void()> finished)
{
    LaunchServices &steps = *services;
    runStep("loadConfiguration", [&] { steps.loadConfiguration(); });
    QString configFolder;
    runStep("configFolderPath", [&] { configFolder = steps.configFolderPath(); });
    runStep("setupLogger", [&] { steps.setupLogger(configFolder); });
    runStep("installLogServer", [&] { steps.installLogServer(configFolder); });
    runStep("setupLogServer", [&] { steps.setupLogServer(); });
    runStep("setupUserManager", [&] { steps.setupUserManager(); });
    runStep("userAutoLogin", [&] { steps.userAutoLogin(); });
    runStep("startCheckingUpdateInBackground", [&] { steps.startCheckingUpdateInBackground(); });
    runStep("setupShortcut", [&] { steps.setupShortcut(); });
    runStep("setupDockMenu", [&] { steps.setupDockMenu(); });
    runStep("setupStatusItem", [&] { steps.setupStatusItem(); });
    runStep("sendInstallInfo", [&] { steps.sendInstallInfo(); });
    runStep("sendLaunchInfo", [&] { steps.sendLaunchInfo(); });
    runStep("sendCrashReports", [&] { steps.sendCrashReports(); });
    runStep("showScreenRecordingPrompt", [&] {
        if (!steps.canRecordScreen())
            steps.showScreenRecordingPrompt();
    });

    // The steps after the audio device, on the main thread once it has answered.
    auto rest = [services, finished = std::move(finished)] {
        runStep("setupResourceConfiguration", [&] { services->setupResourceConfiguration(); });
        runStep("logDidFinishLaunching", [&] { services->logDidFinishLaunching(); });
        if (finished)
            finished();
    };
    DispatchQueue::global([services, rest = std::move(rest)]() mutable {
        runStep("setupDeviceManager", [&] {
            if (services->hasVAAudioDevice())
                services->setupDeviceManager();
            else
                LOG_INFO(QStringLiteral("the virtual audio device is not set up (no consent or no sound server): "
                                        "system sound is not routed at launch"));
        });
        // The main thread's part keeps the services: they are let go where they were made.
        services.reset();
        if (!DispatchQueue::main().async(std::move(rest)))
            LOG_WARN(QStringLiteral("the application ended before the launch sequence did: its last steps did not run"));
    });
}
