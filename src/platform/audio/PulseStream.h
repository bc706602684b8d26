#pragma once

#include "platform/audio/AudioTypes.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>

class PulseConnection;
struct pa_stream;

// What the stream classes share: one libpulse stream pinned to a named device
// (PA_STREAM_DONT_MOVE: the server never moves it elsewhere, e.g. a play-through
// onto the sink it reads) with latency adjusted to what was asked.
//
// Handlers run on the sound server's thread: they must not block, lock for long or
// call into PulseConnection. After stop() returns they are not called again.
class PulseStreamBase
{
public:
    // The stream failed after start (device removed, server gone); gets libpulse's error number.
    using FailureHandler = std::function<void(int pulseError)>;
    // The server ran out of data (underflow) or got more than it could hold (overflow).
    using OverloadHandler = std::function<void(bool underflow)>;

    virtual ~PulseStreamBase();
    PulseStreamBase(const PulseStreamBase &) = delete;
    PulseStreamBase &operator=(const PulseStreamBase &) = delete;

    // Connects and waits until the stream runs; throws CAException otherwise.
    // Must not be called on the server's thread.
    void start();
    // Safe on any thread, also from a handler.
    void stop();
    bool isRunning() const;
    // The server's index of this stream (a sink input or a source output) while it runs.
    std::uint32_t streamIndex() const;
    const QString &deviceName() const { return m_deviceName; }
    // Set before start(); playback streams only (the server reports no overruns of record streams).
    void setOverloadHandler(OverloadHandler handler) { m_onOverload = std::move(handler); }
    const AudioStreamFormat &format() const { return m_format; }

protected:
    PulseStreamBase(PulseConnection &connection, QString deviceName, AudioStreamFormat format, std::chrono::milliseconds latency,
                    FailureHandler onFailure, QVariantMap properties);
    virtual bool connectLocked(pa_stream *stream) = 0;
    void stopLocked();

    PulseConnection &m_connection;
    const QString m_deviceName;
    const AudioStreamFormat m_format;
    const std::chrono::milliseconds m_latency;
    const FailureHandler m_onFailure;
    const QVariantMap m_properties;
    OverloadHandler m_onOverload;
    pa_stream *m_stream = nullptr;
    bool m_stopping = false;
    // PipeWire's latency reports follow what is really queued (checked at start).
    bool m_onPipeWire = false;

private:
    static void stateChanged(pa_stream *stream, void *self);
};

// Records from a named source.
class PulseRecordStream : public PulseStreamBase
{
public:
    // `data` is null for a hole the server reports (that many bytes of silence).
    // `firstFrameTime` is when the first frame was captured, on the monotonic clock: now
    // minus the stream's latency (which still counts the handed-over bytes) on PulseAudio,
    // now minus the data the client holds on PipeWire (see datesByArrival()).
    using DataHandler =
        std::function<void(const void *data, std::size_t bytes, std::chrono::steady_clock::time_point firstFrameTime)>;

    PulseRecordStream(PulseConnection &connection, QString sourceName, AudioStreamFormat format, std::chrono::milliseconds fragment,
                      DataHandler onData, FailureHandler onFailure = {}, QVariantMap properties = {});
    ~PulseRecordStream() override;

    // Whether each read is dated by when it arrived rather than by the server's latency
    // report: never later than the truth, later by however long the data was held up on
    // its way (so the earliest of several reads is the best). PipeWire only. Known once
    // start() has begun, so also in the data handler.
    bool datesByArrival() const { return m_onPipeWire; }

private:
    bool connectLocked(pa_stream *stream) override;
    static void readable(pa_stream *stream, std::size_t bytes, void *self);
    const DataHandler m_onData;
};

// Plays into a named sink, pulling its data from a handler.
class PulsePlaybackStream : public PulseStreamBase
{
public:
    // Fills up to `bytes` of `buffer` and answers how many it filled; the rest is played as silence.
    using FillHandler = std::function<std::size_t(void *buffer, std::size_t bytes)>;

    PulsePlaybackStream(PulseConnection &connection, QString sinkName, AudioStreamFormat format, std::chrono::milliseconds latency,
                        FillHandler onFill, FailureHandler onFailure = {}, QVariantMap properties = {});
    ~PulsePlaybackStream() override;

    // Set before start(). A live stream plays from its first write, without a prefill, and
    // after an underrun keeps its place in time: the server drops what comes too late
    // instead of pausing until its buffer is full again, which would add the gap to the
    // stream's delay for good. For a handler that always fills at once what is asked.
    void setLive(bool live) { m_live = live; }

private:
    bool connectLocked(pa_stream *stream) override;
    static void writable(pa_stream *stream, std::size_t bytes, void *self);
    const FillHandler m_onFill;
    bool m_live = false;
};
