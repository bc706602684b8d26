#include "engine/RecordSession.h"

#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"
#include "engine/EngineLocalization.h"
#include "appcore/FinderManager.h"
#include "engine/KeptRecording.h"
#include "engine/QVComposition.h"
#include "engine/QVDeviceCapture.h"
#include "engine/RecordDeviceHelper.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordStore.h"
#include "platform/core/Log.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/media/MediaWriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <optional>

const QString RecordSession::kErrorDomain = QStringLiteral("com.tolvane.movira.recordsession");

// Where the worker waits for the recorders' completions. Shared with the completions,
// which may run after the session has gone.
struct RecordSession::FinishWait
{
    std::mutex mutex;
    std::condition_variable changed;
    int remaining = 0;
    Error error; // the movie recorder's
    std::optional<std::chrono::steady_clock::time_point> stopRequestedAt;
    std::optional<std::chrono::steady_clock::time_point> teardownAt;

    void recorderFinished(const Error *movieError)
    {
        {
            std::lock_guard lock(mutex);
            if (movieError)
                error = *movieError;
            --remaining;
        }
        changed.notify_all();
    }

    void noteStopRequested()
    {
        {
            std::lock_guard lock(mutex);
            if (!stopRequestedAt)
                stopRequestedAt = std::chrono::steady_clock::now();
        }
        changed.notify_all();
    }

    bool stopWasRequested()
    {
        std::lock_guard lock(mutex);
        return stopRequestedAt.has_value();
    }

    void noteTeardown()
    {
        {
            std::lock_guard lock(mutex);
            if (!teardownAt)
                teardownAt = std::chrono::steady_clock::now();
        }
        changed.notify_all();
    }

    // Until every recorder has reported; once a stop was asked for, no longer than
    // `timeout` after it, and once the application object goes, no longer than
    // `teardownTimeout` after that: a recorder that never reports must not hold the
    // application for ever, nor keep its process from ending.
    Error waitForRecorders(std::chrono::steady_clock::duration timeout, std::chrono::steady_clock::duration teardownTimeout)
    {
        std::unique_lock lock(mutex);
        while (remaining > 0) {
            if (!stopRequestedAt && !teardownAt) {
                changed.wait(lock);
                continue;
            }
            // Whichever bound comes first: the stop's or the teardown's.
            const bool teardownFirst = teardownAt && (!stopRequestedAt || *teardownAt + teardownTimeout <= *stopRequestedAt + timeout);
            const auto limit = teardownFirst ? teardownTimeout : timeout;
            const auto deadline = (teardownFirst ? *teardownAt : *stopRequestedAt) + limit;
            // Woken early (a report, a stop or a teardown): look again, the deadline may move.
            if (changed.wait_until(lock, deadline) == std::cv_status::no_timeout || remaining <= 0)
                continue;
            return Error(kErrorDomain, RecordersDidNotFinish,
                         QStringLiteral("the recording did not finish within %1 s of the %2")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                             .arg(teardownFirst ? QStringLiteral("application's end") : QStringLiteral("stop")));
        }
        return error;
    }
};

namespace {

// The sessions whose worker waits for its recorders, and those whose worker has work at
// all. At the process's end (before its queues end), this clean-up stops a recording still
// running, then waits until every session's worker has finished what it was given (the
// files, the row, the merge), as it would wait for its own pool.
struct RunningSessions
{
    std::mutex mutex;
    std::vector<std::weak_ptr<RecordSession>> sessions;
    std::vector<std::weak_ptr<RecordSession>> working;
    bool cleanUpAdded = false;  // named for the process's end
    bool applicationGone = false; // its clean-up ran and no new one was named since
};

RunningSessions &runningSessions()
{
    static RunningSessions instance;
    return instance;
}

// The sessions still registered and those whose worker still has work, taken out of the
// registry; `applicationGone`: the process end's clean-up takes them.
struct TakenSessions
{
    std::vector<std::shared_ptr<RecordSession>> sessions;
    std::vector<std::shared_ptr<RecordSession>> working;
};

TakenSessions takeRunningSessions(bool applicationGone)
{
    TakenSessions taken;
    RunningSessions &running = runningSessions();
    std::lock_guard lock(running.mutex);
    for (const auto &weak : running.sessions) {
        if (std::shared_ptr<RecordSession> session = weak.lock())
            taken.sessions.push_back(std::move(session));
    }
    for (const auto &weak : running.working) {
        if (std::shared_ptr<RecordSession> session = weak.lock())
            taken.working.push_back(std::move(session));
    }
    running.sessions.clear();
    running.working.clear();
    if (applicationGone) {
        running.cleanUpAdded = false;
        running.applicationGone = true;
    }
    return taken;
}

// The sessions given work since they were last taken. Work on a session's worker may
// give it more (the finish queues the row and the merge): whoever waits for the work
// takes them again once what it waited for has run, until none is left.
std::vector<std::shared_ptr<RecordSession>> takeWorkingSessions()
{
    std::vector<std::shared_ptr<RecordSession>> working;
    RunningSessions &running = runningSessions();
    std::lock_guard lock(running.mutex);
    for (const auto &weak : running.working) {
        if (std::shared_ptr<RecordSession> session = weak.lock())
            working.push_back(std::move(session));
    }
    running.working.clear();
    return working;
}

void endRunningSessionsAtTeardown()
{
    auto [sessions, working] = takeRunningSessions(true);
    for (const auto &session : sessions)
        session->endAtTeardown();
    // The files are finished within kTeardownTimeout; the row and the merge get as long again.
    const auto deadline = std::chrono::steady_clock::now() + 2 * RecordSession::kTeardownTimeout;
    while (!working.empty()) {
        for (const auto &session : working) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!session->waitForWork(std::max(left, std::chrono::milliseconds(0)))) {
                LOG_WARN(QStringLiteral("a recording's files, row or merge did not end within the process's end"));
                return;
            }
        }
        working = takeWorkingSessions();
    }
}

