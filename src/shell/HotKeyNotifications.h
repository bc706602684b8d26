#pragma once

// Notices the shell posts on the default notification centre when a global hot key (or
// the menu item standing for it) asks the recording interface to act; object nil, no values.
namespace hotkeys {

inline constexpr const char *kNotificationHotkeyStartOrStopRecordAction = "kNotificationHotkeyStartOrStopRecordAction";
inline constexpr const char *kNotificationHotkeyPauseOrResumeRecordAction = "kNotificationHotkeyPauseOrResumeRecordAction";
// The application quits: a start under way that has not reached the engine yet (checks,
// region selection, countdown) is called off and starts nothing.
inline constexpr const char *kNotificationCancelRecordingStart = "kNotificationCancelRecordingStart";

} // namespace hotkeys
