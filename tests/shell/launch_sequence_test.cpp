// The launch sequence: its fixed order, and failing steps that do not stop the rest.
#include "shell/LaunchSequence.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Records every call; steps named in `failing` throw.
class RecordingServices : public LaunchServices
{
public:
    QStringList calls;
    QStringList failing;
    bool screenAllowed = true;
    bool vaDevice = true;
    QString folder = QStringLiteral("/config");

    void loadConfiguration() override { step(QStringLiteral("loadConfiguration")); }
    QString configFolderPath() override
    {
        step(QStringLiteral("configFolderPath"));
        return folder;
    }
    void setupLogger(const QString &f) override { step(QStringLiteral("setupLogger:") + f); }
    void installLogServer(const QString &f) override { step(QStringLiteral("installLogServer:") + f); }
    void setupLogServer() override { step(QStringLiteral("setupLogServer")); }
    void setupUserManager() override { step(QStringLiteral("setupUserManager")); }
    void userAutoLogin() override { step(QStringLiteral("userAutoLogin")); }
    void startCheckingUpdateInBackground() override { step(QStringLiteral("startCheckingUpdateInBackground")); }
    void setupShortcut() override { step(QStringLiteral("setupShortcut")); }
    void setupDockMenu() override { step(QStringLiteral("setupDockMenu")); }
    void setupStatusItem() override { step(QStringLiteral("setupStatusItem")); }
    void sendInstallInfo() override { step(QStringLiteral("sendInstallInfo")); }
    void sendLaunchInfo() override { step(QStringLiteral("sendLaunchInfo")); }
    void sendCrashReports() override { step(QStringLiteral("sendCrashReports")); }
    bool canRecordScreen() override
    {
        step(QStringLiteral("canRecordScreen"));
        return screenAllowed;
    }
    void showScreenRecordingPrompt() override { step(QStringLiteral("showScreenRecordingPrompt")); }
    bool hasVAAudioDevice() override
    {
        step(QStringLiteral("hasVAAudioDevice"));
        return vaDevice;
    }
    void setupDeviceManager() override { step(QStringLiteral("setupDeviceManager")); }
    void setupResourceConfiguration() override { step(QStringLiteral("setupResourceConfiguration")); }
    void logDidFinishLaunching() override { step(QStringLiteral("logDidFinishLaunching")); }

private:
    void step(const QString &name)
    {
        calls << name;
        if (failing.contains(name.section(QLatin1Char(':'), 0, 0)))
            throw std::runtime_error("step failed");
    }
};

const QStringList kFullOrder{
    QStringLiteral("loadConfiguration"),
    QStringLiteral("configFolderPath"),
    QStringLiteral("setupLogger:/config"),
    QStringLiteral("installLogServer:/config"),
    QStringLiteral("setupLogServer"),
    QStringLiteral("setupUserManager"),
    QStringLiteral("userAutoLogin"),
    QStringLiteral("startCheckingUpdateInBackground"),
    QStringLiteral("setupShortcut"),
    QStringLiteral("setupDockMenu"),
    QStringLiteral("setupStatusItem"),
    QStringLiteral("sendInstallInfo"),
    QStringLiteral("sendLaunchInfo"),
    QStringLiteral("sendCrashReports"),
    QStringLiteral("canRecordScreen"),
    QStringLiteral("hasVAAudioDevice"),
    QStringLiteral("setupDeviceManager"),
    QStringLiteral("setupResourceConfiguration"),
    QStringLiteral("logDidFinishLaunching"),
};

} // namespace

TEST(LaunchSequence, RunsEveryStepOnceInItsOrder)
{
    RecordingServices services;
    runLaunchSequence(services);
    EXPECT_EQ(services.calls, kFullOrder);
}

TEST(LaunchSequence, PromptsOnlyWhenTheScreenCannotBeRecordedAndSetsUpAudioOnlyWithTheDevice)
{
    RecordingServices services;
    services.screenAllowed = false;
    services.vaDevice = false;
    runLaunchSequence(services);
    EXPECT_EQ(services.calls.indexOf(QStringLiteral("showScreenRecordingPrompt")),
              services.calls.indexOf(QStringLiteral("canRecordScreen")) + 1);
    EXPECT_FALSE(services.calls.contains(QStringLiteral("setupDeviceManager")));
    EXPECT_EQ(services.calls.last(), QStringLiteral("logDidFinishLaunching"));
}

TEST(LaunchSequence, AFailingStepDoesNotStopTheStepsAfterIt)
{
    struct Case
    {
        QStringList failing;
    };
    const Case cases[] = {
        {{QStringLiteral("loadConfiguration")}},
        {{QStringLiteral("setupLogger")}},
        {{QStringLiteral("setupShortcut"), QStringLiteral("setupStatusItem")}},
        {{QStringLiteral("setupDeviceManager")}},
        {{QStringLiteral("hasVAAudioDevice")}},
    };
    for (const Case &testCase : cases) {
        RecordingServices services;
        services.failing = testCase.failing;
        runLaunchSequence(services);
        QStringList expected = kFullOrder;
        if (testCase.failing.contains(QStringLiteral("hasVAAudioDevice")))
            expected.removeAll(QStringLiteral("setupDeviceManager"));
        EXPECT_EQ(services.calls, expected) << testCase.failing.join(QLatin1Char(',')).toStdString();
    }
}

TEST(LaunchSequence, AFailedFolderLookUpStillSetsUpTheLoggerWithoutAFolder)
{
    RecordingServices services;
    services.failing = {QStringLiteral("configFolderPath")};
    runLaunchSequence(services);
    EXPECT_TRUE(services.calls.contains(QStringLiteral("setupLogger:")));
    EXPECT_EQ(services.calls.last(), QStringLiteral("logDidFinishLaunching"));
}
