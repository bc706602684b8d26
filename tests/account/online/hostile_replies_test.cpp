// Every reader of what our servers send, fed what a hostile or broken server could send:
// JSON nested 10,000 levels deep, a 50 MB body, truncated JSON, wrong types and push
// frames against the web socket protocol. No
// answer crashes or freezes the application: each ends in the reader's error path with
// a clear message, what was stored before stays, and the main thread keeps running.
#include "user_centre_server.h"

#include "../account_waits.h"

#include "account/WebSocketUtility.h"
#include "account/ZXHTTPSessionManager.h"
#include "account/ZXRequestService.h"
#include "platform/core/NotificationCenter.h"
#include "shell/LogServerOutbox.h"
#include "shell/LogserverManager.h"
#include "shell/OnlineConfig.h"
#include "shell/ResourceConfigManager.h"
#include "shell/SupportServerBackend.h"
#include "shell/UpdateControlModel.h"
#include "shell/UpdateViewModel.h"
#include "shell/UpdateWindows.h"
#include "shell/ZXLogServerQueue.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"
#include "shell/base/JsonVariant.h"
#include "shell/support_server_test_support.h"
#include "support/log_capture.h"
#include "support/main_thread_gaps.h"
#include "support/online/wss_test_server.h"
#include "support/test_support.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKAlertView.h"
#include "uikit/QKDialogWindowController.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScreen>
#include <QTextBrowser>

#include <optional>

#include <gtest/gtest.h>

using namespace testing_support::online;
using namespace std::chrono_literals;
using testing_support::waitFor;

namespace {

QString localized(const char *key) { return ZXLocalizedString(QString::fromLatin1(key)); }

QByteArray deepObjects(int levels) { return QByteArray("{\"a\":").repeated(levels) + "1" + QByteArray("}").repeated(levels); }
QByteArray deepArrays(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

// What a hostile server sends, and whether it is too large rather than unreadable.
struct Hostile
{
    const char *what;
    std::function<QByteArray()> body; // made when needed: one of them is 50 MB
    bool tooLarge = false;
};

std::vector<Hostile> hostileBodies()
{
    return {
        {"objects nested 10,000 deep", [] { return "{\"code\":0,\"res\":" + deepObjects(10000) + ",\"data\":1}"; }},
        {"arrays nested 10,000 deep", [] { return deepArrays(10000); }},
        {"a 50 MB body", [] { return "{\"code\":0,\"res\":\"" + QByteArray(50 * 1024 * 1024, 'x') + "\"}"; }, true},
        {"truncated JSON", [] { return QByteArray(R"({"code":0,"res":{"nickname":"abc)"); }},
        {"truncated after a key", [] { return QByteArray(R"({"code":)"); }},
    };
}

// A support service that is set up without the crash capture (this process is a test).
class SupportBackendForTests : public SupportServerBackend
{
public:
    bool install(const QString &) override { return true; }
};

class HostileRepliesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.isValid()) << certificates.errorString().toStdString();
        ASSERT_TRUE(https.start());
        ASSERT_TRUE(wss.start());
        base = https.url(QStringLiteral("/")).toString();
        base.chop(1);
        UserDefaults::setStandardPersistent(false);
        support_server::configure(https, certificates.caPemPath());
        ZXHTTPSessionManager::setRequestTimeout(20s);
        support = std::make_unique<LogserverManager>(std::make_unique<SupportBackendForTests>(),
                                                     LogServerClient::Timings{2, 10ms});
        support->installLogServer(testing_support::makeTempDir());
        configurationManager = std::make_unique<ResourceConfigManager>(*support);
    }
    void TearDown() override
    {
        configurationManager.reset();
        support.reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(TlsPolicy::kExtraCaCertificatesKey);
        UserDefaults::standardUserDefaults().removeObjectForKey(RemoteReply::kDeadlineKey);
        UserDefaults::standardUserDefaults().removeObjectForKey(RemoteReply::kMaxBytesKey);
        ZXHTTPSessionManager::setRequestTimeout(ZXHTTPSessionManager::kDefaultRequestTimeout);
    }

    // The server's address is asked for once: asking waits for the server's thread, which
    // is busy while it sends a large body.
    QString url(const QString &path) const { return base + path; }

    // The user centre's plain and bearer styles: a failure with code -1 and a message.
    void expectUserCentreRefuses(const QByteArray &body, const QString &message)
    {
        https.setReply(QStringLiteral("/v1/hostile"), Reply::json(body));
        account_test::Outcome plain, bearer;
        ZXRequestService::postRequestWithURL(url(QStringLiteral("/v1/hostile")), {}, plain.block());
        ZXRequestService::getOAuthRequestWithURL(url(QStringLiteral("/v1/hostile")), {}, bearer.block());
        ASSERT_TRUE(plain.wait(30s) && bearer.wait(30s));
        for (const account_test::Outcome *outcome : {&plain, &bearer}) {
            EXPECT_FALSE(outcome->ok);
            EXPECT_EQ(outcome->code(), -1);
            EXPECT_EQ(outcome->message(), message);
        }
    }

    // The fetch of setup() has been handled: a later fetch through the same client, answered
    // by the same server after it, has ended.
    void configurationFetchesEnded()
    {
        bool ended = false;
        configurationManager->loadConfigWithSuccess([&](const QVariantMap &) { ended = true; },
                                                    [&](const QString &) { ended = true; });
        ASSERT_TRUE(waitFor([&] { return ended; }, 30s));
    }

    // The support server's request channel, the update check and the remote configurationManager->
    void expectSupportRefuses(const QByteArray &body)
    {
        for (const QString &path : {QStringLiteral("/hostile"), QStringLiteral("/version/upgrade"), QStringLiteral("/config/index")})
            https.setReply(QStringLiteral("/v1.1") + path, Reply::json(body));
        std::optional<QString> failure;
        support->postHttpData(QStringLiteral("/hostile"), QVariantMap(), [&](const QVariantMap &) { failure = QString(); },
                              [&](const QString &message) { failure = message; });
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(false, [&](std::optional<UpdateInfo> info) { update = info; });
        std::optional<QString> configFailure;
        configurationManager->loadConfigWithSuccess([&](const QVariantMap &) { configFailure = QString(); },
                                            [&](const QString &message) { configFailure = message; });
        configurationManager->setup(); // the stored configuration must survive this
        ASSERT_TRUE(waitFor([&] { return failure && update && configFailure; }, 30s));
        EXPECT_EQ(*failure, LogserverManager::networkErrorMessage());
        EXPECT_FALSE(update->has_value()) << "no update answer: the check shows its error";
        EXPECT_FALSE(configFailure->isEmpty());
        configurationFetchesEnded();
        EXPECT_EQ(configurationManager->getLoginScanTip().toString(), QStringLiteral("stored tip")) << "the stored configuration stays";
    }

    // Loads a good remote configuration first, so that a hostile one can be seen to leave it.
    void storeConfiguration()
    {
        https.setReply(QStringLiteral("/v1.1/config/index"),
                       Reply::json(R"({"code":0,"data":")"
                                   + support_server::sealedData(QStringLiteral("/config/index"),
                                                                R"({"login_scan_tip":"stored tip"})")
                                   + R"("})"));
        configurationManager->setup();
        ASSERT_TRUE(waitFor([&] { return configurationManager->getLoginScanTip().toString() == QStringLiteral("stored tip"); }, 10s));
    }

