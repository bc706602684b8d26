/*
 * Audio is pulled: the stream's callback calls fill(), which works out each sample from a running
 * frame count, so clicks are spaced by frames delivered, not by a clock.
 */
#pragma once

// Plays silence into a sink with a short click at a steady interval, for measuring how
// long sound takes from one place to another (float stereo at 48 kHz).
#include "platform/audio/PulseStream.h"

#include <chrono>
#include <cstddef>

namespace testing_support {

class ClickTrain
{
public:
    // 500 ms becomes 24000 frames and 1000 µs becomes 48. Fractions are dropped, so a length under
    // 21 µs gives no click; the interval must be at least 1 ms because fill() divides by it.
    ClickTrain(PulseConnection &connection, const QString &sink, std::chrono::milliseconds interval, std::chrono::microseconds length,
               float amplitude, std::chrono::milliseconds queue)
        : m_intervalFrames(std::size_t(kFormat.rate * interval.count() / 1000))
        , m_clickFrames(std::size_t(kFormat.rate * length.count() / 1000000))
        , m_amplitude(amplitude)
        , m_stream(connection, sink, kFormat, queue, [this](void *data, std::size_t bytes) { return fill(data, bytes); })
    {
    }
    ~ClickTrain() { m_stream.stop(); }
    ClickTrain(const ClickTrain &) = delete;
    ClickTrain &operator=(const ClickTrain &) = delete;

    void start() { m_stream.start(); }
    void stop() { m_stream.stop(); }

private:
    static constexpr AudioStreamFormat kFormat{AudioSampleFormat::Float32, 48000, 2};

    std::size_t fill(void *data, std::size_t bytes)
    {
        auto *samples = static_cast<float *>(data);
        const std::size_t frames = bytes / kFormat.bytesPerFrame();
        for (std::size_t i = 0; i < frames; ++i, ++m_position) {
            const float value = (m_position % m_intervalFrames) < m_clickFrames ? m_amplitude : 0.0F;
            samples[2 * i] = samples[2 * i + 1] = value;
        }
        return frames * kFormat.bytesPerFrame();
    }

    const std::size_t m_intervalFrames;
    const std::size_t m_clickFrames;
    const float m_amplitude;
    // Carries on across callbacks, so a click split between two buffers keeps its length.
    std::size_t m_position = 0;
    // Declared last, so the values fill() reads are set before the stream exists and outlive it.
    PulsePlaybackStream m_stream;
};

} // namespace testing_support
