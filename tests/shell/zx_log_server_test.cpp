// Usage analytics against an HTTPS server on 127.0.0.1: what an event carries, the queue
// on disk (restart, cap, a server that is down), batches and the last send at quit.
#include "shell/AnalyticsConfig.h"
#include "shell/EventTracker.h"
#include "shell/ZXLogServer.h"
#include "shell/base/JsonVariant.h"
#include "support/log_capture.h"
#include "support/online/https_test_server.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QMutex>
#include <QWidget>

#include <gtest/gtest.h>

using namespace testing_support::online;
using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// Passed to each client a test sets up, including the restarted ones, and compared with the
// `distinct_id` of a sent event.
const QString kDistinctId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// GoogleTest builds a new fixture for each test, so each starts with no recorded batches, the Ok
// answer and its own folder. The `/sa` handler and the test body share `m_batches` under
// `m_mutex`; `m_answer` is atomic, so a test can change the server's behaviour while a client is
// running.
class AnalyticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // without a certificate or a listening server.
        ASSERT_TRUE(certificates.isValid()) << qPrintable(certificates.errorString());
        ASSERT_TRUE(server.start());
        // The server takes a batch only when it answers 200: only then is it "received".
        server.setHandler(QStringLiteral("/sa"), [this](const Request &request) {
            // The enum value doubles as the HTTP status: ServerError answers 503. Drop would give
            // status 1, which is not meant to reach the client, as the reply is marked to be
            // dropped just below.
            Reply reply = m_answer.load() == Answer::Hang ? hangReply() : Reply::json("{}", int(m_answer.load()));
            // Uses the number of the current attempt rather than a fixed count, so the mark moves
            // along when the same request is tried again.
            if (m_answer.load() == Answer::Drop)
                reply.dropFirst = request.attempt;
            // The hang test is needed because hangReply() leaves the status at its default;
            // without it a hung request could count as taken.
            if (reply.status == 200 && !reply.hang && reply.dropFirst == 0) {
                QMutexLocker lock(&m_mutex);
                m_batches.append(request.body);
            }
            return reply;
        });
    }

    // Ok and ServerError must stay real HTTP statuses, since the handler casts them. Drop and Hang
    // only need values that differ from these and from each other.
    enum class Answer { Ok = 200, ServerError = 503, Drop = 1, Hang = 2 };
    void answer(Answer answer) { m_answer.store(answer); }
    static Reply hangReply()
    {
        Reply reply;
        reply.hang = true;
        return reply;
    }
    // Returns a copy made under the lock, so callers can parse the bodies while the handler goes
    // on appending.
    QList<QByteArray> batches() const
    {
        QMutexLocker lock(&m_mutex);
        return m_batches;
    }
    // Forgets the recorded bodies only. The server's own request count goes on, so a test that
    // uses it has to compare with an earlier reading.
    void clearBatches()
    {
        QMutexLocker lock(&m_mutex);
        m_batches.clear();
    }

    // Call it after the server has started, as it reads the port. Clients set up while `folder` is
    // unchanged share one database file, which is how the tests act out a restart. The default
    // interval of 20 ms makes rounds come quickly; tests that want no timed round pass an hour.
    AnalyticsConfig config(std::chrono::milliseconds sendInterval = 20ms) const
    {
        AnalyticsConfig config;
        config.serverBase = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
        config.extraCaFiles = {certificates.caPemPath()};
        config.databasePath = folder + QStringLiteral("/analytics.db");
        config.sendInterval = sendInterval;
        config.requestTimeout = 2s;
        config.quitSendTime = 1s;
        return config;
    }

    // Every event the server was sent, in the order sent.
    QVariantList received() const
    {
        // Flattens the batches: bodies of 50 and 20 events give one list of 70. A body that does
        // not parse to a JSON array is passed over, so it shows up as a wait that times out and
        // not as a parse error.
        QVariantList events;
        for (const QByteArray &body : batches())
            if (const auto batch = JsonVariant::parse(body); batch && batch->typeId() == QMetaType::QVariantList)
                events += batch->toList();
        return events;
    }

    // An event without a name adds an empty string, so positions here match those in received().
    QStringList receivedNames() const
    {
        QStringList names;
        for (const QVariant &event : received())
            names << event.toMap().value(QStringLiteral("event")).toString();
        return names;
    }

    // Succeeds with `count` events or more. Tests that must rule out extra events compare the full
    // list of names afterwards.
    bool waitForEvents(int count, std::chrono::milliseconds timeout = 10s) const
    {
        return waitFor([&] { return received().size() >= count; }, timeout);
    }

    // Mutable so that the const batches() can lock it.
    mutable QMutex m_mutex;
    QList<QByteArray> m_batches;
    std::atomic<Answer> m_answer{Answer::Ok};
    // The order of these members matters: the server is built from the certificates, so they come
    // first. Destruction runs in reverse, so the server goes before the mutex, the batches and the
    // answer that its handler uses.
    TestCertificates certificates;
    HttpsTestServer server{certificates.server()};
    // Not const: the restart test gives each of its cases a new folder, and with it an empty
    // queue.
    QString folder = testing_support::makeTempDir(QStringLiteral("analytics"));
};

