// The push channel against a real WSS server on 127.0.0.1: opening, the server's client id,
// the heartbeat, reconnection, the message dispatch, sends while connecting, certificate
// checks and what reaches the log.

#include "../account_waits.h"
#include "session_test_support.h"

#include "account/WebSocketUtility.h"
#include "account/ZXPushManager.h"
#include "shell/base/JsonVariant.h"
#include "shell/base/RemoteReply.h"
#include "support/main_thread_gaps.h"
#include "support/online/wss_test_server.h"
#include "support/test_support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace account_test;
using testing_support::waitFor;
using testing_support::online::TestCertificates;
using testing_support::online::WssTestServer;

namespace {

using namespace std::chrono_literals;

const QString kInit = QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-1\"}");
const QString kPing = QStringLiteral("{\"type\":\"ping\"}");

QStringList pushNames()
{
    return {WebSocketUtility::kNotificationWebSocketDidOpen, WebSocketUtility::kNotificationWebSocketDidClose,
            WebSocketUtility::kNotificationWebSocketdidReceiveMessage, ZXPushManager::kNotificationPushServerMessageInit,
            ZXPushManager::kNotificationPushServerMessageLogon, ZXPushManager::kNotificationPushServerMessageLogoff,
            ZXPushManager::kNotificationPushServerMessageUserInfo};
}

class PushChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.isValid()) << certificates.errorString().toStdString();
        useTestAuthority(certificates);
        ASSERT_TRUE(server.start());
    }
    void TearDown() override
    {
        manager.reset();
        forgetTestSettings();
    }

    // A push manager for the server with short timings (the heartbeat long unless asked),
    // on the given clock (a steady one when none is given).
    ZXPushManager &startManager(WebSocketUtility::Timings timings = quick(), std::shared_ptr<WakeClock> clock = {})
    {
        manager = std::make_unique<ZXPushManager>(server.url());
        manager->socket().setTimings(timings);
        if (clock)
            manager->socket().setClock(std::move(clock));
        manager->start();
        return *manager;
    }
    // Notes the delay of every reopening the channel schedules.
    void noteDelays(std::vector<std::chrono::milliseconds> &delays)
    {
        QObject::connect(&manager->socket(), &WebSocketUtility::reconnectScheduled, &delayContext,
                         [&delays](std::chrono::milliseconds delay) { delays.push_back(delay); });
    }
    static WebSocketUtility::Timings quick()
    {
        WebSocketUtility::Timings timings;
        timings.heartbeat = 1h;
        timings.reconnect = 150ms;
        timings.healthy = 0ms; // every open connection counts as healthy (the hostile tests say otherwise)
        timings.sendCheckInterval = 30ms;
        return timings;
    }
    QStringList textFrames() const
    {
        QStringList texts;
        for (const auto &frame : server.frames())
            if (!frame.binary)
                texts << frame.text();
        return texts;
    }

    TestCertificates certificates;
    WssTestServer server{certificates.server()};
    NotificationRecorder recorder{pushNames()};
    std::unique_ptr<ZXPushManager> manager;
    QObject delayContext;
};

TEST_F(PushChannelTest, OpeningGetsTheClientIdFromInitAndTellsItsObservers)
{
    server.setGreeting({kInit});
    ZXPushManager &push = startManager();
    ASSERT_TRUE(waitFor([&] { return push.clientId() == QLatin1String("client-1"); }));
    EXPECT_TRUE(push.isServerConnected());
    EXPECT_EQ(push.socket().socketReadyState(), WebSocketUtility::Open);
    EXPECT_EQ(push.socket().reConnectTime(), 0ms);
    EXPECT_EQ(recorder.names(), QStringList({WebSocketUtility::kNotificationWebSocketDidOpen,
                                             WebSocketUtility::kNotificationWebSocketdidReceiveMessage,
                                             ZXPushManager::kNotificationPushServerMessageInit}));
    EXPECT_TRUE(recorder.entries().last().userInfo.isEmpty()); // "init" is posted without the message

    // A later "init" replaces the id and is told again.
    server.sendText(QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-2\"}"));
    ASSERT_TRUE(waitFor([&] { return push.clientId() == QLatin1String("client-2"); }));
    EXPECT_EQ(recorder.count(ZXPushManager::kNotificationPushServerMessageInit), 2);
    EXPECT_EQ(server.acceptedCount(), 1); // one socket
}

