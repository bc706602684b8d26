#pragma once

#include "platform/audio/AudioTypes.h"

#include <optional>

class PulseConnection;

// The microphone a recording takes: the server's default source, unless that is a
// monitor. Machines without a microphone often make a monitor the default source, and
// recording it would put the system sound into the recording a second time. Nothing
// when there is no usable source or the server cannot be asked.
std::optional<AudioDeviceInfo> defaultMicrophoneSource(PulseConnection &connection);
