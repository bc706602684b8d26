// The remote resource configuration: the readiness switch of the running version, the
// log-in tip, and what a refused or failed fetch leaves.
#include "platform/core/Log.h"
#include "shell/LogserverManager.h"
#include "shell/ResourceConfigManager.h"
#include "shell/base/VersionUtil.h"
#include "support/test_support.h"

#include "fake_log_server_backend.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace {

// A Qt message handler is a plain function pointer and cannot capture anything, so what it
// collects has to live at namespace scope.
QStringList g_messages;

// The pattern %v writes the bare message without time or level. The sink keeps a reference to the
// stream, so the stream must outlive the logger's use.
std::shared_ptr<spdlog::logger> lineLogger(const char *name, std::ostringstream &out)
{
    auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    logger->set_pattern("%v");
    return logger;
}
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

// The manager owns the backend through the unique_ptr; the raw pointer stays behind so tests can
// set replies and read the number of tries, and is good for as long as the manager lives. The
// configuration is built from the manager and so is declared after it.
struct Fixture
{
    FakeLogServerBackend *backend = new FakeLogServerBackend;
    LogserverManager manager{std::unique_ptr<LogServerBackend>(backend), {1, std::chrono::milliseconds(1)}};
    ResourceConfigManager config{manager};
    Fixture() { manager.installLogServer(testing_support::makeTempDir()); }
};

