// The road of a recording through the main window, with stand-ins at the engine's
// boundary: the checks in their order, their alerts and resets, one road at a time,
// the bar following the session's reports, and the end (also a failed one).
#include "main_test_support.h"
#include "support/test_support.h"

#include "engine/AppSettings.h"
#include "engine/RecordManager.h"
#include "engine/RecordSession.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/main/MainWindowController.h"
#include "recordui/main/RecordViewController.h"
#include "account/HyperLinkManager.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "recordui/controls/TimerSettingsViewController.h"
#include "recordui/main/MainRecordView.h"
#include "recordui/main/RecordPresetView.h"
#include "shell/AppDelegate.h"
#include "shell/HotKeyNotifications.h"
#include "shell/UrlOpener.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKMenu.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace recordui_test;
using Stage = RecordViewController::RoadStage;

namespace {

void post(const QString &name, const QVariantMap &info = {})
{
    NotificationCenter::defaultCenter().post(name, nullptr, info);
}

// Builds a report as the session sends it. In these tests state 0 means nothing is recorded, 1
// recording and 2 paused; the size is fixed, so a bar shows for example "00:00:02/1 MB".
RecordingProgress infoWithState(qint64 state, const QString &duration = QStringLiteral("00:00:01"))
{
    return {duration, QStringLiteral("1 MB"), state};
}

// An outcome with the error alone and no warnings, which the controller has to treat as a failed
// recording.
RecordingOutcome failedWith(const Error &error)
{
    RecordingOutcome outcome;
    outcome.error = error;
    return outcome;
}

// The switches a road depends on, written in short as {type, sound, microphone, countdown}. Type 0
// is the full screen, 1 a region, 2 the webcam and 3 sound only. Left-out values take the
// defaults, so {3, false, false} has no countdown.
struct RoadSettings
{
    quint64 type = 0;
    bool sound = true;
    bool microphone = true;
    bool countdown = false;
};

// Writes into the shared settings, which outlive a single test. For that reason the fixture
// applies the defaults before each test, and a test has to call this before the start whose road
// it wants to shape.
void applySettings(const RoadSettings &road)
{
    AppSettings &settings = AppSettings::sharedSettings();
    settings.setRecordType(road.type);
    settings.setEnableRecordSound(road.sound);
    settings.setEnableRecordMicrophone(road.microphone);
    settings.setShowCountDown(road.countdown);
}

// Builds a real main window and controller on a fake engine and fake services. Unless a test sets
// one of the hold flags, the services answer at once, so a whole road can run inside a single
// startRecordAction() call.
class RecordRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
        // Language and settings are put in place before the window is built, so that nothing left
        // by an earlier test can reach it.
        applySettings({});
        window = std::make_unique<MainWindowController>(engine);
        controller = window->recordViewController();
        window->show();
    }
    // The road up to the engine's start, with every check passing.
    void startToEngine()
    {
        // With immediate answers this one call goes through every check. The count must be exactly
        // 1, so a test that uses this helper repeatedly has to clear engine->calls between the
        // rounds.
        controller->startRecordAction();
        ASSERT_EQ(engine->count(QStringLiteral("start")), 1);
        ASSERT_EQ(controller->roadStage(), Stage::Starting);
    }
    void reportRecording()
    {
        // State and report are set together because the controller uses both: the hot keys go by
        // the engine's state, while the bar and the tray follow the report.
        engine->state = 1;
        emit engine->progressUpdated(infoWithState(1));
    }

    // Declared first, so it is destroyed last: the window may still call the services while it
    // goes down.
    ScopedServices services;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    // Held by pointer so that a test can destroy the window in the middle of a road.
    std::unique_ptr<MainWindowController> window;
    // Belongs to the window. After window.reset() it dangles and is not refreshed, so tests that
    // replace the window ask the new one for its controller.
    RecordViewController *controller = nullptr;
};

// One situation for the checks before a start: the settings, what the services answer, and all
// that may be seen afterwards. A row describes the whole result, so a check that runs too early or
// too late shows up as a wrong alert or an unexpected question.
struct CheckCase
{
    const char *name;
    RoadSettings settings;
    // The answers the fake services give, each true when that check passes.
    bool screen, virtualDevice, webcam, microphone;
    QStringList alerts;   // empty: the road reaches the start
    const char *logLine;  // the line the failed check writes; null for none
    bool reset;           // the failure resets (webcam window closed, selection ended)
    // Whether the microphone question was put at all, whatever its answer. It shows how far the
    // road came before it ended.
    bool asksMicrophone;
};

// googletest finds this by argument lookup and prints the case's name in its reports; without it
// the raw bytes of the struct would be printed.
void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}

// deleteLater() takes effect in an event loop, and these tests do not run one of their own.
// Sending the DeferredDelete events by hand removes the widgets at once, so that they can be
// counted or checked for absence.
void deleteLaterNow()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Joins the window fixture with a parameter, so the plain tests and the table of checks share one
// setup.
class RecordRoadCheckTest : public RecordRoadTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(RecordRoadCheckTest, EachFailedCheckShowsItsAlertLogsAndResetsOnlyWhereItShould)
{
    const CheckCase &c = GetParam();
    // Everything is in place before the click, because the answers come at once and the road is
    // over when startRecordAction() returns.
    applySettings(c.settings);
    services->screen = c.screen;
    services->virtualDevice = c.virtualDevice;
    services->webcamGranted = c.webcam;
    services->microphoneGranted = c.microphone;
    LogCapture log;

    controller->startRecordAction();

    EXPECT_EQ(services->alerts, c.alerts);
    // Counted in every row, so a reset after a missing screen or a missing virtual device fails
    // the test just as a missing reset after a refused permission does.
    EXPECT_EQ(engine->count(QStringLiteral("reset")), c.reset ? 1 : 0);
    EXPECT_EQ(services->calls.contains(QStringLiteral("askMicrophone")), c.asksMicrophone);
    if (c.logLine) {
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logLine))) << log.text().toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("record controller resets record with preset.")), c.reset);
    }
    // An empty alert list stands for a road that reached the engine, and the remaining
    // expectations follow from it.
    const bool passes = c.alerts.isEmpty();
    EXPECT_EQ(engine->count(QStringLiteral("start")), passes ? 1 : 0);
    // A failed check leaves the window where it was and ends the road; a passed one hides it.
    EXPECT_EQ(window->isVisible(), !passes);
    EXPECT_EQ(controller->roadStage(), passes ? Stage::Starting : Stage::Idle);
    // Holds for passing rows too: being asked to start is not yet a recording, and bar and tray
    // wait for the session's first report.
    EXPECT_TRUE(services->bars.isEmpty());
    EXPECT_TRUE(services->trayStates.isEmpty());
}

