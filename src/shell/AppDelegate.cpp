#include "shell/AppDelegate.h"

#include "appcore/FinderManager.h"
#include "engine/RecordManager.h"
#include "engine/RecordingHost.h"
#include "shell/AppMenus.h"
#include "shell/GlobalHotKeyService.h"
#include "shell/HotKeyNotifications.h"
#include "shell/LogServerLaunchRecords.h"
#include "shell/LogserverManager.h"
#include "shell/ZXFileLoger.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "sysaudio/VAExitCleanup.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"
#include "platform/core/Log.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/core/NotificationCenter.h"
#include "shell/LaunchSequence.h"
#include "shell/PopWindowManager.h"
#include "shell/UpdateControlModel.h"
#include "shell/EventTracker.h"
#include "shell/ShellRecordingHost.h"
#include "shell/ZXLogServer.h"
#include "shell/UrlOpener.h"
#include "uikit/QKKitSettings.h"

#include <QApplication>
#include <QMenu>
#include <QDir>

#include <algorithm>
#include <atomic>

const QString AppDelegate::kActionOption = QStringLiteral("--action");
const QString AppDelegate::kActionStartStop = QStringLiteral("start-stop");
const QString AppDelegate::kActionPauseResume = QStringLiteral("pause-resume");
const QString AppDelegate::kActionShowMainWindow = QStringLiteral("show-main-window");

namespace {

// How long giving the default output back may take at quit: the sound server's requests
// end within it.
constexpr std::chrono::milliseconds kAudioResetBound{3000};

AppDelegate *&sharedInstance()
{
    static AppDelegate *delegate = nullptr;
    return delegate;
}

// A window a user works with: not a menu or a tool tip, and managed by the window manager.
// The tray icon's window bypasses it (the tray host embeds it in its panel), and so do the
// overlays that let the pointer through.
bool isOrdinaryWindow(const QWidget *widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen
           && !widget->windowFlags().testFlag(Qt::BypassWindowManagerHint);
}

void bringForward(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
    , m_audioReset([] {
        AudioDeviceProvider &audio = AudioDeviceProvider::shared();
        // Without a device manager nothing of ours is in the sound server.
        if (audio.audioDeviceManager())
            audio.resetAudioDeviceToDefault();
        VAExitCleanup::noteCleanExit();
    })
    , m_launchAudioStep(std::make_shared<LaunchAudioStep>())
{
    sharedInstance() = this;
    m_finishTimeout.setSingleShot(true);
    m_finishTimeout.setInterval(kFinishTimeout);
    connect(&m_finishTimeout, &QTimer::timeout, this, [this] {
        LOG_ERROR(QStringLiteral("the recording did not finish in time; quitting with what was written"));
        finishQuit();
    });
}

AppDelegate::~AppDelegate()
{
    if (sharedInstance() == this)
        sharedInstance() = nullptr;
}

AppDelegate *AppDelegate::sharedDelegate()
{
    return sharedInstance();
}

void AppDelegate::installHooks()
{
    QPointer<AppDelegate> self(this);
    QKKitSettings::setDefaultWindowProvider([self]() -> QWidget * { return self ? self->window() : nullptr; });
    UrlOpener::install();
    QKKitSettings::setWindowShownHandler(&EventTracker::trackCommonEventShowWindow);
    QKKitSettings::setWindowClosedHandler(&EventTracker::trackCommonEventCloseWindow);
    RecordingHost::setShared(std::make_shared<ShellRecordingHost>());
}

void AppDelegate::applicationDidFinishLaunching(std::shared_ptr<LaunchServices> services, std::function<void()> finished)
{
    if (m_launched)
        return;
    m_launched = true;
    runLaunchSequence(std::move(services), std::move(finished), m_launchAudioStep);
}

void AppDelegate::applicationShouldHandleReopen()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (isOrdinaryWindow(widget) && widget->isVisible() && !widget->isMinimized())
            return;
    }
    if (m_window) {
        bringForward(m_window);
        return;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (isOrdinaryWindow(widget)) {
            bringForward(widget);
            return;
        }
    }
}

QString AppDelegate::actionFromArguments(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == kActionOption)
            return i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
        if (argument.startsWith(kActionOption + QLatin1Char('=')))
            return argument.mid(kActionOption.size() + 1);
    }
    return {};
}

void AppDelegate::handleLaunchArguments(const QStringList &arguments)
{
    const QString action = actionFromArguments(arguments);
    if (action.isEmpty()) {
        LOG_INFO(QStringLiteral("reopen requested by another launch."));
        applicationShouldHandleReopen();
        return;
    }
    performDesktopAction(action);
}