// Where a session's last reference may go from its own queue's threads: never destroyed,
// drained by the application's shutdown.
DispatchQueue &releaseQueue()
{
    static DispatchQueue &queue = makeProcessQueue(QStringLiteral("session.release"));
    return queue;
}

// The clean-up above runs at the process's end, before its queues end; named once each time
// it has run.
void addCleanUpLocked(RunningSessions &running)
{
    if (!QCoreApplication::instance())
        return;
    running.applicationGone = false;
    if (!running.cleanUpAdded) {
        atProcessEnd(QStringLiteral("the recordings under way"), ProcessEndStage::BeforeQueuesEnd,
                     endRunningSessionsAtTeardown);
        running.cleanUpAdded = true;
    }
}

// Every session made and not yet destroyed, with its files, for filesInUse(). Only
// weakly held: a session is never kept alive (nor destroyed) by a look at its files.
struct LiveSessions
{
    struct Entry
    {
        std::weak_ptr<RecordSession> session;
        QSet<QString> files;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
};

LiveSessions &liveSessions()
{
    static LiveSessions instance;
    return instance;
}

} // namespace

std::function<bool()> RecordSession::endRunningSessions()
{
    const auto [sessions, working] = takeRunningSessions(false);
    for (const auto &session : sessions)
        session->endAtTeardown();
    const auto markAll = [](const std::vector<std::shared_ptr<RecordSession>> &sessions) {
        std::vector<std::shared_ptr<const std::atomic<bool>>> marks;
        for (const auto &session : sessions)
            marks.push_back(session->m_workQueue->mark());
        return marks;
    };
    return [markAll, marks = markAll(working)]() mutable {
        if (!std::all_of(marks.begin(), marks.end(), [](const auto &mark) { return mark->load(); }))
            return false;
        // What ran may have queued more (the finish queues the row and the merge).
        const std::vector<std::shared_ptr<RecordSession>> more = takeWorkingSessions();
        marks = markAll(more);
        return more.empty();
    };
}

QSet<QString> RecordSession::filesInUse()
{
    LiveSessions &live = liveSessions();
    std::lock_guard lock(live.mutex);
    std::erase_if(live.entries, [](const LiveSessions::Entry &entry) { return entry.session.expired(); });
    QSet<QString> files;
    for (const LiveSessions::Entry &entry : live.entries)
        files.unite(entry.files);
    return files;
}

std::shared_ptr<RecordSession> RecordSession::create(std::shared_ptr<RecordPreset> preset,
                                                     std::weak_ptr<RecordSessionDelegate> delegate)
{
    std::shared_ptr<RecordSession> session(new RecordSession(std::move(preset), std::move(delegate)));
    session->setupRecorder();
    session->setupTimer();
    QSet<QString> files;
    const QString movie = session->m_recorder->fileURL().toLocalFile();
    files << movie << QVComposition::temporaryOutputPath(movie);
    if (session->m_audioRecorder)
        files << session->m_audioRecorder->fileURL().toLocalFile();
    files.remove(QString());
    {
        LiveSessions &live = liveSessions();
        std::lock_guard lock(live.mutex);
        live.entries.push_back({session, std::move(files)});
    }
    return session;
}

