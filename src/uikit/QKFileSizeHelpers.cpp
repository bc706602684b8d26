/*
 * Measures files and folders and turns byte counts into short decimal size texts. Both
 * path-to-text functions collect bytes through byteOfFileAtPath and finish in fileSizeFromByte, so
 * a failed read gives the same text as an empty file. The formatter walks the unit table from
 * small to large and stops at the first unit whose rounded value stays below 1000.
 */
#include "uikit/QKFileSizeHelpers.h"

#include <QDirIterator>
#include <QFile>

#include <array>

#include <sys/stat.h>

namespace qk {

namespace {

struct SizeUnit
{
    const char *name;
    quint64 bytes;
    int decimals;
};

constexpr std::array<SizeUnit, 6> kUnits{{
    {"KB", 1000ULL, 0},
    {"MB", 1000ULL * 1000, 1},
    {"GB", 1000ULL * 1000 * 1000, 2},
    {"TB", 1000ULL * 1000 * 1000 * 1000, 2},
    {"PB", 1000ULL * 1000 * 1000 * 1000 * 1000, 2},
    {"EB", 1000ULL * 1000 * 1000 * 1000 * 1000 * 1000, 2},
}};

quint64 powerOfTen(int exponent)
{
    quint64 value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

} // namespace

qint64 byteOfFileAtPath(const QString &path)
{
    if (path.isEmpty())
        return 0;
    struct stat status {};
    // lstat does not follow links. For a directory it gives the size of the directory entry
    // itself, not of its contents.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return static_cast<qint64>(status.st_size);
}

QString fileSizeFromByte(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("ZeroKB");
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    // Negating in unsigned arithmetic also covers the lowest qint64, whose positive value does not
    // fit the signed type.
    const quint64 magnitude = bytes < 0 ? 0 - static_cast<quint64>(bytes) : static_cast<quint64>(bytes);
    if (magnitude < 1000)
        return sign + QString::number(magnitude) + (magnitude == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));

    // Whole numbers throughout, rounded to the unit's decimals; a value that rounds up
    // to 1000 moves on to the next unit (999,999 bytes are "1MB", not "1000KB").
    for (std::size_t index = 0; index < kUnits.size(); ++index) {
        const SizeUnit &unit = kUnits[index];
        const quint64 scale = powerOfTen(unit.decimals);
        const quint64 step = unit.bytes / scale;
        // The value is counted in steps of the last shown decimal, half a step rounding up.
        // 1,234,567 bytes in MB have a step of 100,000, giving 12 and then "1.2MB".
        const quint64 rounded = magnitude / step + ((magnitude % step) * 2 >= step ? 1 : 0);
        if (rounded >= 1000 * scale && index + 1 < kUnits.size())
            continue;
        QString number = QString::number(rounded / scale);
        // Padding keeps leading zeros of the fraction: 305 hundredths must read 3.05, not 3.5.
        QString fraction = QString::number(rounded % scale).rightJustified(unit.decimals, QLatin1Char('0'));
        while (fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
        if (!fraction.isEmpty())
            number += QLatin1Char('.') + fraction;
        return sign + number + QLatin1String(unit.name);
    }
    return {};
}

QString sizeOfFileAtPath(const QString &path)
{
    return fileSizeFromByte(byteOfFileAtPath(path));
}

QString sizeOfFolder(const QString &path)
{
    qint64 total = 0;
    if (!path.isEmpty()) {
        // Linked folders are listed but not entered, as FollowSymlinks is not set.
        QDirIterator entries(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories);
        while (entries.hasNext())
            total += byteOfFileAtPath(entries.next());
    }
    return fileSizeFromByte(total);
}

} // namespace qk
