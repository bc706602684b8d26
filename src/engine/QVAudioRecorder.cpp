/*
 * Records one audio device into one file: blocks from an AudioCaptureInput go straight to a
 * QVAudioFileOutput, while starting, finishing and write failures are handled on m_sessionQueue.
 * Control calls leave their instants under m_mutex, so a pause or stop made before the file is
 * open takes effect once it is. A normal end runs from stopRecording() through finishOnQueue();
 * failures take other ways, but they all meet in callCompletion(), which lets only the first
 * through. The start, warning, resumption and completion handlers run without m_mutex held.
 */
#include "engine/QVAudioRecorder.h"

#include "engine/AudioSampleAdapter.h"
#include "engine/QVVideoRecorder.h"
#include "platform/core/Log.h"

// The movie and the microphone beside it wait alike for sound captured before a stop.
static_assert(QVAudioRecorder::kStopGrace == QVVideoRecorder::kStopGrace);

const QString QVAudioRecorder::kErrorDomain = QStringLiteral("capture session error");

QVAudioRecorder::QVAudioRecorder(std::optional<AudioDeviceInfo> audioDevice, QUrl fileURL, QString fileType,
                                 PulseConnection *connection)
    : m_audioDevice(std::move(audioDevice)), m_fileURL(std::move(fileURL)), m_fileType(std::move(fileType)),
      m_connection(connection),
      m_sessionQueue(std::make_unique<DispatchQueue>(QStringLiteral("audio.session")))
{
}

// A recording that is to be kept is stopped first: the teardown here ends the capture but calls
// neither finishRecording() nor the completion.
QVAudioRecorder::~QVAudioRecorder()
{
    // No block reaches the output after this, and queued work runs while the members live.
    m_sessionQueue->sync([this] { teardownCaptureSession(); });
    m_sessionQueue.reset();
}

// The same text goes under all three keys, so whichever one a caller shows, it reads alike.
Error QVAudioRecorder::captureSessionError(const QString &text)
{
    return Error(kErrorDomain, CaptureSessionError, text,
                 {{Error::kLocalizedDescriptionKey, text},
                  {Error::kLocalizedFailureReasonKey, text},
                  {Error::kLocalizedRecoverySuggestionKey, text}});
}

AudioOutputSettings QVAudioRecorder::audioCompressionSettings()
{
    return AudioOutputSettings::recordingAac();
}

// Rate and channel count come from the file's own settings, so the captured sound already has the
// shape the writer is told to expect.
AudioStreamFormat QVAudioRecorder::captureFormat()
{
    const AudioOutputSettings settings = audioCompressionSettings();
    return AudioStreamFormat{AudioSampleFormat::Float32, std::uint32_t(settings.sampleRate),
                             std::uint8_t(settings.numberOfChannels)};
}

void QVAudioRecorder::setAudioDevice(std::optional<AudioDeviceInfo> device)
{
    std::lock_guard lock(m_mutex);
    m_audioDevice = std::move(device);
}

std::optional<AudioDeviceInfo> QVAudioRecorder::audioDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_audioDevice;
}

void QVAudioRecorder::setWarningHandler(std::function<void(const Error &)> handler)
{
    std::lock_guard lock(m_mutex);
    m_onWarning = std::move(handler);
}

void QVAudioRecorder::setResumedHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_onResumed = std::move(handler);
}

Error QVAudioRecorder::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::shared_ptr<QVAudioFileOutput> QVAudioRecorder::fileOutput() const
{
    std::lock_guard lock(m_mutex);
    return m_audioFileOutput;
}

void QVAudioRecorder::startRecordWithCompletion(Completion completion)
{
    {
        std::lock_guard lock(m_mutex);
        m_completion = nullptr;
        m_completion = std::move(completion);
        m_started = true;
        m_writtenDuration = 0;
        m_earlyPauses.clear();
        m_outputRecording = false;
        // Runs on the session queue once the input has started. The file is opened first because
        // the output ignores pauses and stops while it is not recording; whatever was asked for
        // earlier has to be applied again afterwards, pauses before the stop.
        m_onStart = [this](const Error &) {
            const std::shared_ptr<QVAudioFileOutput> output = fileOutput();
            if (!output)
                return;
            if (Error error = output->startRecording()) {
                handleNonRecoverableCaptureSessionRuntimeError(error);
                return;
            }
            {
                // A pause asked for while the stream was getting ready is the user's too: the
                // sound captured during it stays out of the file like any other pause's.
                std::lock_guard lock(m_mutex);
                // Replayed in the order they were made, with their original instants, so the time
                // spent opening the stream does not shift them.
                for (const auto &[pause, at] : m_earlyPauses) {
                    if (pause)
                        output->pauseRecording(at);
                    else
                        output->resumeRecording(at);
                }
                m_earlyPauses.clear();
                // Set under the same lock as the replay. A pause from another thread therefore
                // lands either in the list before it is replayed or directly in the output after
                // it, never in between.
                m_outputRecording = true;
            }
            // A stop asked for while the stream was getting ready.
            if (const MediaTime stop = stopTime(); stop.isValid())
                output->stopAt(stop);
            LOG_INFO(QStringLiteral("audio recorder did start recording."));
        };
    }
    prepareToRecord();
    // After a failed setup the completion is already queued, so no start is tried. A missing
    // device is not an error yet at this point; startCapture() reports it.
    if (error().isNull())
        startCapture();
}

