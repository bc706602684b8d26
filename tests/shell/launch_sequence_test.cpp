// The launch sequence: its fixed order, failing steps that do not stop the rest, the
// audio-device step that waits off the main thread while the interface goes on, and a quit
// that comes while that step still runs.
#include "shell/LaunchSequence.h"

#include "platform/audio/PulseConnection.h"
#include "platform/core/MainThreadCheck.h"
#include "platform/core/SoundServerQueue.h"
#include "shell/AppDelegate.h"
#include "shell/ShellLaunchServices.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// Records every call and the thread it came on; steps named in `failing` throw. With
// `holdAudio`, the audio-device query waits until release() (a sound server that does not
// answer yet) when it is made off the main thread.
class RecordingServices : public LaunchServices
{
public:
    QStringList failing;
    bool screenAllowed = true;
    bool vaDevice = true;
    bool holdAudio = false;
    QString folder = QStringLiteral("/config");

    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The steps that ran on a thread other than the main one.
    QStringList offMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_offMain;
    }
    bool audioQueryWaiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // From the audio-device query until the set-up after it has returned.
    bool audioStepRunning() const
    {
        std::lock_guard lock(m_mutex);
        return m_audioStepRunning;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_releasedChanged.notify_all();
    }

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
        setAudioStepRunning(true);
        // Held only off the main thread: a query made on it would freeze the test itself.
        if (holdAudio && QThread::currentThread() != qApp->thread()) {
            std::unique_lock lock(m_mutex);
            m_waiting = true;
            m_releasedChanged.wait(lock, [this] { return m_released; });
            m_waiting = false;
        }
        setAudioStepRunning(vaDevice);
        step(QStringLiteral("hasVAAudioDevice"));
        return vaDevice;
    }
    void setupDeviceManager() override
    {
        step(QStringLiteral("setupDeviceManager"));
        setAudioStepRunning(false);
    }
    void setupResourceConfiguration() override { step(QStringLiteral("setupResourceConfiguration")); }
    void logDidFinishLaunching() override { step(QStringLiteral("logDidFinishLaunching")); }

private:
    void setAudioStepRunning(bool running)
    {
        std::lock_guard lock(m_mutex);
        m_audioStepRunning = running;
    }
    void step(const QString &name)
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls << name;
            if (QThread::currentThread() != qApp->thread())
                m_offMain << name;
        }
        if (failing.contains(name.section(QLatin1Char(':'), 0, 0)))
            throw std::runtime_error("step failed");
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_releasedChanged;
    QStringList m_calls;
    QStringList m_offMain;
    bool m_waiting = false;
    bool m_released = false;
    bool m_audioStepRunning = false;
};

// The recorder's steps, with the application's own audio-device step.
class ApplicationAudioServices : public RecordingServices
{
public:
    bool hasVAAudioDevice() override
    {
        RecordingServices::hasVAAudioDevice();
        return m_application.hasVAAudioDevice();
    }
    void setupDeviceManager() override
    {
        RecordingServices::setupDeviceManager();
        m_application.setupDeviceManager();
    }

private:
    AppDelegate m_delegate;
    ShellLaunchServices m_application{m_delegate};
};

// Runs the sequence and waits for its end.
void runToEnd(const std::shared_ptr<RecordingServices> &services)
{
    bool finished = false;
    runLaunchSequence(services, [&finished] { finished = true; });
    ASSERT_TRUE(testing_support::waitFor([&finished] { return finished; }));
}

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
    auto services = std::make_shared<RecordingServices>();
    runToEnd(services);
    EXPECT_EQ(services->calls(), kFullOrder);
    // Only the sound server's two steps leave the main thread.
    EXPECT_EQ(services->offMainThread(), (QStringList{QStringLiteral("hasVAAudioDevice"), QStringLiteral("setupDeviceManager")}));
}