RecordSession::RecordSession(std::shared_ptr<RecordPreset> preset, std::weak_ptr<RecordSessionDelegate> delegate)
    : m_preset(std::move(preset)), m_delegate(std::move(delegate)), m_finishWait(std::make_shared<FinishWait>()),
      m_workQueue(std::make_unique<DispatchQueue>(QStringLiteral("session.work"))),
      m_sessionQueue(std::make_unique<DispatchQueue>(QStringLiteral("session.queue")))
{
}

RecordSession::~RecordSession()
{
    if (m_durationTimer)
        m_durationTimer->cancel();
    m_sessionQueue.reset();
    m_workQueue.reset();
}

void RecordSession::runOnWorker(std::function<void()> work)
{
    {
        RunningSessions &running = runningSessions();
        std::lock_guard lock(running.mutex);
        addCleanUpLocked(running);
        std::erase_if(running.working, [](const std::weak_ptr<RecordSession> &weak) { return weak.expired(); });
        running.working.push_back(weak_from_this());
    }
    m_workQueue->async(std::move(work));
}

bool RecordSession::waitForWork(std::chrono::milliseconds deadline)
{
    // Ready once the work queued so far has run (or the queue dropped the mark unrun).
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    if (!m_workQueue->async([reached] { reached->set_value(); }))
        return true; // the queue takes no more work: nothing is under way on it
    return done.wait_for(deadline) == std::future_status::ready;
}

bool RecordSession::recordsMicrophoneThroughCapture() const
{
    // A sound-only recording of the microphone alone: the capture records the
    // microphone straight into the recording's own file, with no second file to merge.
    return m_preset->recordType() == 3 && m_preset->enableRecordMicrophone() && !m_preset->enableRecordSound();
}

void RecordSession::setupRecorder()
{
    if (m_preset->enableRecordMicrophone() && !recordsMicrophoneThroughCapture()) {
        const QUrl audioURL = QUrl::fromLocalFile(m_preset->formatOutputAudioPath());
        // The device is found when the recording starts, away from the main thread.
        m_audioRecorder = std::make_unique<QVAudioRecorder>(std::nullopt, audioURL, m_preset->audioFileType());
        std::weak_ptr<RecordSession> weakSelf = weak_from_this();
        m_audioRecorder->setWarningHandler([weakSelf](const Error &error) {
            if (std::shared_ptr<RecordSession> self = weakSelf.lock())
                self->soundSourceLost(error);
        });
        QVAudioRecorder *microphone = m_audioRecorder.get();
        m_audioRecorder->setResumedHandler([weakSelf, microphone] {
            std::shared_ptr<RecordSession> self = weakSelf.lock();
            if (!self)
                return;
            if (const std::optional<AudioDeviceInfo> device = microphone->audioDevice())
                self->soundSourceResumed(device->name);
        });
    }

    QSizeF size;
    const quint64 type = m_preset->recordType();
    if (type == 0 || type == 1) {
        QRectF rect = m_preset->cropRect();
        if (rect.isNull()) {
            const QList<QScreen *> screens = QGuiApplication::screens();
            rect = screens.isEmpty() ? QRectF() : QRectF(screens.first()->geometry());
            m_preset->setCropRect(rect);
        }
        size = QSizeF(rect.width() * double(m_preset->scaleFactor()), rect.height() * double(m_preset->scaleFactor()));
    } else if (type == 2) {
        size = CaptureDeviceConvenience::resolutionOfDeviceWithUniqueID(m_preset->webcamId(), int(m_preset->framerate()));
    }

    const QUrl fileURL = QUrl::fromLocalFile(m_preset->formatOutputFilePath());
    m_recorder = std::make_unique<QVVideoRecorder>(fileURL, m_preset->fileType(), size, double(m_preset->framerate()),
                                                   type == 3);
    // The capture brings sound with the pictures only for the system sound; the microphone
    // has a file of its own, mixed in afterwards.
    m_recorder->setRecordsSound(type == 3 || m_preset->enableRecordSound());
    if (m_audioRecorder) {
        // The microphone leaves out what it heard before the movie's first sample, so
        // both start together in the merge; the merge rewrites the movie anyway.
        QVAudioRecorder *microphone = m_audioRecorder.get();
        m_recorder->setFileStartHandler([microphone](const MediaTime &time) { microphone->setStartTime(time); });
        microphone->setWaitsForStartTime(true);
        m_recorder->setFinishesAsIndexedFile(false);
    }
}

void RecordSession::setupTimer()
{
    std::weak_ptr<RecordSession> weakSelf = weak_from_this();
    auto tick = [weakSelf] {
        std::shared_ptr<RecordSession> self = weakSelf.lock();
        if (!self)
            return;
        self->recorderDidUpdateRecordingInfo();
        // The session must never be freed on its own queue's thread.
        releaseQueue().async([self = std::move(self)] {});
    };
    // The first report goes out before the recorders can start, so it always shows the idle state.
    m_sessionQueue->sync(tick);
    m_durationTimer = m_sessionQueue->scheduleRepeating(kInfoInterval, tick);
}

