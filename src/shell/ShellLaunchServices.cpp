/*
 * Carries out the steps of the application's launch by passing each to the object that does the
 * work, adding the checks, log lines and usage events that belong to it. Little state is kept
 * here: the user manager's steps are shared by the whole process, and the configuration folder is
 * remembered per object. Two orders matter: setUserManagerSteps() must come before
 * setupUserManager() and userAutoLogin(), which otherwise do nothing, and installLogServer() must
 * come before sendCrashReports(), which uses the folder it stored.
 */
#include "shell/ShellLaunchServices.h"

#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"
#include "engine/RecordFileRecovery.h"
#include "platform/desktop/SystemPreferencesHelper.h"
#include "platform/core/Log.h"
#include "shell/AnalyticsConfig.h"
#include "shell/EventTracker.h"
#include "shell/AppDelegate.h"
#include "shell/LogServerLaunchRecords.h"
#include "shell/LogserverManager.h"
#include "shell/MacOSInfoUtil.h"
#include "shell/ResourceConfigManager.h"
#include "shell/UpdateControlModel.h"
#include "shell/base/VersionUtil.h"
#include "shell/ZXFileLoger.h"
#include "shell/ZXLogServer.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

// A function-local static is built on first use, so steps can be installed before any
// ShellLaunchServices object exists and whatever the order of static initialisation.
ShellLaunchServices::UserManagerSteps &userManagerSteps()
{
    static ShellLaunchServices::UserManagerSteps steps;
    return steps;
}

} // namespace

// The delegate is held by reference and not owned, so it must outlive this object.
ShellLaunchServices::ShellLaunchServices(AppDelegate &delegate) : m_delegate(delegate) {}

void ShellLaunchServices::setUserManagerSteps(UserManagerSteps steps)
{
    userManagerSteps() = std::move(steps);
}

void ShellLaunchServices::setupUserManager()
{
    // Calling an empty std::function throws std::bad_function_call, so a step that was not
    // installed is skipped. The same holds for userAutoLogin().
    if (userManagerSteps().setupManager)
        userManagerSteps().setupManager();
}

void ShellLaunchServices::userAutoLogin()
{
    if (userManagerSteps().autoLogin)
        userManagerSteps().autoLogin();
}

void ShellLaunchServices::loadConfiguration()
{
    ConfigManager &config = ConfigManager::sharedInstance();
    config.loadConfiguration();
    // The settings file is written with its defaults on first use.
    AppSettings &settings = AppSettings::sharedSettings();
    // The path may be set and still not name a folder, so both are tested. The launch goes on
    // after the error.
    if (config.configFolderPath().isEmpty() || !QFileInfo(config.configFolderPath()).isDir())
        LOG_ERROR(QStringLiteral("the configuration folder could not be made; settings and recordings list are not kept"));
    // Recordings that an earlier run left without a row (a crash, a kill, a lost
    // database) are found and listed, on a worker of their own.
    RecordFileRecovery::startLaunchScan(settings.outputFilePath());
}

QString ShellLaunchServices::configFolderPath()
{
    return ConfigManager::sharedInstance().configFolderPath();
}

void ShellLaunchServices::setupLogger(const QString &configFolder)
{
    // Without a folder the file logger is not set up at all, and the later steps can still log.
    if (configFolder.isEmpty()) {
        LOG_WARN(QStringLiteral("no configuration folder: log lines go to the console only"));
        return;
    }
    // The sink drops lines it cannot write without a word: say so once, here.
    const QString logFolder = QDir(configFolder).filePath(QStringLiteral("Logs"));
    // The folder must exist before the probe, since QTemporaryFile does not create missing
    // folders.
    QDir().mkpath(logFolder);
    QTemporaryFile probe(QDir(logFolder).filePath(QStringLiteral("probe-XXXXXX")));
    // Creating a real file tests the folder itself rather than its permission bits. Qt fills in
    // the XXXXXX with a unique name and removes the file when probe goes out of scope.
    const bool writable = probe.open();
    ZXFileLoger::sharedInstance().setupLoggerWithPath(configFolder);
    if (!writable)
        LOG_WARN(QStringLiteral("the log folder %1 cannot be written: log lines go to the console only").arg(logFolder));
}