// Each row reads: settings; answers for screen, virtual device, webcam and microphone; alerts; log
// line; reset; microphone asked. In WebcamRefused the microphone is switched on but not asked, so
// the webcam check comes first. In OnlySystemSoundStillAsksTheMicrophone the microphone is off,
// yet system sound alone leads to the question, and the refusal ends the road.
INSTANTIATE_TEST_SUITE_P(
    Checks, RecordRoadCheckTest,
    ::testing::Values(
        CheckCase{"FullScreenAllowed", {0, true, true}, true, true, true, true, {}, nullptr, false, true},
        CheckCase{"FullScreenWithoutScreen", {0, true, true}, false, true, true, true, {QStringLiteral("screen")}, nullptr, false, false},
        CheckCase{"RegionWithoutScreen", {1, true, true}, false, true, true, true, {QStringLiteral("screen")}, nullptr, false, false},
        CheckCase{"WebcamModeSkipsScreenCheck", {2, false, false}, false, true, true, true, {}, nullptr, false, false},
        CheckCase{"SoundWithoutVirtualDevice", {3, true, false}, true, false, true, true, {QStringLiteral("virtualDevice")},
                  nullptr, false, false},
        CheckCase{"VirtualDeviceCheckedInWebcamMode", {2, true, false}, true, false, true, true, {QStringLiteral("virtualDevice")},
                  nullptr, false, false},
        CheckCase{"NoVirtualDeviceNeededWithoutSystemSound", {0, false, true}, true, false, true, true, {}, nullptr, false, true},
        CheckCase{"WebcamRefused", {2, true, true}, true, true, false, true, {QStringLiteral("webcam")},
                  "webcam device access permission denied.", true, false},
        CheckCase{"SoundOnlyWithBothSwitchesOff", {3, false, false}, true, true, true, true, {QStringLiteral("soundSetting")},
                  "sound setting state error.", true, false},
        CheckCase{"MicrophoneRefused", {0, false, true}, true, true, true, false, {QStringLiteral("microphone")},
                  "sound access permission denied.", true, true},
        CheckCase{"OnlySystemSoundStillAsksTheMicrophone", {3, true, false}, true, true, true, false,
                  {QStringLiteral("microphone")}, "sound access permission denied.", true, true},
        CheckCase{"NothingToAskWithoutSound", {0, false, false}, true, true, true, false, {}, nullptr, false, false}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// No camera connected: the webcam road ends with the no-camera message before the main
// window goes, asks nothing more and leaves nothing started.
TEST_F(RecordRoadTest, WebcamModeWithoutACameraStopsBeforeTheWindowHides)
{
    // Sound and microphone are both on, so a road that went past the camera check would ask for
    // the microphone. The absence of that question below is therefore a real sign of where it
    // stopped.
    applySettings({2, true, true});
    services->cameraConnected = false;
    LogCapture log;

    controller->startRecordAction();

    // A missing camera has an alert of its own, different from the "webcam" alert for a refused
    // permission.
    EXPECT_EQ(services->alerts, QStringList{QStringLiteral("noCamera")});
    EXPECT_TRUE(log.contains(QStringLiteral("no camera is connected."))) << log.text().toStdString();
    EXPECT_FALSE(services->calls.contains(QStringLiteral("askMicrophone")));
    EXPECT_EQ(engine->count(QStringLiteral("start")), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->roadStage(), Stage::Idle);
    EXPECT_TRUE(services->bars.isEmpty());

    // Once a camera is there the same click records.
    services->alerts.clear();
    services->cameraConnected = true;
    // The same controller is used again, which shows that the failed start left no stage or flag
    // behind that would refuse the next one.
    controller->startRecordAction();
    EXPECT_TRUE(services->alerts.isEmpty());
    EXPECT_EQ(engine->count(QStringLiteral("start")), 1);
}

TEST_F(RecordRoadTest, ThePresetIsFilledFromTheSettings)
{
    AppSettings &settings = AppSettings::sharedSettings();
    // Pairs a record type with the file type its preset must carry.
    struct Case
    {
        quint64 type;
        QString expectedFileType;
    };
    // The movie and the sound type are deliberately different, so a preset that takes the wrong
    // one of the two is noticed.
    settings.setFileType(QStringLiteral("public.mpeg-4"));
    settings.setAudioFileType(QStringLiteral("com.apple.coreaudio-format"));
    settings.setQuantity(AppSettings::availableQuantityType().last());
    settings.setFramerate(29.97f);
    settings.setShowCursor(false);
    settings.setHighlightClicks(true);
    settings.setWebcamId(QStringLiteral("/dev/video7"));
    settings.setEnableRecordSound(false);
    settings.setEnableRecordMicrophone(true);
    // Types 0 to 2 produce a movie and take the file type; type 3 produces sound alone and takes
    // the audio file type.
    for (const Case &c : {Case{0, QStringLiteral("public.mpeg-4")}, Case{1, QStringLiteral("public.mpeg-4")},
                          Case{2, QStringLiteral("public.mpeg-4")}, Case{3, QStringLiteral("com.apple.coreaudio-format")}}) {
        settings.setRecordType(c.type);
        // Static and fed from the shared settings, so the preset does not depend on the state of a
        // window or a road.
        const std::shared_ptr<RecordPreset> preset = RecordViewController::presetFromSettings();
        EXPECT_EQ(preset->recordType(), c.type);
        EXPECT_EQ(preset->fileType(), c.expectedFileType) << c.type;
        EXPECT_EQ(preset->quantity(), AppSettings::availableQuantityType().last());
        // The rate is a float and 29.97 has no exact binary form, so it is compared with a small
        // tolerance.
        EXPECT_FLOAT_EQ(preset->framerate(), 29.97f);
        EXPECT_FALSE(preset->showCursor());
        EXPECT_TRUE(preset->highlightClicks());
        EXPECT_EQ(preset->webcamId(), QStringLiteral("/dev/video7"));
        EXPECT_FALSE(preset->enableRecordSound());
        EXPECT_TRUE(preset->enableRecordMicrophone());
        EXPECT_EQ(preset->destination(), settings.outputFilePath());
        // What the settings do not name keeps the default: the whole first screen.
        EXPECT_TRUE(preset->cropRect().isNull() || preset->cropRect() == RecordPreset::defaultPreset()->cropRect());
    }
}

TEST_F(RecordRoadTest, TheRoadWaitsForTheVirtualDeviceAnswerWhichMovesItOnOnlyWhileItsWindowLives)
{
    // Parks the answer in services->pending until release(), which makes the time between question
    // and answer visible.
    services->holdVirtualDeviceAnswer = true;
    controller->startRecordAction();
    EXPECT_EQ(controller->roadStage(), Stage::Checking);
    controller->startRecordAction(); // refused: a start is under way
    // Still one parked answer after two clicks: the second click was turned away before it could
    // ask again.
    EXPECT_EQ(services->pending.size(), 1u);
    EXPECT_EQ(engine->count(QStringLiteral("start")), 0);
    services->release();
    EXPECT_EQ(controller->roadStage(), Stage::Starting);
    EXPECT_EQ(engine->count(QStringLiteral("start")), 1);

    // An answer that comes after the main window has gone moves nothing.
    engine->calls.clear();
    // The fake does not change its own state, so it is set back to idle by hand before the second
    // part.
    engine->state = 0;
    window.reset();
    window = std::make_unique<MainWindowController>(engine);
    // Taken from the new window, since the fixture's controller pointer belongs to the one just
    // destroyed.
    window->recordViewController()->startRecordAction();
    ASSERT_EQ(services->pending.size(), 1u);
    // The window goes while its answer is still parked. When release() then runs the callback, it
    // must notice that its controller is gone and neither start the engine nor show an alert.
    window.reset();
    services->release();
    EXPECT_EQ(engine->count(QStringLiteral("start")), 0);
    EXPECT_TRUE(services->alerts.isEmpty());
}

TEST_F(RecordRoadTest, TheBarAndTheTrayFollowTheSessionsReportsNotTheStartCall)
{
    startToEngine();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(services->bars.isEmpty()) << "no bar before the session reports a recording";
    EXPECT_TRUE(services->trayStates.isEmpty());

    // A report with state 0 can arrive between the start call and the first frame. It must not
    // bring up the bar, or the user would see a recording that has not begun.
    emit engine->progressUpdated(infoWithState(0, QStringLiteral("00:00:00"))); // a tick before the capture started
    EXPECT_TRUE(services->bars.isEmpty());

    reportRecording();
    ASSERT_EQ(services->bars.size(), 1);
    // Exactly one bar was requested, with the flags that belong to a full screen recording.
    EXPECT_EQ(services->calls.filter(QStringLiteral("bar:")), QStringList{QStringLiteral("bar:11")});
    EXPECT_EQ(services->trayStates, QList<qint64>{1});
    EXPECT_EQ(controller->roadStage(), Stage::Recording);
    EXPECT_EQ(controller->recordingView(), services->bars.first().data());
    // The bar covers the whole content view, so nothing of the page below it stays within reach.
    EXPECT_EQ(controller->recordingView()->geometry(), controller->contentView()->rect());

    emit engine->progressUpdated(infoWithState(1, QStringLiteral("00:00:02")));
    EXPECT_EQ(services->bars.size(), 1) << "later reports update the same bar";
    // The bar is given both duration and size, whereas the badge gets the duration alone.
    EXPECT_EQ(services->bars.first()->durations.last(), QStringLiteral("00:00:02/1 MB"));
    EXPECT_EQ(services->badges.last(), QStringLiteral("00:00:02"));
}

TEST_F(RecordRoadTest, TheBarKnowsWhetherTheModeHasAWebcam)
{
    struct Case
    {
        quint64 type;
        QString bar;
    };
    // The flags depend on the type alone: both screen modes give 11, the webcam 00 and sound only
    // 01.
    for (const Case &c : {Case{0, QStringLiteral("bar:11")}, Case{1, QStringLiteral("bar:11")},
                          Case{2, QStringLiteral("bar:00")}, Case{3, QStringLiteral("bar:01")}}) {
        services->calls.clear();
        auto preset = RecordPreset::defaultPreset();
        preset->setRecordType(c.type);
        // Called directly, without a road, so nothing but the preset can decide which bar is made.
        controller->showRecordingStateViewWithPreset(*preset);
        EXPECT_EQ(services->calls.filter(QStringLiteral("bar:")), QStringList{c.bar}) << c.type;
    }
    // The bars that were replaced are gone only after their deferred deletion. Without this step
    // the count below could still include them.
    deleteLaterNow();
    EXPECT_EQ(controller->contentView()->findChildren<FakeBar *>().size(), 1) << "each new bar replaces the old one";
}

TEST_F(RecordRoadTest, PauseResumeAndStopTellTheInterfaceFirstThenTheEngine)
{
    startToEngine();
    reportRecording();
    // Borrowed, and valid until the recording's end takes the bar away; it is not touched after
    // finished() is emitted below.
    FakeBar *bar = services->bars.first();
    LogCapture log;

    bar->pauseBlock();
    // The fake engine has sent no report of a pause, so the new state of bar, tray and badge can
    // only come from the controller itself.
    EXPECT_EQ(bar->states, QList<qint64>{2});
    EXPECT_EQ(services->trayStates.last(), 2);
    EXPECT_EQ(services->badges.last(), QStringLiteral("Paused"));
    EXPECT_EQ(engine->calls.last(), QStringLiteral("pause"));
    // Done by hand, as the fake merely notes the call. A real session would now be paused, and the
    // resume below should meet that state.
    engine->state = 2;

    bar->resumeBlock();
    EXPECT_EQ(bar->states.last(), 1);
    EXPECT_EQ(services->trayStates.last(), 1);
    EXPECT_EQ(engine->calls.last(), QStringLiteral("resume"));
    // The badge shows a duration, and resume has none to give. It is left until a report brings
    // the next one.
    EXPECT_EQ(services->badges.last(), QStringLiteral("Paused")) << "resume keeps the badge until the next report";

    bar->stopBlock();
    EXPECT_EQ(engine->calls.last(), QStringLiteral("finish"));
    // Stop is a request: the engine still has to finish the file, so taking the bar away here
    // would hide a recording that is not yet complete.
    EXPECT_TRUE(controller->recordingView()) << "the interface changes when the engine reports the end";
    EXPECT_TRUE(log.contains(QStringLiteral("click pause record.")));
    EXPECT_TRUE(log.contains(QStringLiteral("click resume record.")));
    EXPECT_TRUE(log.contains(QStringLiteral("click stop record.")));

    engine->state = 0;
    // An empty outcome has neither error nor warnings, which is how success is reported. It undoes
    // everything at once: bar, tray, badge, window and stage.
    emit engine->finished({});
    EXPECT_FALSE(controller->recordingView());
    EXPECT_EQ(services->trayStates.last(), 0);
    EXPECT_EQ(services->badges.last(), QString());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->roadStage(), Stage::Idle);
    EXPECT_FALSE(services->alerts.contains(QStringLiteral("failed"))) << "a recording that ended well shows no alert";
}

TEST_F(RecordRoadTest, ACaptureThatNeverStartsEndsTheRoadWithAnAlertAndTheWindowBack)
{
    // The road stops at Starting with the window hidden and no bar. If the end were handled only
    // for a running recording, the user would be left without any window.
    startToEngine();
    EXPECT_FALSE(window->isVisible());
    LogCapture log;
    // What the engine reports once its start time-out has passed.
    const Error error(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart, QStringLiteral("the capture did not start"));
    emit engine->finished(failedWith(error));

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(services->alerts, QStringList{QStringLiteral("failed")});
    EXPECT_EQ(services->failedTitle, QStringLiteral("The recording failed"));
    EXPECT_TRUE(services->failedMessage.contains(QStringLiteral("did not start in time"))) << services->failedMessage.toStdString();
    EXPECT_TRUE(services->bars.isEmpty());
    // A single 0 and no 1 before it: the tray was put to idle without having shown a recording.
    EXPECT_EQ(services->trayStates, QList<qint64>{0});
    EXPECT_EQ(controller->roadStage(), Stage::Idle);
    EXPECT_TRUE(log.contains(QStringLiteral("handle recording finished with error:")));

    // The next start is a new road.
    controller->startRecordAction();
    // The calls were not cleared, so 2 means the first start plus this one.
    EXPECT_EQ(engine->count(QStringLiteral("start")), 2);
}

TEST_F(RecordRoadTest, AFailedRecordingSaysWhyAndWhereTheKeptFileIs)
{
    startToEngine();
    reportRecording();
    const QString kept = QStringLiteral("/home/u/Videos/zoqmirmac/20261214_101010.mov");
    // The sentence does not contain the path, and the error has no kept-files list, so the file
    // named in the alert can only come from kFilePathKey.
    const Error error(RecordSession::kErrorDomain, -2233, QStringLiteral("insert failed"),
                      {{Error::kLocalizedDescriptionKey, QStringLiteral("The recording could not be added to the list.")},
                       {Error::kFilePathKey, kept}});
    emit engine->finished(failedWith(error));
    EXPECT_EQ(services->alerts, QStringList{QStringLiteral("failed")});
    EXPECT_TRUE(services->failedMessage.contains(QStringLiteral("could not be added to the list")));
    EXPECT_TRUE(services->failedMessage.contains(kept));
    EXPECT_FALSE(controller->recordingView());
    EXPECT_EQ(services->trayStates.last(), 0);
}

TEST_F(RecordRoadTest, ARecordingKeptWithLossesSaysWhatWasLost)
{
    startToEngine();
    reportRecording();
    const Error lost(RecordSession::kErrorDomain, -2235, QStringLiteral("source lost"),
                     {{Error::kLocalizedDescriptionKey, QStringLiteral("The microphone stopped at 00:00:04.")}});
    // No error but one loss: the recording counts as kept. It goes through the same alert as a
    // failure, so the title is what tells the two apart.
    emit engine->finished({std::nullopt, {lost}, {}});
    EXPECT_EQ(services->alerts, QStringList{QStringLiteral("failed")});
    EXPECT_EQ(services->failedTitle, QStringLiteral("Part of the recording is missing"));
    // Compared exactly: the warning's sentence is the whole message, with nothing added to it.
    EXPECT_EQ(services->failedMessage, QStringLiteral("The microphone stopped at 00:00:04."));
}

TEST_F(RecordRoadTest, ASecondStartWhileARoadIsUnderWayIsIgnored)
{
    // The countdown is switched on so that the road has two places to wait, the microphone answer
    // and the countdown.
    applySettings({0, true, true, true});
    services->holdAnswers = true;
    LogCapture log;

    controller->startRecordAction(); // waits for the microphone answer
    controller->startRecordAction();
    // The hot key takes another way in than the button and must meet the same refusal.
    post(QString::fromLatin1(hotkeys::kNotificationHotkeyStartOrStopRecordAction));
    EXPECT_EQ(services->calls.count(QStringLiteral("askMicrophone")), 1);
    EXPECT_TRUE(window->isVisible());

    // release() runs what is parked at that moment. The countdown asked for by that answer is
    // parked in turn and needs a release of its own.
    services->release(); // the countdown starts and is held
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(controller->roadStage(), Stage::Counting);
    EXPECT_EQ(services->calls.count(QStringLiteral("countdown")), 1);

    services->release();
    EXPECT_EQ(engine->count(QStringLiteral("start")), 1);
    controller->startRecordAction(); // still starting
    post(QString::fromLatin1(hotkeys::kNotificationHotkeyStartOrStopRecordAction));
    EXPECT_EQ(engine->count(QStringLiteral("start")), 1);
    EXPECT_EQ(engine->count(QStringLiteral("finish")), 0);
    // One log line for each of the four presses turned away: two while the microphone answer was
    // awaited and two while the engine was starting.
    EXPECT_GE(log.text().count(QStringLiteral("recording not finished yet.")), 4);
}

// The countdown is the last moment to change one's mind: the same start/stop press (the
// main window's record button, the hot key, the tray's item) calls it off. Nothing starts,
// even when the countdown's end comes after all, and the window comes back.
TEST_F(RecordRoadTest, AStopPressDuringTheCountdownCallsItOffAndStartsNothing)
{
    AppDelegate delegate; // the tray's item and the hot key go through the application
    // The three ways a user can press start or stop; all must have the same effect during the
    // countdown.
    struct Press
    {
        const char *name;
        std::function<void()> press;
    };
    const Press presses[] = {
        {"main window", [&] { controller->startRecordAction(); }},
        {"hot key notice", [&] { post(QString::fromLatin1(hotkeys::kNotificationHotkeyStartOrStopRecordAction)); }},
        {"tray item", [&] { delegate.startOrStopRecordAction(); }},
    };
    applySettings({0, true, true, true});
    for (const Press &p : presses) {
        // The services live through all passes, so flags, notices and parked answers of the pass
        // before are cleared. A leftover answer would otherwise run at this pass's release().
        services->holdAnswers = true;
        services->countdownCancelled = false;
        services->startInProgress.clear();
        services->pending.clear();
        controller->startRecordAction();
        services->release(); // the microphone answer; the countdown runs and is held
        ASSERT_EQ(controller->roadStage(), Stage::Counting) << p.name;
        ASSERT_FALSE(window->isVisible()) << p.name;

        // The stage decides what a press means: in Counting it calls the start off, whereas in
        // Checking, Selecting or Starting a second press is ignored.
        p.press();
        EXPECT_EQ(controller->roadStage(), Stage::Idle) << p.name;
        EXPECT_TRUE(services->countdownCancelled) << p.name;
        EXPECT_TRUE(window->isVisible()) << p.name << ": the window did not come back";
        // The application hears that a start began and that it is over. Without the second notice
        // it would go on treating a start as under way.
        EXPECT_EQ(services->startInProgress, (QList<bool>{true, false})) << p.name;
        // Cancelling and the countdown's end can cross. The late end must find that its road is
        // over, or a recording would begin after the user had called it off.
        services->release(); // a countdown that ended anyway
        // The engine's calls are not cleared between passes, so 0 covers all presses so far.
        EXPECT_EQ(engine->count(QStringLiteral("start")), 0) << p.name;
        EXPECT_TRUE(services->alerts.isEmpty()) << p.name;
    }

    // The next press is a new start.
    services->holdAnswers = false;
    // With answers no longer held, the countdown ends at once and the road runs through to the
    // engine in this call.
    controller->startRecordAction();
    EXPECT_EQ(engine->count(QStringLiteral("start")), 1);
}

// A quit while the countdown runs (the quit item, or the session's end by SIGTERM) calls
// the countdown off and quits at once, as with nothing recording: no question, nothing
// starts behind it. A capture already starting still asks first.
TEST_F(RecordRoadTest, AQuitDuringTheCountdownCallsItOffAndQuitsWithoutStartingAnything)
{
    // A way to quit, as a pointer to a member function, so that both go through the same steps.
    struct Quit
    {
        const char *name;
        void (AppDelegate::*quit)();
    };
    applySettings({0, true, true, true});
    // Lets the window's notices about a start reach the AppDelegate, whose isRecordingOrStarting()
    // is checked below.
    services->reachApplication = true;
    for (const Quit &q : {Quit{"quit item", &AppDelegate::exitAction}, Quit{"SIGTERM", &AppDelegate::terminationRequested}}) {
        AppDelegate delegate;
        // With no record manager there is no recording to ask about, so the start reported by the
        // window is the one thing that can hold the quit back.
        delegate.setRecordManagerProvider([] { return std::shared_ptr<RecordManager>(); });
        QList<int> quits;
        // Notes the exit status instead of ending the test process.
        delegate.setQuitHandler([&](int status) { quits << status; });
        services->holdAnswers = true;
        services->countdownCancelled = false;
        services->pending.clear();
        window->show();
        controller->startRecordAction();
        services->release();
        ASSERT_EQ(controller->roadStage(), Stage::Counting) << q.name;
        ASSERT_TRUE(delegate.isRecordingOrStarting()) << q.name;

        (delegate.*q.quit)();
        // The stage is back to Idle as soon as the quit call returns: the start is called off
        // first, and the quit goes on from there.
        EXPECT_EQ(controller->roadStage(), Stage::Idle) << q.name;
        EXPECT_TRUE(services->countdownCancelled) << q.name;
        EXPECT_FALSE(delegate.isRecordingOrStarting()) << q.name;
        // The quit itself arrives later through the event loop, so it is waited for; a question to
        // the user would keep it from coming.
        EXPECT_TRUE(testing_support::waitFor([&] { return !quits.isEmpty(); })) << q.name << ": the quit asked or waited";
        EXPECT_EQ(quits, QList<int>{0}) << q.name;
        services->release(); // a countdown that ended anyway
        EXPECT_EQ(engine->count(QStringLiteral("start")), 0) << q.name;
    }

    // Once the engine was asked to start, the quit asks, and the question says the recording is kept.
    AppDelegate delegate;
    delegate.setRecordManagerProvider([] { return std::shared_ptr<RecordManager>(); });
    QList<int> quits;
    delegate.setQuitHandler([&](int status) { quits << status; });
    // Nothing is held any more, so the countdown passes at once and the road stands at Starting
    // after the click. From there a quit no longer calls the start off.
    services->holdAnswers = false;
    window->show();
    controller->startRecordAction();
    ASSERT_EQ(controller->roadStage(), Stage::Starting);
    delegate.exitAction();
    // An empty list right after the call would prove little, since a quit may be queued. Running
    // the posted events first gives it the chance to appear.
    ASSERT_TRUE(test_marks::runPosted()); // a quit the request queued would have come
    EXPECT_TRUE(quits.isEmpty()) << "quit without asking while a capture was starting";
    EXPECT_EQ(controller->roadStage(), Stage::Starting);
    // The question is still open; it is closed here so that it does not stay on top in the tests
    // that follow.
    QKAlertController::dismissTopAlert();
}

// A disk that is full refuses the start before the window goes and before any countdown,
// with the recordings folder named; a disk with room, or one that cannot be asked, goes on.
TEST_F(RecordRoadTest, ARecordingsFolderOnAFullDiskRefusesTheStartBeforeTheCountdown)
{
    // The free bytes the service reports, or no value when the disk gave no answer, and whether
    // the start may go on.
    struct Case
    {
        const char *name;
        std::optional<qint64> free;
        bool starts;
    };
    const QString folder = AppSettings::sharedSettings().outputFilePath();
    applySettings({0, true, true, true});
    // 5 * 1024 * 1024 is 5242880 bytes and counts as full. The larger figure is 2147483648, one
    // more than a 32-bit int can hold, so its first factor is widened before the multiplication.
    // No answer lets the start through: a failed query is no proof of a full disk.
    for (const Case &c : {Case{"full", 0, false}, Case{"a few megabytes", 5 * 1024 * 1024, false},
                          Case{"room", qint64(2) * 1024 * 1024 * 1024, true}, Case{"cannot be asked", std::nullopt, true}}) {
        engine->calls.clear();
        services->alerts.clear();
        services->calls.clear();
        services->pending.clear();
        services->holdAnswers = false;
        // Holds the disk's answer back, so the window and the stage can be looked at before it is
        // known.
        services->holdFreeSpaceAnswer = true;
        services->freeSpace = c.free;
        window->show();
        controller->startRecordAction();
        EXPECT_TRUE(services->calls.contains(QStringLiteral("freeSpace:") + folder)) << c.name;
        EXPECT_TRUE(window->isVisible()) << c.name << ": the window went before the disk answered";
        EXPECT_EQ(controller->roadStage(), Stage::Checking) << c.name;
        services->release();
        // The countdown is counted right after the answer: one when the disk has room, none when
        // it is full.
        EXPECT_EQ(services->calls.count(QStringLiteral("countdown")), c.starts ? 1 : 0) << c.name;
        if (c.starts) {
            services->release(); // the countdown
            EXPECT_EQ(engine->count(QStringLiteral("start")), 1) << c.name;
            EXPECT_TRUE(services->alerts.isEmpty()) << c.name;
            engine->state = 0;
            // Ends this recording properly, so that the next case starts from an idle controller.
            emit engine->finished({});
            continue;
        }
        EXPECT_EQ(services->alerts, QStringList{QStringLiteral("noSpace")}) << c.name;
        // The fake notes the folder and the free bytes it was given, for example the folder
        // followed by 0 for the full disk. Both refused cases have a value, so reading it is valid
        // here.
        EXPECT_EQ(services->failedMessage, QStringLiteral("%1 %2").arg(folder).arg(*c.free)) << c.name;
        EXPECT_EQ(engine->count(QStringLiteral("start")), 0) << c.name;
        EXPECT_TRUE(window->isVisible()) << c.name;
        EXPECT_EQ(controller->roadStage(), Stage::Idle) << c.name;
    }
}

// A failure names a kept file only when it plays: a file cut short is no saved recording.
TEST_F(RecordRoadTest, AFailureNamesOnlyTheKeptFilesThatPlay)
{
    const QString movie = QStringLiteral("/home/u/Videos/zoqmirmac/20261214_101010.mov");
    const QString voice = QStringLiteral("/home/u/Videos/zoqmirmac/20261214_101010.m4a");
    // The files the service calls unplayable, and those the alert may then name.
    struct Case
    {
        const char *name;
        QStringList unplayable;
        QStringList named;
    };
    // Covers both files, one of them and none. The last case matters most: with nothing left to
    // name, the message must also drop its sentence about what was kept.
    for (const Case &c : {Case{"both play", {}, {movie, voice}}, Case{"the movie is cut short", {movie}, {voice}},
                          Case{"none plays", {movie, voice}, {}}}) {
        services->alerts.clear();
        services->unplayable = c.unplayable;
        startToEngine();
        reportRecording();
        // The error lists both files in every case, so a file missing from the message was left
        // out by the controller's question to the services and not by the engine.
        const Error error(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart, QStringLiteral("failed"),
                          {{RecordSession::kKeptFilesKey, QStringList{movie, voice}}});
        engine->state = 0;
        // startToEngine() expects a count of exactly 1, so the calls are cleared before the next
        // round.
        engine->calls.clear();
        emit engine->finished(failedWith(error));
        ASSERT_EQ(services->alerts, QStringList{QStringLiteral("failed")}) << c.name;
        for (const QString &path : {movie, voice})
            EXPECT_EQ(services->failedMessage.contains(path), c.named.contains(path))
                << c.name << ": " << services->failedMessage.toStdString();
        EXPECT_EQ(services->failedMessage.contains(QStringLiteral("was kept")), !c.named.isEmpty())
            << c.name << ": " << services->failedMessage.toStdString();
    }
}

TEST_F(RecordRoadTest, RegionModeStartsWithTheCommittedRegionAndACancelLeavesNoTrace)
{
    // Sound and microphone are off, so no permission question comes between the click and the
    // selection.
    applySettings({1, false, false});
    controller->startRecordAction();
    // The selection's callback is kept by the fake, and the test answers it as the user would:
    // false for a cancel, true with a rectangle for a region.
    ASSERT_TRUE(services->pendingCrop);
    EXPECT_EQ(controller->roadStage(), Stage::Selecting);
    // The window stays during the selection; it goes when the region has been committed and the
    // start moves on.
    EXPECT_TRUE(window->isVisible());
    controller->startRecordAction(); // a second start opens no second selection
    EXPECT_EQ(services->calls.count(QStringLiteral("crop")), 1);

    LogCapture log;
    services->pendingCrop(false, {});
    EXPECT_EQ(controller->roadStage(), Stage::Idle);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(services->alerts.isEmpty());
    EXPECT_EQ(engine->count(QStringLiteral("start")), 0);
    // A cancel is the user's choice and no failed check, so unlike a refused permission it does
    // not reset the engine.
    EXPECT_EQ(engine->count(QStringLiteral("reset")), 0);

    // Cleared so that the assertion after the next click proves that a new selection was opened.
    services->pendingCrop = nullptr;
    controller->startRecordAction();
    ASSERT_TRUE(services->pendingCrop);
    services->pendingCrop(true, {QRectF(100, 120, 640, 360), 0, 0});
    ASSERT_EQ(engine->count(QStringLiteral("start")), 1);
    // The rectangle reaches the engine unchanged: origin 100, 120 and size 640 by 360.
    EXPECT_EQ(engine->startedPreset->cropRect(), QRectF(100, 120, 640, 360));
    EXPECT_FALSE(window->isVisible());
}

// The application is told when a start begins and when it is no longer under way, however
// the road ends: it holds its start/stop hot key back and asks before quitting meanwhile.
TEST_F(RecordRoadTest, TheApplicationKnowsWhileAStartIsUnderWay)
{
    using Told = QList<bool>;
    // Through the countdown to the session's first report of a recording.
    applySettings({0, true, true, true});
    // Both waits are held, so the notices can be compared at each stop of the road.
    services->holdAnswers = true;
    controller->startRecordAction();
    EXPECT_EQ(services->startInProgress, Told{true});
    controller->startRecordAction(); // ignored: tells nothing again
    services->release(); // the microphone answer; the countdown is held
    services->release();
    EXPECT_EQ(controller->roadStage(), Stage::Starting);
    // Still one notice although the engine has been asked to start: the start counts as under way
    // until the session reports a recording.
    EXPECT_EQ(services->startInProgress, Told{true});
    reportRecording();
    // The first report of state 1 closes the pair. Further reports or the recording's end must not
    // add to it.
    EXPECT_EQ(services->startInProgress, (Told{true, false}));
    engine->state = 0;
    emit engine->finished({});
    EXPECT_EQ(services->startInProgress, (Told{true, false})) << "the end of a recording is no start";

    // A failed check, a cancelled selection, a capture that never starts: each says the start is over.
    struct Case
    {
        const char *name;
        RoadSettings settings;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"failed check", {0, true, true}, [&] { services->microphoneGranted = false; controller->startRecordAction(); }},
        {"cancelled selection", {1, false, false}, [&] {
             controller->startRecordAction();
             ASSERT_TRUE(services->pendingCrop);
             // The callback is taken out of the fake before it runs, so the slot is empty
             // afterwards and cannot be answered a second time.
             std::exchange(services->pendingCrop, nullptr)(false, {});
         }},
        {"capture never started", {0, false, false}, [&] {
             controller->startRecordAction();
             const Error error(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart, QStringLiteral("no start"));
             emit engine->finished(failedWith(error));
         }},
    };
    services->holdAnswers = false;
    for (const Case &c : cases) {
        applySettings(c.settings);
        services->startInProgress.clear();
        // The first case takes the permission away inside its own function, so it is granted again
        // before every case.
        services->microphoneGranted = true;
        c.end();
        // Exactly one begin and one end for every way out. A missing end would leave the
        // application asking before each quit.
        EXPECT_EQ(services->startInProgress, (Told{true, false})) << c.name;
        EXPECT_EQ(controller->roadStage(), Stage::Idle) << c.name;
    }

    // A window that goes in the middle of a start lets the application's start go.
    applySettings({1, false, false});
    services->startInProgress.clear();
    // In region mode the road stops at the selection, which leaves a start open at the moment the
    // window is destroyed.
    controller->startRecordAction();
    window.reset();
    // Read from the services, which outlive the window. The controller is gone by now and must not
    // be touched.
    EXPECT_EQ(services->startInProgress, (Told{true, false}));
}

