#pragma once

// Plays silence into a sink and, on click(), a 50 ms tone burst that starts at once: the
// burst is written over the silence already queued, from the server's read position on.
// So the queue can be as long as a tone player's (toneQueue) without delaying the click;
// a 10 ms queue on PipeWire runs dry at load and holds back the monitors read beside it.
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "support/sound_test_support.h"

#include <gtest/gtest.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace testing_support {

class ClickPlayer : public PulseStreamBase
{
public:
    static constexpr auto kBurst = std::chrono::milliseconds(50);

    ClickPlayer(const QString &sink, double frequency)
        : PulseStreamBase(PulseConnection::shared(), sink, AudioStreamFormat{AudioSampleFormat::Float32, 48000, 2},
                          toneQueue(10), {}, {})
    {
        const std::size_t frames = 48000 * kBurst.count() / 1000;
        m_burst.resize(frames * 2);
        for (std::size_t i = 0; i < frames; ++i)
            m_burst[2 * i] = m_burst[2 * i + 1] = float(0.6 * std::sin(2 * M_PI * frequency * double(i) / 48000));
        start();
    }
    ~ClickPlayer() override { stop(); }

    // Answers when the burst was handed to the server, on the monotonic clock.
    std::chrono::steady_clock::time_point click()
    {
        pa_threaded_mainloop_lock(m_connection.mainloop());
        if (m_stream) {
            EXPECT_EQ(pa_stream_write(m_stream, m_burst.data(), m_burst.size() * sizeof(float), nullptr, 0,
                                      PA_SEEK_RELATIVE_ON_READ),
                      0);
        }
        const auto written = std::chrono::steady_clock::now();
        pa_threaded_mainloop_unlock(m_connection.mainloop());
        return written;
    }

private:
    bool connectLocked(pa_stream *stream) override
    {
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes);
        attributes.tlength = std::uint32_t(m_format.bytesPerFrame() * m_format.rate * m_latency.count() / 1000);
        pa_stream_set_write_callback(stream, writable, this);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        return pa_stream_connect_playback(stream, m_deviceName.toUtf8().constData(), &attributes, flags, nullptr, nullptr) == 0;
    }
    static void writable(pa_stream *stream, std::size_t bytes, void *)
    {
        const std::vector<char> silence(bytes, 0);
        pa_stream_write(stream, silence.data(), bytes - bytes % (2 * sizeof(float)), nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::vector<float> m_burst;
};

} // namespace testing_support
