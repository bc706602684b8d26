/*
 * Joins a capture to a record session for one recording at a time and passes the session's reports
 * on as signals. startRecordWithPreset() replaces both objects, wires the capture's callbacks to
 * the session and starts the capture; the session starts recording only when the capture reports
 * its own start. Reports that end in a signal are first moved to the main queue. Work queued there
 * holds the manager weakly and does nothing once it is gone.
 */
#include "engine/RecordManager.h"

#include "engine/AppSettings.h"
#include "engine/QVDeviceCapture.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"


// The manager must be owned by a shared_ptr: weak_from_this() would otherwise give an empty
// pointer, and every queued report would be dropped.
std::shared_ptr<RecordManager> RecordManager::create()
{
    return std::shared_ptr<RecordManager>(new RecordManager());
}

namespace {

// Handed out by reference, so that sharedInstance() can fill the slot and releaseSharedInstance()
// can empty it.
std::shared_ptr<RecordManager> &sharedSlot()
{
    static std::shared_ptr<RecordManager> instance;
    return instance;
}

} // namespace

// Makes the manager on the first call, and a new one on the first call after
// releaseSharedInstance().
std::shared_ptr<RecordManager> RecordManager::sharedInstance()
{
    std::shared_ptr<RecordManager> &instance = sharedSlot();
    if (!instance)
        instance = create();
    return instance;
}

void RecordManager::releaseSharedInstance()
{
    // Moved out first: the manager's end may reach sharedInstance() again.
    std::shared_ptr<RecordManager> released = std::move(sharedSlot());
    // Gives up the slot's share only: the manager lives on while someone else still holds it.
    released.reset();
}

RecordManager::~RecordManager() = default;

void RecordManager::startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset)
{
    LOG_INFO(QStringLiteral("record manager start wiht preset."));
    // The previous capture goes first, so that it can no longer feed anything.
    m_captureSession.reset();
    m_captureSession = std::make_unique<CaptureSession>(preset);
    // Replaces the previous session, which can live on while a queued report holds it. Reports
    // about the end therefore compare their session with this one before they touch the capture.
    m_recordSession = RecordSession::create(preset, weak_from_this());

    QVCapture *capture = m_captureSession->mCapture();
    // There is nothing to wire or start. The error goes to the session, the same way as that of a
    // capture that fails to start.
    if (!capture) {
        m_recordSession->captureDidFailToStart(Error(RecordSession::kErrorDomain, RecordSession::UnknownRecordType,
                                                     QStringLiteral("unknown record type %1").arg(preset->recordType())));
        return;
    }
    // Set up before recordingStarting is emitted, so a receiver gets a capture whose preview layer
    // has been asked for. For any other class of capture the cast gives null and the step is
    // skipped.
    if (preset->recordType() == 2) {
        if (auto *device = dynamic_cast<QVDeviceCapture *>(capture))
            device->setupVideoPreviewLayer();
    }
    emit recordingStarting(preset, capture);
    wireCapture();
    m_captureSession->startCapture();

    // A capture that never reports its start must not leave the application waiting
    // with its windows hidden.
    std::weak_ptr<RecordSession> weakSession = m_recordSession;
    // Copied, so that the delayed block needs nothing from the manager and reports the limit this
    // recording began with.
    const auto timeout = m_captureStartTimeout;
    DispatchQueue::main().after(timeout, [weakSession, timeout] {
        std::shared_ptr<RecordSession> session = weakSession.lock();
        // Nothing happens when the session has started in time or no longer exists.
        if (session && !session->hasStarted()) {
            LOG_ERROR(QStringLiteral("the capture did not start within %1 ms").arg(timeout.count()));
            session->captureDidFailToStart(Error(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart,
                                                 QStringLiteral("the capture did not start")));
        }
    });
}

