/*
 * Passes the recording engine's window and recording events straight on to the static functions of
 * EventTracker, with no state, check or conversion of its own.
 */
#include "shell/ShellRecordingHost.h"

#include "shell/EventTracker.h"

void ShellRecordingHost::trackCommonEventShowWindow(const QString &name)
{
    EventTracker::trackCommonEventShowWindow(name);
}

void ShellRecordingHost::trackCommonEventCloseWindow(const QString &name)
{
    EventTracker::trackCommonEventCloseWindow(name);
}

// All eight parameters are strings, so the compiler cannot notice two that have changed places:
// the order here, in the header and in the EventTracker call must be kept in step by hand.
void ShellRecordingHost::trackMainWindowEventStartRecording(const QString &type, const QString &format,
                                                            const QString &quantity, const QString &frameRate,
                                                            const QString &cameraName, const QString &audioFormat,
                                                            const QString &savePath, const QString &soundSource)
{
    EventTracker::trackMainWindowEventStartRecording(type, format, quantity, frameRate, cameraName, audioFormat,
                                                     savePath, soundSource);
}

// The first eight values follow the order of the start event; duration and size come last. Both
// arrive as finished text, so any formatting or choice of unit has to happen before this call.
void ShellRecordingHost::trackMainWindowEventEndRecording(const QString &type, const QString &format,
                                                          const QString &quantity, const QString &frameRate,
                                                          const QString &cameraName, const QString &audioFormat,
                                                          const QString &savePath, const QString &soundSource,
                                                          const QString &duration, const QString &size)
{
    EventTracker::trackMainWindowEventEndRecording(type, format, quantity, frameRate, cameraName, audioFormat,
                                                   savePath, soundSource, duration, size);
}
