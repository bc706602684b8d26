/*
 * Answers questions about paths, sizes and free space from the file system, and turns byte counts
 * into text. Two scales exist side by side: fileStyleByteCount() steps by 1000 and feeds the other
 * size texts through fileSizeFromByte(), while fileSizeHMString() steps by 1024 on its own.
 * Failures come back as false or 0, so a size of 0 can mean an empty file or a missing one.
 */
#include "appcore/FinderManager.h"

#include "platform/core/LocalizedString.h"
#include "platform/core/Log.h"
#include "platform/desktop/FileManagerReveal.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cmath>

QString FinderManager::documentPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString FinderManager::moviesPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

QString FinderManager::appSupportPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

bool FinderManager::createFolderAtPath(const QString &path)
{
    if (path.isEmpty()) {
        LOG_ERROR(QStringLiteral("cannot create a folder at an empty path"));
        return false;
    }
    const QFileInfo info(path);
    if (info.exists()) {
        if (info.isDir())
            return true;
        LOG_ERROR(QStringLiteral("not a folder: %1").arg(path));
        return false;
    }
    // mkpath() also creates the missing parent folders.
    if (!QDir().mkpath(path)) {
        LOG_ERROR(QStringLiteral("cannot create folder %1").arg(path));
        return false;
    }
    return true;
}

void FinderManager::selectFileInFinderWithPath(const QString &path, RevealDone done)
{
    FileManagerReveal::showItems({path}, std::move(done));
}

void FinderManager::selectFilesInFinderWithURLs(const QList<QUrl> &urls, RevealDone done)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        // URLs that are not local files are dropped, so the list passed on can be shorter or even
        // empty.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    FileManagerReveal::showItems(paths, std::move(done));
}

qint64 FinderManager::byteOfFileAtPath(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

QString FinderManager::sizeOfFileAtPath(const QString &path)
{
    return fileSizeFromByte(byteOfFileAtPath(path));
}

QString FinderManager::sizeOfFolder(const QString &path)
{
    qint64 total = 0;
    // Links to folders are not followed, which keeps a link to a parent from looping. Hidden
    // entries count, and so do the subfolders' own entry sizes.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return fileSizeFromByte(total);
}

QString FinderManager::fileStyleByteCount(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    // Taken as a double because the lowest qint64 has no positive counterpart to negate to.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000.0)
        return sign + (magnitude == 1.0 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(qint64(magnitude)));

    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Digits kept after the point for the unit at the same index: none for KB, one for MB, two
    // from GB on.
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    constexpr int unitCount = 6;
    double value = magnitude / 1000.0;
    int unit = 0;
    double rounded = 0;
    for (;;) {
        const double scale = std::pow(10.0, decimals[unit]);
        // Rounding comes before the range test so that "1000 KB" never appears: 999999 bytes is
        // 999.999 KB, which rounds to 1000, so the loop moves on and gives 1 MB. The last unit
        // ends the loop whatever the value, keeping the index inside both tables.
        rounded = std::round(value * scale) / scale;
        if (rounded < 1000.0 || unit == unitCount - 1)
            break;
        value /= 1000.0;
        ++unit;
    }
    QString number = QString::number(rounded, 'f', decimals[unit]);
    // Zeros are trimmed only behind a decimal point: 2.50 becomes 2.5 and 3.0 becomes 3, but 100
    // stays 100.
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return sign + number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString FinderManager::fileSizeFromByte(qint64 bytes)
{
    QString text = fileStyleByteCount(bytes);
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

QString FinderManager::fileSizeHMString(quint64 bytes)
{
    double value = static_cast<double>(bytes);
    double shown = value;
    // Starts at -2 so that the first pass, which always runs, leaves -1 for plain bytes. 1536
    // takes two passes: shown is 1536 at index -1, then 1.5 at index 0, giving "1.50 KB".
    int index = -2;
    do {
        shown = value;
        value *= 0.0009765625;
        ++index;
    } while (value >= 1.0);
    if (index == -1)
        return QString::asprintf("%.2f B", shown);
    // Indexes 0 to 3 pick the unit letter; from 1024 TB on the index reaches 4 and the localized
    // text is returned.
    if (index <= 3)
        return QString::asprintf("%.2f %cB", shown, "KMGT"[index]);
    return localizedString(QStringLiteral("未知")); // localized text: key "未知"
}

qint64 FinderManager::freeDiskSpaceInByte(const QString &outputFolder)
{
    return freeDiskSpaceInByteAtPath(outputFolder.isEmpty() ? QDir::homePath() : outputFolder);
}

qint64 FinderManager::freeDiskSpaceInByteAtPath(const QString &path)
{
    QFileInfo info(path);
    QString existing = info.absoluteFilePath();
    // Climbs to the nearest existing ancestor, so a folder not yet created can be asked about:
    // with only /a present, /a/b/c is measured at /a. A parent equal to its child is the root,
    // where the climb ends.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    QStorageInfo storage(existing);
    storage.refresh();
    if (!storage.isValid() || !storage.isReady())
        return 0;
    // bytesAvailable() counts what the current user may use, which can be less than all free
    // blocks; a negative answer becomes 0.
    return std::max<qint64>(0, storage.bytesAvailable());
}

QString FinderManager::freeDiskSpaceInSize(const QString &outputFolder)
{
    return fileSizeFromByte(freeDiskSpaceInByte(outputFolder));
}