TEST(ResourceConfigManager, VersionsMatchByTheirNumbers)
{
    struct Case { const char *version; const char *shortVersion; bool matches; };
    const Case cases[] = {
        {"2.1.1", "2.1.1", true},     {"2.1.1.7", "2.1.1", true},   {"2.1.10.3", "2.1.1", false},
        {"2.1.1.7", "2.1.10", false}, {"2.1", "2.1.1", false},      {"02.1.1.4", "2.1.1", true},
        {"2.1.1-beta", "2.1.1", false}, {"", "2.1.1", false},       {"2.1.1", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ResourceConfigManager::isBuildOf(QString::fromLatin1(c.version), QString::fromLatin1(c.shortVersion)),
                  c.matches)
            << c.version << " / " << c.shortVersion;

    // The status is a QVariant so that the table can give it as a number or as text.
    const auto entry = [](const char *version, QVariant status) {
        return QVariantMap{{QStringLiteral("version"), QString::fromLatin1(version)}, {QStringLiteral("status"), status}};
    };
    struct Ready { const char *what; QVariantMap data; bool ready; };
    const Ready table[] = {
        {"no data", {}, true},
        {"first match has status 0",
         {{QStringLiteral("versions"), QVariantList{entry("2.1.10.3", 1), entry("2.1.1.9", 0), entry("2.1.1.2", 1)}}}, false},
        {"first match has status 1", {{QStringLiteral("versions"), QVariantList{entry("2.1.1.9", 1), entry("2.1.1", 0)}}}, true},
        {"status as text", {{QStringLiteral("versions"), QVariantList{entry("2.1.1.9", QStringLiteral("0"))}}}, false},
        {"no match (2.1.10.3 is not 2.1.1)", {{QStringLiteral("versions"), QVariantList{entry("2.1.10.3", 0)}}}, true},
        {"versions not a list", {{QStringLiteral("versions"), QStringLiteral("2.1.1")}}, true},
    };
    for (const Ready &r : table)
        EXPECT_EQ(ResourceConfigManager::isGetReady(r.data, QStringLiteral("2.1.1")), r.ready) << r.what;
}

TEST(ResourceConfigManager, AnAcceptedReplyIsKeptForTheProcess)
{
    Fixture f;
    // The entry is the running version with ".5" added, so it matches as a build of it whatever
    // that version is.
    const QByteArray data = "{\"versions\":[{\"version\":\"" + VersionUtil::shortVersion().toUtf8()
                            + ".5\",\"status\":0}],\"login_scan_tip\":\"扫码登录\"}";
    // The data is JSON carried as a string inside JSON, so its quotes need escaping. The copy is
    // there because replace() changes the array it is called on.
    f.backend->replies = {"{\"code\":0,\"data\":\"enc:" + QByteArray(data).replace("\"", "\\\"") + "\"}"};
    f.config.setup();
    // The launch does not wait: nothing is there yet.
    EXPECT_TRUE(f.config.isGetReady());
    EXPECT_FALSE(f.config.getLoginScanTip().isValid());
    ASSERT_TRUE(testing_support::waitFor([&] { return f.config.configData().has_value(); }));
    EXPECT_FALSE(f.config.isGetReady());
    EXPECT_EQ(f.config.getLoginScanTip().toString(), QStringLiteral("扫码登录"));
    EXPECT_EQ(f.backend->tries, 1);
}

TEST(ResourceConfigManager, ARefusedOrFailedFetchLeavesNoDataAndIsLoggedOnceInTheLogFileAlone)
{
    // The caller is told the message; the log file names the real cause.
    struct Case { const char *what; std::optional<QByteArray> reply; QString message; QString cause; };
    // The first two replies open but are refused for what they hold; the other three give no
    // usable answer at all. The caller's message follows that split, while each cause is its own.
    const Case cases[] = {
        {"code not 0", R"({"code":2,"data":"enc:{\"versions\":[]}"})", QStringLiteral("数据返回错误"),
         QStringLiteral("the server answered with code 2")},
        {"data not an object", R"({"code":0,"data":"enc:[1,2]"})", QStringLiteral("数据返回错误"),
         QStringLiteral("the answer's data is not an object")},
        // Data that does not open is refused by the client: no usable answer came.
        {"data that does not open", R"({"code":0,"data":"sealed"})", QStringLiteral("网络错误请重试"),
         QStringLiteral("the answer's data is not sealed with our key")},
        {"an answer that is not JSON", "<html>busy</html>", QStringLiteral("网络错误请重试"),
         QStringLiteral("the answer could not be read")},
        {"no reply", std::nullopt, QStringLiteral("网络错误请重试"), QStringLiteral("Connection refused")},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.backend->replies = {c.reply};
        QString message;
        bool failed = false;
        // A separate flag marks the failure, so an empty message would still end the wait and be
        // reported by the comparison.
        f.config.loadConfigWithSuccess([](const QVariantMap &) {}, [&](const QString &m) { message = m; failed = true; });
        ASSERT_TRUE(testing_support::waitFor([&] { return failed; })) << c.what;
        EXPECT_EQ(message, c.message) << c.what;

        // setup() fetches a second time, so the reply is set again. The loggers are installed
        // after the first fetch has failed, which keeps its outcome out of the count below.
        f.backend->replies = {c.reply};
        g_messages.clear();
        std::ostringstream console, file;
        Log::setLoggers(lineLogger("info", console), lineLogger("error", console), lineLogger("file", file));
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        f.config.setup();
        const QString expected = QStringLiteral("The remote configuration was not loaded: ");
        // Gives the text from the expected words to the end of their line, or an empty string
        // while they have not been written.
        const auto line = [&] {
            const QString text = QString::fromStdString(file.str());
            const qsizetype at = text.indexOf(expected);
            return at < 0 ? QString() : text.mid(at).section(QLatin1Char('\n'), 0, 0);
        };
        // The result is kept rather than asserted here: a failing ASSERT returns at once and would
        // leave the test's handler and loggers installed.
        const bool logged = testing_support::waitFor([&] { return !line().isEmpty(); });
        qInstallMessageHandler(previous);
        // The loggers write to streams local to this pass, so they must be replaced before those
        // streams are gone.
        Log::setLoggers(nullptr, nullptr);
        EXPECT_TRUE(logged) << c.what << ": " << file.str();
        EXPECT_TRUE(line().contains(c.cause)) << c.what << ": " << line().toStdString();
        EXPECT_FALSE(line().contains(c.message)) << c.what << ": the generic message is no cause: " << line().toStdString();
        EXPECT_EQ(QString::fromStdString(file.str()).count(QStringLiteral("remote configuration")), 1) << c.what;
        // Nothing on the terminal: neither the console's lines nor Qt's own.
        EXPECT_EQ(console.str().find("remote configuration"), std::string::npos) << c.what;
        EXPECT_TRUE(g_messages.filter(QStringLiteral("config")).isEmpty()) << c.what;
        EXPECT_FALSE(f.config.configData()) << c.what;
        // A failed fetch does not switch the running version off: without data it counts as ready.
        EXPECT_TRUE(f.config.isGetReady()) << c.what;
    }
}

} // namespace
