#pragma once

#include "platform/core/Error.h"

#include <QString>

// Rewrites the movie at `path` by stream copy into an ordinary indexed file of the
// muxer `muxerName` ("mov", "mp4", "ipod"): written to a temporary file in the same
// folder, which then replaces the original in one atomic rename. On failure the
// original stays untouched and the temporary file is removed.
Error remuxToIndexedFile(const QString &path, const char *muxerName);
