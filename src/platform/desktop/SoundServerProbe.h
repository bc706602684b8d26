#pragma once

#include <QString>

#include <chrono>

// Whether the PulseAudio server accepts a client connection: connects, then
// disconnects at once. Blocks the calling thread for at most `timeout`.
namespace SoundServerProbe {

bool canConnect(QString *failure = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(3));

} // namespace SoundServerProbe
