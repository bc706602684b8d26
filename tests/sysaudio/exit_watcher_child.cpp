// A process whose termination-signal watcher runs from the start, for the tests of what
// a signal does before and after the watcher is armed. Arguments: the sound server's
// address, then any of "--load-sinks" to load our sinks on it, "--quit-cleanly" to take
// them out again as a clean quit does, "--armed" to arm the watcher, before saying "ready".
#include "platform/audio/PulseConnection.h"
#include "sysaudio/VAExitCleanup.h"
#include "sysaudio/VirtualAudioDriver.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    VAExitCleanup::blockTerminationSignals();
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString address = QString::fromLocal8Bit(argv[1]);
    const QStringList options = QCoreApplication::arguments().mid(2);
    if (options.contains(QStringLiteral("--load-sinks"))) {
        PulseConnection::resetShared(address);
        if (!PulseConnection::shared().waitUntilReady(std::chrono::seconds(5)))
            return 3;
        if (const Error error = VirtualAudioDriver().load()) {
            std::fprintf(stderr, "%s\n", error.description().toLocal8Bit().constData());
            return 4;
        }
    }
    if (options.contains(QStringLiteral("--quit-cleanly"))) {
        if (VirtualAudioDriver().unload())
            return 5;
        VAExitCleanup::noteCleanExit();
    }
    if (options.contains(QStringLiteral("--armed")))
        VAExitCleanup::ArmExitSignalWatcher(address);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