    TestCertificates certificates;
    HttpsTestServer https{certificates.server(), HttpsTestServer::Limits{10000, 64 * 1024 * 1024, std::chrono::minutes(10)}};
    WssTestServer wss{certificates.server()};
    QString base;
    std::unique_ptr<LogserverManager> support;
    std::unique_ptr<ResourceConfigManager> configurationManager;
};

TEST_F(HostileRepliesTest, EveryReaderRefusesHostileAnswersWithAClearError)
{
    storeConfiguration();
    const QString unreadable = localized("response object is nil");
    const QString tooLarge = localized("account_request_error_too_large").arg(RemoteReply::kDefaultMaxBytes / (1024 * 1024));
    ASSERT_NE(unreadable, QStringLiteral("response object is nil")) << "the account-requests table is compiled in";

    // The bodies are made before the watch starts: making 50 MB is the test's own work.
    std::vector<std::pair<Hostile, QByteArray>> bodies;
    for (const Hostile &hostile : hostileBodies())
        bodies.emplace_back(hostile, hostile.body());
    testing_support::MainThreadGapWatch gaps;
    for (const auto &[hostile, body] : bodies) {
        SCOPED_TRACE(hostile.what);
        expectUserCentreRefuses(body, hostile.tooLarge ? tooLarge : unreadable);
        expectSupportRefuses(body);
    }
    // The support server's encrypted data is read as well: nested deep inside, it is no answer.
    {
        SCOPED_TRACE("nested inside the encrypted data");
        https.setReply(QStringLiteral("/v1.1/version/upgrade"),
                       Reply::json(R"({"code":0,"data":")"
                                   + support_server::sealedData(QStringLiteral("/version/upgrade"), deepArrays(10000))
                                   + R"("})"));
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(false, [&](std::optional<UpdateInfo> info) { update = info; });
        ASSERT_TRUE(waitFor([&] { return update.has_value(); }, 10s));
        EXPECT_FALSE(update->has_value());
    }
    gaps.expectNeverHeld(2s);
}

