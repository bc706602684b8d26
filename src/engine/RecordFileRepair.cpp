/*
 * Turns recordings still in fragments into ordinary indexed movies, in place. repairFile() takes
 * the muxer from the extension, looks for fragments and remuxes, all under one process-wide lock.
 */
#include "engine/RecordFileRepair.h"

#include "platform/core/Log.h"
#include "platform/media/MediaRemux.h"

#include <QFileInfo>

namespace RecordFileRepair {

bool isFragmentedMovie(const QString &path)
{
    return movieHasFragments(path);
}

const char *muxerForPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mov"))
        return "mov";
    if (suffix == QLatin1String("mp4"))
        return "mp4";
    if (suffix == QLatin1String("m4v") || suffix == QLatin1String("m4a"))
        return "ipod";
    return nullptr;
}

std::mutex &rewriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

qint64 repairFile(const QString &path)
{
    const std::lock_guard rewriting(rewriteMutex());
    // The extension is tested first, so a file without a muxer, such as "a.wav", is never searched
    // for fragments.
    if (const char *muxer = muxerForPath(path); muxer && isFragmentedMovie(path)) {
        if (const Error error = remuxToIndexedFile(path, muxer))
            LOG_WARN(QStringLiteral("keeping the fragmented file %1: %2").arg(path,
                                                                                error.description()));
        else
            LOG_INFO(QStringLiteral("rewrote the unfinished recording %1").arg(path));
    }
    // Read after the rewrite, which can change the size. When the rewrite failed, this is the kept
    // file's size.
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace RecordFileRepair