void RecordManager::wireCapture()
{
    // Each capture feeds the session made with it; neither block keeps anything alive.
    std::weak_ptr<RecordSession> weakSession = m_recordSession;
    QVCapture *capture = m_captureSession->mCapture();
    // The session starts recording from here and not from startRecordWithPreset(), because the
    // capture reports success or failure only later.
    capture->setOnStart([weakSession](const Error &error) {
        std::shared_ptr<RecordSession> session = weakSession.lock();
        if (!session)
            return;
        if (error) {
            LOG_ERROR(QStringLiteral("capture failed to start: %1").arg(error.description()));
            session->captureDidFailToStart(error);
            return;
        }
        session->startRecord();
    });
    // The sound sources are found on the capture's queue as it starts, never here.
    capture->setAudioDeviceLookup([weakSession] {
        if (std::shared_ptr<RecordSession> session = weakSession.lock())
            return session->resolveSoundSources();
        // With the session gone, the capture is given a default choice.
        return QVCapture::AudioSourceChoice{};
    });
    capture->setOnWarning([weakSession](const Error &error) {
        if (std::shared_ptr<RecordSession> session = weakSession.lock())
            session->soundSourceLost(error);
    });
    capture->setOnSoundResumed([weakSession](const QString &sourceName) {
        if (std::shared_ptr<RecordSession> session = weakSession.lock())
            session->soundSourceResumed(sourceName);
    });
    capture->setOnDataCallback([weakSession](const SampleBuffer &sample) {
        if (std::shared_ptr<RecordSession> session = weakSession.lock())
            session->captureDidOutputSampleBuffer(sample);
    });
    capture->setOnError([weakSession](const Error &error) {
        LOG_ERROR(QStringLiteral("capture stopped by an error, finishing the recording: %1").arg(error.description()));
        // What was recorded up to the error is finished and kept, as after a stop.
        if (std::shared_ptr<RecordSession> session = weakSession.lock())
            session->stopRecording();
    });
}

void RecordManager::pauseRecording()
{
    LOG_INFO(QStringLiteral("record manager pause recording."));
    // Without a session, before the first recording, the call is only logged; resume and finish do
    // the same.
    if (m_recordSession)
        m_recordSession->pauseRecording();
}

void RecordManager::resumeRecording()
{
    LOG_INFO(QStringLiteral("record manager resume recording."));
    if (m_recordSession)
        m_recordSession->resumeRecording();
}

void RecordManager::finishRecording()
{
    LOG_INFO(QStringLiteral("record manager finish recording."));
    if (m_recordSession)
        m_recordSession->stopRecording();
}

// The last session stays in place after it has ended, so its presence alone proves nothing: a
// state of 0 counts as not recording.
bool RecordManager::isRecording() const
{
    return m_recordSession && m_recordSession->state() != 0;
}

// Takes its values from the settings at the time of the call, not from the recording's preset.
// `duration` and `size` are used only when `end` is true.
void RecordManager::trackRecordingEvent(bool end, const QString &duration, const QString &size)
{
    AppSettings &settings = AppSettings::sharedSettings();
    const QString type = AppSettings::recordTypeStringForType(settings.recordType());
    const QString format = AppSettings::extensionForAVFileType(settings.fileType());
    const QString quantity = AppSettings::videoQuantityStringForType(settings.quantity());
    // Written with six decimals: 30 becomes "30.000000".
    const QString frameRate = QString::asprintf("%f", double(settings.framerate()));
    const QString camera = settings.enablewebcam() ? settings.webcamName() : QString();
    const QString savePath = settings.outputFilePath();
    const std::shared_ptr<RecordingHost> host = RecordingHost::shared();
    // The event's sound-format field names the container as well: a recording's sound is
    // written into the movie, whose extension is therefore its format.
    if (end)
        host->trackMainWindowEventEndRecording(type, format, quantity, frameRate, camera, format, savePath, QString(),
                                               duration, size);
    else
        host->trackMainWindowEventStartRecording(type, format, quantity, frameRate, camera, format, savePath, QString());
}

