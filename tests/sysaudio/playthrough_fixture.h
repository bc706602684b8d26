#pragma once

// A sound server of the test's own with the virtual device's sinks, a tone player
// and a recorder that measures a tone's level, for the play-through tests.

#include "platform/audio/AudioLog.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "sysaudio/VirtualAudioDriver.h"

#include "support/sound_test_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <memory>
#include <mutex>
#include <set>

namespace playthrough_testing {

using namespace testing_support;

inline constexpr double kToneFrequency = 440.0;
inline constexpr double kToneAmplitude = 0.5;
inline constexpr AudioStreamFormat kStereo48k{AudioSampleFormat::Float32, 48000, 2};

// Plays a continuous sine into a sink, from a connection of its own (another client).
class TonePlayer
{
public:
    TonePlayer(const QString &serverAddress, const QString &sinkName, double amplitude = kToneAmplitude)
        : m_connection(serverAddress, QStringLiteral("Tone player"))
        , m_amplitude(amplitude)
    {
        m_connection.waitUntilReady(std::chrono::seconds(5));
        m_stream = std::make_unique<PulsePlaybackStream>(m_connection, sinkName, kStereo48k, toneQueue(20),
                                                         [this](void *data, std::size_t bytes) { return fill(data, bytes); });
    }
    ~TonePlayer() { m_stream->stop(); }
    void start() { m_stream->start(); }
    void stop() { m_stream->stop(); }

private:
    std::size_t fill(void *data, std::size_t bytes)
    {
        const std::size_t frames = bytes / kStereo48k.bytesPerFrame();
        const auto tone = sineTone(kToneFrequency, m_amplitude, kStereo48k.rate, 2, frames, m_position);
        m_position += frames;
        std::memcpy(data, tone.data(), frames * kStereo48k.bytesPerFrame());
        return frames * kStereo48k.bytesPerFrame();
    }

    PulseConnection m_connection;
    double m_amplitude;
    std::size_t m_position = 0;
    std::unique_ptr<PulsePlaybackStream> m_stream;
};

// Records a source (e.g. a sink's monitor) and measures the tone in what it heard.
class ToneRecorder
{
public:
    ToneRecorder(const QString &serverAddress, const QString &sourceName)
        : m_connection(serverAddress, QStringLiteral("Tone recorder"))
    {
        m_connection.waitUntilReady(std::chrono::seconds(5));
        m_stream = std::make_unique<PulseRecordStream>(
            m_connection, sourceName, kStereo48k, std::chrono::milliseconds(10),
            [this](const void *data, std::size_t bytes, std::chrono::steady_clock::time_point firstFrame) {
                const std::size_t frames = bytes / kStereo48k.bytesPerFrame();
                std::lock_guard lock(m_mutex);
                if (m_left.empty())
                    m_start = firstFrame;
                for (std::size_t i = 0; i < frames; ++i)
                    m_left.push_back(data ? double(static_cast<const float *>(data)[i * 2]) : 0.0);
            });
        m_stream->start();
    }
    ~ToneRecorder() { m_stream->stop(); }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_left.clear();
    }
    // The tone's amplitude over the last `duration` heard: the median over blocks of
    // whole periods, so that a single glitch (a resync of the play-through) does not
    // count as a change of level.
    double level(std::chrono::milliseconds duration = std::chrono::milliseconds(400))
    {
        constexpr std::size_t kBlock = 1200; // 25 ms, eleven periods of 440 Hz
        std::lock_guard lock(m_mutex);
        const std::size_t frames = std::min<std::size_t>(m_left.size(), kStereo48k.rate * duration.count() / 1000);
        std::vector<double> levels;
        for (std::size_t end = m_left.size(); end >= kBlock && end > m_left.size() - frames + kBlock - 1; end -= kBlock)
            levels.push_back(toneAmplitude(std::vector<double>(m_left.begin() + std::ptrdiff_t(end - kBlock), m_left.begin() + std::ptrdiff_t(end)),
                                           kToneFrequency, kStereo48k.rate));
        if (levels.empty())
            return 0.0;
        std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
        return levels[levels.size() / 2];
    }
    std::size_t frameCount()
    {
        std::lock_guard lock(m_mutex);
        return m_left.size();
    }
    // The left channel as heard so far.
    std::vector<double> heard()
    {
        std::lock_guard lock(m_mutex);
        return m_left;
    }
    // When the first frame heard since the last clear() was captured.
    std::chrono::steady_clock::time_point start()
    {
        std::lock_guard lock(m_mutex);
        return m_start;
    }

private:
    PulseConnection m_connection;
    std::mutex m_mutex;
    std::vector<double> m_left;
    std::chrono::steady_clock::time_point m_start;
    std::unique_ptr<PulseRecordStream> m_stream;
};

