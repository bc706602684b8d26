#include "shell/ShellRecordingHost.h"

#include "shell/AppDelegate.h"
#include "shell/PopWindowManager.h"

QWidget *ShellRecordingHost::mainWindow()
{
    AppDelegate *delegate = AppDelegate::sharedDelegate();
    return delegate ? delegate->window() : nullptr;
}

void ShellRecordingHost::showRecordFilesWindow()
{
    PopWindowManager::defaultManager().showRecordFilesWindow();
}

void ShellRecordingHost::showAppSettingsWindow()
{
    PopWindowManager::defaultManager().showAppSettingsWindow();
}
