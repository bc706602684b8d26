#pragma once

#include "shell/LaunchSequence.h"

#include <functional>

class AppDelegate;

// The application's launch services: the configuration, the log files, the support
// server with its install, launch and crash records, usage analytics, the user manager
// (through the steps the application installs), the audio device, the screen check, the
// silent update check, the remote resource configuration and the launch line.
class ShellLaunchServices : public LaunchServices
{
public:
    explicit ShellLaunchServices(AppDelegate &delegate);

    void loadConfiguration() override;
    QString configFolderPath() override;
    void setupLogger(const QString &configFolder) override;
    void installLogServer(const QString &configFolder) override;
    void setupLogServer() override;
    void setupUserManager() override;
    void userAutoLogin() override;
    void startCheckingUpdateInBackground() override;
    void setupShortcut() override;
    void setupDockMenu() override;
    void setupStatusItem() override;
    void sendInstallInfo() override;
    void sendLaunchInfo() override;
    void sendCrashReports() override;
    bool canRecordScreen() override;
    void showScreenRecordingPrompt() override;
    bool hasVAAudioDevice() override;
    void setupDeviceManager() override;
    void setupResourceConfiguration() override;
    void logDidFinishLaunching() override;

    // The text of the launch line.
    static QString didFinishLaunchingText();

    // The user manager's two steps, installed by the application (the account code is built
    // after the shell); nothing runs for a step that was not installed.
    struct UserManagerSteps
    {
        std::function<void()> setupManager;
        std::function<void()> autoLogin;
    };
    static void setUserManagerSteps(UserManagerSteps steps);

private:
    AppDelegate &m_delegate;
    QString m_configFolder;
};