bool AppDelegate::performDesktopAction(const QString &action)
{
    LOG_INFO(QStringLiteral("desktop action %1.").arg(action));
    if (action == kActionStartStop)
        startOrStopRecordAction();
    else if (action == kActionPauseResume) {
        // Listed at all times; while idle there is nothing to pause.
        if (m_recordingState != 0)
            pauseOrResumeRecordAction();
    }
    else if (action == kActionShowMainWindow)
        showMainWindowAction();
    else {
        LOG_WARN(QStringLiteral("unknown desktop action \"%1\" ignored").arg(action));
        return false;
    }
    return true;
}

void AppDelegate::startOrStopRecordAction()
{
    // While a start is under way the recording interface decides: the press stops a
    // countdown, and starts nothing a second time.
    NotificationCenter::defaultCenter().post(QLatin1String(hotkeys::kNotificationHotkeyStartOrStopRecordAction));
}

void AppDelegate::cancelRecordingStart()
{
    if (!m_startInProgress)
        return;
    LOG_INFO(QStringLiteral("quitting while a start is under way: the start is called off."));
    NotificationCenter::defaultCenter().post(QLatin1String(hotkeys::kNotificationCancelRecordingStart));
}

void AppDelegate::pauseOrResumeRecordAction()
{
    NotificationCenter::defaultCenter().post(QLatin1String(hotkeys::kNotificationHotkeyPauseOrResumeRecordAction));
}

void AppDelegate::showMainWindowAction()
{
    if (m_window)
        bringForward(m_window);
}

void AppDelegate::preferncesAction()
{
    PopWindowManager::defaultManager().showAppSettingsWindow();
}

void AppDelegate::aboutAction()
{
    PopWindowManager::defaultManager().showAboutWindow();
}

void AppDelegate::checkUpdateAction()
{
    UpdateControlModel::sharedInstance().startCheckingUpdateInBackound(false);
}

void AppDelegate::exportLogsAction()
{
    ZXFileLoger &loger = ZXFileLoger::sharedInstance();
    const QString path = loger.createLogZip();
    if (!path.isEmpty()) {
        // Where nothing can show the archive, the user is told where it lies.
        FinderManager::selectFileInFinderWithPath(path, [path](FileManagerReveal::Outcome outcome) {
            if (outcome != FileManagerReveal::Outcome::NoFolderOpener
                && outcome != FileManagerReveal::Outcome::FolderOpenFailed)
                return;
            LOG_WARN(QStringLiteral("the log archive %1 could not be shown").arg(path));
            QKProgressHUD::showAlertWithTitle(
                ZXLocalizedString(QStringLiteral("export_logs_saved_title")),
                qk::formatLocalized(ZXLocalizedString(QStringLiteral("export_logs_saved_desc")),
                                    {QDir::toNativeSeparators(path)}),
                {});
        });
        return;
    }
    // The user asked for the logs and gets none: say why.
    const QString folder = loger.path();
    QString message;
    if (folder.isEmpty()) {
        LOG_ERROR(QStringLiteral("%1: the logger is not set up: there is no log to export").arg(QLatin1String(__func__)));
        message = ZXLocalizedString(QStringLiteral("export_logs_not_ready_desc"));
    } else {
        const QString archive = QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("log.zip")));
        LOG_ERROR(QStringLiteral("%1: the log archive %2 could not be written").arg(QLatin1String(__func__), archive));
        message = qk::formatLocalized(ZXLocalizedString(QStringLiteral("export_logs_failed_desc")), {archive});
    }
    QKProgressHUD::showErrorAlertWithTitle(ZXLocalizedString(QStringLiteral("export_logs_failed_title")), message, {});
}

void AppDelegate::exitAction()
{
    requestQuit();
}

void AppDelegate::terminationRequested()
{
    LOG_INFO(QStringLiteral("Exiting."));
    if (m_quitting) {
        LOG_INFO(QStringLiteral("termination requested while quitting: the quit goes on."));
        return;
    }
    LOG_INFO(QStringLiteral("termination requested: quitting as the quit item does, without asking."));
    finishRecordingThenQuit();
}

QMenu *AppDelegate::applicationMenu()
{
    if (!m_menus)
        m_menus = std::make_unique<AppMenus>(*this, hotKeys());
    return m_menus->applicationMenu();
}

void AppDelegate::showApplicationMenu(const QPoint &globalPosition)
{
    // The menu opens once the click that asked for it has been handled in full: a right click
    // soon after the last one at the same place is also a double click, whose event would reach
    // the menu opened by its press and close it at once.
    QMetaObject::invokeMethod(
        this, [this, globalPosition] { applicationMenu()->popup(globalPosition); }, Qt::QueuedConnection);
}