void QVAudioRecorder::prepareToRecord()
{
    setupCaptureSession();
}

void QVAudioRecorder::setupCaptureSession()
{
    std::shared_ptr<QVAudioFileOutput> output;
    QString deviceName;
    std::function<void(const Error &)> onWarning;
    std::function<void()> onResumed;
    {
        std::lock_guard lock(m_mutex);
        // A session prepared ahead of the start is kept, so calling prepareToRecord() first and
        // starting later does not build a second one.
        if (m_captureSession || m_audioFileOutput)
            return;
        m_running = false;
        // Without a device there is nothing to capture; the start reports it.
        if (!m_audioDevice)
            return;
        deviceName = m_audioDevice->name;
        onWarning = m_onWarning;
        onResumed = m_onResumed;
        output = std::make_shared<QVAudioFileOutput>(m_fileURL, m_fileType, audioCompressionSettings());
        output->setWaitsForStartTime(m_waitsForStartTime);
        // A start time that came before the output existed is handed on here; later ones reach it
        // through setStartTime().
        if (m_startTime.isValid())
            output->setStartTime(m_startTime);
    }
    // Checked after the lock is released, because the failure path below takes m_mutex again. The
    // output is not yet a member, so no other call can see one that was refused.
    if (!output->canRecord()) {
        const Error error = captureSessionError(QStringLiteral("capture session can not add this file output."));
        LOG_ERROR(QStringLiteral("audio device input init error:%1").arg(error.message()));
        handleNonRecoverableCaptureSessionRuntimeError(error);
        return;
    }
    // The block shares ownership of the output, so a sample still being handed over has a valid
    // target even after the recorder has let go of it. A write failure is moved to the session
    // queue: handling it stops the input, and that waits for the very block that would be
    // reporting it.
    auto input = std::make_unique<AudioCaptureInput>(
        deviceName, captureFormat(),
        [this, output](const AudioBlock &block) {
            if (Error error = output->appendSampleBuffer(sampleBufferFromAudioBlock(block)))
                m_sessionQueue->async([this, error] { writeFailedOnQueue(error); });
        },
        std::chrono::milliseconds(20), m_connection);
    if (onWarning)
        input->setInterruptionHandler([this, onWarning](const Error &error) {
            m_sessionQueue->async([onWarning, error] { onWarning(error); });
        });
    if (onResumed)
        input->setResumptionHandler([this, onResumed] { m_sessionQueue->async(onResumed); });
    std::lock_guard lock(m_mutex);
    m_captureSession = std::move(input);
    m_audioFileOutput = std::move(output);
}

void QVAudioRecorder::startCapture()
{
    m_sessionQueue->async([this] {
        // Also covers a stop made before the start: finishOnQueue() then returned early because
        // m_started was false, but the flag remained. If that stop was already reported, the
        // completion call below does nothing.
        if (m_stopRequested) {
            // Stopped before the file began: nothing to capture, but the caller hears the end.
            teardownCaptureSession();
            callCompletion(Error(kErrorDomain, NothingRecorded, QStringLiteral("nothing was recorded.")));
            return;
        }
        AudioCaptureInput *input = nullptr;
        {
            // The lock covers only the lookup. start() runs without it, so pauses, stops and
            // readings are not held up while the stream gets ready.
            std::lock_guard lock(m_mutex);
            input = m_captureSession.get();
        }
        if (!input) {
            const Error error = captureSessionError(QStringLiteral("capture session has no audio device."));
            LOG_ERROR(QStringLiteral("audio device input init error:%1").arg(error.message()));
            handleNonRecoverableCaptureSessionRuntimeError(error);
            return;
        }
        // Returns once the record stream is ready: that is the session running.
        if (Error error = input->start()) {
            LOG_ERROR(QStringLiteral("audio device input init error:%1").arg(error.description()));
            handleNonRecoverableCaptureSessionRuntimeError(error);
            return;
        }
        // Set before the start handler runs, as that handler clears it again when the file cannot
        // be opened.
        m_running = true;
        captureSessionDidStartRunning();
    });
}

