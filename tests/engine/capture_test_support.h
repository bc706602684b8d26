#pragma once

// What the capture-source tests observe: every event of a source in the order it
// came, from the blocks and from the delegate, and the samples it handed over.

#include "support/tone_player.h"
#include "engine/QVCapture.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "support/sound_test_support.h"

#include <cstring>
#include <mutex>

namespace testing_support {

class CaptureEvents : public QVCaptureDelegate
{
public:
    // Sets the blocks and the delegate of `capture`.
    void observe(QVCapture &capture)
    {
        capture.setOnStart([this](const Error &error) { add(error ? "onStart(error)" : "onStart", error); });
        capture.setOnStop([this](const Error &error) { add(error ? "onStop(error)" : "onStop", error); });
        capture.setOnError([this](const Error &error) { add("onError", error); });
        capture.setOnDataCallback([this](const SampleBuffer &sample) {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                ++m_samplesAfterEnd;
            (sample.mediaType() == MediaType::Video ? m_video : m_audio).push_back(sample);
        });
        capture.setDelegate(this);
    }

    void captureSessionDidStartRunning(QVCapture *) override { add("didStart", {}); }
    void captureSessionDidStopRunning(QVCapture *) override { add("didStop", {}); }
    void captureSession(QVCapture *, const Error &error) override { add("didStopWithError", error); }
    void captureSession(QVCapture *, const SampleBuffer &) override
    {
        std::lock_guard lock(m_mutex);
        ++m_delegateSamples;
    }

    QStringList events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    Error lastError()
    {
        std::lock_guard lock(m_mutex);
        return m_lastError;
    }
    std::vector<SampleBuffer> video()
    {
        std::lock_guard lock(m_mutex);
        return m_video;
    }
    std::vector<SampleBuffer> audio()
    {
        std::lock_guard lock(m_mutex);
        return m_audio;
    }
    std::size_t videoCount()
    {
        std::lock_guard lock(m_mutex);
        return m_video.size();
    }
    std::size_t audioCount()
    {
        std::lock_guard lock(m_mutex);
        return m_audio.size();
    }
    std::size_t delegateSamples()
    {
        std::lock_guard lock(m_mutex);
        return m_delegateSamples;
    }
    // Samples that arrived after onStop or onError.
    int samplesAfterEnd()
    {
        std::lock_guard lock(m_mutex);
        return m_samplesAfterEnd;
    }
    bool has(const QString &event) { return events().contains(event); }

private:
    void add(const QString &event, const Error &error)
    {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
        if (error)
            m_lastError = error;
        if (event == QLatin1String("onStop") || event == QLatin1String("onError"))
            m_closed = true;
    }

    std::mutex m_mutex;
    QStringList m_events;
    Error m_lastError;
    std::vector<SampleBuffer> m_video;
    std::vector<SampleBuffer> m_audio;
    std::size_t m_delegateSamples = 0;
    bool m_closed = false;
    int m_samplesAfterEnd = 0;
};

// A sound server of the test's own with the virtual device and the microphone feed of
// the shared one, made the process's shared connection while the object lives: tones
// played here disturb no other test's levels.
class PrivateSoundDevices
{
public:
    PrivateSoundDevices()
        : m_server({QStringLiteral("load-module module-null-sink sink_name=com.tolvane.audio.device rate=48000 channels=2"),
                    QStringLiteral("load-module module-null-sink sink_name=micfeed rate=48000 channels=2"),
                    QStringLiteral("load-module module-remap-source master=micfeed.monitor source_name=mic")})
    {
        m_started = m_server.start() && m_server.awaitSourceFlowing(QStringLiteral("mic"));
        if (m_started) {
            m_server.keepSinksAwake({QStringLiteral("com.tolvane.audio.device"), QStringLiteral("micfeed")});
            PulseConnection::resetShared(m_server.address());
        }
    }
    ~PrivateSoundDevices()
    {
        if (m_started)
            PulseConnection::resetShared();
    }
    bool started() const { return m_started; }
    QString log() const { return m_server.log(); }
    std::optional<QByteArray> pactl(const QStringList &arguments) const { return m_server.pactl(arguments); }
    // The server's process id: a test may stop and continue it.
    qint64 processId() const { return m_server.processId(); }

private:
    PrivateSoundServer m_server;
    bool m_started = false;
};

// The first channel of a float or 16-bit audio sample.
inline std::vector<double> firstChannel(const SampleBuffer &sample)
{
    std::vector<double> values(std::size_t(sample.frameCount()));
    const int frameBytes = SampleBuffer::bytesPerSample(sample.sampleFormat()) * sample.channels();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const uint8_t *frame = sample.data() + i * frameBytes;
        if (sample.sampleFormat() == SampleFormat::F32) {
            float value;
            std::memcpy(&value, frame, sizeof value);
            values[i] = value;
        } else {
            int16_t value;
            std::memcpy(&value, frame, sizeof value);
            values[i] = value / 32768.0;
        }
    }
    return values;
}

} // namespace testing_support
