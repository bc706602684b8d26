/*
 * Hands the caller sole ownership of the window that the recording interface builds.
 */
#include "app/MainWindow.h"

#include "recordui/main/RecordingInterface.h"

std::unique_ptr<QWidget> createMainWindow()
{
    return recordui::makeMainWindow();
}
