#pragma once

#include "recordui/controls/WebcamPreViewController.h"
#include "recordui/controls/WebcamSource.h"

#include <QObject>
#include <QPointer>

#include <memory>

class CameraPreviewLayer;
class QVDeviceCapture;

// Opens and closes the webcam preview window, the one live camera picture of the
// application. Every path that closes the window (its close button, dismissal) posts
// "NotificationWebcamWindowClosed" once and stops the picture; a request that cannot
// open it (camera access refused, no camera) shows an alert and posts the same notice,
// so every webcam switch returns to off. Main thread only.
//
// The recording road calls, through the recording host:
//   showWebcamPreviewWindowWithCameraId()  - the user switched the webcam on;
//   dismissWebcamPreviewWindow()           - switched off, or the recording is over;
//   stopCameraCapture() then changeCameraPreviewLayer() - a webcam recording takes over
//                                            the open window's camera (the preview's
//                                            device is closed before the first returns);
//   showWebcamPreviewWindowWithCapture()   - a webcam recording with no window open.
class WebcamManager : public QObject
{
    Q_OBJECT
public:
    static WebcamManager &defaultManager();

    // A manager of its own (tests); the application uses defaultManager().
    explicit WebcamManager(std::shared_ptr<WebcamBackend> backend = nullptr, QObject *parent = nullptr);
    ~WebcamManager() override;

    // The cameras and sources used from now on (the real cameras by default).
    void setBackend(std::shared_ptr<WebcamBackend> backend);
    std::shared_ptr<WebcamBackend> backend() const { return m_backend; }

    // True while the window exists and is visible.
    bool isCameraWindowShowing() const;

    // Opens the window on the camera `cameraId` (empty, or not connected: the default
    // camera) once access is granted. With the window already open, switches it to that
    // camera and brings it to the front instead of opening a second one.
    void showWebcamPreviewWindowWithCameraId(const QString &cameraId);
    // Opens the window on a recording's capture, which must outlive the window.
    void showWebcamPreviewWindowWithCapture(QVDeviceCapture *capture);
    // Closes the window as its close button does.
    void dismissWebcamPreviewWindow();
    // Stops the open window's own picture; its camera device is free when this returns.
    void stopCameraCapture();
    // Puts another picture widget (a recording's) into the open window.
    void changeCameraPreviewLayer(CameraPreviewLayer *previewLayer);

    // The camera alert: access refused; its commit says what to change.
    void showNotAllowedToAccessWebcamErrorMessage();
    // The camera alert: no camera is connected.
    void showNoCameraErrorMessage();

    WebcamDevice cameraDeviceWithId(const QString &uniqueID) const;
    WebcamDevice defaultCameraDevice() const;

    WebcamWindowCntroller *windowController() const { return m_windowController; }
    WebcamPreViewController *preViewController() const { return m_preViewController; }

private:
    void openWindow(std::unique_ptr<WebcamSource> source);
    bool windowShouldClose();
    void refuse(const QString &logLine, bool accessDenied);
    static void postWindowClosed();

    std::shared_ptr<WebcamBackend> m_backend;
    QPointer<WebcamWindowCntroller> m_windowController;
    QPointer<WebcamPreViewController> m_preViewController;
    quint64 m_requestGeneration = 0;
};
