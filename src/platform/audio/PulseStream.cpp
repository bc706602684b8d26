#include "platform/audio/PulseStream.h"

#include "platform/audio/CAException.h"
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace {

pa_sample_spec sampleSpec(const AudioStreamFormat &format)
{
    pa_sample_spec spec;
    spec.format = format.sampleFormat == AudioSampleFormat::Float32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
    spec.rate = format.rate;
    spec.channels = format.channels;
    return spec;
}

constexpr auto kStreamFlags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                             PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

class LoopLock
{
public:
    explicit LoopLock(PulseConnection &connection)
        : m_loop(connection.inLoopThread() ? nullptr : connection.mainloop())
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }

private:
    pa_threaded_mainloop *m_loop;
};

} // namespace

PulseStreamBase::PulseStreamBase(PulseConnection &connection, QString deviceName, AudioStreamFormat format,
                                 std::chrono::milliseconds latency, FailureHandler onFailure, QVariantMap properties)
    : m_connection(connection)
    , m_deviceName(std::move(deviceName))
    , m_format(format)
    , m_latency(latency)
    , m_onFailure(std::move(onFailure))
    , m_properties(std::move(properties))
{
}

PulseStreamBase::~PulseStreamBase() = default;

void PulseStreamBase::start()
{
    m_connection.checkMayWait();
    const pa_sample_spec spec = sampleSpec(m_format);
    if (!pa_sample_spec_valid(&spec))
        throw CAException::fromPulseError(PA_ERR_INVALID);
    if (!m_connection.isReady() && !m_connection.awaitReadyUnlessDown(std::chrono::seconds(2)))
        throw CAException::fromPulseError(PA_ERR_CONNECTIONREFUSED);
    m_onPipeWire = m_connection.deviceModel()->server.isPipeWire();
    // The handlers run on the loop's thread: it moves the sound, and must keep its turn
    // on a busy machine.
    m_connection.makeLoopThreadRealtime();

    LoopLock lock(m_connection);
    if (m_stream)
        return;
    pa_context *context = m_connection.lockedContext();
    if (!context || pa_context_get_state(context) != PA_CONTEXT_READY)
        throw CAException::fromPulseError(PA_ERR_CONNECTIONTERMINATED);

    pa_proplist *list = pa_proplist_new();
    // Mixing channels down (stereo into mono) keeps the level on every server: PipeWire
    // otherwise mixes at 0.707 where PulseAudio mixes at 0.5. PulseAudio ignores it.
    pa_proplist_sets(list, "channelmix.normalize", "true");
    for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it)
        pa_proplist_sets(list, it.key().toUtf8().constData(), it.value().toString().toUtf8().constData());
    const QByteArray name = QStringLiteral("Movira %1").arg(m_deviceName).toUtf8();
    m_stream = pa_stream_new_with_proplist(context, name.constData(), &spec, nullptr, list);
    pa_proplist_free(list);
    if (!m_stream)
        throw CAException::fromPulseError(pa_context_errno(context));
    m_stopping = false;
    pa_stream_set_state_callback(m_stream, stateChanged, this);
    if (!connectLocked(m_stream)) {
        const int error = pa_context_errno(context);
        stopLocked();
        throw CAException::fromPulseError(error);
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            return;
        if (!PA_STREAM_IS_GOOD(state)) {
            const int error = pa_context_errno(context);
            stopLocked();
            throw CAException::fromPulseError(error ? error : PA_ERR_UNKNOWN);
        }
        pa_threaded_mainloop_wait(m_connection.mainloop());
    }
}

void PulseStreamBase::stop()
{
    LoopLock lock(m_connection);
    stopLocked();
}

void PulseStreamBase::stopLocked()
{
    if (!m_stream)
        return;
    m_stopping = true;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

bool PulseStreamBase::isRunning() const
{
    LoopLock lock(const_cast<PulseConnection &>(m_connection));
    return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY;
}

std::uint32_t PulseStreamBase::streamIndex() const
{
    LoopLock lock(const_cast<PulseConnection &>(m_connection));
    return m_stream ? pa_stream_get_index(m_stream) : PA_INVALID_INDEX;
}

void PulseStreamBase::stateChanged(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseStreamBase *>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    pa_threaded_mainloop_signal(self->m_connection.mainloop(), 0);
    // A failure while starting is reported by start() itself.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->m_stopping && self->m_onFailure) {
        pa_context *context = pa_stream_get_context(stream);
        const int error = context ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
        self->m_onFailure(error ? error : PA_ERR_KILLED);
    }
}

