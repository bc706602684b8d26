// A program that quits the way the quit item does while the support and analytics
// servers do not answer, for the quit tests. It prints the longest pause of a main-thread
// timer from the quit until the end of the event loop.
//
//   movira_quit_child <data folder> <server port>
#include "engine/RecordManager.h"
#include "platform/core/UserDefaults.h"
#include "shell/AnalyticsConfig.h"
#include "shell/AppDelegate.h"
#include "shell/LogserverManager.h"
#include "shell/OnlineConfig.h"
#include "shell/ZXLogServer.h"
#include "sysaudio/AudioDeviceProvider.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <data folder> <server port>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(QString::fromLatin1(argv[2]));

    UserDefaults::setStandardPersistent(false);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(base, OnlineConfig::kSupportBaseKey);
    defaults.setObject(QStringLiteral("00112233445566778899aabbccddeeff"), OnlineConfig::kAppKeyKey);
    LogserverManager::sharedInstance().installLogServer(folder);

    AnalyticsConfig analytics;
    analytics.serverBase = base;
    analytics.databasePath = QDir(folder).filePath(QStringLiteral("analytics.db"));
    analytics.sendInterval = 1h; // only the last round at quit sends
    ZXLogServer::setupLogServerWithLaunchOptions(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
                                                 QStringLiteral("56785206"), QStringLiteral("Website"), analytics);
    ZXLogServer::logKeyValueEvent(QStringLiteral("queuedBeforeQuit"));

    // Made at launch, as the application's launch does.
    AudioDeviceProvider::shared();

    AppDelegate delegate;
    delegate.setRecordManagerProvider([] { return std::shared_ptr<RecordManager>(); });
    QWidget window;
    window.resize(300, 200);
    window.show();
    delegate.setWindow(&window);

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(10ms);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QTimer::singleShot(300ms, &delegate, [&] {
        clock.start();
        tick.start();
        delegate.exitAction();
    });
    const int status = QApplication::exec();
    longest = std::max(longest, clock.elapsed() - last);
    std::printf("window hidden: %d\nlongest main-thread pause: %lld ms\n", window.isVisible() ? 0 : 1,
                static_cast<long long>(longest));
    std::fflush(stdout);
    return status;
}