// Three events are tracked before login, while logged in and after logout. They may arrive in one
// batch or several, so the checks index the flattened list and rely on sending in tracking order.
TEST_F(AnalyticsTest, AnEventCarriesIdentityCommonPropertiesAndTypedValues)
{
    ZXLogServer analytics;
    analytics.setup(kDistinctId, QStringLiteral("56785206"), QStringLiteral("Website"), config());
    // Taken before the first track() so that it is a lower bound for the event's time; the upper
    // bound is read after the event has arrived.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    analytics.track(QStringLiteral("pSoftInstallResult"), {{QStringLiteral("is_first_install"), true}});
    analytics.login(QStringLiteral("user-7"));
    analytics.track(QStringLiteral("mvClickRecord"), {{QStringLiteral("video_operate_type"), QVariant()}});
    analytics.logout();
    analytics.track(QStringLiteral("pSoftStart"));
    ASSERT_TRUE(waitForEvents(3));

    const Request request = server.requests(QStringLiteral("/sa")).first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("project")), "production");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    const QVariantList events = received();
    const QVariantMap install = events[0].toMap();
    EXPECT_EQ(install.value("event").toString(), "pSoftInstallResult");
    EXPECT_EQ(install.value("distinct_id").toString(), kDistinctId);
    // The batch may well go out after login() has run. The id must therefore be fixed when the
    // event is tracked, not when it is sent.
    EXPECT_FALSE(install.contains("login_id"));
    EXPECT_GE(install.value("time").toLongLong(), before);
    EXPECT_LE(install.value("time").toLongLong(), QDateTime::currentMSecsSinceEpoch());
    const QVariantMap props = install.value("properties").toMap();
    EXPECT_EQ(props.value("platformType").toString(), "Linux");
    EXPECT_EQ(props.value("appId").toString(), "56785206");
    EXPECT_EQ(props.value("channel").toString(), "Website");
    // The type is checked apart from the value because toBool() would also turn the text "true"
    // into true.
    EXPECT_EQ(props.value("is_first_install").typeId(), QMetaType::Bool);
    EXPECT_TRUE(props.value("is_first_install").toBool());
    EXPECT_EQ(props.value("__APPState__").typeId(), QMetaType::LongLong) << "an integer, not a text";

    const QVariantMap click = events[1].toMap();
    EXPECT_EQ(click.value("login_id").toString(), "user-7");
    const QVariant operate = click.value("properties").toMap().value("video_operate_type");
    // The type check is what proves the key was sent: for a missing key toString() gives "" as
    // well, and the next check alone would pass.
    EXPECT_EQ(operate.typeId(), QMetaType::QString) << "an unset value is sent as \"\"";
    EXPECT_EQ(operate.toString(), "");
    EXPECT_FALSE(events[2].toMap().contains("login_id"));
    analytics.shutdown();
}

