#include "recordui/main/RecordEngineAdapter.h"

#include "engine/RecordManager.h"
#include "shell/PopWindowManager.h"

RecordManagerEngine::RecordManagerEngine(std::shared_ptr<RecordManager> manager)
    : m_manager(std::move(manager))
{
    connect(m_manager.get(), &RecordManager::recordingProgressUpdated, this, &RecordEngine::progressUpdated);
    connect(m_manager.get(), &RecordManager::recordingFinished, this, &RecordEngine::finished);
    connect(m_manager.get(), &RecordManager::fileProcessingUpdated, this, &RecordEngine::fileProcessingUpdated);
}

void RecordManagerEngine::startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset)
{
    m_manager->startRecordWithPreset(preset);
}

void RecordManagerEngine::pauseRecording() { m_manager->pauseRecording(); }
void RecordManagerEngine::resumeRecording() { m_manager->resumeRecording(); }
void RecordManagerEngine::finishRecording() { m_manager->finishRecording(); }
void RecordManagerEngine::resetRecording() { m_manager->resetRecording(); }

qint64 RecordManagerEngine::sessionState() const
{
    const std::shared_ptr<RecordSession> &session = m_manager->recordSession();
    return session ? session->state() : 0;
}

qint64 RecordManagerEngine::sessionRecordType() const
{
    const std::shared_ptr<RecordSession> &session = m_manager->recordSession();
    return session && session->preset() ? qint64(session->preset()->recordType()) : -1;
}

void RecordManagerEngine::showCameraWindowWithCameraId(const QString &cameraId)
{
    m_manager->showCameraWindowWithCameraId(cameraId);
}

void RecordManagerEngine::closeCameraWindow() { m_manager->closeCameraWindow(); }
void RecordManagerEngine::showRecordFilesWindow() { PopWindowManager::defaultManager().showRecordFilesWindow(); }
void RecordManagerEngine::showAppSettingsWindow() { PopWindowManager::defaultManager().showAppSettingsWindow(); }
