#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "recordui/controls/CameraPreviewWidget.h"
class QVDeviceCapture;

// A camera as the webcam window and the camera menus see it: chosen by its unique id,
// shown by its name. Two identical cameras differ by id only.
struct WebcamDevice
{
    QString uniqueID;
    QString localizedName;

    bool isNull() const { return uniqueID.isEmpty(); }
    bool operator==(const WebcamDevice &) const = default;
};

// The live picture the webcam preview window shows. The real source is the engine's
// camera capture, the same kind of source a webcam recording uses. Main thread only.
class WebcamSource
{
public:
    virtual ~WebcamSource() = default;

    // The widget that paints the latest frame; the window re-parents it. A source may
    // make a new one when it starts again after a stop.
    virtual CameraPreviewWidget *previewWidget() = 0;
    // The camera shown; a null device when there is none.
    virtual WebcamDevice device() const = 0;
    // Starts the picture when it is not running.
    virtual void start() = 0;
    // Stops the picture. For a source the preview owns, the camera device is released
    // before this returns, so that another stream of the same device can start at once.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Shows another camera; a running picture switches at once.
    virtual void setDevice(const WebcamDevice &device) = 0;
};

// Where the webcam window and the camera menu find cameras, camera access and picture
// sources. The application uses the real cameras (CameraWebcamBackend); tests install
// a backend of stand-in cameras.
class WebcamBackend
{
public:
    virtual ~WebcamBackend() = default;

    // Every connected camera, in the system's order.
    virtual QList<WebcamDevice> videoDevices() = 0;
    // Asks whether `uniqueID` (empty: the default camera) may be used; the answer arrives
    // later, on the main thread.
    virtual void requestAccess(const QString &uniqueID, std::function<void(bool granted)> completion) = 0;
    // A new, stopped picture of `device`.
    virtual std::unique_ptr<WebcamSource> makeSource(const WebcamDevice &device) = 0;
    // The picture of a recording's own camera capture (not owned by the source).
    virtual std::unique_ptr<WebcamSource> sourceForCapture(QVDeviceCapture *capture);

    // The camera with that id among videoDevices(); a null device when it is not connected.
    WebcamDevice deviceWithId(const QString &uniqueID);
    // The first camera; a null device when there is none.
    WebcamDevice defaultDevice();
};

// The real cameras: Qt Multimedia's list, the engine's access check and its camera capture.
class CameraWebcamBackend : public WebcamBackend
{
public:
    QList<WebcamDevice> videoDevices() override;
    void requestAccess(const QString &uniqueID, std::function<void(bool granted)> completion) override;
    std::unique_ptr<WebcamSource> makeSource(const WebcamDevice &device) override;
};

// The picture of an engine camera capture (QVDeviceCapture). An owned capture is made
// for the preview and destroyed by stop(), which closes the camera device at once; a
// borrowed capture (a webcam recording's) is only asked to stop.
class DeviceCaptureWebcamSource : public WebcamSource
{
public:
    // A preview of its own for `device`.
    explicit DeviceCaptureWebcamSource(const WebcamDevice &device);
    // The picture of a recording's capture, which must outlive this source.
    explicit DeviceCaptureWebcamSource(QVDeviceCapture *borrowed);
    ~DeviceCaptureWebcamSource() override;

    CameraPreviewWidget *previewWidget() override;
    WebcamDevice device() const override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    void setDevice(const WebcamDevice &device) override;

private:
    QVDeviceCapture *capture() const { return m_owned ? m_owned.get() : m_borrowed; }
    void makeOwnedCapture();
    void dropUntakenPreview();

    WebcamDevice m_device;
    std::unique_ptr<QVDeviceCapture> m_owned;
    QVDeviceCapture *m_borrowed = nullptr;
    QPointer<CameraPreviewWidget> m_preview;
};
