#pragma once

#include <QString>

#include <mutex>

// A recording whose process ended before its file was finished (a merge that never ran,
// a crash, a kill) is still the fragmented file the recorder wrote: it is rewritten into
// an ordinary indexed file, so that it can be played and edited.
namespace RecordFileRepair {

// Whether the file is an ISO movie (QuickTime or MPEG-4 family) written in fragments:
// it has a top-level "moof" box.
bool isFragmentedMovie(const QString &path);

// FFmpeg's muxer for a movie's extension ("mov", "mp4", "ipod"); null for other files.
const char *muxerForPath(const QString &path);

// Rewrites a fragmented movie into an indexed one (kept as it is when that fails) and
// answers the file's size; 0 when it is missing. Blocks: call it on a worker thread.
qint64 repairFile(const QString &path);

// Held by every rewrite of a kept recording in place (repairFile, the launch scan's
// finishing of unfinished rows), so that two never rewrite one file at once.
std::mutex &rewriteMutex();

} // namespace RecordFileRepair
