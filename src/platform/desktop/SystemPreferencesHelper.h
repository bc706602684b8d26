#pragma once

#include <QImage>
#include <QString>

#include <functional>

// The checks that recording depends on, answered with what Linux really decides:
// screen = the X display answers a grab (never under Wayland); microphone = the
// sound server accepts us; camera = the chosen camera opens (no camera is no refusal).
// Linux has no privacy panes to open: those calls log what the user can change.
class SystemPreferencesHelper
{
public:
    SystemPreferencesHelper() = delete;

    // Any thread.
    static bool canRecordScreen();
    // Nothing asks the user on X11; logs what is in the way when the screen cannot be read.
    static void showScreenCapturePrompt();
    // The main display's picture; main thread.
    static QImage captureScreen();

    // Any thread; blocks while the sound server is asked (a few seconds at most).
    static bool hasAuthorizationMicrophone();
    // The answer always arrives later, on the main thread. A null completion is allowed.
    static void requestAuthorizationMicrophoneWithCompletion(std::function<void(bool granted)> completion);
    // `cameraId` empty: the default camera.
    static void requestAuthorizationWebcamWithCompletion(std::function<void(bool granted)> completion,
                                                         const QString &cameraId = QString());

    static void openScreenCaptureSetting();
    static void openMicrophonePreferenceSetting();
    static void openWebcamPreferenceSetting();

    // What the user can change when the screen cannot be recorded; empty when it can.
    static QString screenCaptureRefusalReason();
};
