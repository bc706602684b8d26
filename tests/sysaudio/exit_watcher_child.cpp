// A process whose termination-signal watcher runs from the start, for the tests of what
// a signal does before and after the watcher is armed. Arguments: the sound server's
// address, then "--armed" to arm the watcher before saying "ready".
#include "sysaudio/VAExitCleanup.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    VAExitCleanup::blockTerminationSignals();
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    if (argc > 2 && std::strcmp(argv[2], "--armed") == 0)
        VAExitCleanup::ArmExitSignalWatcher(QString::fromLocal8Bit(argv[1]));
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