void QVAudioRecorder::captureSessionDidStartRunning()
{
    std::function<void(const Error &)> onStart;
    {
        std::lock_guard lock(m_mutex);
        // Copied out because the handler locks m_mutex itself, through fileOutput() and
        // stopTime(); calling it under the lock would deadlock.
        onStart = m_onStart;
    }
    if (onStart)
        onStart(Error());
}

void QVAudioRecorder::pauseRecording()
{
    pauseRecording(MediaTime::hostTimeNow());
}

void QVAudioRecorder::pauseRecording(const MediaTime &at)
{
    std::lock_guard lock(m_mutex);
    if (!m_outputRecording) {
        // Keeps the list alternating between pause and resume. Pause at 3.0, pause at 3.4, resume
        // at 5.0 leaves (true, 3.0) and (false, 5.0): the second pause finds one open and is
        // dropped. Once a stop time is set or the end was reported, no new pause is taken.
        if (m_started && !m_completed && !m_stopTime.isValid() && (m_earlyPauses.empty() || !m_earlyPauses.back().first))
            m_earlyPauses.emplace_back(true, at);
        return;
    }
    if (m_audioFileOutput && m_audioFileOutput->isRecording())
        m_audioFileOutput->pauseRecording(at);
}

void QVAudioRecorder::resumeRecording()
{
    resumeRecording(MediaTime::hostTimeNow());
}

void QVAudioRecorder::resumeRecording(const MediaTime &at)
{
    std::lock_guard lock(m_mutex);
    if (!m_outputRecording) {
        // A resume counts only when it closes an early pause; one without a pause before it is
        // ignored.
        if (!m_earlyPauses.empty() && m_earlyPauses.back().first)
            m_earlyPauses.emplace_back(false, at);
        return;
    }
    if (m_audioFileOutput && m_audioFileOutput->isPaused())
        m_audioFileOutput->resumeRecording(at);
}

void QVAudioRecorder::stopRecording()
{
    stopRecording(MediaTime::hostTimeNow());
}

void QVAudioRecorder::stopRecording(const MediaTime &at)
{
    std::shared_ptr<QVAudioFileOutput> output;
    {
        std::lock_guard lock(m_mutex);
        // The first stop instant is kept. A repeated stop queues finishOnQueue() again, which
        // returns at once when the end has been reported.
        if (!m_stopTime.isValid())
            m_stopTime = at;
        output = m_audioFileOutput;
    }
    // At once: sound captured from here on stays out of the file whenever it comes.
    if (output)
        output->stopAt(at);
    // Set before the finish is queued, so a start block that has not run yet sees it and captures
    // nothing.
    m_stopRequested = true;
    m_sessionQueue->async([this] { finishOnQueue(); });
}

MediaTime QVAudioRecorder::stopTime() const
{
    std::lock_guard lock(m_mutex);
    return m_stopTime;
}

void QVAudioRecorder::finishOnQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // Guards against a stop without a start, a second stop, and a stop that follows a failure
        // already reported.
        if (!m_started || m_completed)
            return;
    }
    const std::shared_ptr<QVAudioFileOutput> output = fileOutput();
    if (!output || !output->isRecording()) {
        stopCapture();
        callCompletion(Error(kErrorDomain, NothingRecorded, QStringLiteral("nothing was recorded.")));
        return;
    }
    // Sound captured before the stop may still be on its way: wait for it, bounded.
    output->stopAt(stopTime());
    // The input must still be running here, since it delivers the sound waited for. The answer is
    // not used: when the time is up, the file is finished with what has come.
    output->waitForStop(kStopGrace);
    // No sound may arrive while the file is finished.
    {
        std::lock_guard lock(m_mutex);
        if (m_captureSession)
            m_captureSession->stop();
    }
    // The order matters: the input is stopped, then the length is read, then the file is finished,
    // which sets the output's reading back to 0.
    noteWrittenDuration(*output);
    fileOutputDidFinishRecording(output->finishRecording());
}

// Read while the output still counts: once finished, it reads 0.
void QVAudioRecorder::noteWrittenDuration(const QVAudioFileOutput &output)
{
    const double written = output.recordedDuration();
    // Only grows: with 12.5 s noted, a later reading of 0 leaves 12.5 in place.
    if (written > m_writtenDuration.load())
        m_writtenDuration = written;
}