TEST_F(AnalyticsTest, ApplicationStateFollowsWindowVisibility)
{
    ZXLogServer analytics;
    analytics.setup(kDistinctId, {}, {}, config());
    QWidget window;
    window.resize(200, 100);
    // Tracks an event and answers the state it was sent with. Each call needs a name not used
    // before, since the first event with that name is the one read. The wait uses EXPECT because
    // an ASSERT cannot be used in a lambda that returns a value.
    const auto stateAfter = [&](const char *event) {
        analytics.track(QString::fromLatin1(event));
        EXPECT_TRUE(waitFor([&] { return receivedNames().contains(QString::fromLatin1(event)); }, 10s));
        for (const QVariant &sent : received())
            if (sent.toMap().value("event") == QString::fromLatin1(event))
                return sent.toMap().value("properties").toMap().value("__APPState__").toInt();
        // No state expected below is -1, so an event that never arrived also fails the caller's
        // comparison.
        return -1;
    };

    EXPECT_EQ(stateAfter("nothing-shown"), 0);
    window.show();
    // The client has to notice the window change first; an event tracked right after show() could
    // still carry the old state.
    ASSERT_TRUE(waitFor([&] { return analytics.applicationState() == ZXLogServer::kApplicationVisible; }));
    EXPECT_EQ(stateAfter("shown"), 2);
    window.showMinimized();
    ASSERT_TRUE(waitFor([&] { return analytics.applicationState() == 0; }));
    EXPECT_EQ(stateAfter("minimised"), 0);
    // Back to visible before hiding. From the minimised window the state is already 0, and the
    // wait after hide() would pass without showing anything.
    window.showNormal();
    ASSERT_TRUE(waitFor([&] { return analytics.applicationState() == ZXLogServer::kApplicationVisible; }));
    window.hide();
    ASSERT_TRUE(waitFor([&] { return analytics.applicationState() == 0; }));
    EXPECT_EQ(stateAfter("hidden"), 0);
    EXPECT_EQ(analytics.applicationState(), 0);
    analytics.shutdown();
}

TEST_F(AnalyticsTest, EventsSurviveAServerThatFailsAndARestart)
{
    struct Case
    {
        const char *name;
        // Breaks the sending either by changing the server's answer or by editing the first
        // client's configuration, so one loop body serves both kinds.
        std::function<void(AnalyticsConfig &)> breakIt;
    };
    const Case cases[] = {
        {"server error", [&](AnalyticsConfig &) { answer(Answer::ServerError); }},
        {"connection dropped", [&](AnalyticsConfig &) { answer(Answer::Drop); }},
        {"certificate not trusted", [](AnalyticsConfig &c) { c.extraCaFiles.clear(); }},
        {"server gone", [](AnalyticsConfig &c) { c.serverBase = QStringLiteral("https://127.0.0.1:1"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before config(), which builds the database path from `folder`. With the old
        // folder, events of the previous case could mix into this one.
        folder = testing_support::makeTempDir(QStringLiteral("analytics"));
        clearBatches();
        {
            AnalyticsConfig broken = config();
            c.breakIt(broken);
            // Created before the client so that no message is missed, and dropped with it, so each
            // case waits for its own failure message.
            testing_support::LogCapture log;
            ZXLogServer analytics;
            // Tracked before the set-up: kept in memory until then.
            analytics.track(QStringLiteral("early"));
            analytics.setup(kDistinctId, {}, {}, broken);
            analytics.track(QStringLiteral("a"));
            analytics.track(QStringLiteral("b"));
            // Makes sure that a round was tried and failed. Without it the check for an empty
            // server could pass merely because nothing had been sent yet.
            ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("usage events not sent")); }, 20s))
                << "no round failed";
            // The server or configuration is still broken here, so the last send cannot deliver
            // the events either and they have to stay on disk.
            analytics.shutdown();
        }
        EXPECT_TRUE(received().isEmpty());

        // Repairs the first two cases; the other two are repaired by the fresh config() given to
        // the restarted client.
        answer(Answer::Ok);
        ZXLogServer restarted;
        restarted.setup(kDistinctId, {}, {}, config());
        restarted.track(QStringLiteral("c"));
        // Three events from the first client plus "c". The kept ones must come first, in tracking
        // order, with "early" ahead of those tracked after the set-up.
        ASSERT_TRUE(waitForEvents(4));
        EXPECT_EQ(receivedNames(), (QStringList{"early", "a", "b", "c"}));
        restarted.shutdown();
    }
}

