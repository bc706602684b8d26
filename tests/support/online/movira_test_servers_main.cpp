// movira-test-servers: the tests' HTTPS and WSS servers answering as a user centre and a push
// server that sign a user in (account_test_script.h), so that a person can start the
// application against them. Prints the CA path, the ports and the settings that point the
// application at them, then serves until interrupted (Ctrl-C) or until --seconds N have passed.
#include "support/online/account_test_script.h"
#include "support/online/https_test_server.h"
#include "support/online/wss_test_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace testing_support::online;

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("HTTPS and WSS test servers on 127.0.0.1 with a throwaway CA"));
    parser.addHelpOption();
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Stop after N seconds (default: never)."),
                               QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(seconds);
    parser.process(app);

    TestCertificates certificates;
    if (!certificates.isValid()) {
        std::fprintf(stderr, "movira-test-servers: %s\n", qPrintable(certificates.errorString()));
        return 1;
    }
    HttpsTestServer::Limits httpsLimits;
    httpsLimits.lifetime = std::chrono::milliseconds(0);
    httpsLimits.maxRequests = 1000000;
    HttpsTestServer https(certificates.server(), httpsLimits);
    WssTestServer::Limits wssLimits;
    wssLimits.lifetime = std::chrono::milliseconds(0);
    WssTestServer wss(certificates.server(), wssLimits);
    if (!https.start() || !wss.start())
        return 1;
    // The addresses in the replies name the port, so the script follows the start.
    scriptAccountServers(https, wss);

    std::printf("CA certificate: %s\n", qPrintable(certificates.caPemPath()));
    std::printf("HTTPS: %s (port %u)\n", qPrintable(https.url().toString()), unsigned(https.port()));
    std::printf("WSS:   %s (port %u)\n", qPrintable(wss.url().toString()), unsigned(wss.port()));
    std::printf("PNG:   %s\n", qPrintable(https.url(QStringLiteral("/qr.png")).toString()));
    std::printf("Settings (Movira.conf, [General]):\n  Account.UserCenterBase=https://127.0.0.1:%u\n"
                "  Account.PushServerBase=%s\n  Account.ExtraCACertificates=%s\n",
                unsigned(https.port()), qPrintable(wss.url().toString()), qPrintable(certificates.caPemPath()));
    std::fflush(stdout);

    if (::pipe(g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (const int limit = parser.value(seconds).toInt(); limit > 0)
        QTimer::singleShot(std::chrono::seconds(limit), &app, &QCoreApplication::quit);

    const int status = app.exec();
    std::printf("%d requests served\n", https.requestCount());
    return status;
}
