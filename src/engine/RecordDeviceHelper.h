#pragma once

#include "platform/audio/AudioTypes.h"

#include <QString>

#include <optional>

// The two sound sources a recording uses, asked of the sound server each time (the
// server may have changed since the last recording). Not on the server's own thread.
class RecordDeviceHelper
{
public:
    RecordDeviceHelper() = delete;

    // The virtual system-sound device (a sink); its monitor source carries the system sound.
    static constexpr const char *kSystemAudioDeviceUID = "com.tolvane.audio.device";

    // The default source unless that is a monitor; nothing without a usable microphone.
    static std::optional<AudioDeviceInfo> microphoneDevice();
    // The virtual device's monitor source name; empty when the virtual device is not loaded.
    static QString systemAudioDevice();
};
