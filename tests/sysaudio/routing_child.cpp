// A process that sets the routing up on the sound server given as its first argument
// and then waits to be ended, for the exit clean-up tests. "--failing-sigwait" as the
// second argument makes the signal watcher's wait fail once a signal arrives.
#include "platform/audio/PulseConnection.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "sysaudio/VAExitCleanup.h"
#include "sysaudio/VAUserDefaults.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc > 2 && std::strcmp(argv[2], "--failing-sigwait") == 0) {
        VAExitCleanup::blockTerminationSignals([](const sigset_t *set, int *signal) {
            sigwait(set, signal);
            return EINVAL;
        });
    } else {
        VAExitCleanup::blockTerminationSignals();
    }
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PulseConnection::resetShared(QString::fromLocal8Bit(argv[1]));
    if (!PulseConnection::shared().waitUntilReady(std::chrono::seconds(5)))
        return 3;
    UserDefaults::standardUserDefaults().setObject(true, VAUserDefaults::kVirtualAudioDriverInstalledKey);
    AudioDeviceProvider &provider = AudioDeviceProvider::shared();
    provider.setMicrophoneAccessRequest([](std::function<void(bool)> reply) { DispatchQueue::main().async([reply] { reply(true); }); });
    QObject context;
    NotificationCenter::defaultCenter().addObserver(AudioDeviceProvider::kNotificationAudioDeviceSettled, &context, [](const Notification &) {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    provider.setupDeviceManager();
    return app.exec();
}