TEST_F(HostileRepliesTest, WrongTypesAreErrorsAndLeaveTheStoredStateAlone)
{
    storeConfiguration();
    struct Case
    {
        const char *what;
        QByteArray body;
    };
    // The user centre's envelope: "code" that is no whole number is no success.
    const Case envelopes[] = {
        {"code as a list", R"({"code":[0],"res":{}})"},
        {"code as an object", R"({"code":{"a":0},"res":{}})"},
        {"code as a word", R"({"code":"zero","res":{}})"},
        {"code as a fraction", R"({"code":0.5,"res":{}})"},
        {"code true", R"({"code":true,"res":{}})"},
    };
    for (const Case &c : envelopes) {
        SCOPED_TRACE(c.what);
        https.setReply(QStringLiteral("/v1/typed"), Reply::json(c.body));
        account_test::Outcome outcome;
        ZXRequestService::postRequestWithURL(url(QStringLiteral("/v1/typed")), {}, outcome.block());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.map().contains(QStringLiteral("code")));
    }
    // A session-end notice whose "data" or "reason" has the wrong type still ends the session.
    for (const QByteArray &body : {QByteArray(R"({"code":1201,"data":"gone"})"), QByteArray(R"({"code":1201,"data":{"reason":[1]}})"),
                                  QByteArray(R"({"code":1201,"data":[{"reason":"x"}]})")}) {
        SCOPED_TRACE(body.toStdString());
        https.setReply(QStringLiteral("/v1/typed"), Reply::json(body));
        account_test::Outcome outcome;
        ZXRequestService::getOAuthRequestWithURL(url(QStringLiteral("/v1/typed")), {}, outcome.block());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code(), 1201);
        EXPECT_FALSE(outcome.message().isEmpty());
    }
    // The support server's answers: the update check and the remote configuration read the
    // members they name and refuse wrong types.
    const Case supportAnswers[] = {
        {"data as a list", R"({"code":0,"data":[1,2]})"},
        {"data as a number", R"({"code":0,"data":5})"},
        {"code as a word", R"({"code":"zero","data":{}})"},
        {"status as a list", R"({"code":1,"data":{"status":[1]}})"},
    };
    for (const Case &c : supportAnswers) {
        SCOPED_TRACE(c.what);
        https.setReply(QStringLiteral("/v1.1/version/upgrade"), Reply::json(c.body));
        https.setReply(QStringLiteral("/v1.1/config/index"), Reply::json(c.body));
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(true, [&](std::optional<UpdateInfo> info) { update = info; });
        std::optional<QString> configFailure;
        configurationManager->loadConfigWithSuccess([&](const QVariantMap &) { configFailure = QString(); },
                                                    [&](const QString &message) { configFailure = message; });
        configurationManager->setup();
        ASSERT_TRUE(waitFor([&] { return update && configFailure; }, 10s));
        EXPECT_FALSE(update->has_value());
        EXPECT_FALSE(configFailure->isEmpty());
        configurationFetchesEnded();
        EXPECT_EQ(configurationManager->getLoginScanTip().toString(), QStringLiteral("stored tip"));
    }
    // Inside the encrypted data, the update's texts are texts.
    for (const QByteArray &data : {QByteArray(R"({"status":1,"version":{"v":2},"url":"https://x/m.deb"})"),
                                  QByteArray(R"({"status":2,"version":"9.0","url":["https://x/m.deb"]})"),
                                  QByteArray(R"({"status":1,"version":"9.0","description":{"html":"<b>"}})")}) {
        SCOPED_TRACE(data.toStdString());
        https.setReply(QStringLiteral("/v1.1/version/upgrade"),
                       Reply::json(R"({"code":0,"data":")" + support_server::sealedData(QStringLiteral("/version/upgrade"), data)
                                   + R"("})"));
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(false, [&](std::optional<UpdateInfo> info) { update = info; });
        ASSERT_TRUE(waitFor([&] { return update.has_value(); }, 10s));
        EXPECT_FALSE(update->has_value());
    }
}

// The dialog of the update queue that is on screen now (null when none is).
template <typename Controller>
Controller *updateDialogOnScreen()
{
    QKAlertView &view = QKAlertView::sharedView();
    QKDialogWindowController *window = view.contentWindowController();
    if (!window || window->isClosed() || !window->isVisible() || !view.item())
        return nullptr;
    return qobject_cast<Controller *>(view.item()->controller());
}

bool updateQueueIsIdle()
{
    return QKAlertController::sharedInstance().items().isEmpty() && !updateDialogOnScreen<QWidget>();
}

