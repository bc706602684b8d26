#include "account/AccountLaunchSteps.h"
#include "account/HyperLinkManager.h"
#include "account/ZXTokenManager.h"
#include "account/ZXUserManager.h"
#include "app/MainWindow.h"
#include "app/WindowFactories.h"
#include "editor/VideoEditViewController.h"
#include "library/RecordFilesWindowController.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/desktop/X11DesktopWatcher.h"
#include "platform/desktop/X11DisplayLoss.h"
#include "platform/media/FFmpegLog.h"
#include "platform/media/MediaExporter.h"
#include "shell/AboutWindowController.h"
#include "shell/AppDelegate.h"
#include "shell/EventTracker.h"
#include "shell/LogserverManager.h"
#include "shell/PopWindowManager.h"
#include "shell/ShellLaunchServices.h"
#include "shell/SingleInstance.h"
#include "shell/SystemAudioAlerts.h"
#include "shell/TerminationRequests.h"
#include "shell/ZXFileLoger.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "sysaudio/VAExitCleanup.h"
#include "uikit/QKCompositing.h"
#include "uikit/ZXLocalization.h"

#include "engine/ConfigManager.h"
#include "engine/RecordFileRecovery.h"
#include "engine/RecordManager.h"
#include "engine/RecordSession.h"
#include "engine/RecordStore.h"

#include <QApplication>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <csignal>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

// Each queue living as long as the process gets this long to run what was queued on it.
constexpr std::chrono::milliseconds kQueueDrainDeadline = 5s;
// A recording still running once the event loop has ended: its recorders get
// RecordSession::kTeardownTimeout, its row and merge the rest.
constexpr std::chrono::milliseconds kRecordingDeadline = RecordSession::kTeardownTimeout + 10s;

// The end of the application, in this order, once the event loop has ended and before the
// application object goes: the delegate's termination steps (when no quit ran them), a
// recording still running is stopped and kept, the windows and the recording manager (which
// holds the capture and the click overlay) go, the exports are called off, the launch scan stops,
// each queue living as long as the process runs what was queued on it, within its deadline,
// and so does the record store, and every thread of the application's own ends.
void shutDown(AppDelegate &delegate, std::unique_ptr<QWidget> mainWindow)
{
    LOG_INFO(QStringLiteral("shutdown begins."));
    ShutdownSequence sequence;
    delegate.applicationWillTerminate(sequence);
    auto recordingEnded = std::make_shared<std::function<bool()>>();
    sequence.add({QStringLiteral("the recording under way"), kRecordingDeadline,
                  [recordingEnded] { *recordingEnded = RecordSession::endRunningSessions(); },
                  [recordingEnded] { return (*recordingEnded)(); }});
    // The main window's record view and the presenter's windows (the editor's among them: an
    // export under way in it is cancelled with it) hold the recording manager and widgets.
    auto window = std::make_shared<std::unique_ptr<QWidget>>(std::move(mainWindow));
    sequence.add({QStringLiteral("the windows"), 0ms, [window] {
                      window->reset();
                      PopWindowManager::defaultManager().releaseWindows();
                      RecordManager::releaseSharedInstance();
                  }, {}});
    // Every export still under way (a closed editor's too) is called off; its temporary file goes.
    sequence.add({QStringLiteral("the exports"), kQueueDrainDeadline, &MediaExporter::cancelAll,
                  [] { return MediaExporter::waitAll(20ms); }});
    sequence.add({QStringLiteral("the launch scan"), 0ms, &RecordFileRecovery::stopLaunchScans, {}});
    sequence.run();
    // Each queue living as long as the process runs what was queued on it; then the record
    // store (that work may still have written rows) runs what it was given and takes nothing
    // more; then the queues' threads end.
    ShutdownSequence::endProcess(kQueueDrainDeadline);
    LOG_INFO(QStringLiteral("shutdown ended."));
}

// The X server went away (Qt ends the process right after): no window can be shown or
// closed any more. The recording under way is finished and kept, the exports called off and
// every queue ended, as at the end of a quit, and the process ends without the static
// destructors that threads of libraries may still race. The default output goes back by the
// watcher that sees the process end without its clean-exit note.
[[noreturn]] void exitWithoutDisplay(const QString &why)
{
    LOG_INFO(why);
    ZXFileLoger::sharedInstance().close();
    std::_Exit(1);
}

[[noreturn]] void endWithoutDisplay()
{
    LOG_ERROR(QStringLiteral("the connection to the X server is lost: the recording under way is kept and the application ends."));
    RecordFileRecovery::stopLaunchScans();
    MediaExporter::cancelAll();
    ShutdownSequence::endProcess(kQueueDrainDeadline);
    exitWithoutDisplay(QStringLiteral("application exits with status 1"));
}

// Qt met the broken connection again while the end above was under way, and exits: the
// process ends at once instead. What the recording had not finished is repaired at the
// next start.
void endWithoutDisplayCutShort()
{
    LOG_ERROR(QStringLiteral("the end without the X server was cut short"));
    exitWithoutDisplay(QStringLiteral("application exits with status 1"));
}

