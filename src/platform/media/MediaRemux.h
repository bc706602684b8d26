#pragma once

#include "platform/core/Error.h"

#include <QString>

// Rewrites the movie at `path` by stream copy into an ordinary indexed file of the
// muxer `muxerName` ("mov", "mp4", "ipod"): written to a temporary file in the same
// folder, which then replaces the original in one atomic rename. On failure the
// original stays untouched and the temporary file is removed.
Error remuxToIndexedFile(const QString &path, const char *muxerName);

// A fragmented movie cut off inside a fragment (the disk filled up, or the process
// ended while a fragment was being written) cannot be read: its last fragment's index
// points past its end. Shortens such a file to the end of its last whole fragment, so
// that everything before it plays and can be rewritten. A file that ends on a whole
// box, one that is not an ISO movie, and one without a single whole fragment are left
// as they are. Answers whether the file was shortened; `error` says why it could not be.
bool trimToWholeFragments(const QString &path, Error *error = nullptr);

// Whether the file is an ISO movie (QuickTime or MPEG-4 family) written in fragments,
// as a recording in progress is: it has a top-level "moof" box.
bool movieHasFragments(const QString &path);
