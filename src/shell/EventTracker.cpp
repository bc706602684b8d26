/*
 * Turns calls about user actions into an event name plus a map of named values, and hands both to
 * ZXLogServer::logKeyValueEvent. Events made of strings go through the local send(), which builds
 * the map; the install, start and close events call the log server directly. Nothing is stored
 * between calls, so there is no order to keep, and no result comes back to the caller.
 */
#include "shell/EventTracker.h"

#include "shell/ZXLogServer.h"

#include <initializer_list>
#include <utility>

namespace {

using Pair = std::pair<const char *, const QString &>;

// The list holds references to the caller's strings, not copies, so it is used up before send()
// returns and must not be kept for later. Event names and keys are read as Latin-1. Without
// properties the log server still gets a map, an empty one.
void send(const char *event, std::initializer_list<Pair> properties = {})
{
    QVariantMap props;
    // A null value becomes an empty, non-null string, so its key is still present: an upload event
    // with a null portal carries {"video_portal": ""}. The map orders entries by key, so the order
    // written in the callers' lists does not survive.
    for (const auto &[key, value] : properties)
        props.insert(QString::fromLatin1(key), value.isNull() ? QStringLiteral("") : value);
    ZXLogServer::logKeyValueEvent(QString::fromLatin1(event), props);
}

} // namespace

void EventTracker::trackCommonEventShowWindow(const QString &windowName)
{
    send("mvTriggerWindow", {{"windows_name", windowName}});
}

void EventTracker::trackCommonEventCloseWindow(const QString &windowName)
{
    send("mvClosePage", {{"windows_name", windowName}});
}

void EventTracker::trackCommonEventClickTutorial(const QString &tutorialName)
{
    send("mClickTutorial", {{"tutorial_name", tutorialName}});
}

void EventTracker::trackMainWindowEventModeSelect(const QString &operateType)
{
    send("mvMainOperate", {{"video_operate_type", operateType}});
}

void EventTracker::trackMainWindowEventClickRecord(const QString &operateType)
{
    send("mvClickRecord", {{"video_operate_type", operateType}});
}

// All eight arguments are strings, so two swapped ones still compile; check the order at each
// call. Some keys differ from the parameter names: `quantity` goes out as "definition", and
// `audioFormat` and `soundSource` have keys of their own.
void EventTracker::trackMainWindowEventStartRecording(const QString &type, const QString &format,
                                                      const QString &quantity, const QString &frameRate,
                                                      const QString &cameraName, const QString &audioFormat,
                                                      const QString &savePath, const QString &soundSource)
{
    send("mvBeginScreencap", {{"video_operate_type", type},
                              {"video_format", format},
                              {"definition", quantity},
                              {"frame_rate", frameRate},
                              {"camera", cameraName},
                              {"autio_mode", audioFormat},
                              {"save_path", savePath},
                              {"mac_sound_source", soundSource}});
}

// The keys and their order match trackMainWindowEventStartRecording, so a key changed in one has
// to be changed in the other for the two events to stay comparable.
void EventTracker::trackMainWindowEventEndRecording(const QString &type, const QString &format,
                                                    const QString &quantity, const QString &frameRate,
                                                    const QString &cameraName, const QString &audioFormat,
                                                    const QString &savePath, const QString &soundSource,
                                                    const QString &, const QString &)
{
    send("mvScreencapFinish", {{"video_operate_type", type},
                               {"video_format", format},
                               {"definition", quantity},
                               {"frame_rate", frameRate},
                               {"camera", cameraName},
                               {"autio_mode", audioFormat},
                               {"save_path", savePath},
                               {"mac_sound_source", soundSource}});
}

void EventTracker::trackUserEventDidLogin(const QString &account, const QString &qwuid, const QString &loginType,
                                          const QString &sourcePage)
{
    send("mvLogin",
         {{"loginAccount", account}, {"qwuid", qwuid}, {"loginType", loginType}, {"loginSource", sourcePage}});
}

// `duration` is passed on as the text received; any unit or number format is the caller's choice.
void EventTracker::trackTimerEventDidSet(const QString &timeClass, const QString &duration)
{
    send("mvTimeOffRecord", {{"mac_time_class", timeClass}, {"mac_time", duration}});
}

void EventTracker::trackVideoListEventFileOperate(const QString &operation)
{
    send("mvVideoProcess", {{"mac_operate_choose", operation}});
}

void EventTracker::trackVideoListEventUpload(const QString &portal)
{
    send("mvClickUploadVideo", {{"video_portal", portal}});
}

void EventTracker::trackVideoEditEventClickExport()
{
    // Uses the default empty list, so the event name is all that tells this click from the next
    // one.
    send("mvClickDerive");
}

void EventTracker::trackVideoEditEventClickExportSelect()
{
    send("mvClickSelectdDerive");
}

void EventTracker::trackVideoEditEventExportResult(const QString &status, const QString &fileSize)
{
    // The size is sent as text whatever the status is; a null one, for instance when there is no
    // file to measure, arrives as "".
    send("mvDeriveVideo", {{"video_export_status", status}, {"video_size", fileSize}});
}

void EventTracker::trackVideoEditEventClickImport(const QString &location)
{
    send("mClickImportVideo", {{"mac_click_location", location}});
}

void EventTracker::trackInstallResult(bool firstInstall)
{
    // The value stays a bool inside the map. send() accepts strings only, which is why this event
    // builds its map here.
    ZXLogServer::logKeyValueEvent(QStringLiteral("pSoftInstallResult"), {{QStringLiteral("is_first_install"), firstInstall}});
}

void EventTracker::trackSoftStart()
{
    // No map is passed at all, unlike the events without properties that go through send().
    ZXLogServer::logKeyValueEvent(QStringLiteral("pSoftStart"));
}

void EventTracker::trackSoftClose()
{
    ZXLogServer::logKeyValueEvent(QStringLiteral("pSoftClose"));
}
