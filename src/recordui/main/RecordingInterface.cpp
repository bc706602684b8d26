#include "recordui/main/RecordingInterface.h"

#include "recordui/controls/RecordControlsHost.h"
#include "recordui/selection/CropScreenManager.h"
#include "uikit/QKKitSettings.h"

#include <QWidget>

MainWindowRecordingHost::MainWindowRecordingHost(std::shared_ptr<RecordingHost> next)
    : m_next(std::move(next))
    , m_controls(std::make_shared<RecordControlsHost>())
{
}

void MainWindowRecordingHost::trackMainWindowEventStartRecording(const QString &type, const QString &format,
                                                                 const QString &quantity, const QString &frameRate,
                                                                 const QString &cameraName, const QString &audioFormat,
                                                                 const QString &savePath, const QString &soundSource)
{
    m_next->trackMainWindowEventStartRecording(type, format, quantity, frameRate, cameraName, audioFormat, savePath,
                                               soundSource);
}

void MainWindowRecordingHost::trackMainWindowEventEndRecording(const QString &type, const QString &format,
                                                               const QString &quantity, const QString &frameRate,
                                                               const QString &cameraName, const QString &audioFormat,
                                                               const QString &savePath, const QString &soundSource,
                                                               const QString &duration, const QString &size)
{
    m_next->trackMainWindowEventEndRecording(type, format, quantity, frameRate, cameraName, audioFormat, savePath,
                                             soundSource, duration, size);
}

void MainWindowRecordingHost::resetCropScreen()
{
    CropScreenManager::defaultManager()->reset();
    m_next->resetCropScreen();
}

namespace recordui {

std::unique_ptr<MainWindowController> makeMainWindow()
{
    auto window = std::make_unique<MainWindowController>();
    RecordingHost::setShared(std::make_shared<MainWindowRecordingHost>(RecordingHost::shared()));
    QPointer<QWidget> main(window.get());
    QKKitSettings::setDefaultWindowProvider([main]() -> QWidget * { return main; });
    return window;
}

} // namespace recordui