TEST(LaunchSequence, PromptsOnlyWhenTheScreenCannotBeRecordedAndSetsUpAudioOnlyWithTheDevice)
{
    auto services = std::make_shared<RecordingServices>();
    services->screenAllowed = false;
    services->vaDevice = false;
    runToEnd(services);
    const QStringList calls = services->calls();
    EXPECT_EQ(calls.indexOf(QStringLiteral("showScreenRecordingPrompt")), calls.indexOf(QStringLiteral("canRecordScreen")) + 1);
    EXPECT_FALSE(calls.contains(QStringLiteral("setupDeviceManager")));
    EXPECT_EQ(calls.last(), QStringLiteral("logDidFinishLaunching"));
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
        auto services = std::make_shared<RecordingServices>();
        services->failing = testCase.failing;
        runToEnd(services);
        QStringList expected = kFullOrder;
        if (testCase.failing.contains(QStringLiteral("hasVAAudioDevice")))
            expected.removeAll(QStringLiteral("setupDeviceManager"));
        EXPECT_EQ(services->calls(), expected) << testCase.failing.join(QLatin1Char(',')).toStdString();
    }
}

TEST(LaunchSequence, AFailedFolderLookUpStillSetsUpTheLoggerWithoutAFolder)
{
    auto services = std::make_shared<RecordingServices>();
    services->failing = {QStringLiteral("configFolderPath")};
    runToEnd(services);
    EXPECT_TRUE(services->calls().contains(QStringLiteral("setupLogger:")));
    EXPECT_EQ(services->calls().last(), QStringLiteral("logDidFinishLaunching"));
}