TEST_F(PushChannelTest, PingsAtTheHeartbeatIntervalWhileOpen)
{
    WebSocketUtility::Timings timings = quick();
    timings.heartbeat = 120ms;
    QElapsedTimer clock;
    clock.start();
    ZXPushManager &push = startManager(timings);
    ASSERT_TRUE(server.waitForFrames(3));
    const qint64 elapsed = clock.elapsed();
    EXPECT_TRUE(push.socket().heartBeatActive());
    for (const QString &text : textFrames().mid(0, 3))
        EXPECT_EQ(text, kPing);
    // Three pings need at least three intervals after the open: never faster than asked.
    EXPECT_GE(elapsed, 3 * 120 - 20);
}

TEST_F(PushChannelTest, AServerCloseOfAHealthyConnectionReopensAtOnceEveryTime)
{
    // With a reconnect interval of a minute, only an immediate reopening can pass.
    WebSocketUtility::Timings timings = quick();
    timings.reconnect = 1min;
    server.setGreeting({kInit});
    ZXPushManager &push = startManager(timings);
    ASSERT_TRUE(waitFor([&] { return push.clientId() == QLatin1String("client-1"); }));

    for (int round = 2; round <= 3; ++round) {
        server.closeClients();
        ASSERT_TRUE(server.waitForAccepted(round)) << "round " << round;
        ASSERT_TRUE(waitFor([&] { return push.isServerConnected() && push.socket().reConnectTime() == 0ms; }));
    }
    EXPECT_EQ(recorder.count(WebSocketUtility::kNotificationWebSocketDidClose), 2);
}

TEST_F(PushChannelTest, RefusedReopeningsAreRetriedAtTheReconnectIntervalUntilOneOpens)
{
    // The delays go by a clock the test steps: each retry comes when its delay is up, not
    // a millisecond before, however long the refusals take to arrive.
    WebSocketUtility::Timings timings = quick();
    timings.reconnect = 200ms;
    server.setGreeting({kInit});
    auto clock = std::make_shared<SteppedClock>();
    ZXPushManager &push = startManager(timings, clock);
    ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }));
    std::vector<std::chrono::milliseconds> delays;
    noteDelays(delays);

    server.refuseConnections(3);
    server.closeClients();
    for (int count = 1; count <= 3; ++count) {
        ASSERT_TRUE(server.waitForRefused(count));
        EXPECT_FALSE(push.isServerConnected());
        EXPECT_TRUE(push.clientId().isEmpty());
        // The refusal schedules the next try.
        ASSERT_TRUE(waitFor([&] { return delays.size() == std::size_t(count) + 1; }, 20s)) << count;
        EXPECT_GE(delays.back(), timings.reconnect) << count;
        clock->step(delays.back() - 1ms);
        EXPECT_EQ(push.socket().socketReadyState(), WebSocketUtility::Closed) << "retried early, try " << count + 1;
        clock->step(1ms);
        EXPECT_EQ(push.socket().socketReadyState(), WebSocketUtility::Connecting) << "not retried, try " << count + 1;
    }
    ASSERT_TRUE(server.waitForAccepted(2));
    ASSERT_TRUE(waitFor([&] { return push.clientId() == QLatin1String("client-1"); }));
    // After the immediate first try, each retry waited the interval.
    EXPECT_EQ(delays[0], 0ms);
}