// The application's side: while the main window says a start is under way, its start/stop
// hot key still reaches the interface (which decides), its quit first calls the start off,
// and asks when the start goes on (a capture starting).
TEST(RecordingStartInProgress, PassesTheStartStopKeyOnAndMakesTheQuitCallTheStartOffOrAsk)
{
    // There is no main window here, so nobody reacts to the request to call the start off. That is
    // how the test gets a start that goes on.
    AppDelegate delegate;
    delegate.setRecordManagerProvider([] { return std::shared_ptr<RecordManager>(); });
    QList<int> quits;
    delegate.setQuitHandler([&](int status) { quits << status; });
    // Counts how often the key is passed on to the interface. The delegate itself must not decide
    // between start and stop.
    int hotKeys = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(hotkeys::kNotificationHotkeyStartOrStopRecordAction), &context,
        [&](const Notification &) { ++hotKeys; });

    // Counts the requests to call a start off, which the delegate posts when a quit meets a start
    // under way.
    int cancels = 0;
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(hotkeys::kNotificationCancelRecordingStart), &context, [&](const Notification &) { ++cancels; });

    RecordServices services; // the application's own, reaching the delegate
    services.setRecordingStartInProgress(true);
    delegate.startOrStopRecordAction();
    EXPECT_EQ(hotKeys, 1);
    // The order matters: the request to call off goes out first, and the question follows only
    // because the start is still under way afterwards.
    delegate.requestQuit(); // nobody calls this start off: it asks
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(quits.isEmpty()) << "quit without asking while a start was under way";
    QKAlertController::dismissTopAlert();

    services.setRecordingStartInProgress(false);
    // Without a start under way the key is passed on just the same, while the quit has nothing to
    // call off and does not ask.
    delegate.startOrStopRecordAction();
    delegate.requestQuit();
    EXPECT_EQ(hotKeys, 2);
    EXPECT_EQ(cancels, 1) << "nothing to call off";
    // The quit comes once the termination's steps (the sound reset on a thread of its own) have ended.
    EXPECT_TRUE(testing_support::waitFor([&] { return !quits.isEmpty(); }));
    EXPECT_EQ(quits, QList<int>{0});
}

