#pragma once

#include "engine/RecordingHost.h"

// The shell's part of what the recording engine asks of the application: the main
// window (the application delegate's) and the window presenter. The recording interface
// derives from it to add the webcam window, the region selector and the click-effect
// overlay, and installs its host in place of this one.
class ShellRecordingHost : public RecordingHost
{
public:
    QWidget *mainWindow() override;
    void showRecordFilesWindow() override;
    void showAppSettingsWindow() override;
};
