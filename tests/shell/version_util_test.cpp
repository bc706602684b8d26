#include "platform/core/BuildInfo.h"
#include "shell/MacOSInfoUtil.h"
#include "shell/base/VersionUtil.h"
#include "shell/ZXLogServerDeviceUtil.h"
#include "support/test_support.h"
#include "uikit/ZXLocalization.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sys/utsname.h>

// Versions are compared number by number between the dots, so 2.10 is above 2.9 because 10 is
// above 9. Missing parts count as 0, which makes "2.1" equal to "2.1.0" and "" equal to "0".
// Letters after the digits do not count, as in "2.1b", and leading zeros change nothing. The row
// of twenty nines is beyond 64 bits and must still come out above 1.
TEST(VersionUtil, CompareVersionTable)
{
    struct Case
    {
        const char *a;
        const char *b;
        int result;
    };
    const Case cases[] = {
        {"2.1", "2.1", 0},        {"2.1", "2.1.0", 0},      {"2.1.0", "2.1", 0},     {"2.10", "2.9", 1},
        {"2.9", "2.10", -1},      {"2.1.0.5", "2.1.0", 1},  {"2.1.0", "2.1.0.5", -1}, {"2.1b", "2.1", 0},
        {"2.1b", "2.2", -1},      {"3", "2.99.99", 1},      {"", "0", 0},            {"abc", "0.0", 0},
        {"1.0", "", 1},           {"02.1", "2.1", 0},       {"2.1.0.0.1", "2.1", 1},
        {"99999999999999999999", "1", 1},
    };
    for (const Case &c : cases) {
        const QString a = QString::fromLatin1(c.a);
        const QString b = QString::fromLatin1(c.b);
        EXPECT_EQ(VersionUtil::compareVersion(a, b), c.result) << c.a << " vs " << c.b;
        // Swapping the two sides must flip the sign, so each row also covers the opposite order;
        // "1.0" against "" gives 1, and "" against "1.0" gives -1. The results are exactly -1, 0
        // or 1.
        EXPECT_EQ(VersionUtil::compareVersion(b, a), -c.result) << c.b << " vs " << c.a;
    }
}

