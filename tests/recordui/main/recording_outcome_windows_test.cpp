// The windows that follow the end of a recording are the recording interface's choice:
// for each kind of outcome the engine reports, which windows come, in which order, and
// what the alert in front of them says.
#include "main_test_support.h"

#include "engine/RecordSession.h"
#include "recordui/main/MainWindowController.h"
#include "recordui/main/RecordViewController.h"
#include "uikit/ZXLocalization.h"

#include <QEvent>

#include <cctype>

#include <gtest/gtest.h>

using namespace recordui_test;

namespace {

// Everything that opens or closes a window at the end of a recording, in one list.
struct WindowLog
{
    // The engine, the services and the event filter below share this one log by reference, so
    // entries from three sources keep their real order; separate lists could not show that the
    // main window came before the alert.
    QStringList events;
};

class LoggingEngine : public FakeEngine
{
public:
    explicit LoggingEngine(WindowLog &log) : m_log(log) {}
    void resetRecording() override
    {
        // The fake runs first, so its own counts and records stay usable beside the log.
        FakeEngine::resetRecording();
        m_log.events << QStringLiteral("reset");
    }
    void showRecordFilesWindow() override
    {
        FakeEngine::showRecordFilesWindow();
        m_log.events << QStringLiteral("recordFiles");
    }

private:
    WindowLog &m_log;
};

class LoggingServices : public FakeServices
{
public:
    explicit LoggingServices(WindowLog &log) : m_log(log) {}
    void showRecordingFailedAlert(const QString &title, const QString &message) override
    {
        FakeServices::showRecordingFailedAlert(title, message);
        m_log.events << QStringLiteral("alert");
    }

private:
    WindowLog &m_log;
};

class ShowLogger : public QObject
{
public:
    explicit ShowLogger(WindowLog &log) : m_log(log) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Hiding is not logged. False passes the event on to the window; true would swallow it and
        // the window would miss its own show event.
        if (event->type() == QEvent::Show)
            m_log.events << QStringLiteral("main");
        return false;
    }

private:
    WindowLog &m_log;
};

const QString kMovie = QStringLiteral("/home/u/Videos/zoqmirmac/20261214_101010.mov");

Error lostMicrophone()
{
    // The sentence for the user sits under the description key, apart from the technical text; the
    // warnings case looks for that sentence in the alert.
    return Error(RecordSession::kErrorDomain, RecordSession::SoundSourceLost, QStringLiteral("source lost"),
                 {{Error::kLocalizedDescriptionKey, QStringLiteral("The microphone stopped at 00:00:04.")}});
}

RecordingOutcome failed(const Error &error, const QString &file = {})
{
    // The warnings stay empty, and without a second argument the file does too, so the error alone
    // makes this a failure.
    RecordingOutcome outcome;
    outcome.error = error;
    outcome.file = file;
    return outcome;
}