// An update answer whose texts are the server's own: release notes of a megabyte without
// a space, thousands of history entries, a version as long as a page. The launch's silent
// check shows the dialog with the notes cut to what it can show, as plain text, the main
// thread never held, and the dialog whole on the screen.
TEST_F(HostileRepliesTest, HugeUpdateTextsAreCutAndTheDialogStaysOnScreen)
{
    struct Case
    {
        const char *what;
        QVariantMap data;
    };
    const QString noSpaces(1024 * 1024, QLatin1Char('x'));
    QVariantList history;
    for (int i = 0; i < 20000; ++i)
        history.append(QVariantMap{{QStringLiteral("version"), QStringLiteral("1.%1").arg(i)},
                                   {QStringLiteral("description"), QStringLiteral("<b>fixes</b> %1").arg(i)},
                                   {QStringLiteral("online_time"), QStringLiteral("2026-01-01")}});
    const auto answer = [](QVariantMap data) {
        data.insert(QStringLiteral("status"), 1);
        data.insert(QStringLiteral("url"), QStringLiteral("https://download.example.org/m.deb"));
        if (!data.contains(QStringLiteral("version")))
            data.insert(QStringLiteral("version"), QStringLiteral("9.1.0"));
        return data;
    };
    const Case cases[] = {
        {"release notes of 1 MB without a space", answer({{QStringLiteral("description"), noSpaces}})},
        {"20,000 history entries", answer({{QStringLiteral("description"), QStringLiteral("new")}, {QStringLiteral("history"), history}})},
        {"a version of 10,000 characters", answer({{QStringLiteral("version"), QString(10000, QLatin1Char('9'))}})},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The answer is made before the watch starts: sealing it is the test's own work.
        https.setReply(QStringLiteral("/v1.1/version/upgrade"),
                       Reply::json(R"({"code":0,"data":")"
                                   + support_server::sealedData(QStringLiteral("/version/upgrade"), JsonVariant::write(c.data))
                                   + R"("})"));
        UpdateControlModel model(support->client());
        model.setUrlOpener([](const QUrl &) { return true; });
        bool finished = false;
        QObject::connect(&model, &UpdateControlModel::checkFinished, [&](bool) { finished = true; });
        testing_support::MainThreadGapWatch gaps;
        model.startCheckingUpdateInBackound(true);
        NewVersionViewController *dialog = nullptr;
        ASSERT_TRUE(waitFor([&] { return finished && (dialog = updateDialogOnScreen<NewVersionViewController>()) != nullptr; }, 30s));
        EXPECT_TRUE(account_test::shownOnDisplay(dialog)); // the dialog's first layout and paint are watched as well
        // The longest hold is some 15 ms, while the notes set as one HTML text held the main
        // thread 2.6 s (20,000 entries) to 130 s (a megabyte without a space). The bound is a
        // hold a person notices, which a busy machine keeps clear of.
        gaps.expectNeverHeld(2s);

        QWidget *window = dialog->window();
        EXPECT_LE(window->frameGeometry().width(), screen.width()) << "the dialog is wider than the screen";
        EXPECT_LE(window->width(), 600) << "the dialog keeps its width";
        const QRect update(dialog->updateButton()->mapTo(window, QPoint(0, 0)), dialog->updateButton()->size());
        EXPECT_TRUE(window->rect().contains(update)) << "the update button is off the dialog";
        const QString notes = dialog->historyWebView()->toPlainText();
        EXPECT_LE(notes.size(), (1 + UpdateViewModel::kMaxHistoryEntries)
                                    * (UpdateViewModel::kMaxDescriptionChars + 2 * UpdateViewModel::kMaxVersionChars + 8));
        EXPECT_FALSE(notes.contains(QStringLiteral("1.10\n"))) << "more history than the dialog shows";
        EXPECT_LE(dialog->updateInfo().version.size(), UpdateViewModel::kMaxVersionChars);
        if (c.data.contains(QStringLiteral("history"))) {
            EXPECT_TRUE(notes.contains(QStringLiteral("<b>fixes</b> 0"))) << "the server's markup shows as text";
        }
        model.dismissAlertItem();
        ASSERT_TRUE(waitFor(updateQueueIsIdle, 10s));
    }
}

