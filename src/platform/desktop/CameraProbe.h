#pragma once

#include <QString>

// Whether a camera can be opened. Main thread only (Qt Multimedia's device list).
namespace CameraProbe {

enum class Result {
    NoCamera, // nothing to open: no camera connected, or none with that id
    Opened,   // the device opened (and was closed again at once)
    Refused,  // the device exists but cannot be opened (permissions, busy)
};

// `deviceId` is a QCameraDevice id; empty means the system's default camera.
Result probe(const QString &deviceId = QString(), QString *failure = nullptr);

} // namespace CameraProbe
