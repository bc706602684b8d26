// A program that quits the way the quit item does while the support and analytics
// servers do not answer, for the quit tests. It prints the longest hold of the main thread
// from the quit until the end of the event loop (the longest gap between the ticks of a
// main-thread timer, less the time the thread was ready but kept from a processor by other
// programs), and how many calls that may wait ran on the main thread.
//
//   movira_quit_child <data folder> <server port>
#include "engine/RecordManager.h"
#include "platform/core/MainThreadCheck.h"
#include "platform/core/UserDefaults.h"
#include "shell/AnalyticsConfig.h"
#include "shell/AppDelegate.h"
#include "shell/LogserverManager.h"
#include "shell/OnlineConfig.h"
#include "shell/ZXLogServer.h"
#include "support/thread_run_delay.h"
#include "sysaudio/AudioDeviceProvider.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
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

    testing_support::ThreadHoldMeter meter;
    std::uint64_t waitsBefore = 0;
    QTimer tick;
    tick.setInterval(10ms);
    QObject::connect(&tick, &QTimer::timeout, [&] { meter.tick(); });
    QTimer::singleShot(300ms, &delegate, [&] {
        meter.start();
        waitsBefore = MainThreadCheck::waitsOnMainThread();
        tick.start();
        delegate.exitAction();
    });
    const int status = QApplication::exec();
    meter.tick();
    std::printf("window hidden: %d\nlongest main-thread hold: %lld ms\nwaits on the main thread: %llu\n",
                window.isVisible() ? 0 : 1,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(meter.longest()).count()),
                static_cast<unsigned long long>(MainThreadCheck::waitsOnMainThread() - waitsBefore));
    std::fflush(stdout);
    return status;
}
