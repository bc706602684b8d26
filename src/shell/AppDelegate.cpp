#include "shell/AppDelegate.h"

#include "engine/RecordingHost.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "shell/LaunchSequence.h"
#include "shell/PopWindowManager.h"
#include "shell/ShellRecordingHost.h"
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
    else if (action == kActionPauseResume)
        pauseOrResumeRecordAction();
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
