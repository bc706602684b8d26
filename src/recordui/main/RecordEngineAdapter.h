#pragma once

#include "recordui/main/RecordServices.h"

class RecordManager;

// The main window's engine: the process's one RecordManager.
class RecordManagerEngine : public RecordEngine
{
public:
    explicit RecordManagerEngine(std::shared_ptr<RecordManager> manager);

    void startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset) override;
    void pauseRecording() override;
    void resumeRecording() override;
    void finishRecording() override;
    void resetRecording() override;
    qint64 sessionState() const override;
    qint64 sessionRecordType() const override;
    void showCameraWindowWithCameraId(const QString &cameraId) override;
    void closeCameraWindow() override;
    void showRecordFilesWindow() override;
    void showAppSettingsWindow() override;

    const std::shared_ptr<RecordManager> &manager() const { return m_manager; }

private:
    std::shared_ptr<RecordManager> m_manager;
};
