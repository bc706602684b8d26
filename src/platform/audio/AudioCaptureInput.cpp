#include "platform/audio/AudioCaptureInput.h"

#include "platform/audio/CAException.h"
#include "platform/audio/CaptureLine.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <cstring>
#include <optional>

struct AudioCaptureInput::Accumulator
{
    QByteArray pending;
    // Where the pending frames lie in time; made at the first read, once the stream is known.
    std::optional<CaptureLine> line;
    // When sound last came while a loss was told and not yet over.
    std::optional<std::chrono::steady_clock::time_point> lastToldEnd;
};

namespace {

// A loss the line shows whose sound came again about when a told loss ended is that loss.
constexpr auto kSameLoss = std::chrono::milliseconds(50);

// Each input's queue has a name of its own (a recording runs two at once: the system sound
// and the microphone); Linux keeps the last 15 characters.
QString inputQueueLabel()
{
    static std::atomic<unsigned> number{0};
    return QStringLiteral("audio.input-%1").arg(++number);
}

} // namespace

AudioCaptureInput::AudioCaptureInput(QString sourceName, AudioStreamFormat format, BlockHandler onBlock,
                                     std::chrono::milliseconds blockDuration, PulseConnection *connection)
    : m_sourceName(std::move(sourceName))
    , m_format(format)
    , m_onBlock(std::move(onBlock))
    , m_blockDuration(std::max(blockDuration, std::chrono::milliseconds(1)))
    , m_connection(PulseConnection::givenOrShared(connection))
    , m_accumulator(std::make_unique<Accumulator>())
    , m_delivering(std::make_shared<std::atomic<bool>>(false))
    , m_queue(std::make_unique<DispatchQueue>(inputQueueLabel()))
{
    m_listenerToken = m_connection->addListener([this](const AudioServerEvent &event) {
        using F = AudioServerEvent::Facility;
        using T = AudioServerEvent::Type;
        if ((event.facility == F::Connection && event.type == T::Connected) || (event.facility == F::Source && event.type == T::New))
            reopenIfWanted();
    });
}

AudioCaptureInput::~AudioCaptureInput()
{
    m_connection->removeListener(m_listenerToken);
    stop();
    m_queue.reset();
}

Error AudioCaptureInput::start()
{
    std::lock_guard lock(m_mutex);
    m_wanted = true;
    if (m_stream && m_stream->isRunning())
        return {};
    try {
        openStreamLocked();
    } catch (const CAException &exception) {
        m_stream.reset();
        m_wanted = false;
        return exception.toError(QStringLiteral("Cannot capture \"%1\"").arg(m_sourceName));
    }
    return {};
}

void AudioCaptureInput::openStreamLocked()
{
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
    *m_accumulator = Accumulator();
    m_lastArrival.store(0);
    m_delivering->store(true);
    if (!m_stallWatch)
        m_stallWatch = m_queue->scheduleRepeating(kStallCheckPeriod, [this, delivering = m_delivering] {
            if (delivering->load())
                checkForStall();
        });
    m_stream = std::make_unique<PulseRecordStream>(
        *m_connection, m_sourceName, m_format, m_blockDuration,
        [this](const void *data, std::size_t bytes, std::chrono::steady_clock::time_point time) { handleData(data, bytes, time); },
        [this](int pulseError) { streamFailed(pulseError); });
    m_stream->start();
}

void AudioCaptureInput::stop()
{
    std::lock_guard lock(m_mutex);
    m_wanted = false;
    m_delivering->store(false);
    if (m_stallWatch)
        m_stallWatch->cancel();
    m_stallWatch.reset();
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
    // Blocks already queued see the cleared flag and are dropped; wait for the one running.
    m_queue->sync([] {});
}

bool AudioCaptureInput::isCapturing() const
{
    std::lock_guard lock(m_mutex);
    return m_stream && m_stream->isRunning();
}

void AudioCaptureInput::reopenIfWanted()
{
    std::lock_guard lock(m_mutex);
    if (!m_wanted || (m_stream && m_stream->isRunning()))
        return;
    try {
        openStreamLocked();
        LOG_INFO(QStringLiteral("audio capture of %1 resumed").arg(m_sourceName));
    } catch (const CAException &) {
        m_stream.reset(); // the source is not there (yet); the next source that appears retries
    }
}

// On the sound server's thread: tell the owner on the input's queue, never block here.
void AudioCaptureInput::streamFailed(int pulseError)
{
    if (!m_delivering->load())
        return; // stopping
    const Error cause = CAException::fromPulseError(pulseError)
                            .toError(QStringLiteral("The sound source \"%1\" was lost").arg(m_sourceName));
    const Error error(cause.domain(), cause.code(), cause.message(), {{QString::fromLatin1(kSourceNameKey), m_sourceName}});
    LOG_WARN(error.description());
    m_interrupted.store(true);
    m_queue->async([this, error, delivering = m_delivering] {
        if (delivering->load() && m_onInterruption)
            m_onInterruption(error);
    });
}

// Sound of this source missed for `seconds` (the text takes the source's name and the seconds).
Error AudioCaptureInput::soundMissedError(const QString &text, double seconds) const
{
    return Error(QStringLiteral("com.tolvane.Movira"), 0, text.arg(m_sourceName).arg(seconds, 0, 'f', 1),
                 {{QString::fromLatin1(kSourceNameKey), m_sourceName}, {QString::fromLatin1(kStalledForKey), seconds}});
}