TEST_F(RecordRoadTest, TheHotKeysFollowTheSessionState)
{
    const QString startStop = QString::fromLatin1(hotkeys::kNotificationHotkeyStartOrStopRecordAction);
    const QString pauseResume = QString::fromLatin1(hotkeys::kNotificationHotkeyPauseOrResumeRecordAction);
    struct Case
    {
        qint64 state;
        QString hotKey;
        QString expected; // the engine's last call; empty: none
    };
    // The start/stop key ends a recording whether it runs or is paused. The other key switches
    // between pause and resume, and does nothing when idle.
    for (const Case &c : {Case{1, startStop, QStringLiteral("finish")}, Case{2, startStop, QStringLiteral("finish")},
                          Case{0, pauseResume, QString()}, Case{1, pauseResume, QStringLiteral("pause")},
                          Case{2, pauseResume, QStringLiteral("resume")}}) {
        engine->calls.clear();
        // The state is set on the engine without any report, so the result shows that the keys go
        // by the engine and not by the controller's road.
        engine->state = c.state;
        post(c.hotKey);
        EXPECT_EQ(engine->calls.isEmpty() ? QString() : engine->calls.last(), c.expected) << c.state << c.hotKey.toStdString();
    }
    // Idle: the start hot key starts a road with the current mode, even from the mode buttons' page.
    engine->calls.clear();
    engine->state = 0;
    // The mode is read from the settings when the key is pressed, so a change made just before it
    // counts.
    AppSettings::sharedSettings().setRecordType(3);
    post(startStop);
    ASSERT_EQ(engine->count(QStringLiteral("start")), 1);
    EXPECT_EQ(engine->startedPreset->recordType(), 3u);
}

