#pragma once

#include <QString>

// The catalogue of usage events of the user interface: one method per event, each
// sending its fixed property keys (in argument order) through ZXLogServer. Every value is
// text; an unset (null) argument is sent as "". Callable from any thread.
class EventTracker
{
public:
    static void trackCommonEventShowWindow(const QString &windowName);
    static void trackCommonEventCloseWindow(const QString &windowName);
    static void trackCommonEventClickTutorial(const QString &tutorialName);
    static void trackMainWindowEventModeSelect(const QString &operateType);
    static void trackMainWindowEventClickRecord(const QString &operateType);
    static void trackMainWindowEventStartRecording(const QString &type, const QString &format, const QString &quantity,
                                                   const QString &frameRate, const QString &cameraName,
                                                   const QString &audioFormat, const QString &savePath,
                                                   const QString &soundSource);
    // The duration and size are accepted and not sent: the event has the start's keys.
    static void trackMainWindowEventEndRecording(const QString &type, const QString &format, const QString &quantity,
                                                 const QString &frameRate, const QString &cameraName,
                                                 const QString &audioFormat, const QString &savePath,
                                                 const QString &soundSource, const QString &duration,
                                                 const QString &size);
    static void trackUserEventDidLogin(const QString &account, const QString &qwuid, const QString &loginType,
                                       const QString &sourcePage);
    static void trackTimerEventDidSet(const QString &timeClass, const QString &duration);
    static void trackVideoListEventFileOperate(const QString &operation);
    static void trackVideoListEventUpload(const QString &portal);
    static void trackVideoEditEventClickExport();
    static void trackVideoEditEventClickExportSelect();
    static void trackVideoEditEventExportResult(const QString &status, const QString &fileSize);
    static void trackVideoEditEventClickImport(const QString &location);

    // The shell's own events.
    static void trackInstallResult(bool firstInstall); // "pSoftInstallResult"
    static void trackSoftStart();                      // "pSoftStart"
    static void trackSoftClose();                      // "pSoftClose"
};
