#pragma once

#include <QString>

#include <memory>

// What the recording engine asks of the application around it while it records: the
// usage events of a recording's start and end. Those belong to the shell, which is built
// on top of the engine and installs its host at start-up; every method does nothing until
// then. The engine opens no window: the recording interface follows the manager's reports.
// All calls come on the main thread.
class RecordingHost
{
public:
    virtual ~RecordingHost() = default;

    // The host in use; a host that does nothing when none was installed.
    static std::shared_ptr<RecordingHost> shared();
    static void setShared(std::shared_ptr<RecordingHost> host);

    // Usage events; the duration and size of the end event are accepted and not sent.
    virtual void trackCommonEventShowWindow(const QString &) {}
    virtual void trackCommonEventCloseWindow(const QString &) {}
    virtual void trackMainWindowEventStartRecording(const QString & /*type*/, const QString & /*format*/,
                                                    const QString & /*quantity*/, const QString & /*frameRate*/,
                                                    const QString & /*cameraName*/, const QString & /*audioFormat*/,
                                                    const QString & /*savePath*/, const QString & /*soundSource*/)
    {
    }
    virtual void trackMainWindowEventEndRecording(const QString & /*type*/, const QString & /*format*/,
                                                  const QString & /*quantity*/, const QString & /*frameRate*/,
                                                  const QString & /*cameraName*/, const QString & /*audioFormat*/,
                                                  const QString & /*savePath*/, const QString & /*soundSource*/,
                                                  const QString & /*duration*/, const QString & /*size*/)
    {
    }
};