TEST(VersionUtil, PredicatesFollowTheComparison)
{
    struct Case
    {
        const char *a;
        const char *b;
        bool older, newer, equal, equalOrOlder, equalOrNewer;
    };
    // One row for each outcome of the comparison. Comparing 2.9 and 2.10 as plain text would give
    // the opposite answer, since "9" sorts after "1".
    const Case cases[] = {
        {"2.9", "2.10", true, false, false, true, false},
        {"2.10", "2.9", false, true, false, false, true},
        {"2.1", "2.1.0", false, false, true, true, true},
    };
    for (const Case &c : cases) {
        const QString a = QString::fromLatin1(c.a);
        const QString b = QString::fromLatin1(c.b);
        EXPECT_EQ(VersionUtil::isVersionOlderThanVersion(a, b), c.older) << c.a << " " << c.b;
        EXPECT_EQ(VersionUtil::isVersionNewerThanVersion(a, b), c.newer) << c.a << " " << c.b;
        EXPECT_EQ(VersionUtil::isVersionEqualToVersion(a, b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(VersionUtil::isVersionEqualOrOlderThanVersion(a, b), c.equalOrOlder) << c.a << " " << c.b;
        EXPECT_EQ(VersionUtil::isVersionEqualOrNewerThanVersion(a, b), c.equalOrNewer) << c.a << " " << c.b;
    }
}

TEST(VersionUtil, FullVersionAppendsTheBuildToTheShortVersion)
{
    EXPECT_FALSE(VersionUtil::displayName().isEmpty());
    EXPECT_FALSE(VersionUtil::copyright().isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)*$")).match(VersionUtil::shortVersion()).hasMatch());
    const QString prefix = VersionUtil::shortVersion() + QLatin1Char('.');
    // The rest below is cut off by the length of the prefix, which means something only if the
    // prefix is really there. With a short version "1.2" and a full version "1.2.345", the rest is
    // "345".
    ASSERT_TRUE(VersionUtil::fullVersion().startsWith(prefix));
    EXPECT_FALSE(VersionUtil::fullVersion().mid(prefix.size()).isEmpty());
}

// The name and copyright follow the interface's language; the English texts are the
// build's own, so that the two never disagree.
TEST(VersionUtil, NameAndCopyrightAreThoseOfTheCurrentLanguage)
{
    struct Case
    {
        const char *language;
        const char *name;
        const char *copyright;
    };
    const Case cases[] = {
        {"en", BuildInfo::kDisplayName, BuildInfo::kCopyright},
        {"zh-Hans", "Movira 录屏", "版权所有 © 2026 Tolvane。保留所有权利。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        // Set before the texts are read. A text kept from the first row would fail in the second.
        ZXLocalization::standardLocalization().setLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(VersionUtil::displayName(), QString::fromUtf8(c.name));
        EXPECT_EQ(VersionUtil::copyright(), QString::fromUtf8(c.copyright));
    }
    // The English row compares the answer with the build's own constants, so it would pass for
    // whatever they hold; these two checks pin the constants themselves.
    EXPECT_EQ(QString::fromUtf8(BuildInfo::kDisplayName), QStringLiteral("Movira"));
    EXPECT_TRUE(QString::fromUtf8(BuildInfo::kCopyright).startsWith(QStringLiteral("Copyright © ")));
}

TEST(MacOSInfoUtil, VersionHasThreeNumbersOfTheRelease)
{
    struct Case
    {
        const char *release;
        const char *version;
    };
    // The first three numbers are taken and missing ones become 0: "6.8" gives 6.8.0 and an empty
    // release 0.0.0. A fourth number is dropped, and reading stops at the first letter or dash
    // after the third number, so "4.19.0rc2" gives 4.19.0.
    const Case cases[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
        {"6.8", "6.8.0"},            {"", "0.0.0"},
        {"4.19.0rc2", "4.19.0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MacOSInfoUtil::versionFromRelease(QString::fromLatin1(c.release)), QString::fromLatin1(c.version));

    struct utsname names{};
    ASSERT_EQ(uname(&names), 0);
    // The fixed rows check the parsing; this one checks that the running kernel's release is what
    // gets parsed.
    EXPECT_EQ(MacOSInfoUtil::macOSVersion(), MacOSInfoUtil::versionFromRelease(QString::fromUtf8(names.release)));
}

TEST(ZXLogServerDeviceUtil, DeviceModelIsTheMachineName)
{
    struct utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(ZXLogServerDeviceUtil::deviceModel(), QString::fromUtf8(names.machine));
    EXPECT_FALSE(ZXLogServerDeviceUtil::deviceModel().isEmpty());
}

TEST(ZXLogServerDeviceUtil, SerialNumberIsNoneUnlessReadable)
{
    const QString folder = testing_support::makeTempDir();
    // Returns the full path of the new file. The QFile is destroyed as the lambda returns, which
    // flushes and closes it, so the content is on disk before the caller reads it.
    const auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    EXPECT_EQ(ZXLogServerDeviceUtil::serialNumberFromFile(write(QStringLiteral("serial"), "C02XK1ABJG5J\n")),
              std::optional<QString>(QStringLiteral("C02XK1ABJG5J")));
    // White space alone is no serial number: the answer is an absent value, not an empty string,
    // the same as for a missing file.
    EXPECT_EQ(ZXLogServerDeviceUtil::serialNumberFromFile(write(QStringLiteral("blank"), " \n")), std::nullopt);
    EXPECT_EQ(ZXLogServerDeviceUtil::serialNumberFromFile(folder + QStringLiteral("/missing")), std::nullopt);

    // Whether the machine gives its serial number is not known here, so an absent value passes.
    // One that is present must have text in it.
    const std::optional<QString> serial = ZXLogServerDeviceUtil::macSerialNumber();
    if (serial) {
        EXPECT_FALSE(serial->isEmpty());
    }
}