TEST_F(RecordRoadTest, ClosingTheWebcamWindowStopsOnlyAWebcamRecording)
{
    const QString closed = QString::fromLatin1(recordcontrols::kNotificationWebcamWindowClosed);
    // A recording is running, but of the full screen: its webcam window is an extra, and closing
    // it must not end the recording.
    engine->state = 1;
    engine->recordType = 0;
    post(closed);
    EXPECT_EQ(engine->count(QStringLiteral("finish")), 0);
    // In webcam mode the camera picture is the recording itself, so the same notice now has to
    // finish it.
    engine->recordType = 2;
    post(closed);
    EXPECT_EQ(engine->count(QStringLiteral("finish")), 1);
}

TEST_F(RecordRoadTest, TheBadgeShowsTheDurationOrPaused)
{
    struct Case
    {
        qint64 state;
        QString duration;
        QString badge; // null: unchanged
    };
    // A running recording without a duration leaves the badge as it is. When paused, the duration
    // is ignored: 00:01:06 comes in and "Paused" is shown.
    for (const Case &c : {Case{1, QStringLiteral("00:01:05"), QStringLiteral("00:01:05")}, Case{1, QString(), QString()},
                          Case{2, QStringLiteral("00:01:06"), QStringLiteral("Paused")}, Case{0, QString(), QStringLiteral("")}}) {
        services->badges.clear();
        controller->updateDockBadgeWithRecordingState(c.state, c.duration);
        if (c.badge.isNull())
            EXPECT_TRUE(services->badges.isEmpty());
        else
            EXPECT_EQ(services->badges, QStringList{c.badge});
    }
}

