#pragma once

#include <QString>

// The application's name, versions and copyright, and the comparison of dotted
// version texts.
class VersionUtil
{
public:
    // The name and copyright in the current language (the build's texts where no table has them).
    static QString displayName();
    static QString shortVersion();
    // The short version and the build number joined by ".", e.g. "2.1.0.5".
    static QString fullVersion();
    static QString copyright();
    // The application's reverse-domain identifier; it names the log files.
    static QString bundleIdentifier();

    // -1 when `a` is older than `b`, 1 when newer, 0 when equal. Components are compared
    // by their leading digits, missing ones count as 0: "2.1" equals "2.1.0" and "2.1b".
    static int compareVersion(const QString &a, const QString &b);

    static bool isVersionOlderThanVersion(const QString &a, const QString &b);
    static bool isVersionNewerThanVersion(const QString &a, const QString &b);
    static bool isVersionEqualToVersion(const QString &a, const QString &b);
    static bool isVersionEqualOrOlderThanVersion(const QString &a, const QString &b);
    static bool isVersionEqualOrNewerThanVersion(const QString &a, const QString &b);
};
