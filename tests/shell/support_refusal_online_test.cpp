// The support client against a server whose answer is refused: an answer larger than a
// reply may be is fetched once, not once per try, and the caller hears of the failure.
#include "shell/LogserverManager.h"
#include "shell/SupportServerBackend.h"
#include "shell/base/RemoteReply.h"
#include "support/online/test_certificates.h"
#include "support/test_support.h"
#include "support_server_test_support.h"

#include <gtest/gtest.h>

using namespace support_server;
using namespace std::chrono_literals;
using testing_support::waitFor;
using testing_support::online::TestCertificates;

namespace {

class SupportRefusalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.isValid()) << qPrintable(certificates.errorString());
        ASSERT_TRUE(server.start());
        configure(server, certificates.caPemPath());
        // Lowers the bound to 65536 bytes, so that small bodies are enough to pass it.
        UserDefaults::standardUserDefaults().setObject(64 * 1024, RemoteReply::kMaxBytesKey);
    }
    // The defaults outlive the fixture; a bound left behind would also limit the replies of later
    // tests in this process.
    void TearDown() override { UserDefaults::standardUserDefaults().removeObjectForKey(RemoteReply::kMaxBytesKey); }

    // Must stay declared before the server, whose initializer takes its certificate from here.
    TestCertificates certificates;
    HttpsTestServer server{certificates.server()};
    QString folder = testing_support::makeTempDir();
};

TEST_F(SupportRefusalTest, AnAnswerRefusedAsTooLargeIsNotAskedForAgain)
{
    struct Case
    {
        const char *what;
        Reply reply;
    };
    // The second body is 2 + 65533 + 2 = 65537 bytes, exactly one more than the bound of 65536, so
    // it catches a comparison that is off by one.
    const Case cases[] = {
        {"an answer four times the bound", Reply::json("{\"code\":3,\"data\":\"" + QByteArray(256 * 1024, 'a') + "\"}")},
        {"an answer one byte past the bound", Reply::json("[\"" + QByteArray(64 * 1024 - 3, 'b') + "\"]")},
    };
    // Up to five tries, 100 ms apart, are allowed, so a single request shows that the refusal
    // itself ended the trying.
    LogserverManager manager(std::make_unique<SupportServerBackend>(), LogServerClient::Timings{5, 100ms});
    manager.installLogServer(folder);
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A path of its own for each case keeps the request counts apart.
        const QString path = QStringLiteral("/large%1").arg(++index);
        server.setReply(QStringLiteral("/v1.1") + path, c.reply);
        bool done = false;
        QString failure;
        // Both callbacks end the wait; an accepted answer leaves the failure text empty and is
        // caught by the check below.
        manager.postHttpData(
            path, QVariantMap{}, [&](const QVariantMap &) { done = true; },
            [&](const QString &message) {
                failure = message;
                done = true;
            });
        ASSERT_TRUE(waitFor([&] { return done; }, 30s));
        EXPECT_FALSE(failure.isEmpty()) << "the caller hears that it failed";
        EXPECT_EQ(server.requestCount(QStringLiteral("/v1.1") + path), 1) << "downloaded once, not once per try";
    }
}

} // namespace