void RecordSession::startRecord()
{
    Phase expected = Phase::Created;
    if (!m_phase.compare_exchange_strong(expected, Phase::Started)) {
        LOG_WARN(QStringLiteral("record session start ignored: the session has already started or ended"));
        return;
    }
    LOG_INFO(QStringLiteral("record session start record"));
    runOnWorker([self = shared_from_this()] { self->runStartSequence(); });
}

QVCapture::AudioSourceChoice RecordSession::resolveSoundSources()
{
    QVCapture::AudioSourceChoice choice;
    // What the user calls each source, for what is told about it later.
    QHash<QString, QString> titles;
    const auto noteMicrophone = [&titles](const std::optional<AudioDeviceInfo> &microphone) {
        if (microphone)
            titles.insert(microphone->name, microphone->description.isEmpty() ? microphone->name : microphone->description);
    };
    if (m_audioRecorder) {
        std::optional<AudioDeviceInfo> microphone = RecordDeviceHelper::requireMicrophoneDevice(&choice.error);
        if (choice.error)
            return choice;
        noteMicrophone(microphone);
        m_audioRecorder->setAudioDevice(std::move(microphone));
    }
    if (m_preset->enableRecordSound()) {
        choice.sourceName = RecordDeviceHelper::requireSystemAudioDevice(&choice.error);
        if (!choice.sourceName.isEmpty())
            titles.insert(choice.sourceName, engineLocalizedString(QStringLiteral("record_sound_source_system")));
    } else if (recordsMicrophoneThroughCapture()) {
        const std::optional<AudioDeviceInfo> microphone = RecordDeviceHelper::requireMicrophoneDevice(&choice.error);
        noteMicrophone(microphone);
        if (microphone)
            choice.sourceName = microphone->name;
    }
    std::lock_guard lock(m_modelMutex);
    m_sourceTitles.insert(titles);
    m_soundResolved = true;
    return choice;
}

void RecordSession::addWarning(const Error &warning)
{
    LOG_WARN(QStringLiteral("recording goes on with a warning: %1").arg(warning.description()));
    std::lock_guard lock(m_modelMutex);
    m_warnings.append(warning);
}

void RecordSession::soundSourceLost(const Error &cause)
{
    const QString source = cause.userInfo().value(QString::fromLatin1(AudioCaptureInput::kSourceNameKey)).toString();
    // Sound that stopped coming is missed from when it stopped, not from when that was noticed.
    const double missedFor = cause.userInfo().value(QString::fromLatin1(AudioCaptureInput::kStalledForKey)).toDouble();
    const double at = std::max(0.0, m_recorder->currentRecordTime() - missedFor);
    std::lock_guard lock(m_modelMutex);
    for (const SoundLoss &loss : std::as_const(m_soundLosses)) {
        if (loss.source == source && !loss.to)
            return; // still missing: the same loss
    }
    LOG_WARN(QStringLiteral("recording goes on without the sound of %1 from %2 s: %3")
                 .arg(source)
                 .arg(at, 0, 'f', 2)
                 .arg(cause.description()));
    m_soundLosses.append({source, at, std::nullopt, cause});
}

void RecordSession::soundSourceResumed(const QString &sourceName)
{
    const double at = std::max(0.0, m_recorder->currentRecordTime());
    std::lock_guard lock(m_modelMutex);
    for (SoundLoss &loss : m_soundLosses) {
        if (loss.source == sourceName && !loss.to) {
            loss.to = std::max(at, loss.from);
            LOG_INFO(QStringLiteral("the sound of %1 is recorded again from %2 s").arg(sourceName).arg(at, 0, 'f', 2));
        }
    }
}

QList<Error> RecordSession::warnings() const
{
    std::lock_guard lock(m_modelMutex);
    QList<Error> warnings;
    QStringList told;
    for (const SoundLoss &loss : m_soundLosses) {
        const QString title = m_sourceTitles.value(loss.source, loss.source);
        const QString from = durationText(loss.from);
        const QString text =
            loss.to ? engineLocalizedString(QStringLiteral("record_warning_sound_lost_span"), {title, from, durationText(*loss.to)})
                    : engineLocalizedString(QStringLiteral("record_warning_sound_lost_to_end"), {title, from});
        // Losses shorter than the times shown read alike: told once.
        if (told.contains(text))
            continue;
        told << text;
        QVariantMap info{{Error::kLocalizedDescriptionKey, text},
                         {Error::kUnderlyingErrorKey, QVariant::fromValue(loss.cause)},
                         {QStringLiteral("sourceName"), loss.source},
                         {QStringLiteral("lostFrom"), loss.from}};
        if (loss.to)
            info.insert(QStringLiteral("lostTo"), *loss.to);
        warnings << Error(kErrorDomain, SoundSourceLost, loss.cause.description(), info);
    }
    return m_warnings + warnings;
}

