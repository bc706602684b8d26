/*
 * Runs a capture session as jobs on one serial session queue, while video and audio samples travel
 * on two queues of their own. A start opens the picture and then the sound; the first sample from
 * either moves the state from Starting to Running and reports the start. A stop, a runtime error,
 * a failed start and the shutdown of an active session go through endSession(), which leaves the
 * source TornDown, and a session starts only from Idle. The shared m_delivering flag gates the
 * samples, and m_mutex guards what other threads read, such as the state and the device name.
 */
#include "engine/QVCaptureSource.h"

#include "engine/AudioSampleAdapter.h"
#include "platform/core/Log.h"

QVCaptureSource::QVCaptureSource()
    : m_sessionQueue(std::make_unique<DispatchQueue>(QStringLiteral("capture.session")))
    , m_videoQueue(std::make_unique<DispatchQueue>(QStringLiteral("capture.video")))
    , m_audioQueue(std::make_unique<DispatchQueue>(QStringLiteral("capture.audio")))
{
}

QVCaptureSource::~QVCaptureSource()
{
    // Normally done by the subclass already; harmless a second time.
    shutdown();
}

// A 20 ms block in this format holds 48000 * 0.02 = 960 frames, or 960 * 2 channels * 4 bytes =
// 7680 bytes.
AudioStreamFormat QVCaptureSource::audioFormat()
{
    return AudioStreamFormat{AudioSampleFormat::Float32, 48000, 2};
}

void QVCaptureSource::shutdown()
{
    m_sessionQueue->sync([this] {
        if (m_shutDown)
            return;
        // Set before anything is torn down, so start, stop and error jobs still waiting in the
        // queue return without touching the subclass's inputs.
        m_shutDown = true;
        m_running = false;
        bool active = false;
        {
            std::lock_guard lock(m_mutex);
            active = m_state == State::Starting || m_state == State::Running;
        }
        // The lock is released by now, because endSession() takes m_mutex itself and the mutex is
        // not recursive.
        if (active)
            endSession();
        else
            teardownVideo();
        std::lock_guard lock(m_mutex);
        m_state = State::TornDown;
    });
    // A sample drained here may have posted a first-sample job, so the session queue is drained
    // last; otherwise that job could run on a destroyed object.
    m_videoQueue->sync([] {});
    m_audioQueue->sync([] {});
    m_sessionQueue->sync([] {});
}

void QVCaptureSource::waitUntilStopped()
{
    // A pending stop runs first and cuts off the samples; only then does draining the other two
    // queues leave nothing behind.
    m_sessionQueue->sync([] {});
    m_videoQueue->sync([] {});
    m_audioQueue->sync([] {});
}

bool QVCaptureSource::hasSession() const
{
    std::lock_guard lock(m_mutex);
    return m_state != State::TornDown;
}

bool QVCaptureSource::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Starting || m_state == State::Running;
}

QString QVCaptureSource::audioDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_audioDevice;
}

// The name is stored at once but read by the job when it runs, so after two quick calls both jobs
// may open the newer device.
void QVCaptureSource::setAudioDevice(const QString &sourceName)
{
    {
        std::lock_guard lock(m_mutex);
        m_audioDevice = sourceName;
    }
    // A running capture switches at once; otherwise the start opens it.
    m_sessionQueue->async([this] {
        bool active = false;
        {
            std::lock_guard lock(m_mutex);
            active = m_state == State::Starting || m_state == State::Running;
        }
        if (!active || m_shutDown)
            return;
        stopAudio();
        // A failure leaves the session without sound but keeps the picture going, hence a warning
        // and not the end of the capture.
        if (Error error = startAudio())
            sendWarning(error);
    });
}

void QVCaptureSource::setAudioDeviceLookup(AudioDeviceLookup lookup)
{
    std::lock_guard lock(m_mutex);
    m_audioDeviceLookup = std::move(lookup);
}

void QVCaptureSource::startCapture()
{
    m_sessionQueue->async([this] {
        if (m_shutDown)
            return;
        State state;
        {
            std::lock_guard lock(m_mutex);
            state = m_state;
        }
        if (state == State::Idle) {
            {
                std::lock_guard lock(m_mutex);
                m_state = State::Starting;
            }
            m_firstSampleSeen = false;
            // Raised before the inputs open, since a sample may arrive before startVideo() or
            // startAudio() returns and would otherwise be dropped.
            m_delivering->store(true);
            // Copied out so that the lookup runs without m_mutex: it may wait for the sound
            // server, and isRunning() or audioDevice() would block meanwhile.
            AudioDeviceLookup lookup;
            {
                std::lock_guard lock(m_mutex);
                lookup = m_audioDeviceLookup;
            }
            Error error;
            if (lookup) {
                AudioSourceChoice choice = lookup();
                error = choice.error;
                // The lookup's answer replaces a name set earlier; an empty one makes startAudio()
                // succeed without opening an input.
                if (!error) {
                    std::lock_guard lock(m_mutex);
                    m_audioDevice = choice.sourceName;
                }
            }
            if (!error)
                error = startVideo();
            // The sound asked for must be there at the start, or the recording would
            // silently lack it.
            if (!error)
                error = startAudio();
            if (error) {
                LOG_ERROR(QStringLiteral("capture cannot start: %1").arg(error.description()));
                m_running = false;
                // Also stops a picture input that had started before the sound failed. The source
                // is TornDown afterwards, so another attempt needs a new source.
                endSession();
                sendDidFailToStart(error);
                return;
            }
            // With nothing that could deliver a first sample, the session has started as it is.
            if (!hasVideoInput() && !m_audioInput) {
                {
                    std::lock_guard lock(m_mutex);
                    m_state = State::Running;
                }
                sendDidStart();
            }
        }
        m_running = true;
    });
}