TEST_F(RecordRoadTest, TheWebcamSwitchOpensTheChosenCameraOrClosesIt)
{
    // The switch itself carries no camera, so the id has to come from the settings at the moment
    // it is turned on.
    AppSettings::sharedSettings().setWebcamId(QStringLiteral("cam-2"));
    controller->webcamSwitchAction(true);
    controller->webcamSwitchAction(false);
    // The whole list is compared, so an extra open or close would fail as well.
    EXPECT_EQ(engine->calls, (QStringList{QStringLiteral("camera:cam-2"), QStringLiteral("closeCamera")}));
}

TEST_F(RecordRoadTest, TheModeButtonsOpenThePresetPageAndItsButtonsReachTheirWindows)
{
    controller->mainView()->modeButton(2)->click();
    // The page comes up through the event loop, not within the click, so it is waited for; the
    // assertion after it reports a page that did not come.
    testing_support::waitFor([&] { return controller->presetView() != nullptr; });
    ASSERT_TRUE(controller->presetView());
    // The click also stores the mode in the settings, from which the preset of the next recording
    // is filled.
    EXPECT_EQ(AppSettings::sharedSettings().recordType(), 2u);
    EXPECT_EQ(controller->presetView()->typeMenu()->currentIndex(), 2);
    RecordPresetView *page = controller->presetView();
    page->videoListButton()->click();
    page->settingsButton()->click();
    page->timerButton()->click();
    testing_support::waitFor([&] { return services->calls.contains(QStringLiteral("timer")); });
    EXPECT_EQ(engine->count(QStringLiteral("recordFiles")), 1);
    EXPECT_EQ(engine->count(QStringLiteral("settings")), 1);
    EXPECT_TRUE(services->calls.contains(QStringLiteral("timer")));

    page->backButton()->click();
    // The page is first hidden and deleted later. The pointer is still needed for this check, so
    // the deferred deletion is forced only afterwards.
    testing_support::waitFor([&] { return page->isHidden(); });
    deleteLaterNow();
    EXPECT_FALSE(controller->presetView());
}