void QVAudioRecorder::writeFailedOnQueue(const Error &error)
{
    {
        std::lock_guard lock(m_mutex);
        // A write failure may be queued just before the recording ends another way; once the
        // completion has been called, it is dropped.
        if (m_completed)
            return;
    }
    if (const std::shared_ptr<QVAudioFileOutput> output = fileOutput()) {
        noteWrittenDuration(*output);
        // Its answer is ignored on purpose, because the failure that led here is the one to
        // report.
        output->finishRecording(); // closes what the failure left open
    }
    fileOutputDidFinishRecording(error);
}

// Shared by the normal end and by write failures; a null error means the file was finished.
// m_error is set before the completion is called, so a completion that asks error() gets the same
// answer.
void QVAudioRecorder::fileOutputDidFinishRecording(const Error &error)
{
    stopCapture();
    {
        std::lock_guard lock(m_mutex);
        m_error = error;
    }
    LOG_INFO(QStringLiteral("audio recorder did finished recording, error:%1").arg(error.description()));
    callCompletion(error);
}

void QVAudioRecorder::stopCapture()
{
    m_running = false;
    teardownCaptureSession();
}

void QVAudioRecorder::teardownCaptureSession()
{
    std::unique_ptr<AudioCaptureInput> input;
    std::shared_ptr<QVAudioFileOutput> output;
    {
        std::lock_guard lock(m_mutex);
        // Both pointers are taken out together, so a second teardown finds nothing to stop, and
        // fileOutput() answers null from here on.
        input = std::move(m_captureSession);
        output = std::move(m_audioFileOutput);
    }
    // Outside the lock: stopping waits for a block being handed over.
    if (input)
        input->stop();
}

void QVAudioRecorder::handleNonRecoverableCaptureSessionRuntimeError(const Error &error)
{
    LOG_ERROR(QStringLiteral("nonrecoverabl capture session runtime error:%1").arg(error.description()));
    m_running = false;
    teardownCaptureSession();
    captureSessionDidStopRunningWithError(error);
}

void QVAudioRecorder::captureSessionDidStopRunningWithError(const Error &error)
{
    LOG_ERROR(QStringLiteral("capture session did stop running with error:%1").arg(error.description()));
    {
        std::lock_guard lock(m_mutex);
        m_error = error;
    }
    // Queued rather than called directly, since a failed setup gets here while
    // startRecordWithCompletion() is still running on the caller's thread.
    m_sessionQueue->async([this, error] { callCompletion(error); });
}

void QVAudioRecorder::callCompletion(const Error &error)
{
    Completion completion;
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_completed)
            return;
        // Checked and set under one lock, so when a stop and a failure meet, one of them reports
        // and the other returns. The completion runs after the lock is released and may therefore
        // call back into the recorder.
        m_completed = true;
        completion = m_completion;
    }
    if (completion)
        completion(error);
}

// Reads 0 before the output exists and again after the teardown; the length noted at the end is
// kept apart, in m_writtenDuration.
double QVAudioRecorder::currentRecordTime() const
{
    const std::shared_ptr<QVAudioFileOutput> output = fileOutput();
    return output ? output->recordedDuration() : 0.0;
}

qint64 QVAudioRecorder::currentFileSize() const
{
    const std::shared_ptr<QVAudioFileOutput> output = fileOutput();
    return output ? output->recordedFileSize() : 0;
}

void QVAudioRecorder::setWaitsForStartTime(bool waits)
{
    std::shared_ptr<QVAudioFileOutput> output;
    {
        std::lock_guard lock(m_mutex);
        // Remembered for an output still to be made, and passed on below to one that exists.
        m_waitsForStartTime = waits;
        output = m_audioFileOutput;
    }
    if (output)
        output->setWaitsForStartTime(waits);
}

void QVAudioRecorder::setStartTime(const MediaTime &hostTime)
{
    std::shared_ptr<QVAudioFileOutput> output;
    {
        std::lock_guard lock(m_mutex);
        if (!m_startTime.isValid())
            m_startTime = hostTime;
        output = m_audioFileOutput;
    }
    if (!output)
        return;
    // The output may write its waiting samples within this call. A failure there is handled on the
    // session queue like one from the capture, not on the caller's thread.
    if (Error error = output->setStartTime(hostTime))
        m_sessionQueue->async([this, error] { writeFailedOnQueue(error); });
}
