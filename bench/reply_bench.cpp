// How long the main thread is held while the user centre's client reads large and hostile
// answers: a 5 ms timer on the main thread notes the longest gap between its ticks while
// requests are answered with JSON just under the reply limit (many small objects), nested
// 10,000 levels deep, truncated, and 50 MB long. The target is a longest gap under 50 ms.
//
//   build/bench/reply_bench [--rounds N]
#include "account/ZXHTTPSessionManager.h"
#include "account/ZXRequestService.h"
#include "platform/core/UserDefaults.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"
#include "support/online/https_test_server.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace testing_support::online;
using namespace std::chrono;

namespace {

// A JSON object of small records, just under `bytes` long.
QByteArray manyRecords(qint64 bytes)
{
    QByteArray body = R"({"code":0,"res":[)";
    for (int i = 0; body.size() < bytes - 100; ++i) {
        if (i)
            body += ',';
        body += R"({"id":)" + QByteArray::number(i) + R"(,"name":"user","tags":["a","b"]})";
    }
    return body + "]}";
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption rounds(QStringLiteral("rounds"), QStringLiteral("Rounds of every answer (default 5)."),
                              QStringLiteral("N"), QStringLiteral("5"));
    parser.addOption(rounds);
    parser.process(app);

    TestCertificates certificates;
    HttpsTestServer server(certificates.server(), HttpsTestServer::Limits{100000, 64 * 1024 * 1024, minutes(30)});
    if (!certificates.isValid() || !server.start()) {
        std::fprintf(stderr, "reply_bench: the test server did not start\n");
        return 1;
    }
    UserDefaults::setStandardPersistent(false);
    UserDefaults::standardUserDefaults().setObject(certificates.caPemPath(), TlsPolicy::kExtraCaCertificatesKey);

    struct Answer
    {
        const char *what;
        QByteArray body;
    };
    const Answer answers[] = {
        {"records just under the limit", manyRecords(RemoteReply::maxBytes())},
        {"nested 10,000 deep", QByteArray("{\"a\":").repeated(10000) + "1" + QByteArray("}").repeated(10000)},
        {"truncated", R"({"code":0,"res":{"name":"a)"},
        {"50 MB", "{\"code\":0,\"res\":\"" + QByteArray(50 * 1024 * 1024, 'x') + "\"}"},
    };

    // Asked once: asking waits for the server's thread.
    const QString url = server.url(QStringLiteral("/bench")).toString();
    int failures = 0;
    for (const Answer &answer : answers) {
        server.setReply(QStringLiteral("/bench"), Reply::json(answer.body));
        steady_clock::duration longest{};
        auto last = steady_clock::now();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
        });
        ticker.start(5);
        QElapsedTimer elapsed;
        elapsed.start();
        const int count = parser.value(rounds).toInt();
        int done = 0;
        for (int i = 0; i < count; ++i)
            ZXRequestService::postRequestWithURL(url, {},
                                                 [&done](bool, const QVariant &) { ++done; });
        testing_support::waitFor([&] { return done == count; }, seconds(120));
        ticker.stop();
        const double gapMs = duration_cast<microseconds>(longest).count() / 1000.0;
        std::printf("%-30s %d answers in %6lld ms, longest main-thread gap %6.1f ms %s\n", answer.what, done,
                    elapsed.elapsed(), gapMs, gapMs < 50 ? "" : "(over the 50 ms target)");
        failures += gapMs < 50 ? 0 : 1;
    }
    return failures ? 2 : 0;
}
