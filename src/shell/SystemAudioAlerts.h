#pragma once

#include "sysaudio/AudioDeviceNotice.h"

// Shows what the system-audio set-up reports: alerts and the installation's progress.
namespace SystemAudioAlerts {

// Makes these the provider's presenter. On the main thread.
void install();
// Shows one notice. On the main thread.
void show(const AudioDeviceNotice &notice);

} // namespace SystemAudioAlerts