void RecordManager::recordSessionRecordingDidStart(RecordSession *session)
{
    LOG_INFO(QStringLiteral("recording did start."));
    std::weak_ptr<RecordManager> weakSelf = weak_from_this();
    // Taken now, while the raw session pointer is valid. The queued block holds a share of the
    // preset and does not need the session.
    std::shared_ptr<RecordPreset> preset = session->preset();
    DispatchQueue::main().async([weakSelf, preset] {
        std::shared_ptr<RecordManager> self = weakSelf.lock();
        if (!self)
            return;
        emit self->recordingStarted(preset);
        self->trackRecordingEvent(false);
    });
}

void RecordManager::recordSessionRecordingDidPaused(RecordSession *)
{
    LOG_INFO(QStringLiteral("recording did paused."));
}

void RecordManager::recordSessionRecordingDidResumed(RecordSession *)
{
    LOG_INFO(QStringLiteral("recording did resumed."));
}

void RecordManager::recordSessionRecordingInfoDidUpdated(RecordSession *, const RecordingProgress &progress)
{
    std::weak_ptr<RecordManager> weakSelf = weak_from_this();
    // The block carries its own copy of the progress, since the reference may not outlast this
    // call.
    DispatchQueue::main().async([weakSelf, progress] {
        if (std::shared_ptr<RecordManager> self = weakSelf.lock())
            emit self->recordingProgressUpdated(progress);
    });
}

void RecordManager::recordSessionRecordingDidFinishedWithError(RecordSession *session, const Error &error)
{
    if (error)
        LOG_ERROR(QStringLiteral("recording did finished with error:%1").arg(error.description()));
    else
        LOG_INFO(QStringLiteral("recording did finished."));

    std::weak_ptr<RecordManager> weakSelf = weak_from_this();
    // A strong reference on purpose: the session's warnings, row and recorder are read in the
    // second block, by which time a new recording may have replaced m_recordSession.
    std::shared_ptr<RecordSession> finished = session->shared_from_this();
    // Queued ahead of the block that emits recordingFinished, so the capture is told to stop
    // before receivers hear of the end.
    DispatchQueue::main().async([weakSelf, finished] {
        std::shared_ptr<RecordManager> self = weakSelf.lock();
        if (!self)
            return;
        // A newer recording has replaced (and so already stopped) this one's capture.
        if (self->m_recordSession == finished && self->m_captureSession)
            self->m_captureSession->stopCapture();
    });
    DispatchQueue::main().async([weakSelf, finished, error] {
        std::shared_ptr<RecordManager> self = weakSelf.lock();
        if (!self)
            return;
        // Error, warnings and file are filled independently: a recording that ended with an error
        // can still name the file of its row.
        RecordingOutcome outcome;
        if (error)
            outcome.error = error;
        outcome.warnings = finished->warnings();
        if (const RecordFileModelPtr row = finished->recordFileModel())
            outcome.file = row->filePath();
        emit self->recordingFinished(outcome);
        // A recording that failed emits the signal but sends no end event.
        if (error)
            return;
        self->trackRecordingEvent(true, QString::asprintf("%f", finished->mRecorder()->currentRecordTime()),
                                  QString::asprintf("%lld", static_cast<long long>(finished->mRecorder()->currentFileSize())));
    });
}

void RecordManager::recordSessionFileMergeProcessing(RecordSession *, const FileProcessingState &state)
{
    reportFileProcessing(state);
}

void RecordManager::recordSessionFileMergeDidFinished(RecordSession *, const FileProcessingState &state)
{
    reportFileProcessing(state);
}

// Serves both the progress and the end of a merge; receivers tell them apart by the state itself.
void RecordManager::reportFileProcessing(const FileProcessingState &state)
{
    std::weak_ptr<RecordManager> weakSelf = weak_from_this();
    DispatchQueue::main().async([weakSelf, state] {
        if (std::shared_ptr<RecordManager> self = weakSelf.lock())
            emit self->fileProcessingUpdated(state);
    });
}