TEST_F(PushChannelTest, WhileTheServerIsDownTheDelaysGrowToTheirCapQuietlyAndTheChannelComesBackAtOnce)
{
    // The channel's own delays, on a clock the test steps: ten minutes of outage pass as
    // fast as the refusals come, however busy the machine.
    WebSocketUtility::Timings timings;
    timings.heartbeat = 1h;
    timings.healthy = 0ms;
    timings.sendCheckInterval = 30ms;
    server.setGreeting({kInit});
    auto clock = std::make_shared<SteppedClock>();
    ZXPushManager &push = startManager(timings, clock);
    ASSERT_TRUE(waitFor([&] { return push.clientId() == QLatin1String("client-1"); }));
    std::vector<std::chrono::milliseconds> delays;
    noteDelays(delays);

    LogCapture log;
    server.refuseConnections(-1);
    server.dropClients();
    std::chrono::milliseconds outage{0};
    std::size_t tries = 0; // the tries the clock has let come
    while (outage < 10min) {
        // Each refused try schedules the next; the clock then moves to it. The first retry
        // comes at once, so its refusal may already have scheduled the one after it.
        ASSERT_TRUE(waitFor([&] { return delays.size() > tries; }, 20s)) << tries << " tries";
        clock->step(delays[tries]);
        outage += delays[tries];
        ++tries;
        ASSERT_TRUE(waitFor([&] { return server.refusedCount() == int(tries); }, 20s)) << tries << " tries";
    }
    ASSERT_TRUE(waitFor([&] { return delays.size() == tries + 1; }, 20s));
    ASSERT_GE(delays.size(), 5u);
    EXPECT_EQ(delays[0], 0ms); // a connection that had opened is retried at once
    const auto cap = std::chrono::milliseconds(qint64(double(timings.reconnectMax.count()) * (1 + timings.jitter)));
    for (std::size_t i = 1; i < delays.size(); ++i) {
        EXPECT_GE(delays[i], timings.reconnect) << i;
        EXPECT_LE(delays[i], cap) << i;
        // Doubling outgrows the jitter until the cap.
        if (i >= 2 && delays[i - 1] < timings.reconnectMax) {
            EXPECT_GT(delays[i], delays[i - 1]) << i;
        }
    }
    EXPECT_GE(delays.back(), timings.reconnectMax);
    // Every five seconds would be 120 tries in ten minutes.
    EXPECT_LE(server.refusedCount(), 15);
    EXPECT_FALSE(push.isServerConnected());
    const int lines = int(log.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
    EXPECT_LE(lines, 3) << log.text().toStdString();
    EXPECT_EQ(log.text().count(QStringLiteral("cannot reach")), 1) << log.text().toStdString();

    // The server is back: the channel opens at its next try, within the capped delay.
    server.acceptConnections();
    clock->step(delays.back() - 1ms);
    EXPECT_EQ(push.socket().socketReadyState(), WebSocketUtility::Closed) << "not a millisecond early";
    clock->step(1ms);
    ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }, 20s));
    EXPECT_EQ(push.socket().reConnectTime(), 0ms);
    EXPECT_TRUE(log.text().contains(QStringLiteral("did open after"))) << log.text().toStdString();
}

TEST_F(PushChannelTest, TheNetworkComingBackOrASignInSkipsTheWait)
{
    // The minute's wait goes by a clock the test never moves: only a skipped wait opens.
    WebSocketUtility::Timings timings = quick();
    timings.reconnect = 1min;
    server.setGreeting({kInit});
    ZXPushManager &push = startManager(timings, std::make_shared<SteppedClock>());
    ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }));
    int minuteWaits = 0;
    QObject watch;
    QObject::connect(&push.socket(), &WebSocketUtility::reconnectScheduled, &watch,
                     [&minuteWaits](std::chrono::milliseconds delay) { minuteWaits += delay >= 1min ? 1 : 0; });

    for (int round = 1; round <= 2; ++round) {
        server.refuseConnections(-1);
        server.dropClients();
        // The immediate retry is refused; the next waits a minute, on the clock that never moves.
        ASSERT_TRUE(server.waitForRefused(round));
        ASSERT_TRUE(waitFor([&] { return minuteWaits == round; }));
        EXPECT_GE(push.socket().reConnectTime(), 1min);
        EXPECT_FALSE(push.isServerConnected());
        server.acceptConnections();
        if (round == 1) {
            push.networkReachabilityChanged(false);
            push.networkReachabilityChanged(true);
        } else {
            push.reconnectNow(); // what a sign-in does
        }
        ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }, 20s)) << "round " << round;
        // Asked again while open: nothing more is opened.
        push.reconnectNow();
        // A text sent over the channel after it has reached the server: a reopening asked
        // for before it would have been made by then.
        const int frames = int(server.frames().size());
        push.socket().sendData(QStringLiteral("{\"type\":\"mark\"}"));
        ASSERT_TRUE(server.waitForFrames(frames + 1, 20s));
        EXPECT_EQ(server.connectedCount(), 1);
    }
}

TEST_F(PushChannelTest, ADroppedConnectionClearsTheFlagAndTheIdAndReconnects)
{
    server.setGreeting({kInit});
    ZXPushManager &push = startManager();
    ASSERT_TRUE(waitFor([&] { return push.clientId() == QLatin1String("client-1"); }));

    server.setGreeting({});
    server.dropClients();
    ASSERT_TRUE(waitFor([&] { return !push.isServerConnected(); }));
    EXPECT_TRUE(push.clientId().isEmpty()); // no dead id goes into a QR code
    ASSERT_TRUE(server.waitForAccepted(2));
    ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }));
    EXPECT_TRUE(push.clientId().isEmpty()); // until the server's next "init"
    server.sendText(QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-9\"}"));
    ASSERT_TRUE(waitFor([&] { return push.clientId() == QLatin1String("client-9"); }));
}