void RecordSession::runStartSequence()
{
    bool resolved = false;
    {
        std::lock_guard lock(m_modelMutex);
        resolved = m_soundResolved;
    }
    // A capture without the session's look-up (or none at all) still gets its microphone.
    if (!resolved && m_audioRecorder)
        m_audioRecorder->setAudioDevice(RecordDeviceHelper::microphoneDevice());

    const std::shared_ptr<FinishWait> wait = m_finishWait;
    QVAudioRecorder *microphone = m_audioRecorder.get();
    {
        std::lock_guard lock(wait->mutex);
        wait->remaining = microphone ? 2 : 1;
    }
    m_recorder->startRecordWithCompletion([wait, microphone](const Error &error) {
        LOG_INFO(QStringLiteral("mRecorder finished. error:%1").arg(error ? error.description() : QStringLiteral("(null)")));
        if (error && microphone)
            microphone->stopRecording();
        wait->recorderFinished(&error);
    });
    if (microphone) {
        std::weak_ptr<RecordSession> weakSelf = weak_from_this();
        microphone->startRecordWithCompletion([wait, weakSelf](const Error &error) {
            LOG_INFO(QStringLiteral("mAudioRecorder finished. error:%1")
                         .arg(error ? error.description() : QStringLiteral("(null)")));
            // The movie is what the user keeps; a microphone that failed is told, not fatal.
            if (error) {
                if (std::shared_ptr<RecordSession> self = weakSelf.lock()) {
                    const QString text =
                        engineLocalizedString(QStringLiteral("record_warning_microphone_failed"), {error.message()});
                    self->addWarning(Error(kErrorDomain, MicrophoneFailed, error.description(),
                                           {{Error::kLocalizedDescriptionKey, text},
                                            {Error::kUnderlyingErrorKey, QVariant::fromValue(error)}}));
                }
            }
            wait->recorderFinished(nullptr);
        });
    }
    // A stop that came while the recorders were being started would have found them idle.
    if (wait->stopWasRequested()) {
        m_recorder->stopRecording();
        if (microphone)
            microphone->stopRecording();
    }
    m_state = 1;
    if (auto target = delegate())
        target->recordSessionRecordingDidStart(this);

    watchTeardown();
    const Error error = wait->waitForRecorders(kFinishTimeout, kTeardownTimeout);
    unwatchTeardown();
    recorderDidFinishRecordingWithError(error);
    LOG_INFO(QStringLiteral("record session stop record."));
}

void RecordSession::watchTeardown()
{
    bool gone = false;
    {
        RunningSessions &running = runningSessions();
        std::lock_guard lock(running.mutex);
        addCleanUpLocked(running);
        gone = running.applicationGone;
        std::erase_if(running.sessions, [](const std::weak_ptr<RecordSession> &weak) { return weak.expired(); });
        running.sessions.push_back(weak_from_this());
    }
    // Started while the application object was going: there is no one left to stop it.
    if (gone)
        endAtTeardown();
}

void RecordSession::unwatchTeardown()
{
    RunningSessions &running = runningSessions();
    std::lock_guard lock(running.mutex);
    std::erase_if(running.sessions, [this](const std::weak_ptr<RecordSession> &weak) {
        const std::shared_ptr<RecordSession> session = weak.lock();
        return !session || session.get() == this;
    });
}

void RecordSession::endAtTeardown()
{
    LOG_WARN(QStringLiteral("the application ends while a recording runs: the recording is stopped"));
    m_finishWait->noteTeardown();
    stopRecording();
}

void RecordSession::pauseRecording()
{
    LOG_INFO(QStringLiteral("record session pause recording."));
    // One instant for the movie and the microphone, so their files keep their relation.
    const MediaTime at = MediaTime::hostTimeNow();
    m_recorder->pauseRecording(at);
    if (m_audioRecorder)
        m_audioRecorder->pauseRecording(at);
    if (m_phase.load() == Phase::Started)
        m_state = 2;
    if (auto target = delegate())
        target->recordSessionRecordingDidPaused(this);
}

void RecordSession::resumeRecording()
{
    LOG_INFO(QStringLiteral("record session resume recording."));
    const MediaTime at = MediaTime::hostTimeNow();
    m_recorder->resumeRecording(at);
    if (m_audioRecorder)
        m_audioRecorder->resumeRecording(at);
    if (m_phase.load() == Phase::Started)
        m_state = 1;
    if (auto target = delegate())
        target->recordSessionRecordingDidResumed(this);
}

