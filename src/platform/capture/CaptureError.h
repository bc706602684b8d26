#pragma once

#include <QString>

// Errors of the capture sources: what went wrong when a display, a region or a camera
// cannot be captured, or when a running capture loses its device.
namespace CaptureError {

inline const QString kDomain = QStringLiteral("com.tolvane.Movira.capture");

enum Code {
    DisplayUnavailable = 1, // no X display, or it refuses the connection
    UnknownDisplay = 2,     // the display id names no active output
    EmptyRegion = 3,        // the region lies outside its display
    UnsupportedVisual = 4,  // the display's pixels are not 24/32-bit TrueColor
    GrabFailed = 5,         // the server refused to hand over the pixels
    ConnectionLost = 6,     // the X connection broke while capturing
    CameraFailed = 20,      // the camera could not be opened or stopped delivering
    CameraMissing = 21,     // the camera asked for is not connected
};

} // namespace CaptureError