// A server that keeps every transfer alive with a byte a second: no time-out of silence
// ever runs out, so each request ends by its total deadline (shortened here through its
// setting), fails as a time-out, and whoever asked is told.
TEST_F(HostileRepliesTest, EveryRequestEndsByItsDeadlineAgainstAServerThatDrips)
{
    storeConfiguration();
    UserDefaults::standardUserDefaults().setObject(1500, RemoteReply::kDeadlineKey);
    Reply drip = Reply::json(R"({"code":0,"message":"ok","res":{},"data":"")" + QByteArray(200, ' ') + "\"}");
    drip.drip = 1s;
    for (const QString &path : {QStringLiteral("/v1/drip"), QStringLiteral("/v1.1/hostile"), QStringLiteral("/v1.1/version/upgrade"),
                                QStringLiteral("/v1.1/config/index"), QStringLiteral("/v1.1/record"), QStringLiteral("/sa")})
        https.setReply(path, drip);
    testing_support::LogCapture log;

    // The user centre's plain and bearer styles (the log-in is a plain request).
    account_test::Outcome plain, bearer;
    ZXRequestService::postRequestWithURL(url(QStringLiteral("/v1/drip")), {}, plain.block());
    ZXRequestService::getOAuthRequestWithURL(url(QStringLiteral("/v1/drip")), {}, bearer.block());
    // The support server's request channel and the remote configuration.
    std::optional<QString> failure, configFailure;
    support->postHttpData(QStringLiteral("/hostile"), QVariantMap(), [&](const QVariantMap &) { failure = QString(); },
                          [&](const QString &message) { failure = message; });
    configurationManager->loadConfigWithSuccess([&](const QVariantMap &) { configFailure = QString(); },
                                                [&](const QString &message) { configFailure = message; });
    // An update check the user asked for: its error dialog.
    UpdateControlModel updates(support->client());
    std::optional<bool> checked;
    QObject::connect(&updates, &UpdateControlModel::checkFinished, [&](bool background) { checked = background; });
    updates.startCheckingUpdateInBackound(false);
    // A record on its way out, and a batch of usage events.
    LogServerOutboxRunner outbox(QDir(testing_support::makeTempDir()).filePath(QStringLiteral("outbox")),
                                 OnlineConfig::current(), QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    outbox.commit(LogRecord::operation(QStringLiteral("drip"), QStringLiteral("0001"), QStringLiteral("x")), {});
    AnalyticsConfig analytics;
    analytics.serverBase = base;
    analytics.extraCaFiles = {certificates.caPemPath()};
    analytics.databasePath = QDir(testing_support::makeTempDir()).filePath(QStringLiteral("analytics.db"));
    analytics.sendInterval = std::chrono::hours(1);
    ZXLogServerQueue events(analytics);
    events.start();
    events.enqueue(R"({"event":"drip"})");
    events.sendNow();

    ASSERT_TRUE(plain.wait(30s) && bearer.wait(30s));
    for (const account_test::Outcome *outcome : {&plain, &bearer}) {
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->code(), -1);
        EXPECT_EQ(outcome->message(), localized("account_request_error_timeout"));
    }
    ASSERT_TRUE(waitFor([&] { return failure && configFailure && checked; }, 30s));
    EXPECT_EQ(*failure, LogserverManager::networkErrorMessage());
    EXPECT_FALSE(configFailure->isEmpty());
    EXPECT_EQ(https.requestCount(QStringLiteral("/v1.1/hostile")), 1) << "no further try once the deadline has passed\n" << log.text().toStdString();
    ASSERT_TRUE(waitFor([] { return updateDialogOnScreen<CheckUpdateErrorViewController>() != nullptr; }, 10s))
        << "the check the user asked for shows its error";
    ASSERT_TRUE(waitFor([&] {
        return log.contains(QStringLiteral("no answer in time): will try again"))
               && log.contains(QStringLiteral("usage events not sent"));
    }, 30s)) << log.text().toStdString();
    EXPECT_EQ(events.pendingCount(), 1) << "the events stay queued";
    EXPECT_EQ(configurationManager->getLoginScanTip().toString(), QStringLiteral("stored tip"));
    updates.dismissAlertItem();
    ASSERT_TRUE(waitFor(updateQueueIsIdle, 10s));
}

// A compressed answer that inflates far past the reply limit (16 MB of zeros in 70 KB) is
// counted as it inflates: no reader ever holds more than the limit of it, and every
// channel refuses it.
TEST_F(HostileRepliesTest, ACompressedAnswerIsCountedAsItInflates)
{
    const qint64 bound = 1024 * 1024;
    UserDefaults::standardUserDefaults().setObject(bound, RemoteReply::kMaxBytesKey);
    QByteArray inflated = "{\"code\":0,\"res\":\"" + QByteArray(16 * 1024 * 1024, '0') + "\"}";
    Reply bomb = Reply::json(qCompress(inflated, 1).mid(4)); // qCompress: a length, then a zlib stream
    inflated.clear();
    bomb.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    for (const QString &path : {QStringLiteral("/v1/bomb"), QStringLiteral("/v1.1/hostile")})
        https.setReply(path, bomb);

    // What waits in a reply that nobody reads until it ends (as the support client's).
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(url(QStringLiteral("/v1/bomb"))));
    request.setSslConfiguration(TlsPolicy::configuration({certificates.caPemPath()}));
    RemoteReply::prepare(request);
    QNetworkReply *reply = network.get(request);
    // Watched before the limit's own check, which cuts the transfer off.
    qint64 largest = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { largest = std::max(largest, reply->bytesAvailable()); });
    RemoteReply::limit(reply);
    ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }, 30s));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    EXPECT_LE(largest, bound + 256 * 1024) << "inflated past the limit before the cut";
    delete reply;

    account_test::Outcome plain;
    ZXRequestService::postRequestWithURL(url(QStringLiteral("/v1/bomb")), {}, plain.block());
    std::optional<QString> failure;
    support->postHttpData(QStringLiteral("/hostile"), QVariantMap(), [&](const QVariantMap &) { failure = QString(); },
                          [&](const QString &message) { failure = message; });
    ASSERT_TRUE(plain.wait(30s));
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.code(), -1);
    ASSERT_TRUE(waitFor([&] { return failure.has_value(); }, 30s));
    EXPECT_EQ(*failure, LogserverManager::networkErrorMessage());
}