TEST_F(AnalyticsTest, TheCapDropsTheOldestEvents)
{
    // Refusing every batch keeps events from leaving the queue by being sent, so only the cap can
    // remove them: of e0 to e7 the five newest, e3 to e7, remain.
    answer(Answer::ServerError);
    AnalyticsConfig capped = config();
    capped.maxCachedEvents = 5;
    {
        ZXLogServer analytics;
        analytics.setup(kDistinctId, {}, {}, capped);
        for (int i = 0; i < 8; ++i)
            analytics.track(QStringLiteral("e%1").arg(i));
        analytics.shutdown();
    }
    answer(Answer::Ok);
    ZXLogServer restarted;
    restarted.setup(kDistinctId, {}, {}, capped);
    ASSERT_TRUE(waitForEvents(5));
    // A later event sent after them: an event kept beyond the cap would have gone before it.
    restarted.track(QStringLiteral("mark"));
    // Waits for the name, not for six events: if e2 had been kept, e2 to e7 would already make six
    // and the wait could end before "mark" came.
    ASSERT_TRUE(waitFor([&] { return receivedNames().contains(QStringLiteral("mark")); }, 20s));
    EXPECT_EQ(receivedNames(), (QStringList{"e3", "e4", "e5", "e6", "e7", "mark"}));
    restarted.shutdown();
}

TEST_F(AnalyticsTest, SendsInBatchesAndDeletesOnlyWhatTheServerTook)
{
    ZXLogServer analytics;
    // With an hour between rounds, the single flush() below has to send all 120 events, not just
    // one batch.
    analytics.setup(kDistinctId, {}, {}, config(1h));
    for (int i = 0; i < 120; ++i)
        analytics.track(QStringLiteral("e%1").arg(i));
    analytics.flush();
    ASSERT_TRUE(waitForEvents(120));
    QList<int> sizes;
    for (const QByteArray &batch : batches())
        sizes << int(JsonVariant::parse(batch)->toList().size());
    // config() leaves the batch size at its default of 50, so 120 events split into 50, 50 and 20.
    // A changed default needs new numbers here.
    EXPECT_EQ(sizes, (QList<int>{50, 50, 20}));
    EXPECT_EQ(receivedNames().first(), "e0");
    EXPECT_EQ(receivedNames().last(), "e119");
    analytics.shutdown();

    // Nothing is sent twice after a restart.
    clearBatches();
    ZXLogServer restarted;
    // Uses the same database with the short interval, so any event left behind by the first client
    // would be sent ahead of "after".
    restarted.setup(kDistinctId, {}, {}, config());
    restarted.track(QStringLiteral("after"));
    ASSERT_TRUE(waitForEvents(1));
    // A later event sent after it: an event sent twice would have gone before it.
    restarted.track(QStringLiteral("mark"));
    ASSERT_TRUE(waitFor([&] { return receivedNames().contains(QStringLiteral("mark")); }, 20s));
    EXPECT_EQ(receivedNames(), (QStringList{"after", "mark"}));
    restarted.shutdown();
}

TEST_F(AnalyticsTest, AtQuitPendingEventsAreSentOrKept)
{
    {
        ZXLogServer analytics;
        analytics.setup(kDistinctId, {}, {}, config(1h));
        // More than one batch of 50, so the last send has to carry on after its first batch.
        for (int i = 0; i < 60; ++i)
            analytics.track(QStringLiteral("q%1").arg(i));
        analytics.shutdown(); // no round has run: the last send takes them all
        // Checked without waiting: shutdown() must not return before the server has taken the
        // events.
        EXPECT_EQ(received().size(), 60);
    }
    clearBatches();
    answer(Answer::Hang);
    // The requests of the first part are still counted, so only the difference tells how often the
    // next client tried.
    const int triedBefore = server.requestCount(QStringLiteral("/sa"));
    {
        ZXLogServer analytics;
        analytics.setup(kDistinctId, {}, {}, config(1h));
        analytics.track(QStringLiteral("kept"));
        analytics.shutdown(); // the send hangs: cut off at the quit send time
        // Exactly one more request: the hanging send is tried once and not repeated during the
        // quit. The quit limit of 1 s is shorter than the request timeout of 2 s, so it is reached
        // first.
        EXPECT_EQ(server.requestCount(QStringLiteral("/sa")), triedBefore + 1);
    }
    answer(Answer::Ok);
    ZXLogServer restarted;
    // Nothing is tracked after this set-up; the stored event has to go out by itself.
    restarted.setup(kDistinctId, {}, {}, config());
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(receivedNames(), QStringList{"kept"});
    restarted.shutdown();
}