struct DispatchCase
{
    friend void PrintTo(const DispatchCase &c, std::ostream *os) { *os << c.label; }
    const char *label;
    QByteArray frame;
    bool binary = false;
    QStringList expected; // notifications before the closing marker
};

class PushDispatchTest : public PushChannelTest, public ::testing::WithParamInterface<DispatchCase>
{
};

TEST_P(PushDispatchTest, EachMessageTypeLeadsToItsNotificationOnly)
{
    const DispatchCase &c = GetParam();
    ZXPushManager &push = startManager();
    ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }));
    recorder.clear();

    if (c.binary)
        server.sendBinary(c.frame);
    else
        server.sendText(QString::fromUtf8(c.frame));
    // A marker after it: the socket keeps frame order, so whatever the case causes is seen first.
    server.sendText(QStringLiteral("{\"type\":\"notify.userinfo\",\"qwuid\":\"marker\"}"));
    ASSERT_TRUE(waitFor([&] {
        return !recorder.entries().isEmpty()
            && recorder.entries().last().userInfo.value(QStringLiteral("qwuid")) == QLatin1String("marker");
    }));
    QStringList seen = recorder.names();
    seen.removeLast(); // the marker's own two notifications
    seen.removeLast();
    EXPECT_EQ(seen, c.expected) << c.label;

    const QVariantMap message = JsonVariant::parseObject(c.frame).value_or(QVariantMap());
    for (const auto &entry : recorder.entries()) {
        const bool withMessage = entry.name.startsWith(QLatin1String("kNotificationPushServerMessage"))
            && entry.name != ZXPushManager::kNotificationPushServerMessageInit;
        if (withMessage && entry.userInfo.value(QStringLiteral("qwuid")) != QLatin1String("marker")) {
            EXPECT_EQ(entry.userInfo, message) << c.label; // the message itself, as sent
        }
    }
    if (QByteArray(c.label) == "init") {
        EXPECT_EQ(push.clientId(), QStringLiteral("abc"));
    }
}

// Literals: the table is built before other files' constants may be.
#define kReceived QStringLiteral("kNotificationWebSocketdidReceiveMessage")

INSTANTIATE_TEST_SUITE_P(
    Table, PushDispatchTest,
    ::testing::Values(
        DispatchCase{"pong", "{\"type\":\"pong\"}", false, {}},
        DispatchCase{"unknown", "{\"type\":\"notify.other\",\"x\":1}", false, {kReceived}},
        DispatchCase{"no type", "{\"client_id\":\"zzz\"}", false, {kReceived}},
        DispatchCase{"not JSON", "hello", false, {kReceived}},
        DispatchCase{"array", "[1,2]", false, {kReceived}},
        DispatchCase{"type as a list", "{\"type\":[\"init\"],\"client_id\":\"zzz\"}", false, {kReceived}},
        DispatchCase{"truncated", "{\"type\":\"init\",\"client_id\":\"zz", false, {kReceived}},
        DispatchCase{"binary", "{\"type\":\"init\",\"client_id\":\"bin\"}", true, {}},
        DispatchCase{"init", "{\"type\":\"init\",\"client_id\":\"abc\"}", false,
                     {kReceived, QStringLiteral("kNotificationPushServerMessageInit")}},
        DispatchCase{"logon",
                     "{\"type\":\"notify.logon\",\"access_token\":\"AT\",\"expire_time\":1,\"refresh_token\":\"RT\","
                     "\"refresh_expire_time\":2,\"method\":\"wechat\"}",
                     false, {kReceived, QStringLiteral("kNotificationPushServerMessageLogon")}},
        DispatchCase{"logoff", "{\"type\":\"notify.logoff\",\"disable_reason\":\"new_login\",\"access_tokens\":[\"a\"]}",
                     false, {kReceived, QStringLiteral("kNotificationPushServerMessageLogoff")}},
        DispatchCase{"userinfo", "{\"type\":\"notify.userinfo\",\"qwuid\":\"u1\"}", false,
                     {kReceived, QStringLiteral("kNotificationPushServerMessageUserInfo")}}),
    [](const auto &info) {
        QString name = QString::fromLatin1(info.param.label);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

TEST_F(PushChannelTest, AMessageFollowedAtOnceByACloseArrivesBeforeTheClose)
{
    // The message is read on the reading thread while the close is already there behind
    // it; rounds of a small and an almost-too-large message.
    WebSocketUtility::Timings timings = quick();
    timings.reconnect = 1min; // only the immediate reopening after an open
    ZXPushManager &push = startManager(timings);
    const QByteArray large(3 * 1024 * 1024, 'z');
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }, 10s));
        ASSERT_TRUE(server.waitForConnected(1));
        recorder.clear();
        const QString padding = QString::fromLatin1(round % 2 ? QByteArray("small") : large);
        server.sendText(QStringLiteral("{\"type\":\"notify.userinfo\",\"qwuid\":\"round-%1\",\"pad\":\"%2\"}")
                            .arg(round)
                            .arg(padding));
        server.closeClients();
        ASSERT_TRUE(waitFor([&] { return recorder.count(WebSocketUtility::kNotificationWebSocketDidClose) == 1; }, 10s));
        ASSERT_TRUE(server.waitForAccepted(round + 1)); // reopened at once
        const QStringList names = recorder.names();
        ASSERT_EQ(names.mid(0, 3), QStringList({WebSocketUtility::kNotificationWebSocketdidReceiveMessage,
                                                ZXPushManager::kNotificationPushServerMessageUserInfo,
                                                WebSocketUtility::kNotificationWebSocketDidClose}))
            << names.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(recorder.entries().first().userInfo.value(QStringLiteral("qwuid")).toString(),
                  QStringLiteral("round-%1").arg(round));
    }
}

