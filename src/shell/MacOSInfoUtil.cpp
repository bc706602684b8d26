/*
 * Reads the kernel release through uname and reduces it to three numbers, taking the leading
 * digits of each of its first three dot-separated parts.
 */
#include "shell/MacOSInfoUtil.h"

#include <QStringList>

#include <sys/utsname.h>

namespace {

long leadingNumber(const QString &text)
{
    qsizetype end = 0;
    // Eighteen digits fit a 64-bit long, and the test below 128 keeps out digits of other scripts,
    // which isDigit() accepts. "0-18-amd64" gives 0, and so does a part without leading digits.
    while (end < text.size() && end < 18 && text.at(end).isDigit() && text.at(end).unicode() < 128)
        ++end;
    return text.left(end).toLong();
}

} // namespace

QString MacOSInfoUtil::macOSVersion()
{
    struct utsname names{};
    // A failed call is treated as an empty release, which gives "0.0.0".
    if (::uname(&names) != 0)
        return versionFromRelease(QString());
    return versionFromRelease(QString::fromUtf8(names.release));
}

QString MacOSInfoUtil::versionFromRelease(const QString &release)
{
    const QStringList parts = release.split(QLatin1Char('.'));
    long numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < 3 && i < parts.size(); ++i)
        numbers[i] = leadingNumber(parts.at(i));
    return QString::asprintf("%ld.%ld.%ld", numbers[0], numbers[1], numbers[2]);
}