// A sound server that does not answer yet holds up neither the main thread nor a window
// shown meanwhile; the launch ends, in its order, once it answers.
TEST(LaunchSequence, TheInterfaceAnswersWhileTheSoundServerKeepsTheAudioStepWaiting)
{
    auto services = std::make_shared<RecordingServices>();
    services->holdAudio = true;
    bool finished = false;
    runLaunchSequence(services, [&finished] { finished = true; });
    ASSERT_TRUE(testing_support::waitFor([&] { return services->audioQueryWaiting(); }));

    QPushButton window(QStringLiteral("Record"));
    int clicks = 0;
    QObject::connect(&window, &QPushButton::clicked, [&clicks] { ++clicks; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMetaObject::invokeMethod(&window, &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(testing_support::waitFor([&] { return clicks == 1; }));
    EXPECT_TRUE(services->audioQueryWaiting());
    EXPECT_FALSE(finished);
    EXPECT_EQ(services->calls(), kFullOrder.mid(0, kFullOrder.indexOf(QStringLiteral("hasVAAudioDevice"))));

    services->release();
    ASSERT_TRUE(testing_support::waitFor([&finished] { return finished; }));
    EXPECT_EQ(services->calls(), kFullOrder);
}

// The launch's services are kept until the sequence ends, also when the caller lets go of
// them while the sound server keeps the audio step waiting.
TEST(LaunchSequence, KeepsItsServicesUntilTheEnd)
{
    auto services = std::make_shared<RecordingServices>();
    services->holdAudio = true;
    std::weak_ptr<RecordingServices> watched = services;
    RecordingServices *held = services.get();
    bool finished = false;
    runLaunchSequence(std::move(services), [&finished] { finished = true; });
    ASSERT_TRUE(testing_support::waitFor([&] { return held->audioQueryWaiting(); }));
    EXPECT_FALSE(watched.expired());
    held->release();
    ASSERT_TRUE(testing_support::waitFor([&finished] { return finished; }));
    ASSERT_TRUE(testing_support::waitFor([&] { return watched.expired(); }));
}

// A quit while the launch's audio step still waits for the sound server: the default output
// is given back only once that step has ended, never beside it, and the quit completes
// either way; a step that outlasts the quit's bound is left to the exit watchdog.
TEST(LaunchSequence, AQuitGivesTheDefaultOutputBackOnlyAfterTheAudioStep)
{
    struct Case
    {
        const char *name;
        bool stepEndsDuringTheQuit;
    };
    const Case cases[] = {
        {"the step ends during the quit", true},
        {"the step outlasts the quit", false},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto services = std::make_shared<RecordingServices>();
        services->holdAudio = true;
        AppDelegate delegate;
        delegate.setRecordManagerProvider([] { return std::shared_ptr<RecordManager>(); });
        std::atomic<int> resets{0};
        std::atomic<bool> besideTheStep{false};
        delegate.setAudioReset([&resets, &besideTheStep, services] {
            if (services->audioStepRunning())
                besideTheStep = true;
            ++resets;
        });
        int quitStatus = -1;
        delegate.setQuitHandler([&quitStatus](int status) { quitStatus = status; });
        bool launched = false;
        delegate.applicationDidFinishLaunching(services, [&launched] { launched = true; });
        ASSERT_TRUE(testing_support::waitFor([&] { return services->audioQueryWaiting(); }));

        delegate.exitAction();
        if (testCase.stepEndsDuringTheQuit)
            services->release();
        ASSERT_TRUE(testing_support::waitFor([&quitStatus] { return quitStatus == 0; }, std::chrono::seconds(30)));
        EXPECT_FALSE(besideTheStep) << "the default output was given back while the launch set the device up";
        EXPECT_EQ(resets.load(), testCase.stepEndsDuringTheQuit ? 1 : 0);

        services->release();
        ASSERT_TRUE(testing_support::waitFor([&launched] { return launched; }));
        EXPECT_EQ(services->calls(), kFullOrder);
    }
}

// A step added by the application (the keyring's writes of a log-in made just before)
// holds the end of the termination until it has ended, within the steps' bound.
TEST(LaunchSequence, TheTerminationWaitsForAnAddedStep)
{
    AppDelegate delegate;
    delegate.setRecordManagerProvider([] { return std::shared_ptr<RecordManager>(); });
    delegate.setAudioReset([] {});
    std::function<void()> endStep;
    delegate.addTerminationStep([&endStep](std::function<void()> ended) { endStep = std::move(ended); });
    bool done = false;
    delegate.beginTermination([&done] { done = true; });
    ASSERT_TRUE(endStep) << "the step was not started";
    // The application's own steps have ended: the sound server's queue and then the main
    // queue have passed a mark posted after the output's reset, and the steps that end at
    // once (no support server, no analytics here) have told so.
    auto marked = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(soundServerQueue().async([marked] { DispatchQueue::main().async([marked] { *marked = true; }); }));
    ASSERT_TRUE(testing_support::waitFor([&marked] { return marked->load(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(done) << "the termination ended while the added step was under way";
    endStep();
    EXPECT_TRUE(testing_support::waitFor([&done] { return done; }, AppDelegate::terminationBound()));
}

// With the application's own audio-device step and no sound server to answer (each request
// waits for the connection's time-out), no request of the launch is made on the main thread.
TEST(LaunchSequence, TheApplicationsAudioStepAsksTheAbsentSoundServerOffTheMainThread)
{
    const QString nowhere = QStringLiteral("unix:") + testing_support::makeTempDir(QStringLiteral("no-sound-server"))
        + QStringLiteral("/no-server");
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", nowhere.toUtf8());
    PulseConnection::resetShared(nowhere);
    const std::uint64_t waitsBefore = MainThreadCheck::waitsOnMainThread();

    auto services = std::make_shared<ApplicationAudioServices>();
    bool finished = false;
    runLaunchSequence(services, [&finished] { finished = true; });
    QPushButton window(QStringLiteral("Record"));
    int clicks = 0;
    QObject::connect(&window, &QPushButton::clicked, [&clicks] { ++clicks; });
    window.show();
    QMetaObject::invokeMethod(&window, &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(testing_support::waitFor([&] { return clicks == 1; }));
    ASSERT_TRUE(testing_support::waitFor([&finished] { return finished; }, std::chrono::seconds(30)));
    qputenv("PULSE_SERVER", server);

    EXPECT_EQ(MainThreadCheck::waitsOnMainThread(), waitsBefore) << "a sound-server request ran on the main thread";
    // Without the user's consent there is no virtual device to set up.
    QStringList expected = kFullOrder;
    expected.removeAll(QStringLiteral("setupDeviceManager"));
    EXPECT_EQ(services->calls(), expected);
}