TEST_F(RecordRoadTest, TheMoreMenuReachesEachOfItsActions)
{
    // The actions in menu order; titles and rows below are matched to them by index.
    const QStringList expected = {QStringLiteral("homePage"), QStringLiteral("help"), QStringLiteral("contact"),
                                  QStringLiteral("checkUpdate"), QStringLiteral("about")};
    const QStringList titles = QStringLiteral("Website,Tutorial,Support,Updates,About").split(QLatin1Char(','));
    for (int item = 0; item < expected.size(); ++item) {
        services->calls.clear();
        controller->moreAction();
        // A guarded pointer, because the menu may delete itself once it closes.
        QPointer<QKMenu> menu = controller->moreMenu();
        ASSERT_TRUE(menu);
        const QList<QKMenuItemPtr> rows = menu->items();
        QStringList shown;
        for (const QKMenuItemPtr &row : rows)
            shown << (row->isSeparatorItem ? QStringLiteral("-") : row->title);
        // Five titles with separators between them make nine rows, so the order and the grouping
        // are both fixed here.
        EXPECT_EQ(shown, (QStringList{titles[0], "-", titles[1], "-", titles[2], "-", titles[3], "-", titles[4]}));
        // Separators count as rows, so action n sits in row 2n: "About" is the fifth action, index
        // 4, in row 8.
        menu->selectRowAtIndex(2 * item);
        // The action runs after the menu has handled the selection and not inside this call.
        ASSERT_TRUE(testing_support::waitFor([&] { return !services->calls.isEmpty(); }));
        EXPECT_EQ(services->calls, QStringList{expected.at(item)});
    }
    controller->loginView()->click();
    controller->contactView()->click();
    // The list still holds "about" from the last pass, so two more calls make three; the
    // comparison below skips that first entry.
    testing_support::waitFor([&] { return services->calls.size() >= 3; });
    EXPECT_EQ(services->calls.mid(1), (QStringList{QStringLiteral("login"), QStringLiteral("contact")}));
}

