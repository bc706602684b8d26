#pragma once

#include <QString>

#include <functional>

// What the system-audio set-up has to tell the user. The provider only reports it; the
// interface that owns the windows decides how it looks (see AudioDeviceProvider::setNoticePresenter).
struct AudioDeviceNotice
{
    enum class Kind {
        // The virtual device cannot be loaded into the sound server.
        InstallFailed,
        // The real output device is missing, or it or our device cannot become the output.
        OutputDeviceNotSet,
        // The device is there, but system sound would not reach a recording.
        SystemSoundNotRecorded,
        // A default output chosen elsewhere cannot be followed (`deviceName`).
        DefaultOutputNotFollowed,
        // Another program keeps taking the default output back.
        DefaultOutputContested,
        // The virtual device is not installed; `accept` installs it.
        VirtualDeviceMissing,
        // The microphone cannot be used; `accept` opens the microphone settings.
        MicrophoneRefused,
        // An installation runs: `progress` in 0...1.
        Installing,
        // The installation has ended (whatever its result): its progress goes away.
        InstallingEnded,
    };

    Kind kind = Kind::InstallFailed;
    QString deviceName;
    double progress = 0.0;
    // What agreeing to the notice does; empty where there is nothing to agree to.
    std::function<void()> accept;
};