TEST_F(AnalyticsTest, TimedEventsCarryTheirDurationInSeconds)
{
    ZXLogServer analytics;
    analytics.setup(kDistinctId, {}, {}, config());
    analytics.trackBegin(QStringLiteral("timed"));
    testing_support::spin(120ms); // the event's length is what is tested
    analytics.trackEnd(QStringLiteral("timed"), {{QStringLiteral("k"), QStringLiteral("v")}});
    // Ended without a trackBegin(): the event is still sent, only without a duration.
    analytics.trackEnd(QStringLiteral("untimed"));
    ASSERT_TRUE(waitForEvents(2));
    const QVariantMap timed = received()[0].toMap().value("properties").toMap();
    // 120 ms is 0.12 s. A value in milliseconds would be at least 120 and fail the upper bound of
    // 60.
    EXPECT_GE(timed.value("event_duration").toDouble(), 0.12);
    EXPECT_LT(timed.value("event_duration").toDouble(), 60.0) << "seconds, not milliseconds";
    EXPECT_EQ(timed.value("k").toString(), "v");
    EXPECT_FALSE(received()[1].toMap().value("properties").toMap().contains("event_duration"));
    analytics.shutdown();
}

TEST(AnalyticsConfigTest, AcceptsHttpsAndPlainHttpOnlyToLoopbackWhenAllowed)
{
    struct Case
    {
        const char *base;
        bool allowLoopback;
        const char *endpoint; // empty: refused
    };
    // The flag opens plain HTTP for loopback hosts only: the same named host is refused with and
    // without it. A trailing slash is accepted and does not double in the result, while a path, a
    // query or a user name in the base is refused.
    const Case cases[] = {
        {"https://sa.example.com:8106", false, "https://sa.example.com:8106/sa?project=production"},
        {"https://sa.example.com/", false, "https://sa.example.com/sa?project=production"},
        {"http://sa.example.com:8106", false, ""},
        {"http://sa.example.com:8106", true, ""},
        {"http://127.0.0.1:8106", false, ""},
        {"http://127.0.0.1:8106", true, "http://127.0.0.1:8106/sa?project=production"},
        {"http://[::1]:8106", true, "http://[::1]:8106/sa?project=production"},
        {"ftp://sa.example.com", true, ""},
        {"https://sa.example.com/other", false, ""},
        {"https://sa.example.com?x=1", false, ""},
        {"https://user@sa.example.com", false, ""},
        {"not an address", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        AnalyticsConfig config;
        config.serverBase = QString::fromLatin1(c.base);
        config.allowLoopbackPlainText = c.allowLoopback;
        QString why;
        const QUrl endpoint = config.endpoint(&why);
        // An invalid QUrl turns into an empty string, so the same comparison serves accepted and
        // refused rows.
        EXPECT_EQ(endpoint.toString(), QString::fromLatin1(c.endpoint));
        // The reason must be given exactly when the address is refused and stay empty otherwise.
        EXPECT_EQ(why.isEmpty(), endpoint.isValid());
    }
}

TEST(AnalyticsConfigTest, Defaults)
{
    // The other tests override most of these values through config(); this one pins what a client
    // gets without any override.
    const AnalyticsConfig config;
    EXPECT_EQ(config.endpoint().scheme(), "https");
    EXPECT_EQ(config.endpoint().port(), 8106);
    EXPECT_EQ(config.batchSize, 50);
    EXPECT_EQ(config.maxCachedEvents, 20000);
    EXPECT_EQ(config.sendInterval, 15s);
    EXPECT_EQ(config.requestTimeout, 20s);
    EXPECT_EQ(config.quitSendTime, 2s);
    EXPECT_EQ(AnalyticsConfig::current(QStringLiteral("/cfg")).databasePath, "/cfg/analytics.db");
}

// The catalogue through the shared client: every row's keys, in order, all "" for unset
// arguments; the install event's Boolean.
TEST_F(AnalyticsTest, TheCatalogueWithUnsetArgumentsSendsEveryKeyEmpty)
{
    // A null string stands for every unset argument; each must arrive as a key with an empty text,
    // not be left out.
    const QString n;
    // Names are compared letter for letter with what EventTracker sends, so a spelling changed on
    // one side only fails the test.
    const QStringList recordingKeys{"video_operate_type", "video_format", "definition", "frame_rate",
                                    "camera", "autio_mode", "save_path", "mac_sound_source"};
    struct Row
    {
        const char *event;
        QStringList keys;
        std::function<void()> call;
    };
    const QList<Row> rows = {
        {"mvTriggerWindow", {"windows_name"}, [&] { EventTracker::trackCommonEventShowWindow(n); }},
        {"mvClosePage", {"windows_name"}, [&] { EventTracker::trackCommonEventCloseWindow(n); }},
        {"mClickTutorial", {"tutorial_name"}, [&] { EventTracker::trackCommonEventClickTutorial(n); }},
        {"mvMainOperate", {"video_operate_type"}, [&] { EventTracker::trackMainWindowEventModeSelect(n); }},
        {"mvClickRecord", {"video_operate_type"}, [&] { EventTracker::trackMainWindowEventClickRecord(n); }},
        {"mvBeginScreencap", recordingKeys,
         [&] { EventTracker::trackMainWindowEventStartRecording(n, n, n, n, n, n, n, n); }},
        {"mvScreencapFinish", recordingKeys,
         [&] {
             // The last two arguments have values, yet the row lists no keys for them: the exact
             // comparison below fails if either is sent as a property.
             EventTracker::trackMainWindowEventEndRecording(n, n, n, n, n, n, n, n, QStringLiteral("12"),
                                                            QStringLiteral("3456"));
         }},
        {"mvLogin", {"loginAccount", "qwuid", "loginType", "loginSource"},
         [&] { EventTracker::trackUserEventDidLogin(n, n, n, n); }},
        {"mvTimeOffRecord", {"mac_time_class", "mac_time"}, [&] { EventTracker::trackTimerEventDidSet(n, n); }},
        {"mvVideoProcess", {"mac_operate_choose"}, [&] { EventTracker::trackVideoListEventFileOperate(n); }},
        {"mvClickUploadVideo", {"video_portal"}, [&] { EventTracker::trackVideoListEventUpload(n); }},
        {"mvClickDerive", {}, [] { EventTracker::trackVideoEditEventClickExport(); }},
        {"mvClickSelectdDerive", {}, [] { EventTracker::trackVideoEditEventClickExportSelect(); }},
        {"mvDeriveVideo", {"video_export_status", "video_size"},
         [&] { EventTracker::trackVideoEditEventExportResult(n, n); }},
        {"mClickImportVideo", {"mac_click_location"}, [&] { EventTracker::trackVideoEditEventClickImport(n); }},
        {"pSoftStart", {}, [] { EventTracker::trackSoftStart(); }},
        {"pSoftClose", {}, [] { EventTracker::trackSoftClose(); }},
    };
    // The calls run before the set-up, so the events wait in memory and must keep their order, as
    // the checks pair event i with row i.
    for (const Row &row : rows)
        row.call();
    // Tracked after the 17 rows, so it is the eighteenth event, at index rows.size().
    EventTracker::trackInstallResult(false);
    ZXLogServer::setupLogServerWithLaunchOptions(kDistinctId, QStringLiteral("56785206"), QStringLiteral("Website"),
                                                 config());
    ASSERT_TRUE(waitForEvents(int(rows.size()) + 1));

    const QVariantList events = received();
    const QSet<QString> common{"platformType", "appId", "channel", "__APPState__"};
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].event);
        const QVariantMap event = events[i].toMap();
        EXPECT_EQ(event.value("event").toString(), rows[i].event);
        QVariantMap props = event.value("properties").toMap();
        // Takes out what every event carries, leaving the row's own keys. Removing a key that is
        // not there does nothing, so a missing common property goes unnoticed here; the first test
        // checks those values.
        for (const QString &key : common)
            props.remove(key);
        QStringList expected = rows[i].keys;
        // QVariantMap returns its keys sorted, so the expected list has to be sorted too.
        expected.sort();
        EXPECT_EQ(QStringList(props.keys()), expected) << "exactly the row's keys";
        for (const QString &key : rows[i].keys) {
            EXPECT_EQ(props.value(key).typeId(), QMetaType::QString) << qPrintable(key);
            EXPECT_EQ(props.value(key).toString(), "") << qPrintable(key);
        }
    }
    const QVariantMap install = events[rows.size()].toMap().value("properties").toMap();
    // Needed beside the value check, since toBool() on a missing key is false as well.
    EXPECT_EQ(install.value("is_first_install").typeId(), QMetaType::Bool);
    EXPECT_FALSE(install.value("is_first_install").toBool());
    // The shared client does not end with this test's scope as a local one would, so it is shut
    // down while the fixture's server still runs.
    ZXLogServer::sharedInstance().shutdown();
}

} // namespace
