#pragma once

namespace ffmpeg {

// Sends FFmpeg's own messages (and the encoders' it relays, libx264's among them) to the
// application's log with their level, instead of the bare terminal: errors as errors,
// warnings as warnings, information as information; chattier levels are dropped. Lines
// FFmpeg hands over in pieces are joined per thread. Safe to call more than once.
void routeLogToApplicationLog();

} // namespace ffmpeg