void QVCaptureSource::stopCapture()
{
    m_sessionQueue->async([this] {
        m_running = false;
        bool active = false;
        {
            std::lock_guard lock(m_mutex);
            active = m_state == State::Starting || m_state == State::Running;
        }
        if (!active || m_shutDown)
            return;
        endSession();
        sendDidStop();
    });
}

void QVCaptureSource::reportRuntimeError(const Error &error)
{
    // Posted instead of run in place: endSession() waits for the video and audio queues, which
    // could not finish if the caller were running on one of them. A second report finds TornDown
    // and is dropped.
    m_sessionQueue->async([this, error] {
        bool active = false;
        {
            std::lock_guard lock(m_mutex);
            active = m_state == State::Starting || m_state == State::Running;
        }
        if (!active || m_shutDown)
            return;
        LOG_ERROR(QStringLiteral("capture stopped by an error: %1").arg(error.description()));
        m_running = false;
        endSession();
        sendDidStopWithError(error);
    });
}

void QVCaptureSource::endSession()
{
    // Cleared before the inputs stop, so waiting blocks return quickly and no sample is sent once
    // the queues below are drained.
    m_delivering->store(false);
    stopVideo();
    stopAudio();
    // Samples already queued see the cleared flag; wait until the ones under way are done.
    m_videoQueue->sync([] {});
    m_audioQueue->sync([] {});
    teardownVideo();
    std::lock_guard lock(m_mutex);
    m_state = State::TornDown;
}

Error QVCaptureSource::startAudio()
{
    const QString device = audioDevice();
    if (device.isEmpty())
        return {};
    // The input's callback only passes the block on to the audio queue, where it is converted and
    // sent. The job shares ownership of the flag and tests it before it uses this object.
    auto input = std::make_unique<AudioCaptureInput>(
        device, audioFormat(),
        [this, delivering = m_delivering](const AudioBlock &block) {
            m_audioQueue->async([this, delivering, block] {
                if (!delivering->load())
                    return;
                const SampleBuffer sample = sampleBufferFromAudioBlock(block);
                if (sample.isNull()) {
                    LOG_WARN(QStringLiteral("sample buffer is not ready. Skipping sample"));
                    return;
                }
                noteFirstSample();
                sendSample(sample);
            });
        },
        std::chrono::milliseconds(20));
    // The recording goes on without the lost sound; the owner hears of it.
    input->setInterruptionHandler([this, delivering = m_delivering](const Error &error) {
        if (delivering->load())
            sendWarning(error);
    });
    // The system sound is what programs play into the default sink: it is back only once
    // the sink it is taken from is the default again, not with the silence of its monitor.
    input->setResumesOnlyAsTheDefaultSinksMonitor(true);
    // The name is captured, so the report names the source this input was opened with, even if
    // setAudioDevice() has changed it since.
    input->setResumptionHandler([this, device, delivering = m_delivering] {
        if (delivering->load())
            sendSoundResumed(device);
    });
    if (Error error = input->start()) {
        LOG_ERROR(QStringLiteral("init audio device input error:%1").arg(error.description()));
        return error;
    }
    m_audioInput = std::move(input);
    return {};
}

void QVCaptureSource::stopAudio()
{
    if (!m_audioInput)
        return;
    m_audioInput->stop(); // no block is handed over after this
    m_audioInput.reset();
}

void QVCaptureSource::deliverVideo(const SampleBuffer &sample)
{
    if (!m_delivering->load() || sample.isNull())
        return;
    noteFirstSample();
    sendSample(sample);
}

void QVCaptureSource::noteFirstSample()
{
    // The video and audio queues can both get here at once; the exchange lets one caller through
    // per start.
    if (m_firstSampleSeen.exchange(true))
        return;
    // This job queues behind the start job, so the start is reported only after the inputs are
    // open, and not at all if the session ended meanwhile. The sample itself may reach its
    // callbacks before onStart runs.
    m_sessionQueue->async([this] {
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::Starting || m_shutDown)
                return;
            m_state = State::Running;
        }
        sendDidStart();
    });
}