// The application from its start to the end of its application object; the status of its
// event loop. `primary` is false for a launch that handed its arguments to the running instance.
int run(int argc, char *argv[], bool &primary)
{
    // Before any thread exists, so that every later thread inherits the blocked signals.
    // SIGTERM becomes a quit request once the application can take one (below).
    VAExitCleanup::blockTerminationSignals(&TerminationRequests::waitForSignal);
    // A file-size limit (`ulimit -f`) makes a write past it fail with EFBIG, which a
    // recording reports as a full disk and keeps what it wrote, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    X11DisplayLoss::whenLost(&endWithoutDisplay, &endWithoutDisplayCutShort);
    // FFmpeg's warnings (a damaged file, an encoder's complaint) belong in the log files.
    ffmpeg::routeLogToApplicationLog();
    QApplication::setApplicationName(QStringLiteral("Movira"));
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildInfo::kShortVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(BuildInfo::kBundleIdentifier));
    // Closing the last window leaves the application running: the tray and a reopen bring it back.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments().mid(1);
    SingleInstance instance;
    if (instance.start(arguments) == SingleInstance::Role::Secondary) {
        VAExitCleanup::noteCleanExit();
        primary = false;
        return 0;
    }

    // Every start shows the interface in Simplified Chinese, before any window exists.
    ZXLocalization::standardLocalization().setupWithLanguage(QStringLiteral("zh"));

    AppDelegate delegate;
    // SIGTERM (the session ends, `kill`), SIGINT (Ctrl+C) and SIGHUP (its terminal closed):
    // the quit item's way, without asking.
    const TerminationRequests terminationRequests(&delegate, [&delegate] { delegate.terminationRequested(); });
    registerWindowFactories();
    // The recorded-files window opens the video editor in the presenter's editor window.
    RecordFilesWindowController::setEditorOpener([](const QUrl &fileUrl) {
        VideoEditViewController::showEditor(PopWindowManager::defaultManager().videoEditWindowManager(), fileUrl);
    });
    // The shell's hooks first: the recording interface's part of the recording host wraps
    // the shell's when the main window is made.
    delegate.installHooks();
    // One answer to "does a compositing manager run?" for the kit and the overlays: the
    // desktop watcher follows it at run time.
    qk::setCompositingManagerProbe([] { return X11DesktopWatcher::shared()->isCompositorActive(); });
    AboutLinks::install({HyperLinkManager::homePageUrl, HyperLinkManager::weChatUrl, HyperLinkManager::weiBoUrl,
                         HyperLinkManager::licenseAgreementUrl});
    AudioDeviceProvider::setInstallTutorialOpener(
        [] { HyperLinkManager::openURLWithUrlString(HyperLinkManager::driverInstallTutorialUrl()); });
    SystemAudioAlerts::install();
    std::unique_ptr<QWidget> mainWindow = createMainWindow();
    delegate.setWindow(mainWindow.get());
    // The application menu opens with a right click (or the menu key) on the main window.
    mainWindow->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(mainWindow.get(), &QWidget::customContextMenuRequested, &delegate,
                     [&delegate, window = mainWindow.get()](const QPoint &position) {
                         delegate.showApplicationMenu(window->mapToGlobal(position));
                     });
    mainWindow->show();

    QObject::connect(&instance, &SingleInstance::messageReceived, &delegate, &AppDelegate::handleLaunchArguments);
    // The session ends: the same quit check as the exit item (a recording asks first).
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate, [&delegate](QSessionManager &session) {
        if (delegate.recordManager() && delegate.recordManager()->isRecording() && session.allowsInteraction()) {
            session.cancel();
            delegate.requestQuit();
        }
    });
    // A log-in made just before the quit is kept whole: the quit waits for its keyring items.
    delegate.addTerminationStep([](std::function<void()> ended) {
        ZXUserManager::sharedInstance().tokenManager().whenWritten(std::move(ended));
    });
    // The user centre and the web links name this machine as the support records do, and a
    // restored log-in is a usage event.
    HyperLinkManager::setMachineIdentityProvider([] { return LogserverManager::sharedInstance().QEXMid(); });
    AccountLaunchSteps::setLoginEventTracker(&EventTracker::trackUserEventDidLogin);
    ShellLaunchServices::setUserManagerSteps({AccountLaunchSteps::setupUserManager, AccountLaunchSteps::userAutoLogin});
    auto services = std::make_shared<ShellLaunchServices>(delegate);
    QTimer::singleShot(0, &delegate, [&delegate, services, arguments] {
        // A desktop action that started the application runs once it has launched.
        QPointer<AppDelegate> launched(&delegate);
        delegate.applicationDidFinishLaunching(services, [launched, arguments] {
            if (const QString action = AppDelegate::actionFromArguments(arguments); launched && !action.isEmpty())
                launched->performDesktopAction(action);
        });
    });

    const int status = app.exec();
    shutDown(delegate, std::move(mainWindow));
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    ProcessMemory::configureAllocator();
    bool primary = true;
    const int status = run(argc, argv, primary);
    // The last line of the application's log: everything of the application has ended before.
    VAExitCleanup::endSignalWatcher();
    if (primary) {
        QStringList left = ShutdownSequence::ownThreadsStillRunning();
        left.removeOne(QStringLiteral("log.writer")); // ends below, after the last line
        if (!left.isEmpty())
            LOG_WARN(QStringLiteral("threads still running at the end: %1").arg(left.join(QStringLiteral(", "))));
        LOG_INFO(QStringLiteral("application exits with status %1").arg(status));
        ZXFileLoger::sharedInstance().close();
    }
    return status;
}