// A successful support answer whose "data" the server left plain is refused, not used:
// the request style says it is sealed.
TEST_F(HostileRepliesTest, PlainSupportDataIsRefused)
{
    storeConfiguration();
    for (const QByteArray &body : {QByteArray(R"({"code":0,"data":{"status":2,"version":"9.9","url":"https://x/m.deb"}})"),
                                  QByteArray(R"({"code":0,"data":"{\"status\":2,\"version\":\"9.9\"}"})"),
                                  QByteArray(R"({"code":0,"data":{"login_scan_tip":"planted"}})")}) {
        SCOPED_TRACE(body.toStdString());
        for (const QString &path : {QStringLiteral("/v1.1/version/upgrade"), QStringLiteral("/v1.1/config/index")})
            https.setReply(path, Reply::json(body));
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(true, [&](std::optional<UpdateInfo> info) { update = info; });
        std::optional<QString> configFailure;
        configurationManager->loadConfigWithSuccess([&](const QVariantMap &) { configFailure = QString(); },
                                                    [&](const QString &message) { configFailure = message; });
        ASSERT_TRUE(waitFor([&] { return update && configFailure; }, 10s));
        EXPECT_FALSE(update->has_value()) << "a plain update answer is no answer";
        EXPECT_FALSE(configFailure->isEmpty());
        EXPECT_EQ(configurationManager->getLoginScanTip().toString(), QStringLiteral("stored tip"));
    }
}

// What a push frame leads to.
enum class PushOutcome {
    Unreadable, // an empty message, and the log says why
    Object,     // the object as sent (the push manager judges its members)
    Closes,     // over the size limit: the channel closes
};

// Trusts the test server's certificate authority, before a channel to it is made.
QUrl trustingTheTestCa(const QUrl &url, const QString &caPemPath)
{
    UserDefaults::standardUserDefaults().setObject(caPemPath, TlsPolicy::kExtraCaCertificatesKey);
    return url;
}

// A push channel to the test server that does not reconnect by itself, with what it tells.
struct WatchedPushChannel
{
    WatchedPushChannel(const QUrl &url, const QString &caPemPath)
        : socket(trustingTheTestCa(url, caPemPath))
    {
        socket.setShoudAutoReConnect(false);
        auto &center = NotificationCenter::defaultCenter();
        center.addObserver(WebSocketUtility::kNotificationWebSocketDidOpen, &context, [this](const Notification &) { ++opened; });
        center.addObserver(WebSocketUtility::kNotificationWebSocketDidClose, &context, [this](const Notification &) { ++closed; });
        center.addObserver(WebSocketUtility::kNotificationWebSocketdidReceiveMessage, &context,
                           [this](const Notification &n) { messages.append(n.userInfo); });
    }
    WebSocketUtility socket;
    QObject context;
    int opened = 0;
    int closed = 0;
    QList<QVariantMap> messages;
};

struct HostileFrame
{
    const char *what;
    std::function<QByteArray()> frame;
    PushOutcome outcome;
};

std::vector<HostileFrame> hostileFrames()
{
    std::vector<HostileFrame> frames;
    for (const Hostile &hostile : hostileBodies())
        frames.push_back({hostile.what, hostile.body, hostile.tooLarge ? PushOutcome::Closes : PushOutcome::Unreadable});
    // Wrong types: JSON, but no object.
    frames.push_back({"a list", [] { return QByteArray(R"([{"type":"init","client_id":"x"}])"); }, PushOutcome::Unreadable});
    frames.push_back({"a number", [] { return QByteArray("42"); }, PushOutcome::Unreadable});
    frames.push_back({"a string", [] { return QByteArray(R"("init")"); }, PushOutcome::Unreadable});
    // An object whose members have the wrong types reaches the push manager as it is.
    frames.push_back({"members of the wrong type", [] { return QByteArray(R"({"type":["init"],"client_id":{"a":1}})"); },
                      PushOutcome::Object});
    // Just under the limit, in many frames: read off the main thread, then delivered.
    frames.push_back({"a 3 MB object",
                      [] { return "{\"type\":\"notify.other\",\"pad\":\"" + QByteArray(3 * 1024 * 1024, 'y') + "\"}"; },
                      PushOutcome::Object});
    // Many small objects just under the reader's count of values: a large tree, built and
    // freed off the main thread.
    frames.push_back({"140,000 small objects", [] {
                          return "{\"type\":\"notify.other\",\"list\":[" + QByteArray("{\"a\":0},").repeated(140000)
                              + "{\"a\":1}]}";
                      },
                      PushOutcome::Object});
    // As many as the byte limit takes: more values than the reader builds, refused unread.
    frames.push_back({"450,000 small objects", [] {
                          return "{\"type\":\"notify.other\",\"list\":[" + QByteArray("{\"a\":0},").repeated(450000)
                              + "{\"a\":1}]}";
                      },
                      PushOutcome::Unreadable});
    return frames;
}

TEST_F(HostileRepliesTest, PushFramesThatCannotBeReadArriveEmptyAndHugeOnesCloseTheChannel)
{
    WatchedPushChannel channel(wss.url(), certificates.caPemPath());
    auto &[socket, context, opened, closed, messages] = channel;

    // The frames are made, and the first connection's certificates checked, before the
    // watch starts: both are the test's own work.
    struct Sent
    {
        HostileFrame hostile;
        QString frame;
        QVariantMap object; // what an Object outcome delivers
    };
    std::vector<Sent> frames;
    for (const HostileFrame &hostile : hostileFrames()) {
        const QByteArray frame = hostile.frame();
        frames.push_back({hostile, QString::fromUtf8(frame),
                          hostile.outcome == PushOutcome::Object ? JsonVariant::parseObject(frame).value_or(QVariantMap())
                                                                 : QVariantMap()});
    }
    socket.openWebSocket();
    ASSERT_TRUE(waitFor([&] { return opened == 1; }, 10s));
    socket.closeWebSocket();
    ASSERT_TRUE(waitFor([&] { return wss.connectedCount() == 0; }, 10s));

    for (const auto &[hostile, frame, object] : frames) {
        SCOPED_TRACE(hostile.what);
        opened = closed = 0;
        messages.clear();
        socket.openWebSocket();
        ASSERT_TRUE(waitFor([&] { return opened == 1; }, 60s));
        ASSERT_TRUE(wss.waitForConnected(1));
        testing_support::LogCapture log;
        // Watched from the frame on: asking the test server anything waits for its thread,
        // which is busy while it sends 50 MB (in frames of 512 KiB, each under the limit).
        testing_support::MainThreadGapWatch gaps;
        wss.sendText(frame);
        wss.sendText(QStringLiteral(R"({"type":"init","client_id":"after"})"));
        if (hostile.outcome == PushOutcome::Closes) {
            ASSERT_TRUE(waitFor([&] { return closed > 0; }, 120s)) << "a message over the limit closes the channel";
        } else {
            // Reading 140,000 objects takes seconds on a busy machine: the deadline is for a
            // message that never comes.
            ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }, 120s));
        }
        // The main thread only hears of what was read on the reading thread. The longest
        // hold is some 15 ms (about 40 ms on one processor; the time the thread waits for a
        // processor on a loaded machine does not count), while reading the frames on the
        // main thread held it for 50-380 ms. The bound is a hold a person notices, which a
        // busy machine keeps clear of.
        gaps.expectNeverHeld(2s);

        switch (hostile.outcome) {
        case PushOutcome::Closes:
            EXPECT_TRUE(messages.isEmpty());
            // Too much data (1009); at times Qt reports first the protocol error it finds
            // in the rest of the refused message (1002).
            EXPECT_TRUE(log.contains(QStringLiteral("web socket did close (1009"))
                        || log.contains(QStringLiteral("web socket did close (1002")))
                << log.text().toStdString();
            break;
        case PushOutcome::Unreadable:
            EXPECT_TRUE(messages[0].isEmpty()) << "a frame that is no JSON object arrives as an empty message";
            EXPECT_TRUE(log.contains(QStringLiteral("push channel: a message that cannot be read (")))
                << log.text().toStdString();
            break;
        case PushOutcome::Object:
            EXPECT_FALSE(object.isEmpty());
            EXPECT_TRUE(messages[0] == object) << "the object as sent";
            EXPECT_FALSE(log.contains(QStringLiteral("cannot be read"))) << log.text().toStdString();
            break;
        }
        if (hostile.outcome != PushOutcome::Closes) {
            EXPECT_EQ(messages[1].value(QStringLiteral("client_id")).toString(), QStringLiteral("after"))
                << "the channel goes on";
            EXPECT_EQ(closed, 0);
        }
        socket.closeWebSocket();
        ASSERT_TRUE(waitFor([&] { return wss.connectedCount() == 0; }, 30s));
    }
}

