#pragma once

#include "editor/QKMovieSlice.h"
#include "platform/media/MediaTime.h"
#include "platform/media/edit_media_support.h"

#include <gtest/gtest.h>

namespace editor_test {

// The barcoded movie and the tone file of a test binary, written on first use (each
// binary asks with one set of arguments).
inline const edit_test::MovieAndSound &suiteFiles(const QString &prefix, const QString &movieName, double movieSeconds,
                                                  double soundSeconds)
{
    static const edit_test::MovieAndSound files = [&] {
        edit_test::MovieAndSound made = edit_test::writeMovieAndSound(prefix, movieName, movieSeconds, soundSeconds);
        if (made.movie.isEmpty())
            ADD_FAILURE() << "cannot write the test files";
        return made;
    }();
    return files;
}

// The slice of `path` from `startMs`, `durationMs` long.
inline QKMovieSlice slice(const QString &path, int startMs, int durationMs)
{
    return QKMovieSlice(path, MediaTime(startMs, 1000), MediaTime(durationMs, 1000));
}

} // namespace editor_test