GlobalHotKeyService &AppDelegate::hotKeys() const
{
    return m_hotKeys ? *m_hotKeys : GlobalHotKeyService::shared();
}

void AppDelegate::setupShortcut()
{
    GlobalHotKeyService &service = hotKeys();
    service.registerDefaults(GlobalHotKeyService::defaultShortcuts());
    QPointer<AppDelegate> self(this);
    const auto bind = [&](const QString &key, void (AppDelegate::*action)()) {
        service.bindShortcutToUserDefaultsKey(key, [self, action] {
            if (self)
                (self.data()->*action)();
        });
    };
    bind(GlobalHotKeyService::kStartShortcutKey, &AppDelegate::startOrStopRecordAction);
    bind(GlobalHotKeyService::kPauseShortcutKey, &AppDelegate::pauseOrResumeRecordAction);
    bind(GlobalHotKeyService::kMainWindowShortcutKey, &AppDelegate::showMainWindowAction);
}

void AppDelegate::setupDockMenu()
{
    if (!m_menus)
        m_menus = std::make_unique<AppMenus>(*this, hotKeys());
    m_menus->setupDockMenu();
}

void AppDelegate::setupStatusItem()
{
    if (!m_menus)
        m_menus = std::make_unique<AppMenus>(*this, hotKeys());
    m_menus->setupStatusItem();
}

void AppDelegate::updateRecordingState(int state)
{
    m_recordingState = state;
    if (state != 0)
        m_startInProgress = false;
    if (m_menus)
        m_menus->updateRecordingState(state);
    emit recordingActivityChanged();
}

void AppDelegate::setRecordingStartInProgress(bool inProgress)
{
    m_startInProgress = inProgress;
    emit recordingActivityChanged();
}

bool AppDelegate::isRecordingOrStarting() const
{
    if (m_startInProgress)
        return true;
    const std::shared_ptr<RecordManager> manager = recordManager();
    return manager && manager->isRecording();
}

void AppDelegate::updateRecordingStateInfo(const QVariantMap &info)
{
    if (m_menus)
        m_menus->updateRecordingStateInfo(info);
}

void AppDelegate::setRecordManagerProvider(std::function<std::shared_ptr<RecordManager>()> provider)
{
    m_recordManagerProvider = std::move(provider);
}

std::shared_ptr<RecordManager> AppDelegate::recordManager() const
{
    return m_recordManagerProvider ? m_recordManagerProvider() : RecordManager::sharedInstance();
}

void AppDelegate::requestQuit(std::function<void()> declined)
{
    if (m_quitting)
        return;
    // A start that has not reached the engine (checks, region selection, countdown) loses
    // nothing: it is called off. A capture already starting asks as a recording does.
    cancelRecordingStart();
    if (!isRecordingOrStarting()) {
        m_quitting = true;
        finishQuit();
        return;
    }
    QPointer<AppDelegate> self(this);
    QKProgressHUD::showAlertWithTitle(
        ZXLocalizedString(QStringLiteral("exit_alert_title")), ZXLocalizedString(QStringLiteral("exit_alert_desc")), 0,
        [declined = std::move(declined)] {
            if (declined)
                declined();
        },
        [self] {
            if (self)
                self->finishRecordingThenQuit();
        },
        nullptr);
}

void AppDelegate::finishRecordingThenQuit()
{
    if (m_quitting)
        return;
    // A countdown that ran on behind the question (or a SIGTERM) starts nothing now.
    cancelRecordingStart();
    const std::shared_ptr<RecordManager> manager = recordManager();
    m_quitting = true;
    if (!manager || !manager->isRecording()) {
        finishQuit();
        return;
    }
    LOG_INFO(QStringLiteral("quit during a recording: finishing it first."));
    // The end of the recording: finished with an error (nothing follows), or the file
    // processed (stored, microphone merged) after an ordinary finish.
    m_quitFinishedConnection = connect(manager.get(), &RecordManager::recordingFinished, this,
                                       [this](const RecordingOutcome &outcome) {
                                           if (outcome.failed())
                                               finishQuit();
                                       });
    m_quitProcessingConnection = connect(manager.get(), &RecordManager::fileProcessingUpdated, this,
                                         [this](const FileProcessingState &state) { followQuitProcessing(state); });
    QKProgressHUD::showProgress(0, ZXLocalizedString(QStringLiteral("exit_progress_message")));
    m_finishTimeout.start();
    emit quitWaitingForRecording();
    manager->finishRecording();
}