struct OutcomeCase
{
    const char *name;
    RecordingOutcome outcome;
    QStringList windows;   // in order
    const char *titleKey;  // the alert's title; null for none
    QString inMessage;     // the alert's message holds this
    QString notInMessage;  // and not this
    QStringList unplayable;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<OutcomeCase> outcomeCases()
{
    // Each outcome starts with the engine's reset and the main window. Success and warnings add
    // the list of recordings, while the failures below go straight to the alert.
    const QStringList ended{QStringLiteral("reset"), QStringLiteral("main")};
    const QStringList listed = ended + QStringList{QStringLiteral("recordFiles")};
    // This error and the next have the same code and text and differ in the kept files alone, so a
    // difference between their alerts comes from that list.
    const Error keptFailure(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart, QStringLiteral("failed"),
                            {{RecordSession::kKeptFilesKey, QStringList{kMovie}}});
    const Error nothingKept(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart, QStringLiteral("failed"),
                            {{RecordSession::kKeptFilesKey, QStringList()}});
    const Error notStored(RecordSession::kErrorDomain, RecordSession::RecordNotStored, QStringLiteral("insert failed"),
                          {{Error::kLocalizedDescriptionKey, QStringLiteral("The recording could not be added to the list.")},
                           {Error::kFilePathKey, kMovie}});
    // The second and third failures carry the same outcome but for the unplayable list: once the
    // movie is in it, the message has to give the reason and leave the path out. Success needs no
    // message, since its null title ends the test early.
    return {
        {"success", RecordingOutcome{std::nullopt, {}, kMovie}, listed, nullptr, {}, {}, {}},
        {"warnings", RecordingOutcome{std::nullopt, {lostMicrophone()}, kMovie}, listed + QStringList{QStringLiteral("alert")},
         "record_warnings_alert_title", QStringLiteral("The microphone stopped at 00:00:04."), {}, {}},
        {"failure with a kept file", failed(keptFailure, kMovie), ended + QStringList{QStringLiteral("alert")},
         "record_failed_alert_title", kMovie, {}, {}},
        {"failure whose kept file does not play", failed(keptFailure, kMovie), ended + QStringList{QStringLiteral("alert")},
         "record_failed_alert_title", QStringLiteral("did not start in time"), kMovie, {kMovie}},
        {"failure without a file", failed(nothingKept), ended + QStringList{QStringLiteral("alert")},
         "record_failed_alert_title", QStringLiteral("did not start in time"), QStringLiteral("was kept"), {}},
        {"kept but not listed", failed(notStored, kMovie), ended + QStringList{QStringLiteral("alert")},
         "record_kept_unlisted_alert_title", kMovie, {}, {}},
    };
}

class RecordingOutcomeWindowsTest : public ::testing::TestWithParam<OutcomeCase>
{
protected:
    void SetUp() override
    {
        ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
        AppSettings &settings = AppSettings::sharedSettings();
        // With sound, microphone and countdown off, the start action reaches the engine at once,
        // which startRecording() checks right after the call.
        settings.setRecordType(0);
        settings.setEnableRecordSound(false);
        settings.setEnableRecordMicrophone(false);
        settings.setShowCountDown(false);
        // The fake services go in before the window is built and, in TearDown, come out after it
        // is destroyed, so the window lives its whole life with them.
        RecordServices::setShared(services);
        window = std::make_unique<MainWindowController>(engine);
        controller = window->recordViewController();
        window->show();
        // Installed after the first show, so the log receives just the window's later returns.
        window->installEventFilter(&showLogger);
    }
    void TearDown() override
    {
        window.reset();
        RecordServices::setShared(nullptr);
    }
    // A recording under way, with the main window gone.
    void startRecording()
    {
        controller->startRecordAction();
        ASSERT_EQ(engine->count(QStringLiteral("start")), 1);
        ASSERT_FALSE(window->isVisible());
        // The first progress report, sent with the engine's state at 1, takes the controller to
        // the Recording stage. The state is back at 0 before a test reports the end.
        engine->state = 1;
        emit engine->progressUpdated({QStringLiteral("00:00:01"), QStringLiteral("1 MB"), 1});
        ASSERT_EQ(controller->roadStage(), RecordViewController::RoadStage::Recording);
        engine->state = 0;
        log.events.clear();
    }

    // Declared before everything that refers to it: members are built in this order and destroyed
    // in reverse, so the log outlives the filter and the window.
    WindowLog log;
    ShowLogger showLogger{log};
    std::shared_ptr<LoggingEngine> engine = std::make_shared<LoggingEngine>(log);
    std::shared_ptr<LoggingServices> services = std::make_shared<LoggingServices>(log);
    std::unique_ptr<MainWindowController> window;
    // Owned by the window, so it must not be used once TearDown has reset that.
    RecordViewController *controller = nullptr;
};

} // namespace