TEST_F(PushChannelTest, DestroyingTheChannelInTheMiddleOfAMessageOrWhileOpeningEndsItsThreadAtOnce)
{
    // A limit above the message, so that it is still being put together when the channel goes.
    UserDefaults::standardUserDefaults().setObject(qint64(64 * 1024 * 1024), RemoteReply::kMaxBytesKey);
    for (const bool midMessage : {true, false}) {
        SCOPED_TRACE(midMessage ? "in the middle of a message" : "while opening");
        auto socket = std::make_unique<WebSocketUtility>(server.url());
        socket->setTimings(quick());
        int opened = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(WebSocketUtility::kNotificationWebSocketDidOpen, &context,
                                                        [&](const Notification &) { ++opened; });
        const QString huge = QString(40 * 1024 * 1024, QLatin1Char('h')); // made before the watch
        socket->openWebSocket();
        if (midMessage) {
            ASSERT_TRUE(waitFor([&] { return opened == 1; }, 10s));
            server.sendText(huge);
            // Kept: the frames are arriving when the channel goes (nothing outside tells a part of a
            // message, so the time lets some of it come).
            testing_support::spin(100ms);
        }
        testing_support::MainThreadGapWatch gaps;
        socket.reset(); // aborts the socket
        ASSERT_TRUE(eventLoopPassed()); // the watch's timer, due since, has ticked
        // A person notices a quit held for seconds; a busy machine keeps under 2 s.
        gaps.expectNeverHeld(2s);
        NotificationCenter::defaultCenter().removeObserver(&context);
        // Nothing is left connected, and nothing opens later.
        ASSERT_TRUE(waitFor([&] { return server.connectedCount() == 0; }, 30s));
        ASSERT_TRUE(eventLoopPassed()); // the channel is gone: nothing is left that could open another
        EXPECT_EQ(server.connectedCount(), 0);
    }
    UserDefaults::standardUserDefaults().removeObjectForKey(RemoteReply::kMaxBytesKey);
}

TEST_F(PushChannelTest, AServerWithAnUntrustedCertificateIsNeverOpened)
{
    WssTestServer untrusted(certificates.untrustedServer());
    ASSERT_TRUE(untrusted.start());
    LogCapture log;
    manager = std::make_unique<ZXPushManager>(untrusted.url());
    WebSocketUtility::Timings timings = quick();
    timings.reconnect = 50ms;
    manager->socket().setTimings(timings);
    manager->start();
    // Failures lead to further tries; none of them opens.
    ASSERT_TRUE(waitFor([&] { return recorder.count(WebSocketUtility::kNotificationWebSocketDidClose) >= 3; }));
    EXPECT_EQ(recorder.count(WebSocketUtility::kNotificationWebSocketDidOpen), 0);
    EXPECT_FALSE(manager->isServerConnected());
    EXPECT_EQ(untrusted.acceptedCount(), 0);
    EXPECT_TRUE(log.text().contains(QStringLiteral("certificate refused")));
}

