/*
 * Supplies the application's name and version texts from the build information, with localized
 * forms where they exist, and compares dotted versions. The five yes/no comparisons all rest on
 * compareVersion, which reads the texts component by component as numbers.
 */
#include "shell/base/VersionUtil.h"

#include "platform/core/BuildInfo.h"
#include "platform/core/LocalizedString.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// The number at the start of `text`: leading blanks, an optional sign and the digits
// that follow, 0 when there are none; saturated instead of overflowing.
qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    // Only ASCII digits count; the first other character ends the number, so " -12b" gives -12.
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - '0';
        // The test comes before the multiplication, which could overflow. With 922337203685477580
        // read so far, a 7 gives exactly the maximum and an 8 saturates; further digits leave the
        // maximum as it is. Its negative also fits, so the return is in range.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

// The text of `key` in the current language; the build's own text where no table has it.
QString localizedOr(const QString &key, const char *buildText)
{
    const QString text = localizedString(key);
    // An empty text and the key itself both count as "not found".
    return text.isEmpty() || text == key ? QString::fromUtf8(buildText) : text;
}

} // namespace

QString VersionUtil::displayName()
{
    return localizedOr(QStringLiteral("app_display_name"), BuildInfo::kDisplayName);
}

QString VersionUtil::shortVersion()
{
    return QString::fromUtf8(BuildInfo::kShortVersion);
}

QString VersionUtil::fullVersion()
{
    return QStringLiteral("%1.%2").arg(shortVersion(), QString::fromUtf8(BuildInfo::kBuildNumber));
}

QString VersionUtil::copyright()
{
    return localizedOr(QStringLiteral("app_copyright"), BuildInfo::kCopyright);
}

QString VersionUtil::bundleIdentifier()
{
    return QString::fromUtf8(BuildInfo::kBundleIdentifier);
}

int VersionUtil::compareVersion(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype positions = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < positions; ++i) {
        const qint64 l = i < left.size() ? leadingInteger(left.at(i)) : 0;
        const qint64 r = i < right.size() ? leadingInteger(right.at(i)) : 0;
        if (l < r)
            return -1;
        if (l > r)
            return 1;
    }
    return 0;
}

bool VersionUtil::isVersionOlderThanVersion(const QString &a, const QString &b)
{
    // This and the tests below compare with exactly -1 or 1, so compareVersion must not return
    // other magnitudes.
    return compareVersion(a, b) == -1;
}

bool VersionUtil::isVersionNewerThanVersion(const QString &a, const QString &b)
{
    return compareVersion(a, b) == 1;
}

bool VersionUtil::isVersionEqualToVersion(const QString &a, const QString &b)
{
    return compareVersion(a, b) == 0;
}

bool VersionUtil::isVersionEqualOrOlderThanVersion(const QString &a, const QString &b)
{
    return compareVersion(a, b) != 1;
}

bool VersionUtil::isVersionEqualOrNewerThanVersion(const QString &a, const QString &b)
{
    return compareVersion(a, b) != -1;
}
