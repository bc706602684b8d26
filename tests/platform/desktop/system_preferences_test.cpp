/*
 * Checks the answers that SystemPreferencesHelper gives about screen, microphone and camera
 * permission, partly by changing environment variables of the running process. The screen checks
 * return their answer directly, while the microphone and camera requests call back later, so those
 * tests hand over a recorder, wait until it has fired and then look at the answer and the thread
 * it came on. The variables belong to the whole process, so a test that changes one has to restore
 * it before the next test runs.
 */
#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/desktop/SystemPreferencesHelper.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace {

struct Answer
{
    // Empty means that no answer has come yet, which keeps a pending request apart from a refusal
    // (false).
    std::optional<bool> granted;
    bool onMainThread = false;
};

// The callback holds a reference, so the Answer must live until the callback has run; the tests
// keep it on the stack and wait for it.
std::function<void(bool)> recorder(Answer &answer)
{
    return [&answer](bool granted) {
        answer.granted = granted;
        answer.onMainThread = QThread::currentThread() == qApp->thread();
    };
}

TEST(ScreenPermission, GrantedOnTheTestDisplay)
{
    EXPECT_TRUE(SystemPreferencesHelper::canRecordScreen());
    EXPECT_TRUE(SystemPreferencesHelper::screenCaptureRefusalReason().isEmpty());
    EXPECT_FALSE(SystemPreferencesHelper::captureScreen().isNull());
}

TEST(ScreenPermission, RefusedUnderWayland)
{
    const char *cases[][2] = {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}};
    for (const auto &[name, value] : cases) {
        const QByteArray previous = qgetenv(name);
        qputenv(name, value);
        EXPECT_FALSE(SystemPreferencesHelper::canRecordScreen()) << name;
        EXPECT_TRUE(SystemPreferencesHelper::screenCaptureRefusalReason().contains(QStringLiteral("X11"))) << name;
        // An unset variable reads as empty, so it is written back as an empty string first and
        // then removed; a leftover wayland value would make the later checks refuse.
        qputenv(name, previous);
        if (previous.isEmpty())
            qunsetenv(name);
    }
    // The same process is granted again once both variables are back, so the refusal follows the
    // current environment.
    EXPECT_TRUE(SystemPreferencesHelper::canRecordScreen());
}

TEST(ScreenPermission, RefusedWithoutADisplay)
{
    const QByteArray display = qgetenv("DISPLAY");
    // The test relies on no X server answering at display 4711.
    qputenv("DISPLAY", ":4711");
    EXPECT_FALSE(SystemPreferencesHelper::canRecordScreen());
    qputenv("DISPLAY", display);
}

TEST(MicrophonePermission, GrantedWhileTheSoundServerRuns)
{
    EXPECT_TRUE(SystemPreferencesHelper::hasAuthorizationMicrophone());
    Answer answer;
    SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion(recorder(answer));
    EXPECT_FALSE(answer.granted.has_value()); // never answered inside the call
    ASSERT_TRUE(testing_support::waitFor([&] { return answer.granted.has_value(); }));
    EXPECT_TRUE(*answer.granted);
    EXPECT_TRUE(answer.onMainThread);
}

TEST(MicrophonePermission, RefusedWhenTheServerIsDead)
{
    const QString dead = testing_support::makeTempDir(QStringLiteral("no-pulse")) + QStringLiteral("/native");
    // The socket path lies in a directory made for this test, and nothing here creates the socket.
    qputenv("PULSE_SERVER", QByteArray("unix:") + dead.toUtf8());
    EXPECT_FALSE(SystemPreferencesHelper::hasAuthorizationMicrophone());
    Answer answer;
    SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion(recorder(answer));
    ASSERT_TRUE(testing_support::waitFor([&] { return answer.granted.has_value(); }));
    EXPECT_FALSE(*answer.granted);
    EXPECT_TRUE(answer.onMainThread);
    qunsetenv("PULSE_SERVER");
}

TEST(MicrophonePermission, ANullCompletionIsAllowed)
{
    SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion({});
    SystemPreferencesHelper::requestAuthorizationWebcamWithCompletion({});
    // Once the checks behind them are done (the sound server's on its own queue, the
    // camera's on the main thread) and the main queue has run past their answers, both
    // have been delivered to nobody.
    soundServerQueue().sync([] {});
    ASSERT_TRUE(testing_support::runMainQueueToHere());
    // The next callers are answered as usual.
    Answer microphone;
    Answer camera;
    SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion(recorder(microphone));
    SystemPreferencesHelper::requestAuthorizationWebcamWithCompletion(recorder(camera));
    ASSERT_TRUE(testing_support::waitFor([&] { return microphone.granted.has_value() && camera.granted.has_value(); }));
    EXPECT_TRUE(*microphone.granted);
    EXPECT_TRUE(*camera.granted);
}

TEST(CameraPermission, NoCameraIsNoRefusalAndAnswersOnTheMainThread)
{
    Answer answer;
    SystemPreferencesHelper::requestAuthorizationWebcamWithCompletion(recorder(answer));
    EXPECT_FALSE(answer.granted.has_value());
    ASSERT_TRUE(testing_support::waitFor([&] { return answer.granted.has_value(); }));
    EXPECT_TRUE(*answer.granted);
    EXPECT_TRUE(answer.onMainThread);

    Answer unknown;
    SystemPreferencesHelper::requestAuthorizationWebcamWithCompletion(recorder(unknown), QStringLiteral("/dev/video99"));
    ASSERT_TRUE(testing_support::waitFor([&] { return unknown.granted.has_value(); }));
    EXPECT_TRUE(*unknown.granted);
}

TEST(CameraPermission, AnswersFromAnotherThreadStillArriveOnTheMainThread)
{
    Answer answer;
    // The calling thread is joined before the wait, so it has ended by the time the main thread
    // looks for the answer.
    std::thread caller([&] { SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion(recorder(answer)); });
    caller.join();
    ASSERT_TRUE(testing_support::waitFor([&] { return answer.granted.has_value(); }));
    EXPECT_TRUE(answer.onMainThread);
}

} // namespace
