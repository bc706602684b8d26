#pragma once

// Notices the recording controls post and follow on the default notification centre.
namespace recordcontrols {

// The webcam preview window has closed (or could not open); object nil, no values.
inline constexpr const char *kNotificationWebcamWindowClosed = "NotificationWebcamWindowClosed";
// The user chose another camera; object nil, {"uniqueID": the camera's unique id}.
inline constexpr const char *kNotificationVideoDeviceChanged = "NotificationVideoDeviceChanged";
inline constexpr const char *kVideoDeviceChangedUniqueIDKey = "uniqueID";

} // namespace recordcontrols
