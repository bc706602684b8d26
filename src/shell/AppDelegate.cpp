#include "shell/AppDelegate.h"

#include "engine/FinderManager.h"
#include "engine/RecordManager.h"
#include "engine/RecordingHost.h"
#include "shell/AppMenus.h"
#include "shell/GlobalHotKeyService.h"
#include "shell/LogServerLaunchRecords.h"
#include "shell/LogserverManager.h"
#include "shell/ZXFileLoger.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "sysaudio/VAExitCleanup.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"
#include "platform/core/Log.h"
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

const QString AppDelegate::kActionOption = QStringLiteral("--action");
const QString AppDelegate::kActionStartStop = QStringLiteral("start-stop");
const QString AppDelegate::kActionPauseResume = QStringLiteral("pause-resume");
const QString AppDelegate::kActionShowMainWindow = QStringLiteral("show-main-window");

namespace {

AppDelegate *&sharedInstance()
{
    static AppDelegate *delegate = nullptr;
    return delegate;
}

// A window a user works with, not a menu or a tool tip.
bool isOrdinaryWindow(const QWidget *widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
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

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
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

void AppDelegate::applicationDidFinishLaunching(LaunchServices &services)
{
    if (m_launched)
        return;
    m_launched = true;
    runLaunchSequence(services);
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
    if (m_startInProgress) {
        LOG_INFO(QStringLiteral("a start is under way: start or stop ignored."));
        return;
    }
    NotificationCenter::defaultCenter().post(QStringLiteral("kNotificationHotkeyStartOrStopRecordAction"));
}

void AppDelegate::pauseOrResumeRecordAction()
{
    NotificationCenter::defaultCenter().post(QStringLiteral("kNotificationHotkeyPauseOrResumeRecordAction"));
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
    const QString path = ZXFileLoger::sharedInstance().createLogZip();
    if (path.isEmpty())
        LOG_ERROR(QStringLiteral("the log archive could not be written"));
    FinderManager::selectFileInFinderWithPath(path);
}

void AppDelegate::exitAction()
{
    requestQuit();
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

void AppDelegate::requestQuit()
{
    if (m_quitting)
        return;
    const std::shared_ptr<RecordManager> manager = recordManager();
    // A start under way (countdown, capture starting) asks as a recording does.
    if (!m_startInProgress && (!manager || !manager->isRecording())) {
        m_quitting = true;
        finishQuit();
        return;
    }
    QPointer<AppDelegate> self(this);
    QKProgressHUD::showAlertWithTitle(
        ZXLocalizedString(QStringLiteral("exit_alert_title")), ZXLocalizedString(QStringLiteral("exit_alert_desc")), 0,
        [] {},
        [self] {
            if (self)
                self->finishRecordingThenQuit();
        },
        nullptr);
}

void AppDelegate::finishRecordingThenQuit()
{
    const std::shared_ptr<RecordManager> manager = recordManager();
    if (m_quitting)
        return;
    m_quitting = true;
    if (!manager || !manager->isRecording()) {
        finishQuit();
        return;
    }
    LOG_INFO(QStringLiteral("quit during a recording: finishing it first."));
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // The end of the recording: finished with an error (nothing follows), or the file
    // processed (stored, microphone merged) after an ordinary finish.
    center.addObserver(QString::fromLatin1(RecordManager::kNotificationRecordingFinishedWithError), this,
                       [this](const Notification &notification) {
                           if (notification.userInfo.contains(QStringLiteral("error")))
                               finishQuit();
                       });
    center.addObserver(QString::fromLatin1(RecordManager::kNotificationUpdateFileProcessingState), this,
                       [this](const Notification &notification) {
                           const double progress = notification.userInfo.value(QStringLiteral("progress")).toDouble();
                           if (notification.userInfo.value(QStringLiteral("state")).toInt() == 1) {
                               finishQuit();
                               return;
                           }
                           QKProgressHUD::showProgress(progress, ZXLocalizedString(QStringLiteral("exit_progress_message")));
                       });
    QKProgressHUD::showProgress(0, ZXLocalizedString(QStringLiteral("exit_progress_message")));
    m_finishTimeout.start();
    emit quitWaitingForRecording();
    manager->finishRecording();
}

void AppDelegate::finishQuit()
{
    if (m_terminated)
        return;
    m_finishTimeout.stop();
    NotificationCenter::defaultCenter().removeObserver(this);
    QKProgressHUD::dismiss();
    applicationWillTerminate();
    if (m_quit)
        m_quit(0);
    else
        QCoreApplication::exit(0);
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    LOG_INFO(QStringLiteral("application will terminate."));
    AudioDeviceProvider::shared().resetAudioDeviceToDefault();
    VAExitCleanup::noteCleanExit();
    LogServerLaunchRecords::sendCloseRecord(LogserverManager::sharedInstance());
    EventTracker::trackSoftClose();
    // Sends what is queued within a short bound; the rest stays for the next launch.
    ZXLogServer::sharedInstance().shutdown();
}