// A frame as the server would write it: FIN and opcode in `head`, the payload's length in
// the shortest form, masked with `mask` when one is given (a server never masks).
QByteArray wsFrame(quint8 head, const QByteArray &payload, std::optional<quint32> mask = {})
{
    QByteArray frame(1, char(head));
    const quint8 maskBit = mask ? 0x80 : 0x00;
    const qint64 size = payload.size();
    if (size < 126) {
        frame.append(char(maskBit | size));
    } else if (size < 65536) {
        frame.append(char(maskBit | 126));
        frame.append(char(size >> 8)).append(char(size & 0xff));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xff));
    }
    if (!mask)
        return frame + payload;
    QByteArray key;
    for (int shift = 24; shift >= 0; shift -= 8)
        key.append(char((*mask >> shift) & 0xff));
    frame.append(key);
    for (qint64 i = 0; i < size; ++i)
        frame.append(char(payload[i] ^ key[i % 4]));
    return frame;
}

QByteArray closePayload(quint16 code)
{
    QByteArray payload;
    payload.append(char(code >> 8)).append(char(code & 0xff));
    return payload;
}

// What a frame against the protocol leads to.
enum class RawOutcome {
    Closes,   // the connection ends; nothing of the frame arrives
    Unmasked, // the socket reads the frame it masks, and the channel goes on
};

