#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DispatchQueue;
class DispatchTimer;
class PulseConnection;
class PulseRecordStream;

// One block of captured sound: interleaved PCM shared by every copy of the block.
struct AudioBlock
{
    std::shared_ptr<const QByteArray> data;
    AudioStreamFormat format;
    std::uint32_t frameCount = 0;
    // When the first frame was captured, on the monotonic clock every capture source shares.
    std::chrono::steady_clock::time_point firstFrameTime;

    std::chrono::nanoseconds duration() const
    {
        return std::chrono::nanoseconds(format.rate ? std::int64_t(frameCount) * 1'000'000'000 / format.rate : 0);
    }
};

// Captures a named source (a microphone, or the monitor of a sink for the sound
// that plays into it) and hands over blocks of about `blockDuration` on a queue of
// its own, so the handler may take its time without holding up the sound server.
// When the server restarts or the source comes back, capture resumes by itself on
// the same source name.
class AudioCaptureInput
{
public:
    using BlockHandler = std::function<void(const AudioBlock &)>;
    // The source was lost while capturing (its device went, the server went); capture
    // resumes by itself when the source comes back. On the input's own queue. The
    // error's user info names the source under kSourceNameKey.
    static constexpr const char *kSourceNameKey = "sourceName";
    // No sound came for longer than kLongestStall while the stream was open (a frozen
    // sound server, a stalled graph): an interruption too, told once the stall is that
    // long; its user info says under kStalledForKey how many seconds before the report
    // the last sound came. The first sound after it is the resumption. Only sound that
    // stopped coming is missed: a stream that has not yet delivered its first sound (a
    // fresh capture, one reopened after the server came back) is waited for however
    // long that takes. Sound that comes again after a gap longer than kLongestStall in
    // what the server delivered (it dropped what a held-up recorder did not read) is told
    // alike, the resumption right after it.
    static constexpr const char *kStalledForKey = "stalledForSeconds";
    static constexpr std::chrono::milliseconds kLongestStall{1000};
    using InterruptionHandler = std::function<void(const Error &)>;
    // Sound flows again after an interruption (the first block after it). On the input's own queue.
    using ResumptionHandler = std::function<void()>;

    AudioCaptureInput(QString sourceName, AudioStreamFormat format, BlockHandler onBlock,
                      std::chrono::milliseconds blockDuration = std::chrono::milliseconds(20), PulseConnection *connection = nullptr);
    ~AudioCaptureInput();
    AudioCaptureInput(const AudioCaptureInput &) = delete;
    AudioCaptureInput &operator=(const AudioCaptureInput &) = delete;

    // Set before start().
    void setInterruptionHandler(InterruptionHandler handler) { m_onInterruption = std::move(handler); }
    void setResumptionHandler(ResumptionHandler handler) { m_onResumption = std::move(handler); }
    // For the monitor of the sink programs play into (the system sound): after an
    // interruption its sound counts as flowing again only once that sink is again the
    // server's default. A restarted server brings the sink back, and the monitor delivers
    // from then on, but only silence until the sink takes the default again (it may never:
    // a server left without a real output to play to). A source that is no monitor resumes
    // with its first sound, as without this.
    void setResumesOnlyAsTheDefaultSinksMonitor(bool enabled) { m_resumesOnlyAsDefaultsMonitor = enabled; }
    // Error domain "com.tolvane.Movira", code the audio status, when the source cannot be opened.
    Error start();
    void stop(); // no block is handed over after it returns
    bool isCapturing() const;
    const QString &sourceName() const { return m_sourceName; }
    const AudioStreamFormat &format() const { return m_format; }

private:
    struct Accumulator;
    void openStreamLocked();
    void handleData(const void *data, std::size_t bytes, std::chrono::steady_clock::time_point firstFrameTime);
    void reopenIfWanted();
    void streamFailed(int pulseError);
    void checkForStall();
    // On the input's queue: whether the sound of the source, delivered again, reaches it.
    bool soundReachesTheSource();
    void tellResumption();
    Error soundMissedError(const QString &text, double seconds) const;
    void tellLossOnTheWay(std::chrono::steady_clock::time_point stoppedAt, std::chrono::steady_clock::time_point now);

    const QString m_sourceName;
    const AudioStreamFormat m_format;
    const BlockHandler m_onBlock;
    InterruptionHandler m_onInterruption;
    ResumptionHandler m_onResumption;
    // An interruption was told and no sound has come since.
    std::atomic<bool> m_interrupted{false};
    bool m_resumesOnlyAsDefaultsMonitor = false;
    // A look at the server's default is queued and has not run yet.
    std::atomic<bool> m_resumptionCheckQueued{false};
    const std::chrono::milliseconds m_blockDuration;
    std::shared_ptr<PulseConnection> m_connection; // kept alive while this uses it

    mutable std::mutex m_mutex;
    bool m_wanted = false;
    std::unique_ptr<PulseRecordStream> m_stream;
    std::unique_ptr<Accumulator> m_accumulator; // touched on the server's thread only
    std::shared_ptr<std::atomic<bool>> m_delivering;
    std::unique_ptr<DispatchQueue> m_queue;
    int m_listenerToken = 0;
    // When the last sound arrived (steady clock ticks; 0 until the stream's first sound,
    // which arms the watch for sound that stops coming).
    std::atomic<std::int64_t> m_lastArrival{0};
    std::shared_ptr<DispatchTimer> m_stallWatch;
    static constexpr std::chrono::milliseconds kStallCheckPeriod{200};
    // On the input's queue: when the watch last looked, and when it last found itself held up.
    std::optional<std::chrono::steady_clock::time_point> m_lastStallCheck;
    std::chrono::steady_clock::time_point m_heldUpUntil;
};