void ShellLaunchServices::setupLogServer()
{
    // The folder is asked for afresh instead of read from m_configFolder, so this step does not
    // depend on installLogServer() having run.
    const QString configFolder = configFolderPath();
    // Usage events carry the same machine identity as the support records.
    const QString distinctId = LogserverManager::sharedInstance().QEXMid();
    // Has to precede the AppCrashed event below, which is sent through the same ZXLogServer.
    ZXLogServer::setupLogServerWithLaunchOptions(distinctId, QStringLiteral("56785206"), QStringLiteral("Website"),
                                                 AnalyticsConfig::current(configFolder));
    // A crash of an earlier run left its files for the crash record: it is a usage event
    // too, once per crash.
    if (LogServerLaunchRecords::takeUnreportedCrash(configFolder))
        ZXLogServer::logKeyValueEvent(QStringLiteral("AppCrashed"));
}

void ShellLaunchServices::installLogServer(const QString &configFolder)
{
    // Kept because sendCrashReports() takes no argument and needs the same folder later.
    m_configFolder = configFolder;
    LogserverManager::sharedInstance().installLogServer(configFolder);
}

void ShellLaunchServices::startCheckingUpdateInBackground()
{
    UpdateControlModel::sharedInstance().startCheckingUpdateInBackound(true);
}

void ShellLaunchServices::setupShortcut()
{
    m_delegate.setupShortcut();
}

void ShellLaunchServices::setupDockMenu()
{
    m_delegate.setupDockMenu();
}

void ShellLaunchServices::setupStatusItem()
{
    m_delegate.setupStatusItem();
}

void ShellLaunchServices::sendInstallInfo()
{
    bool firstLaunch = false;
    // A false answer ends the step: nothing is logged or tracked, and firstLaunch is not read.
    // After a true answer it tells a first launch from a new version, both in the log line and in
    // the usage event.
    if (!LogServerLaunchRecords::sendInstallInfo(LogserverManager::sharedInstance(), ConfigManager::sharedInstance(),
                                                 &firstLaunch))
        return;
    LOG_INFO(QStringLiteral("install of version %1: %2.")
                 .arg(VersionUtil::fullVersion(), firstLaunch ? QStringLiteral("first launch") : QStringLiteral("new version")));
    EventTracker::trackInstallResult(firstLaunch);
}

void ShellLaunchServices::sendLaunchInfo()
{
    LogServerLaunchRecords::sendLaunchInfo(LogserverManager::sharedInstance());
    EventTracker::trackSoftStart();
}

void ShellLaunchServices::sendCrashReports()
{
    // The folder is an empty string if installLogServer() was not called before.
    LogServerLaunchRecords::sendCrashReports(LogserverManager::sharedInstance(), m_configFolder);
}

bool ShellLaunchServices::canRecordScreen()
{
    return SystemPreferencesHelper::canRecordScreen();
}

void ShellLaunchServices::showScreenRecordingPrompt()
{
    SystemPreferencesHelper::showScreenCapturePrompt();
    // Asked for after the prompt; an empty reason means that there is nothing to explain, and no
    // alert follows.
    const QString reason = SystemPreferencesHelper::screenCaptureRefusalReason();
    if (!reason.isEmpty())
        QKProgressHUD::showErrorAlertWithTitle(ZXLocalizedString(QStringLiteral("screen_recording_unavailable_title")), reason, {});
}

bool ShellLaunchServices::hasVAAudioDevice()
{
    return AudioDeviceProvider::shared().hasVAAudioDevice();
}

void ShellLaunchServices::setupDeviceManager()
{
    AudioDeviceProvider::shared().setupDeviceManager();
}

void ShellLaunchServices::setupResourceConfiguration()
{
    // A failed fetch is only logged, so it does not stop the launch; with no data loaded,
    // ResourceConfigManager::isGetReady() answers true.
    ResourceConfigManager::sharedInstance().setup();
}

QString ShellLaunchServices::didFinishLaunchingText()
{
    // The three values go in with one arg() call, which replaces all places in a single pass. With
    // chained calls, a product name containing "%2" would itself be filled in.
    return QStringLiteral("Application Did Finish Launching. Product:%1 v:%2 OS:%3")
        .arg(VersionUtil::displayName(), VersionUtil::fullVersion(), MacOSInfoUtil::macOSVersion());
}

void ShellLaunchServices::logDidFinishLaunching()
{
    LOG_INFO(didFinishLaunchingText());
}