// The application's own services behind the title bar and the preset page: the web pages
// go through the shell's opener (web addresses only) to the browser, the timer button
// opens the timer page in a window of its own.
TEST(MainWindowLinks, TheMoreMenuAndContactOpenTheirPagesAndTheTimerOpensItsPage)
{
    ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
    RecordServices::setShared(nullptr);
    // A fixed identity makes the addresses repeatable and gives the query check below a known
    // value.
    HyperLinkManager::setMachineIdentityProvider([] { return QStringLiteral("test-installation"); });
    QList<QUrl> opened;
    QList<QUrl> refused;
    // The real opener with its two ends replaced: addresses it accepts are noted as opened without
    // starting a browser, and those it turns down are noted as refused.
    const UrlOpener opener([&](const QUrl &url) { opened << url; return true; }, [&](const QUrl &url, UrlOpener::Failure) { refused << url; });
    QKKitSettings::setUrlOpener([&](const QUrl &url) { opener.open(url); });
    // Undoes the global hooks even when an assertion leaves the test early. It is declared after
    // the opener and the lists, so the hooks are cleared before the locals they refer to are
    // destroyed.
    struct Restore
    {
        ~Restore()
        {
            QKKitSettings::setUrlOpener(nullptr);
            HyperLinkManager::setMachineIdentityProvider(nullptr);
        }
    } restore;

    auto engine = std::make_shared<FakeEngine>();
    MainWindowController window(engine);
    RecordViewController *controller = window.recordViewController();
    window.show();
    // The first three actions are the ones that lead to web pages: website, tutorial and support.
    for (int item = 0; item < 3; ++item) {
        controller->moreAction();
        ASSERT_TRUE(controller->moreMenu());
        controller->moreMenu()->selectRowAtIndex(2 * item);
        // Waits for this page before the next menu is opened, so the addresses arrive in the order
        // they are compared in.
        testing_support::waitFor([&] { return opened.size() > item; });
    }
    controller->contactView()->click();
    testing_support::waitFor([&] { return opened.size() > 3; });
    // The contact address is expected twice, once from the menu and once from the button in the
    // title bar.
    const QList<QUrl> expected = {QUrl(HyperLinkManager::homePageUrl()), QUrl(HyperLinkManager::helpUrl()),
                                  QUrl(HyperLinkManager::contactUsUrl()), QUrl(HyperLinkManager::contactUsUrl())};
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(refused.isEmpty());
    for (const QUrl &url : std::as_const(opened))
        EXPECT_TRUE(url.query().contains(QStringLiteral("_mid=test-installation"))) << url.toString().toStdString();

    controller->mainView()->modeButton(0)->click();
    ASSERT_TRUE(testing_support::waitFor([&] { return controller->presetView() != nullptr; }));
    controller->presetView()->timerButton()->click();
    // The timer page may be a top-level window itself or sit inside one, so both are tried. Only a
    // visible page counts, since one that merely exists has not been opened for the user.
    const auto timerPage = [] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *page = qobject_cast<TimerSettingsViewController *>(top);
            if (!page)
                page = top->findChild<TimerSettingsViewController *>();
            if (page && page->isVisible())
                return page;
        }
        // The cast gives this return the same type as the one in the loop, which the lambda's
        // deduced return type requires.
        return static_cast<TimerSettingsViewController *>(nullptr);
    };
    ASSERT_TRUE(testing_support::waitFor([&] { return timerPage() != nullptr; })) << "the timer page did not open";
    // Closes the window that holds the page, so it does not stay open for later tests.
    timerPage()->window()->close();
}

} // namespace