void RecordSession::stopRecording()
{
    LOG_INFO(QStringLiteral("record session stop recording."));
    m_finishWait->noteStopRequested();
    const MediaTime at = MediaTime::hostTimeNow();
    m_recorder->stopRecording(at);
    if (m_audioRecorder)
        m_audioRecorder->stopRecording(at);
}

void RecordSession::captureDidOutputSampleBuffer(const SampleBuffer &sample)
{
    m_recorder->writeSampleBuffer(sample);
}

void RecordSession::captureDidFailToStart(const Error &error)
{
    Phase expected = Phase::Created;
    if (!m_phase.compare_exchange_strong(expected, Phase::Finished))
        return;
    runOnWorker([self = shared_from_this(), error] { self->recorderDidFinishRecordingWithError(error); });
}

QString RecordSession::durationText(double seconds)
{
    const double t = std::max(0.0, seconds);
    const auto hours = static_cast<quint64>(t / 3600);
    const auto minutes = static_cast<quint64>(t / 60) % 60;
    const auto secs = static_cast<quint64>(t) % 60;
    return QString::asprintf("%02llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                             static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(secs));
}

QString RecordSession::outputFolder() const
{
    return QFileInfo(m_recorder->fileURL().toLocalFile()).absolutePath();
}

void RecordSession::recorderDidUpdateRecordingInfo()
{
    const double t = m_recorder->currentRecordTime();
    if (t >= 0) {
        qint64 bytes = m_recorder->currentFileSize();
        if (m_audioRecorder)
            bytes += m_audioRecorder->currentFileSize();
        const QString sizeText =
            bytes < 1 ? engineLocalizedString(QStringLiteral("record_size_zero_byte")) : FinderManager::fileSizeFromByte(bytes);
        const QString freeSpace = FinderManager::fileSizeFromByte(FinderManager::freeDiskSpaceInByteAtPath(outputFolder()));
        const RecordingProgress info{durationText(t), QStringLiteral("%1/%2").arg(sizeText, freeSpace), m_state.load()};
        if (auto target = delegate())
            target->recordSessionRecordingInfoDidUpdated(this, info);
    }
    const qint64 maximum = AppSettings::sharedSettings().maxRecordTime();
    if (maximum >= 1 && t > double(maximum))
        stopRecording();
}

void RecordSession::recorderDidFinishRecordingWithError(const Error &recordingError)
{
    Error error = recordingError;
    m_durationTimer->cancel();
    // A tick under way reports before the finish does, never after it.
    if (!m_sessionQueue->isCurrent())
        m_sessionQueue->sync([] {});
    m_state = 0;
    m_phase = Phase::Finished;
    const QString moviePath = m_recorder->fileURL().toLocalFile();
    if (!error && !QFileInfo(moviePath).isFile()) {
        // Finished, yet not there (its folder went and its writer could not save it
        // again): never told as a success, and never listed.
        error = Error(kErrorDomain, RecordingFileGone,
                      QStringLiteral("the recording's file %1 is not in its folder after the stop").arg(moviePath),
                      {{Error::kLocalizedDescriptionKey,
                        engineLocalizedString(QStringLiteral("record_error_file_gone"), {moviePath})},
                       {Error::kFilePathKey, moviePath}});
    }
    if (error) {
        LOG_ERROR(QStringLiteral("record session recording did finish with error:%1.").arg(error.description()));
        KeptFiles kept;
        error = withFilesSortedOut(error, &kept);
        // The part that plays is listed at once, as a finished recording is; the error still says what went wrong.
        if (!kept.recording.isEmpty()) {
            if (const Error notStored = saveRecordDataToDB(kept.recording))
                LOG_ERROR(QStringLiteral("the failed recording's kept part is not listed: %1").arg(notStored.description()));
            asyncProcessRecordFile(kept);
        }
    } else {
        LOG_INFO(QStringLiteral("record session recording did finished."));
        const KeptFiles files{moviePath, m_audioRecorder ? m_audioRecorder->fileURL().toLocalFile() : QString()};
        // A file that could not be listed is still finished and merged: the error names where it is.
        error = saveRecordDataToDB(files.recording);
        asyncProcessRecordFile(files);
    }
    if (auto target = delegate())
        target->recordSessionRecordingDidFinishedWithError(this, error);
}

Error RecordSession::withFilesSortedOut(const Error &error, KeptFiles *kept) const
{
    // Recorders that never reported may still be writing: their files are left alone.
    if (error.domain() == kErrorDomain && error.code() == RecordersDidNotFinish)
        return error;
    // Judged from the files themselves: a recorder that let go of its file no longer
    // counts what it wrote. A file is empty only when it holds nothing that plays and
    // its recorder wrote nothing into it.
    // A file whose folder went and could not be made again was saved elsewhere, and the
    // error (the microphone's, among the warnings) says where: that file is the one kept.
    const auto savedElsewhere = [](const Error &outer) {
        for (Error e = outer; e; e = e.underlyingError()) {
            if (const QString saved = e.userInfo().value(MediaWriter::kSavedElsewhereKey).toString(); !saved.isEmpty())
                return saved;
        }
        return QString();
    };
    QString moviePath = m_recorder->fileURL().toLocalFile();
    if (const QString saved = savedElsewhere(error); !saved.isEmpty())
        moviePath = saved;
    const bool moviePlays = KeptRecording::makePlayable(moviePath);
    const bool movieRecorded = moviePlays || m_recorder->currentRecordTime() > 0;
    QString microphonePath = m_audioRecorder ? m_audioRecorder->fileURL().toLocalFile() : QString();
    if (m_audioRecorder) {
        std::lock_guard lock(m_modelMutex);
        for (const Error &warning : m_warnings) {
            if (const QString saved = savedElsewhere(warning); !saved.isEmpty())
                microphonePath = saved;
        }
    }
    const bool microphoneRecorded =
        m_audioRecorder && (m_audioRecorder->writtenDuration() > 0 || KeptRecording::holdsSound(microphonePath));
    const bool microphonePlays = microphoneRecorded && KeptRecording::makePlayable(microphonePath);
    if (moviePlays) {
        kept->recording = moviePath;
        if (microphonePlays)
            kept->microphone = microphonePath;
    } else if (microphonePlays) {
        kept->recording = microphonePath; // what is left of the recording is its microphone
    }

    struct File
    {
        QString path;
        bool recorded;
    };
    QList<File> files{{moviePath, movieRecorded}};
    if (m_audioRecorder)
        files.append({microphonePath, microphoneRecorded});
    QStringList keptFiles;
    for (const File &file : files) {
        if (file.path.isEmpty() || !QFileInfo::exists(file.path))
            continue;
        if (file.recorded) {
            LOG_INFO(QStringLiteral("the failed recording keeps %1").arg(file.path));
            // Named too when it is to be mixed into the movie: the mix that follows may fail
            // (the disk is full), and a file that went into the movie no longer plays apart.
            keptFiles << file.path;
        } else if (QFile::remove(file.path)) {
            LOG_INFO(QStringLiteral("the failed recording's empty file %1 is removed").arg(file.path));
        } else {
            keptFiles << file.path;
            LOG_WARN(QStringLiteral("the failed recording's empty file %1 cannot be removed").arg(file.path));
        }
    }
    QVariantMap userInfo = error.userInfo();
    // Where the recording was to go, for a reason that names the folder.
    if (!userInfo.contains(kOutputFolderKey))
        userInfo.insert(kOutputFolderKey, outputFolder());
    userInfo.insert(kKeptFilesKey, keptFiles);
    if (!kept->recording.isEmpty())
        userInfo.insert(kProcessedFileKey, kept->recording);
    return Error(error.domain(), error.code(), error.message(), userInfo);
}

RecordFileModelPtr RecordSession::recordFileModel() const
{
    std::lock_guard lock(m_modelMutex);
    return m_recordFileModel;
}

Error RecordSession::saveRecordDataToDB(const QString &path)
{
    auto model = std::make_shared<RecordFileModel>();
    model->setFileName(QFileInfo(path).fileName());
    // What the file holds, not how long the recording ran; the processing measures it again.
    // Not measured yet (it plays once processed): the processing stores the file's own length.
    const std::optional<KeptRecording::Measure> measured = KeptRecording::measure(path);
    model->setFileDuration(measured ? measured->duration : 0);
    model->setFileSize(0);
    model->setFilePath(path);
    model->setIsAudio(measured ? !measured->hasPicture : m_preset->recordType() == 3);
    model->setCreateTime(QDateTime::currentDateTime());
    // On the record store's queue; this worker waits for the outcome.
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    if (!store)
        LOG_ERROR(QStringLiteral("record database used before the configuration was loaded"));
    using Stored = std::pair<RecordFileManager::StoreOutcome, RecordFileManager::Unavailability>;
    const Stored stored = (store ? store->performAndWait([&model](RecordFileManager &database) {
                                const RecordFileManager::StoreOutcome outcome = database.storeRow(model);
                                return Stored(outcome, database.lastUnavailability());
                            })
                                 : std::nullopt)
                              .value_or(Stored(RecordFileManager::StoreOutcome::Failed,
                                               RecordFileManager::Unavailability::Other));
    const RecordFileManager::StoreOutcome outcome = stored.first;
    Error error;
    switch (outcome) {
    case RecordFileManager::StoreOutcome::Stored: LOG_INFO(QStringLiteral("record file save to db success.")); break;
    case RecordFileManager::StoreOutcome::Kept: {
        const bool locked = stored.second == RecordFileManager::Unavailability::Locked;
        error = Error(kErrorDomain, RecordNotYetListed,
                      QStringLiteral("the recording is kept at %1; the database cannot be written now (%2), its row is "
                                     "written once it can be")
                          .arg(path, locked ? QStringLiteral("locked by another program") : QStringLiteral("disk full")),
                      {{Error::kLocalizedDescriptionKey,
                        engineLocalizedString(locked ? QStringLiteral("record_error_not_yet_listed_locked")
                                                     : QStringLiteral("record_error_not_yet_listed_full"),
                                              {path})},
                       {Error::kFilePathKey, path}});
        LOG_WARN(error.description());
        break;
    }
    case RecordFileManager::StoreOutcome::Failed:
        error = Error(kErrorDomain, RecordNotStored,
                      QStringLiteral("the recording could not be stored in the database; the file is kept at %1").arg(path),
                      {{Error::kLocalizedDescriptionKey,
                        engineLocalizedString(QStringLiteral("record_error_not_stored"), {path})},
                       {Error::kFilePathKey, path}});
        LOG_ERROR(error.description());
        break;
    }
    std::lock_guard lock(m_modelMutex);
    m_recordFileModel = std::move(model);
    m_rowStored = outcome != RecordFileManager::StoreOutcome::Failed;
    return error;
}

void RecordSession::asyncProcessRecordFile(const KeptFiles &files)
{
    // After the finish, on the session's own worker: a merge never holds the shared pool
    // that the next recording's start may need.
    runOnWorker([self = shared_from_this(), files] {
        LOG_INFO(QStringLiteral("record file process start."));
        const QString path = files.recording;
        const KeptRecording::FinishedFiles finished =
            KeptRecording::finishFiles(path, files.microphone, [self, path](double progress) {
                FileProcessingState info;
                info.file = path;
                info.progress = progress;
                if (auto target = self->delegate())
                    target->recordSessionFileMergeProcessing(self.get(), info);
            });
        LOG_INFO(QStringLiteral("record file process finished."));
        Error mergeError;
        if (finished.mergeError) {
            const QString audioPath = files.microphone;
            mergeError = Error(kErrorDomain, MergeFailed,
                               QStringLiteral("the microphone could not be mixed into %1 (%2); both files are kept")
                                   .arg(path, finished.mergeError.description()),
                               {{Error::kLocalizedDescriptionKey,
                                 engineLocalizedString(QStringLiteral("record_error_merge_failed"), {path, audioPath})},
                                {Error::kUnderlyingErrorKey, QVariant::fromValue(finished.mergeError)},
                                {Error::kFilePathKey, path}});
            LOG_ERROR(mergeError.description());
        }
        RecordFileModelPtr model;
        bool stored = false;
        {
            std::lock_guard lock(self->m_modelMutex);
            model = self->m_recordFileModel;
            stored = self->m_rowStored;
        }
        const qint64 size = FinderManager::byteOfFileAtPath(path);
        model->setFileSize(size);
        if (finished.recording == path)
            model->setFileDuration(finished.recordingMeasure.duration);
        // Only what the file measures: a rename made while the merge ran stays. A row still
        // waiting for the database takes the measures with it.
        const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
        if (stored &&
            !(store && store->performAndWait([&model](RecordFileManager &database) {
                                return database.updateMeasuresOfStoredRow(model);
                            }).value_or(false)))
            LOG_ERROR(QStringLiteral("record file size update failed for %1").arg(path));
        // A microphone that is not in the recording, but plays, is listed on its own.
        for (const auto &[other, measure] : {std::pair(finished.recording, finished.recordingMeasure),
                                             std::pair(finished.separateMicrophone, finished.microphoneMeasure)}) {
            if (other.isEmpty() || other == path)
                continue;
            const RecordFileModelPtr row = KeptRecording::rowForFile(other, measure, model->createTime());
            if (row->saveDataToDB())
                LOG_INFO(QStringLiteral("the microphone file %1 is listed on its own").arg(other));
            else
                LOG_ERROR(QStringLiteral("the microphone file %1 could not be listed").arg(other));
        }
        FileProcessingState info;
        info.file = path;
        info.progress = 1;
        info.finished = true;
        info.size = size;
        info.sizeString = model->sizeString();
        if (mergeError)
            info.error = mergeError;
        if (auto target = self->delegate())
            target->recordSessionFileMergeDidFinished(self.get(), info);
    });
}
