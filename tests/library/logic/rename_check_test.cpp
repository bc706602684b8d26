/*
 * Checks the judgement passed on a typed name before a recording is renamed. Each text is checked
 * against one existing file, and the verdict, the trimmed base name and the file left in place are
 * compared. The fixture makes a folder and that one recording for each test, so tests can add
 * files or remove the recording without disturbing each other. The last test ties the verdicts to
 * the texts shown for a refusal.
 */
#include "library/RecordFileNameCheck.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class RenameCheckTest : public ::testing::Test
{
protected:
    // Must stay declared before the recording's path: members are initialized in this order, and
    // makeFile reads the folder.
    QString folder = testing_support::makeTempDir(QStringLiteral("rename-check"));
    QString current = makeFile(QStringLiteral("20240101_120000.mp4"));

    // Leaves an empty file, since only its existence matters here, and returns its full path.
    QString makeFile(const QString &name) const
    {
        QFile file(QDir(folder).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    }
};

TEST_F(RenameCheckTest, NamesAreCheckedBeforeAnythingIsTouched)
{
    // Makes "holiday" a taken name, while "holiday.mp4" stays free because the extension is added
    // to it once more.
    makeFile(QStringLiteral("holiday.mp4"));
    // The limit counts bytes and includes the extension: 251 letters of one byte plus 4 make 255,
    // and one more letter makes 256, which is too long.
    const QString longest(kMaxFileNameBytes - 4, QLatin1Char('a')); // with ".mp4": exactly 255 bytes
    struct Case
    {
        QString typed;
        RenameVerdict verdict;
        QString baseName;
    };
    // Several texts break more than one rule, so the rows also fix which verdict wins: ".." is a
    // dot name although it starts with a dot, and "../escape" is refused for its separator, while
    // "..." is merely hidden. Spaces are trimmed first, so padding neither hides a leading dot nor
    // makes the current name look new.
    const Case cases[] = {
        {QStringLiteral("family trip"), RenameVerdict::Valid, QStringLiteral("family trip")},
        {QStringLiteral("  padded name \t"), RenameVerdict::Valid, QStringLiteral("padded name")},
        {QStringLiteral(".hidden"), RenameVerdict::HiddenName, QStringLiteral(".hidden")},
        {QStringLiteral("  .hidden after spaces"), RenameVerdict::HiddenName, QStringLiteral(".hidden after spaces")},
        {QStringLiteral("..."), RenameVerdict::HiddenName, QStringLiteral("...")},
        {QStringLiteral("a.b"), RenameVerdict::Valid, QStringLiteral("a.b")},
        {QStringLiteral("holiday.mp4"), RenameVerdict::Valid, QStringLiteral("holiday.mp4")}, // becomes holiday.mp4.mp4
        {QStringLiteral("20240101_120000"), RenameVerdict::Unchanged, QStringLiteral("20240101_120000")},
        {QStringLiteral(" 20240101_120000 "), RenameVerdict::Unchanged, QStringLiteral("20240101_120000")},
        {QString(), RenameVerdict::Empty, QString()},
        {QStringLiteral("   "), RenameVerdict::Empty, QString()},
        {QStringLiteral("."), RenameVerdict::DotName, QStringLiteral(".")},
        {QStringLiteral(".."), RenameVerdict::DotName, QStringLiteral("..")},
        {QStringLiteral("../escape"), RenameVerdict::Separator, QStringLiteral("../escape")},
        {QStringLiteral("a/b"), RenameVerdict::Separator, QStringLiteral("a/b")},
        {QStringLiteral("/"), RenameVerdict::Separator, QStringLiteral("/")},
        {QStringLiteral("bell\x07"), RenameVerdict::ControlCharacter, QStringLiteral("bell\x07")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), RenameVerdict::ControlCharacter,
         QStringLiteral("nul") + QChar(0) + QStringLiteral("x")},
        {QStringLiteral("line\nbreak"), RenameVerdict::ControlCharacter, QStringLiteral("line\nbreak")},
        {longest, RenameVerdict::Valid, longest},
        {longest + QLatin1Char('a'), RenameVerdict::TooLong, longest + QLatin1Char('a')},
        // 86 characters of three bytes each: 258 bytes with the extension.
        {QString(86, QChar(0x5F55)), RenameVerdict::TooLong, QString(86, QChar(0x5F55))},
        {QStringLiteral("holiday"), RenameVerdict::Taken, QStringLiteral("holiday")},
    };
    for (const Case &c : cases) {
        const RenameCheck check = checkRecordFileRename(c.typed, current);
        EXPECT_EQ(check.verdict, c.verdict) << c.typed.toStdString();
        // The trimmed name comes back with refusals too, not just with a valid name.
        EXPECT_EQ(check.baseName, c.baseName) << c.typed.toStdString();
        // The check may only look; the recording has to be there after each verdict.
        EXPECT_TRUE(QFile::exists(current));
    }
    // The extension comes from the current file, not from the typed text.
    EXPECT_EQ(checkRecordFileRename(QStringLiteral("x"), current).fileName, QStringLiteral("x.mp4"));
}

TEST_F(RenameCheckTest, ALinkAlreadyCarryingTheNameCountsAsTaken)
{
    // The link's target does not exist, so a plain existence test, which follows links, would call
    // the name free. The entry still occupies the name in the folder.
    ASSERT_TRUE(QFile::link(QDir(folder).filePath(QStringLiteral("nowhere")), QDir(folder).filePath(QStringLiteral("dangling.mp4"))));
    EXPECT_EQ(checkRecordFileRename(QStringLiteral("dangling"), current).verdict, RenameVerdict::Taken);
}

TEST_F(RenameCheckTest, AMissingFileCannotBeRenamed)
{
    // The typed name is valid, so the verdict can only come from the recording that is gone. An
    // empty path is treated the same way.
    QFile::remove(current);
    EXPECT_EQ(checkRecordFileRename(QStringLiteral("anything"), current).verdict, RenameVerdict::FileMissing);
    EXPECT_EQ(checkRecordFileRename(QStringLiteral("anything"), QString()).verdict, RenameVerdict::FileMissing);
}

TEST_F(RenameCheckTest, EveryRefusalHasAReasonToShow)
{
    for (RenameVerdict verdict : {RenameVerdict::Empty, RenameVerdict::DotName, RenameVerdict::HiddenName, RenameVerdict::Separator,
                                  RenameVerdict::ControlCharacter, RenameVerdict::TooLong, RenameVerdict::Taken,
                                  RenameVerdict::FileMissing}) {
        const QString text = renameRefusalText(verdict);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.startsWith(QLatin1String("record_files_"))) << text.toStdString(); // a real text, not the key
    }
    // These two are not refusals, so there is nothing to tell and the text is empty.
    EXPECT_TRUE(renameRefusalText(RenameVerdict::Valid).isEmpty());
    EXPECT_TRUE(renameRefusalText(RenameVerdict::Unchanged).isEmpty());
}

} // namespace
