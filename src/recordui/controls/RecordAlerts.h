#pragma once

#include <QString>

// The alert shown when the screen cannot be recorded (record types 0 and 1): on Linux
// that means a Wayland session or no X display. Its commit opens our help page through
// the shell's URL opener. The record view controller keeps one and calls
// showNoScreenAuthAlert() on the main thread whenever the screen check fails.
class RecordViewModel
{
public:
    static constexpr const char *kWindowName = "提示授权软件录屏弹窗";
    static constexpr const char *kTutorialName = "授权屏幕录制教程";
    // The user default that replaces the help page's address.
    static constexpr const char *kHelpUrlKey = "ScreenRecordingHelpURL";
    static constexpr const char *kDefaultHelpUrl = "https://www.tolvane.com/movira/help/screen-recording";

    // Events in order: shown; cancel: closed; commit: help page opened, tutorial, closed.
    void showNoScreenAuthAlert();

    static QString helpPageUrl();
};

// The alert of a sound-only recording with neither system sound nor microphone on.
class RecordAlertHelper
{
public:
    RecordAlertHelper() = delete;
    // Any thread: shown later on the main queue, one button that only closes it.
    static void showNotEnableSoundRecordErrorMessage();
};
