/*
 * Turns the probes of display, sound server and camera into yes-or-no answers and readable
 * reasons. The screen checks share screenCaptureRefusalReason(), where an empty string means that
 * the screen can be read. They and the microphone check answer in the calling thread; the two
 * request methods answer through DispatchQueue::main(), the microphone one after a detour over the
 * sound-server queue. The settings methods only write to the log.
 */
#include "platform/desktop/SystemPreferencesHelper.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/core/Log.h"
#include "platform/desktop/CameraProbe.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/desktop/ScreenGrabProbe.h"
#include "platform/desktop/SoundServerProbe.h"
#include "platform/desktop/X11Displays.h"

#include <QPixmap>
#include <QScreen>

QString SystemPreferencesHelper::screenCaptureRefusalReason()
{
    // Checked before the grab: an X server (Xwayland) can run inside a Wayland session, so
    // reaching a display there does not show that the desktop's pixels can be read.
    if (DesktopSession::isWaylandSession())
        return QStringLiteral("screen recording needs an X11 session: log out and choose an X11 (Xorg) session "
                              "at the login screen");
    QString failure;
    if (!ScreenGrabProbe::canGrabRootWindow(&failure))
        return QStringLiteral("the screen cannot be read (%1): run under an X11 session whose display this "
                              "user may access").arg(failure);
    return QString();
}

bool SystemPreferencesHelper::canRecordScreen()
{
    // Nothing is cached: each call checks again, and each refusal is logged again.
    const QString reason = screenCaptureRefusalReason();
    if (reason.isEmpty())
        return true;
    LOG_WARN(reason);
    return false;
}

void SystemPreferencesHelper::showScreenCapturePrompt()
{
    const QString reason = screenCaptureRefusalReason();
    if (!reason.isEmpty())
        LOG_INFO(reason);
}

QImage SystemPreferencesHelper::captureScreen()
{
    QScreen *screen = X11Displays::mainScreen();
    // Window 0 stands for the whole screen; without a screen the image is null.
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

bool SystemPreferencesHelper::hasAuthorizationMicrophone()
{
    QString failure;
    if (SoundServerProbe::canConnect(&failure))
        return true;
    LOG_WARN(QStringLiteral("the sound server refuses a connection: %1").arg(failure));
    return false;
}

void SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion(std::function<void(bool granted)> completion)
{
    // The probe can block for 3 seconds by default, so it runs on the queue and not in the
    // caller's thread. The lambda is mutable so that the completion can be moved on to the inner
    // one instead of copied.
    soundServerQueue().async([completion = std::move(completion)]() mutable {
        const bool granted = hasAuthorizationMicrophone();
        DispatchQueue::main().async([completion = std::move(completion), granted] {
            if (completion)
                completion(granted);
        });
    });
}

void SystemPreferencesHelper::requestAuthorizationWebcamWithCompletion(std::function<void(bool granted)> completion,
                                                                       const QString &cameraId)
{
    // The device list belongs to the main thread; the answer still comes later, as the
    // callers expect.
    DispatchQueue::main().async([completion = std::move(completion), cameraId] {
        QString failure;
        const CameraProbe::Result result = CameraProbe::probe(cameraId, &failure);
        if (result == CameraProbe::Result::Refused)
            LOG_WARN(QStringLiteral("the camera cannot be opened: %1").arg(failure));
        // No camera counts as granted: only a refused open gives false.
        if (completion)
            completion(result != CameraProbe::Result::Refused);
    });
}

void SystemPreferencesHelper::openScreenCaptureSetting()
{
    const QString reason = screenCaptureRefusalReason();
    LOG_INFO(reason.isEmpty() ? QStringLiteral("screen recording is allowed in this session") : reason);
}

void SystemPreferencesHelper::openMicrophonePreferenceSetting()
{
    LOG_INFO(QStringLiteral("microphone access: the sound server (PulseAudio) must run in this session and accept "
                            "this user's connections"));
}

void SystemPreferencesHelper::openWebcamPreferenceSetting()
{
    LOG_INFO(QStringLiteral("camera access: this user needs read and write access to the camera's device node "
                            "(usually membership of the \"video\" group)"));
}
