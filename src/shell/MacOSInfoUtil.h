#pragma once

#include <QString>

// The running operating system's version.
class MacOSInfoUtil
{
public:
    // "major.minor.patch" of the kernel release that `uname` reports, e.g. "6.1.0" for
    // "6.1.0-18-amd64"; a missing number is 0.
    static QString macOSVersion();

    // The same out of a release text.
    static QString versionFromRelease(const QString &release);
};