TEST_F(PushChannelTest, ASendWhileConnectingIsDeliveredOnceTheSocketOpens)
{
    ZXPushManager &push = startManager();
    ASSERT_EQ(push.socket().socketReadyState(), WebSocketUtility::Connecting);
    push.socket().sendData(QStringLiteral("{\"type\":\"hello\"}"));
    EXPECT_EQ(push.socket().pendingSendCount(), 1);
    ASSERT_TRUE(server.waitForFrames(1));
    EXPECT_EQ(textFrames(), QStringList({QStringLiteral("{\"type\":\"hello\"}")}));
    EXPECT_EQ(push.socket().pendingSendCount(), 0);
}

TEST_F(PushChannelTest, ASendWhileConnectingIsDroppedAfterTenChecksThatFindItClosed)
{
    server.refuseConnections(-1);
    WebSocketUtility::Timings timings = quick();
    timings.sendCheckInterval = 40ms;
    ZXPushManager &push = startManager(timings);
    ASSERT_EQ(push.socket().socketReadyState(), WebSocketUtility::Connecting);
    QElapsedTimer clock;
    clock.start();
    push.socket().sendData(QStringLiteral("{\"type\":\"late\"}"));
    ASSERT_TRUE(waitFor([&] { return push.socket().pendingSendCount() == 0; }));
    EXPECT_GE(clock.elapsed(), 9 * 40 - 20); // ten checks, the interval between each

    server.acceptConnections();
    ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }));
    push.socket().sendData(QStringLiteral("{\"type\":\"after\"}"));
    ASSERT_TRUE(server.waitForFrames(1));
    EXPECT_EQ(textFrames(), QStringList({QStringLiteral("{\"type\":\"after\"}")})); // "late" never arrives
}

TEST_F(PushChannelTest, ASendWithoutSocketOpensOneAndDropsTheText)
{
    auto socket = std::make_unique<WebSocketUtility>(server.url());
    socket->setTimings(quick());
    EXPECT_EQ(socket->socketReadyState(), WebSocketUtility::Closed);
    socket->sendData(QStringLiteral("{\"type\":\"lost\"}"));
    ASSERT_TRUE(server.waitForAccepted(1));
    ASSERT_TRUE(waitFor([&] { return socket->socketReadyState() == WebSocketUtility::Open; }));
    socket->sendData(QStringLiteral("{\"type\":\"kept\"}"));
    ASSERT_TRUE(server.waitForFrames(1));
    EXPECT_EQ(textFrames(), QStringList({QStringLiteral("{\"type\":\"kept\"}")}));
}

TEST_F(PushChannelTest, TheLogNamesMessageTypesButNeverTheirTokens)
{
    LogCapture log;
    ZXPushManager &push = startManager();
    ASSERT_TRUE(waitFor([&] { return push.isServerConnected(); }));
    server.sendText(QStringLiteral("{\"type\":\"notify.logon\",\"access_token\":\"SECRET-ACCESS\",\"expire_time\":1,"
                                   "\"refresh_token\":\"SECRET-REFRESH\",\"refresh_expire_time\":2,\"method\":\"wechat\"}"));
    ASSERT_TRUE(waitFor([&] { return recorder.count(ZXPushManager::kNotificationPushServerMessageLogon) == 1; }));
    EXPECT_TRUE(log.text().contains(QStringLiteral("socket did receive message: notify.logon")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("SECRET")));
}

TEST_F(PushChannelTest, TheSharedInstancesOpenNoSocket)
{
    ZXPushManager::sharedInstance();
    WebSocketUtility::instance().openWebSocket(); // no address: nothing to open
    ASSERT_TRUE(eventLoopPassed());
    EXPECT_EQ(server.acceptedCount(), 0);
    EXPECT_EQ(WebSocketUtility::instance().socketReadyState(), WebSocketUtility::Closed);
    EXPECT_EQ(ZXPushManager::sharedInstance().socket().socketReadyState(), WebSocketUtility::Closed);
}

TEST(PushTimingsTest, DefaultsAreThoseOfTheChannel)
{
    const WebSocketUtility::Timings timings;
    EXPECT_EQ(timings.heartbeat, 30s);
    EXPECT_EQ(timings.reconnect, 5s);
    EXPECT_EQ(timings.reconnectMax, 5min);
    EXPECT_EQ(timings.handshake, 20s);
    EXPECT_EQ(timings.healthy, 60s);
    EXPECT_DOUBLE_EQ(timings.jitter, 0.2);
    EXPECT_EQ(timings.sendCheckInterval, 2s);
    EXPECT_EQ(timings.sendChecks, 10);
}

} // namespace
