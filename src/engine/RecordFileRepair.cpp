#include "engine/RecordFileRepair.h"

#include "platform/core/Log.h"
#include "platform/media/MediaRemux.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace RecordFileRepair {

bool isFragmentedMovie(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 fileSize = file.size();
    qint64 offset = 0;
    while (offset + 8 <= fileSize) {
        if (!file.seek(offset))
            return false;
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return false;
        quint64 boxSize = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (boxSize == 1) { // a 64-bit size follows the type
            if (header.size() < 16)
                return false;
            boxSize = qFromBigEndian<quint64>(header.constData() + 8);
        } else if (boxSize == 0) { // the box runs to the end of the file
            boxSize = quint64(fileSize - offset);
        }
        if (type == "moof")
            return true;
        if (boxSize < 8)
            return false; // not an ISO movie (or a damaged one)
        offset += qint64(boxSize);
    }
    return false;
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

qint64 repairFile(const QString &path)
{
    if (const char *muxer = muxerForPath(path); muxer && isFragmentedMovie(path)) {
        if (const Error error = remuxToIndexedFile(path, muxer))
            LOG_WARN(QStringLiteral("keeping the fragmented file %1: %2").arg(path,
                                                                                error.description()));
        else
            LOG_INFO(QStringLiteral("rewrote the unfinished recording %1").arg(path));
    }
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace RecordFileRepair
