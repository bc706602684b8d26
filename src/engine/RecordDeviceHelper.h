#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/core/Error.h"

#include <QString>

#include <optional>

// The two sound sources a recording uses, asked of the sound server each time (the
// server may have changed since the last recording). They wait for the server, so
// they run on a worker queue, never on the main thread or the server's own thread.
class RecordDeviceHelper
{
public:
    RecordDeviceHelper() = delete;

    // The virtual system-sound device (a sink); its monitor source carries the system sound.
    static constexpr const char *kSystemAudioDeviceUID = "com.tolvane.audio.device";
    static const QString kErrorDomain; // "com.tolvane.movira.recorddevice"
    enum ErrorCode { SystemSoundUnavailable = -2240, MicrophoneUnavailable = -2241 };

    // The default source unless that is a monitor; nothing without a usable microphone.
    static std::optional<AudioDeviceInfo> microphoneDevice();
    // The virtual device's monitor source name; empty when the virtual device is not loaded.
    static QString systemAudioDevice();

    // The same look-ups for a recording that asked for the source: an error naming the
    // source when it is not there (or the server cannot be asked).
    static std::optional<AudioDeviceInfo> requireMicrophoneDevice(Error *error);
    static QString requireSystemAudioDevice(Error *error);
};