struct RawFrame
{
    const char *what;
    QByteArray bytes;
    RawOutcome outcome;
    bool thenDrop = false; // the server drops the connection right after it (a cut frame)
};

std::vector<RawFrame> rawFrames()
{
    const QByteArray init = R"({"type":"init","client_id":"hostile"})";
    return {
        {"a reserved data opcode", wsFrame(0x83, init), RawOutcome::Closes},
        {"a reserved control opcode", wsFrame(0x8b, QByteArray()), RawOutcome::Closes},
        {"a fragmented ping", wsFrame(0x09, "x") + wsFrame(0x80, "y"), RawOutcome::Closes},
        {"a fragmented close", wsFrame(0x08, closePayload(1000)) + wsFrame(0x80, QByteArray()), RawOutcome::Closes},
        {"a ping of 126 bytes", wsFrame(0x89, QByteArray(126, 'p')), RawOutcome::Closes},
        {"a reserved bit set", wsFrame(0xc1, init), RawOutcome::Closes},
        {"a continuation without a start", wsFrame(0x80, init), RawOutcome::Closes},
        {"a text frame inside a fragmented message", wsFrame(0x01, R"({"type":)") + wsFrame(0x81, init),
         RawOutcome::Closes},
        {"text that is no UTF-8", wsFrame(0x81, QByteArray("{\"type\":\"init\",\"client_id\":\"\xc3\x28\"}")),
         RawOutcome::Closes},
        {"a length with its top bit set",
         QByteArray("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x10", 10) + init, RawOutcome::Closes},
        // A server must not mask, yet Qt's socket reads such a frame as the one it masks:
        // it came over the verified connection like any other, and nothing is misread.
        {"a masked frame", wsFrame(0x81, init, 0x1a2b3c4d), RawOutcome::Unmasked},
        {"a close with code 999", wsFrame(0x88, closePayload(999)), RawOutcome::Closes},
        {"a close with code 1005", wsFrame(0x88, closePayload(1005)), RawOutcome::Closes},
        {"a close with code 2999", wsFrame(0x88, closePayload(2999)), RawOutcome::Closes},
        {"a close with a one-byte body", wsFrame(0x88, QByteArray(1, '\x03')), RawOutcome::Closes},
        {"a close whose reason is no UTF-8", wsFrame(0x88, closePayload(1000) + "\xff\xfe"), RawOutcome::Closes},
        {"a frame cut short", wsFrame(0x81, init + QByteArray(200, ' ')).left(20), RawOutcome::Closes, true},
    };
}

TEST_F(HostileRepliesTest, PushFramesAgainstTheProtocolEndTheConnectionUnread)
{
    WatchedPushChannel channel(wss.url(), certificates.caPemPath());
    auto &[socket, context, opened, closed, messages] = channel;
    const QString after = QStringLiteral(R"({"type":"init","client_id":"after"})");

    for (const RawFrame &raw : rawFrames()) {
        SCOPED_TRACE(raw.what);
        opened = closed = 0;
        messages.clear();
        socket.openWebSocket();
        ASSERT_TRUE(waitFor([&] { return opened == 1; }, 20s));
        ASSERT_TRUE(wss.waitForConnected(1, 20s));
        testing_support::LogCapture log;
        wss.sendRaw(raw.bytes);
        if (raw.thenDrop)
            wss.dropClients();
        else
            wss.sendText(after);
        switch (raw.outcome) {
        case RawOutcome::Closes:
            // The socket may still read the frames that follow before its closing handshake
            // is over; the closed socket is heard of no more.
            ASSERT_TRUE(waitFor([&] { return closed > 0; }, 20s)) << log.text().toStdString();
            ASSERT_TRUE(account_test::eventLoopPassed());
            EXPECT_EQ(closed, 1) << log.text().toStdString();
            for (const QVariantMap &message : messages)
                EXPECT_EQ(message.value(QStringLiteral("client_id")).toString(), QStringLiteral("after"))
                    << "a frame against the protocol arrived as a message";
            break;
        case RawOutcome::Unmasked:
            ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }, 20s));
            ASSERT_TRUE(account_test::eventLoopPassed());
            EXPECT_EQ(messages[0].value(QStringLiteral("client_id")).toString(), QStringLiteral("hostile"));
            EXPECT_EQ(messages[1].value(QStringLiteral("client_id")).toString(), QStringLiteral("after"));
            EXPECT_EQ(closed, 0) << log.text().toStdString();
            break;
        }
        socket.closeWebSocket();
        ASSERT_TRUE(waitFor([&] { return wss.connectedCount() == 0; }, 30s));
    }
}

} // namespace