void AppDelegate::followQuitProcessing(const FileProcessingState &state)
{
    if (state.finished) {
        if (!state.error) {
            finishQuit();
            return;
        }
        // The microphone could not be mixed in: the user learns where both
        // files are before the application goes.
        m_finishTimeout.stop();
        const Error &error = *state.error;
        const QString text = error.localizedDescription();
        QPointer<AppDelegate> self(this);
        QKProgressHUD::showErrorAlertWithTitle(ZXLocalizedString(QStringLiteral("record_files_nav_title")),
                                               text.isEmpty() ? error.message() : text, [self] {
                                                   if (self)
                                                       self->finishQuit();
                                               });
        return;
    }
    QKProgressHUD::showProgress(state.progress, ZXLocalizedString(QStringLiteral("exit_progress_message")));
}

void AppDelegate::finishQuit()
{
    if (m_terminated)
        return;
    m_finishTimeout.stop();
    disconnect(m_quitFinishedConnection);
    disconnect(m_quitProcessingConnection);
    QKProgressHUD::dismiss();
    // The application is gone for the user at once; the last records go out behind it.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            widget->hide();
    QPointer<AppDelegate> self(this);
    beginTermination([self] {
        if (!self)
            return;
        if (self->m_quit)
            self->m_quit(0);
        else
            QCoreApplication::exit(0);
    });
}

std::chrono::milliseconds AppDelegate::terminationBound()
{
    return std::max({kAudioResetBound, LogserverManager::closeBound(), ZXLogServer::sharedInstance().quitBound()});
}

void AppDelegate::beginTermination(std::function<void()> done)
{
    if (m_terminated) {
        if (done)
            done();
        return;
    }
    m_terminated = true;
    LOG_INFO(QStringLiteral("application will terminate."));
    // Both only queue: the outbox's queue stores the record, the analytics queue the event.
    LogServerLaunchRecords::sendCloseRecord(LogserverManager::sharedInstance());
    EventTracker::trackSoftClose();

    // `done` once: when the last step has ended, or when the bound has passed.
    struct Waiting
    {
        std::size_t steps = 0;
        std::function<void()> done;
        void finish()
        {
            if (auto call = std::exchange(done, nullptr))
                call();
        }
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->steps = 3 + m_terminationSteps.size();
    waiting->done = std::move(done);
    const auto stepEnded = [waiting] {
        if (--waiting->steps == 0)
            waiting->finish();
    };
    // Set once the bound has passed: a step still queued then does nothing.
    auto late = std::make_shared<std::atomic<bool>>(false);
    QTimer::singleShot(terminationBound(), this, [waiting, late] {
        *late = true;
        if (waiting->done) {
            LOG_WARN(QStringLiteral("the termination steps did not all end in time: the application ends without them"));
            waiting->finish();
        }
    });

    // The sound server may keep a request waiting (the provider's first use asks it too): the
    // default output is given back on the sound server's queue, behind the launch's
    // audio-device step, which the steps' bound leaves behind when it takes too long. When the
    // step does not end in time, nothing is given back here and the exit watchdog restores the
    // default after the process.
    QPointer<AppDelegate> self(this);
    const bool queued = soundServerQueue().async([launchAudioStep = m_launchAudioStep, reset = m_audioReset, self,
                                                  stepEnded, late] {
        if (*late) {
            LOG_WARN(QStringLiteral("the default output was not given back: the quit did not wait for it"));
        } else if (!launchAudioStep->waitUntilEnded(kAudioResetBound)) {
            LOG_WARN(QStringLiteral("the launch is still setting the audio device up at quit: the exit watchdog "
                                    "gives the default output back"));
        } else if (reset) {
            reset();
        }
        DispatchQueue::main().async([self, stepEnded] {
            if (self)
                stepEnded();
        });
    });
    if (!queued)
        stepEnded();
    // The records asked for so far are stored, then the outbox stops; what is not sent
    // goes out at the next start.
    LogserverManager::sharedInstance().closeAsync(stepEnded);
    // The queued usage events are sent within a short bound; the rest stays for the next launch.
    ZXLogServer::sharedInstance().shutdown(stepEnded);
    for (const auto &step : m_terminationSteps)
        step(stepEnded);
}

void AppDelegate::applicationWillTerminate(ShutdownSequence &sequence)
{
    // The steps' results are delivered by the sequence until they are all in; the steps'
    // own bound ends them first.
    auto ended = std::make_shared<bool>(false);
    QPointer<AppDelegate> self(this);
    sequence.add({QStringLiteral("the termination steps"), terminationBound() + std::chrono::seconds(1),
                  [self, ended] {
                      if (self)
                          self->beginTermination([ended] { *ended = true; });
                      else
                          *ended = true;
                  },
                  [ended] { return *ended; }});
}