PulseRecordStream::PulseRecordStream(PulseConnection &connection, QString sourceName, AudioStreamFormat format,
                                     std::chrono::milliseconds fragment, DataHandler onData, FailureHandler onFailure,
                                     QVariantMap properties)
    : PulseStreamBase(connection, std::move(sourceName), format, fragment, std::move(onFailure), std::move(properties))
    , m_onData(std::move(onData))
{
}

PulseRecordStream::~PulseRecordStream()
{
    stop();
}

bool PulseRecordStream::connectLocked(pa_stream *stream)
{
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes); // every field "server's choice"...
    attributes.fragsize = static_cast<std::uint32_t>(m_format.bytesPerFrame() * m_format.rate * m_latency.count() / 1000);
    pa_stream_set_read_callback(stream, readable, this);
    return pa_stream_connect_record(stream, m_deviceName.toUtf8().constData(), &attributes, kStreamFlags) == 0;
}

void PulseRecordStream::readable(pa_stream *stream, std::size_t, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    const pa_sample_spec *spec = pa_stream_get_sample_spec(stream);
    for (;;) {
        // Everything the client holds: the bytes about to be peeked and those behind them.
        const std::size_t queued = pa_stream_readable_size(stream);
        if (queued == 0 || queued == std::size_t(-1))
            return;
        const void *data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        pa_usec_t latency = 0;
        if (self->m_onPipeWire) {
            // PipeWire: by arrival. The data came in no later than now, so its first byte was
            // captured no later than now less all the data held here. The server's latency
            // report is no help: pipewire-pulse reports no source latency, and libpulse
            // interpolates between timing updates that it spaces ever further apart (up to
            // seconds), over which the report drifts from the data (measured: 7 ms a second,
            // and jumps of 100-270 ms), dating the sound early.
            latency = pa_bytes_to_usec(queued, spec);
        } else {
            // Everything held here was captured before now, whatever the (interpolated) report
            // says, and the server holds no more than a few fragments besides. A report beyond
            // that is stale, not early data: the estimate of a null sink's monitor still counts
            // the sink's idle 2-second blocks long after they are gone, and would date the sound
            // up to a second early (held to the bound, still two fragments early). The data is
            // then dated by its arrival, as on PipeWire.
            const pa_usec_t held = pa_bytes_to_usec(queued, spec);
            const auto fragment = pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(self->m_latency).count());
            int negative = 0;
            if (pa_stream_get_latency(stream, &latency, &negative) < 0 || negative || latency > held + 2 * fragment)
                latency = held;
            latency = std::max(latency, held);
        }
        const auto firstFrameTime = std::chrono::steady_clock::now() - std::chrono::microseconds(latency);
        if (self->m_onData)
            self->m_onData(data, bytes, firstFrameTime);
        pa_stream_drop(stream);
    }
}

PulsePlaybackStream::PulsePlaybackStream(PulseConnection &connection, QString sinkName, AudioStreamFormat format,
                                         std::chrono::milliseconds latency, FillHandler onFill, FailureHandler onFailure,
                                         QVariantMap properties)
    : PulseStreamBase(connection, std::move(sinkName), format, latency, std::move(onFailure), std::move(properties))
    , m_onFill(std::move(onFill))
{
}

PulsePlaybackStream::~PulsePlaybackStream()
{
    stop();
}

bool PulsePlaybackStream::connectLocked(pa_stream *stream)
{
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.tlength = static_cast<std::uint32_t>(m_format.bytesPerFrame() * m_format.rate * m_latency.count() / 1000);
    if (m_live)
        attributes.prebuf = 0;
    pa_stream_set_write_callback(stream, writable, this);
    if (m_onOverload) {
        pa_stream_set_underflow_callback(
            stream, [](pa_stream *, void *self) { static_cast<PulsePlaybackStream *>(self)->m_onOverload(true); }, this);
        pa_stream_set_overflow_callback(
            stream, [](pa_stream *, void *self) { static_cast<PulsePlaybackStream *>(self)->m_onOverload(false); }, this);
    }
    return pa_stream_connect_playback(stream, m_deviceName.toUtf8().constData(), &attributes, kStreamFlags, nullptr, nullptr) == 0;
}

void PulsePlaybackStream::writable(pa_stream *stream, std::size_t bytes, void *userdata)
{
    auto *self = static_cast<PulsePlaybackStream *>(userdata);
    while (bytes > 0) {
        void *buffer = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer || size == 0)
            return;
        size -= size % self->m_format.bytesPerFrame();
        if (size == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        const std::size_t filled = self->m_onFill ? std::min(self->m_onFill(buffer, size), size) : 0;
        std::memset(static_cast<char *>(buffer) + filled, 0, size - filled);
        if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= std::min(bytes, size);
    }
}