TEST_P(RecordingOutcomeWindowsTest, EachOutcomeBringsItsWindowsInOrder)
{
    const OutcomeCase &c = GetParam();
    // Has to be set before the end is reported, because the alert's text is made while the signal
    // is being handled.
    services->unplayable = c.unplayable;
    startRecording();

    emit engine->finished(c.outcome);

    // No event loop runs between the signal and this check, so the windows must come while the
    // signal is being handled. List equality also catches a missing, extra or swapped window.
    EXPECT_EQ(log.events, c.windows);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->roadStage(), RecordViewController::RoadStage::Idle);
    if (!c.titleKey) {
        EXPECT_TRUE(services->alerts.isEmpty());
        return;
    }
    EXPECT_EQ(services->alerts, QStringList{QStringLiteral("failed")}) << "one alert, shown once";
    // Warnings and failures go through the same alert call, so the title is what tells them apart.
    // It is compared through its key and does not depend on the wording.
    EXPECT_EQ(services->failedTitle, ZXLocalizedString(QString::fromLatin1(c.titleKey)));
    EXPECT_TRUE(services->failedMessage.contains(c.inMessage)) << services->failedMessage.toStdString();
    // Every string contains the empty string, so without this test a case with nothing to exclude
    // would fail.
    if (!c.notInMessage.isEmpty()) {
        EXPECT_FALSE(services->failedMessage.contains(c.notInMessage)) << services->failedMessage.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RecordingOutcomeWindowsTest, ::testing::ValuesIn(outcomeCases()),
                         [](const ::testing::TestParamInfo<OutcomeCase> &info) {
                             // Test names may hold letters, digits and underscores: "failure with
                             // a kept file" becomes "failure_with_a_kept_file". Names that differ
                             // in punctuation alone would clash. The cast is needed because
                             // isalnum is undefined for a negative char.
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The file processing after the end: only a microphone that could not be mixed in brings
// the list of recordings forward (it tells the failure and reveals both files).
TEST(RecordingFileProcessingWindowsTest, OnlyAFailedMergeBringsTheListForward)
{
    ScopedServices services;
    WindowLog log;
    auto engine = std::make_shared<LoggingEngine>(log);
    MainWindowController window(engine);
    const Error mergeFailed(RecordSession::kErrorDomain, RecordSession::MergeFailed, QStringLiteral("merge failed"));
    struct Case
    {
        const char *name;
        FileProcessingState state;
        QStringList windows;
    };
    // The second and third states differ in the error alone; both report the file as done, so
    // being done is not enough to bring the list.
    const Case cases[] = {
        {"working", {kMovie, 0.5, false, 0, {}, std::nullopt}, {}},
        {"finished", {kMovie, 1, true, 1000, QStringLiteral("1 KB"), std::nullopt}, {}},
        {"merge failed", {kMovie, 1, true, 1000, QStringLiteral("1 KB"), mergeFailed}, {QStringLiteral("recordFiles")}},
    };
    for (const Case &c : cases) {
        // One window takes all three states in turn; clearing keeps an entry from one case out of
        // the next.
        log.events.clear();
        emit engine->fileProcessingUpdated(c.state);
        EXPECT_EQ(log.events, c.windows) << c.name;
    }
}

namespace {

// A failed recording whose kept part is still being processed (its microphone mixed in):
// nothing is told at the finish; once that file is processed the list comes forward and
// the alert in front of it names every file left, the microphone too when it was not
// mixed in. Another file's processing tells nothing.
class FailureToldAfterProcessingTest : public RecordingOutcomeWindowsTest
{
protected:
    void finishWithAPartBeingProcessed(bool microphoneMixedIn)
    {
        const QString microphone = QStringLiteral("/home/u/Videos/zoqmirmac/20261214_101010(1).m4a");
        // Both files are listed as kept in both runs, and the processed-file key names the one
        // whose processing the alert has to wait for.
        const Error diskFull(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart, QStringLiteral("disk full"),
                             {{RecordSession::kKeptFilesKey, QStringList{kMovie, microphone}},
                              {RecordSession::kProcessedFileKey, kMovie}});
        const FileProcessingState processed{kMovie, 1, true, 1000, QStringLiteral("1 KB"), std::nullopt};
        FileProcessingState other = processed;
        other.file = QStringLiteral("/home/u/Videos/zoqmirmac/other.mov");
        // A microphone that was mixed in is modelled as a file that cannot be played, which is
        // what keeps it out of the message.
        services->unplayable = microphoneMixedIn ? QStringList{microphone} : QStringList();
        // A failed ASSERT inside a helper leaves just that helper; this wrapper stops the caller
        // too.
        ASSERT_NO_FATAL_FAILURE(startRecording());

        emit engine->finished(failed(diskFull, kMovie));
        EXPECT_EQ(log.events, (QStringList{QStringLiteral("reset"), QStringLiteral("main")}));
        EXPECT_TRUE(services->alerts.isEmpty()) << "told before the kept part was processed";

        emit engine->fileProcessingUpdated(other);
        EXPECT_TRUE(services->alerts.isEmpty()) << "told when another file was processed";

        log.events.clear();
        // The log was cleared just before, so both entries come from this one report, the list
        // first and the alert in front of it.
        emit engine->fileProcessingUpdated(processed);
        EXPECT_EQ(log.events, (QStringList{QStringLiteral("recordFiles"), QStringLiteral("alert")}));
        ASSERT_EQ(services->alerts, QStringList{QStringLiteral("failed")});
        EXPECT_TRUE(services->failedMessage.contains(kMovie)) << services->failedMessage.toStdString();
        // With true the message must lack the microphone's path, with false it must hold it; one
        // comparison covers both runs.
        EXPECT_EQ(services->failedMessage.contains(microphone), !microphoneMixedIn) << services->failedMessage.toStdString();

        // Told once.
        log.events.clear();
        emit engine->fileProcessingUpdated(processed);
        EXPECT_EQ(services->alerts, QStringList{QStringLiteral("failed")});
        EXPECT_TRUE(log.events.isEmpty());
    }
};

} // namespace

// TEST_F works here although the base fixture takes a parameter, as long as nothing calls
// GetParam(), which has no value outside TEST_P.
TEST_F(FailureToldAfterProcessingTest, TheMicrophoneKeptApartIsNamed)
{
    finishWithAPartBeingProcessed(false);
}

TEST_F(FailureToldAfterProcessingTest, TheMicrophoneMixedInIsNotNamed)
{
    finishWithAPartBeingProcessed(true);
}

// The processing of the kept part may end before the recording's end is heard of: the
// failure is told at the end then, in front of the list, and only once.
TEST_F(FailureToldAfterProcessingTest, AProcessingThatEndedFirstDoesNotKeepTheFailureUntold)
{
    const Error diskFull(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart, QStringLiteral("disk full"),
                         {{RecordSession::kKeptFilesKey, QStringList{kMovie}}, {RecordSession::kProcessedFileKey, kMovie}});
    const FileProcessingState processed{kMovie, 1, true, 1000, QStringLiteral("1 KB"), std::nullopt};
    ASSERT_NO_FATAL_FAILURE(startRecording());

    emit engine->fileProcessingUpdated(processed);
    // What the early report itself may have logged is not judged; the four entries expected below
    // must all come from the finish signal.
    log.events.clear();
    emit engine->finished(failed(diskFull, kMovie));
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("reset"), QStringLiteral("main"), QStringLiteral("recordFiles"),
                                       QStringLiteral("alert")}));
    EXPECT_EQ(services->alerts, QStringList{QStringLiteral("failed")}) << "the failure was never told";
    EXPECT_TRUE(services->failedMessage.contains(kMovie)) << services->failedMessage.toStdString();
}
