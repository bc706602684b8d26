#pragma once

// A sine tone that keeps playing into a sink of the sound server while the object lives.
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "support/sound_test_support.h"

#include <atomic>
#include <cstring>

namespace testing_support {

class TonePlayer
{
public:
    // `queue` is how much sound waits at the server: the default is short, so that the tone
    // starts and stops promptly; a long one keeps playing through a busy machine's stalls.
    TonePlayer(PulseConnection &connection, const QString &sink, double frequency, double amplitude,
               std::chrono::milliseconds queue = toneQueue(40))
        : m_stream(connection, sink, AudioStreamFormat{AudioSampleFormat::Float32, 48000, 2},
                   queue, [this, frequency, amplitude](void *buffer, std::size_t bytes) {
                       const std::size_t frames = bytes / (2 * sizeof(float));
                       const auto samples = sineTone(frequency, amplitude, 48000, 2, frames, m_frame.load());
                       m_frame += frames;
                       std::memcpy(buffer, samples.data(), frames * 2 * sizeof(float));
                       return frames * 2 * sizeof(float);
                   })
    {
        m_stream.start();
    }
    // On the process's shared connection.
    TonePlayer(const QString &sink, double frequency, double amplitude, std::chrono::milliseconds queue = toneQueue(40))
        : TonePlayer(PulseConnection::shared(), sink, frequency, amplitude, queue)
    {
    }

    // The server has taken sound from it.
    bool isPlaying() const { return m_stream.isRunning() && m_frame.load() > 0; }

private:
    std::atomic<std::size_t> m_frame{0};
    PulsePlaybackStream m_stream;
};

} // namespace testing_support