// Waits (with the event loop running) until the recorder has heard `duration` more.
inline void listen(ToneRecorder &recorder, std::chrono::milliseconds duration)
{
    recorder.clear();
    waitFor([&] { return recorder.frameCount() >= std::size_t(kStereo48k.rate * duration.count() / 1000); }, duration + std::chrono::seconds(3));
}

// Waits until the recorder hears the test tone at its level. The first moments may be
// silent or short of it: an idle null sink renders in 2-second blocks until it wakes up,
// and a loaded machine may start the play-through late; a route that never carries the
// tone, or carries it at another level, is still found out at the deadline.
inline bool heardAtToneLevel(ToneRecorder &recorder)
{
    return waitFor(
        [&] {
            listen(recorder, std::chrono::milliseconds(300));
            return std::abs(recorder.level() - kToneAmplitude) < 0.1 * kToneAmplitude;
        },
        std::chrono::seconds(20));
}

// Threads of this process.
inline int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

class PlayThroughFixture : public ::testing::Test
{
protected:
    // A private server: "speaker" (default), "headphones", and the virtual device's two sinks.
    void startServer(QStringList config = {})
    {
        config.prepend(QStringLiteral("load-module module-null-sink sink_name=headphones rate=48000 channels=2"));
        m_server = std::make_unique<PrivateSoundServer>(config);
        ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
        PulseConnection::resetShared(m_server->address());
        ASSERT_TRUE(PulseConnection::shared().waitUntilReady(std::chrono::seconds(5)));
        ASSERT_FALSE(VirtualAudioDriver().load());
    }
    void TearDown() override
    {
        SetAudioLogObserver(nullptr);
        PulseConnection::resetShared();
        m_server.reset();
    }
    QString address() const { return m_server->address(); }
    int streamsOnServer(const char *kind) const
    {
        const auto output = m_server->pactl({QStringLiteral("list"), QStringLiteral("short"), QString::fromLatin1(kind)});
        return output ? int(output->count('\n')) : -1;
    }

    // Returns once the shared connection has handed on every event the server sent before
    // this call, and the main thread has run what the listeners posted to it meanwhile: a
    // sink loaded now is announced after those events, and the connection hands events on
    // in the server's order. For a check that a change heard from the server did nothing.
    void runServerEventsToHere()
    {
        struct Seen
        {
            std::mutex mutex;
            std::set<std::uint32_t> sinks;
        };
        auto seen = std::make_shared<Seen>();
        PulseConnection::ScopedListener witness(PulseConnection::sharedConnection(), [seen](const AudioServerEvent &event) {
            if (event.facility == AudioServerEvent::Facility::Sink && event.type == AudioServerEvent::Type::New) {
                std::lock_guard lock(seen->mutex);
                seen->sinks.insert(event.index);
            }
        });
        const QString name = uniqueSinkName(QStringLiteral("mark"));
        const auto module = m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                             QStringLiteral("sink_name=") + name});
        ASSERT_TRUE(module);
        const auto mark = PulseConnection::shared().deviceByName(AudioDeviceKind::Sink, name);
        ASSERT_TRUE(mark);
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard lock(seen->mutex);
            return seen->sinks.count(mark->index) > 0;
        }, std::chrono::seconds(20))) << "the server's events stopped";
        witness.reset();
        ASSERT_TRUE(m_server->pactl({QStringLiteral("unload-module"), QString::fromUtf8(module->trimmed())}));
        ASSERT_TRUE(runMainQueueToHere());
    }

    std::unique_ptr<PrivateSoundServer> m_server;
};

} // namespace playthrough_testing
