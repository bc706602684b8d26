#pragma once

// Notices the shell posts on the default notification centre when a global hot key (or
// the menu item standing for it) asks the recording interface to act; object nil, no values.
namespace hotkeys {

inline constexpr const char *kNotificationHotkeyStartOrStopRecordAction = "kNotificationHotkeyStartOrStopRecordAction";
inline constexpr const char *kNotificationHotkeyPauseOrResumeRecordAction = "kNotificationHotkeyPauseOrResumeRecordAction";

} // namespace hotkeys