// On the input's queue: sound that stops coming while the stream stays open (the server
// frozen, its graph stalled) is lost as surely as a stream that fails, and told alike.
void AudioCaptureInput::checkForStall()
{
    const auto now = std::chrono::steady_clock::now();
    // A check that comes far later than its period found this process (or this queue) kept
    // from running: the sound of that time may be waiting to be read, and comes in a rush
    // once the server's thread runs again. Only sound that stays away after that is missed.
    const bool heldUp = m_lastStallCheck && now - *m_lastStallCheck > 3 * kStallCheckPeriod;
    m_lastStallCheck = now;
    if (heldUp)
        m_heldUpUntil = now;
    const std::int64_t last = m_lastArrival.load();
    // Not armed before the stream's first sound: however long a fresh stream takes to start
    // delivering (a busy server, one that was frozen as it opened), nothing was missed yet.
    if (last == 0 || m_interrupted.load())
        return;
    const auto lastArrival = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last));
    if (now - std::max(lastArrival, m_heldUpUntil) <= kLongestStall)
        return;
    const auto stalled = now - lastArrival;
    const double seconds = std::chrono::duration<double>(stalled).count();
    const Error error = soundMissedError(
        QStringLiteral("No sound has come from \"%1\" for %2 s: the sound server stopped delivering it"), seconds);
    if (m_interrupted.exchange(true))
        return;
    LOG_WARN(error.description());
    if (m_onInterruption)
        m_onInterruption(error);
}

bool AudioCaptureInput::soundReachesTheSource()
{
    try {
        const std::shared_ptr<const AudioDeviceSnapshot> model = m_connection->deviceModel();
        const AudioDeviceInfo *source = model ? model->deviceNamed(AudioDeviceKind::Source, m_sourceName) : nullptr;
        if (!source)
            return false; // not known yet to this connection: the next sound looks again
        return !source->isMonitor() || source->monitorOfSinkName == model->server.defaultSinkName;
    } catch (const CAException &) {
        return false; // no connection: the next sound looks again
    }
}

// On the input's queue.
void AudioCaptureInput::tellResumption()
{
    LOG_INFO(QStringLiteral("the sound of %1 flows again").arg(m_sourceName));
    if (m_onResumption)
        m_onResumption();
}

// On the sound server's thread: sound lost on the way, from `stoppedAt` to a little before
// now, is told on the input's queue as an interruption that is over at once.
void AudioCaptureInput::tellLossOnTheWay(std::chrono::steady_clock::time_point stoppedAt, std::chrono::steady_clock::time_point now)
{
    const Error error = soundMissedError(QStringLiteral("Sound from \"%1\" was lost on its way for %2 s"),
                                         std::chrono::duration<double>(now - stoppedAt).count());
    LOG_WARN(error.description());
    m_queue->async([this, error, delivering = m_delivering] {
        if (!delivering->load())
            return;
        if (m_onInterruption)
            m_onInterruption(error);
        tellResumption();
    });
}

// On the sound server's thread: gather the data into whole blocks, stamped by their line,
// and queue them.
void AudioCaptureInput::handleData(const void *data, std::size_t bytes, std::chrono::steady_clock::time_point firstFrameTime)
{
    const bool afterToldLoss = m_interrupted.load();
    const auto arrival = std::chrono::steady_clock::now();
    m_lastArrival.store(std::max<std::int64_t>(1, arrival.time_since_epoch().count()));
    if (m_resumesOnlyAsDefaultsMonitor) {
        // The look at the server's default may wait: on the input's queue, one at a time,
        // again at the next sound while the sink is not the default. The check is queued
        // before this sound's blocks, so a handler that got them has heard its outcome.
        if (m_interrupted.load() && !m_resumptionCheckQueued.exchange(true))
            m_queue->async([this, delivering = m_delivering] {
                if (delivering->load() && m_interrupted.load() && soundReachesTheSource() && m_interrupted.exchange(false))
                    tellResumption();
                m_resumptionCheckQueued.store(false);
            });
    } else if (m_interrupted.exchange(false)) {
        m_queue->async([this, delivering = m_delivering] {
            if (delivering->load())
                tellResumption();
        });
    }
    Accumulator &accumulator = *m_accumulator;
    if (afterToldLoss)
        accumulator.lastToldEnd = arrival;
    if (!accumulator.line) // the stream is set before it starts
        accumulator.line.emplace(m_format.rate, m_stream && m_stream->datesByArrival());
    const std::optional<CaptureLine::Loss> lost = accumulator.line->read(bytes / m_format.bytesPerFrame(), firstFrameTime, arrival);
    // Sound lost on the way (a server that dropped what a held-up recorder did not read, a
    // stalled graph) is told like sound that stopped coming, once it is long enough to be;
    // not again where the watch told it already.
    if (lost && lost->length > kLongestStall &&
        !(accumulator.lastToldEnd && *accumulator.lastToldEnd + kSameLoss >= lost->resumedAt))
        tellLossOnTheWay(lost->resumedAt - lost->length, arrival);
    if (data)
        accumulator.pending.append(static_cast<const char *>(data), static_cast<qsizetype>(bytes));
    else
        accumulator.pending.append(static_cast<qsizetype>(bytes), '\0'); // a hole: keep the timeline with silence

    const std::size_t frameBytes = m_format.bytesPerFrame();
    const auto blockFrames = std::max<std::uint32_t>(1, std::uint32_t(std::int64_t(m_format.rate) * m_blockDuration.count() / 1000));
    const auto blockBytes = static_cast<qsizetype>(blockFrames * frameBytes);
    while (accumulator.pending.size() >= blockBytes) {
        AudioBlock block;
        block.data = std::make_shared<const QByteArray>(accumulator.pending.left(blockBytes));
        block.format = m_format;
        block.frameCount = blockFrames;
        block.firstFrameTime = accumulator.line->take(blockFrames);
        accumulator.pending.remove(0, blockBytes);
        m_queue->async([this, block, delivering = m_delivering] {
            if (delivering->load() && m_onBlock)
                m_onBlock(block);
        });
    }
}
