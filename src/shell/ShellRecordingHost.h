/*
 * Lets the recording engine report its usage events through the RecordingHost interface, while the
 * implementation hands them to the shell's EventTracker.
 */
#pragma once

#include "engine/RecordingHost.h"

// What the recording engine asks of the application: the usage events, sent by the shell.
class ShellRecordingHost : public RecordingHost
{
public:
    // Usage events, through the event catalogue.
    void trackCommonEventShowWindow(const QString &name) override;
    void trackCommonEventCloseWindow(const QString &name) override;
    // Describes the recording about to run by eight texts, passed on unchanged, empty ones
    // included.
    void trackMainWindowEventStartRecording(const QString &type, const QString &format, const QString &quantity,
                                            const QString &frameRate, const QString &cameraName,
                                            const QString &audioFormat, const QString &savePath,
                                            const QString &soundSource) override;
    // Repeats the eight values of the start event in the same order and adds duration and size,
    // which are settled only when a recording ends.
    void trackMainWindowEventEndRecording(const QString &type, const QString &format, const QString &quantity,
                                          const QString &frameRate, const QString &cameraName,
                                          const QString &audioFormat, const QString &savePath,
                                          const QString &soundSource, const QString &duration,
                                          const QString &size) override;
};
