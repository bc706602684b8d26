/*
 * Drives one RecordFileCell through the states of a recordings list row and checks the texts it
 * shows. The rows are in-memory models, and merge progress is imitated by emitting
 * fileProcessingUpdated on the shared RecordManager, so no recording is made. A model of size 0
 * puts the cell into its following state; updates carrying the same path then change the size
 * label until one with state 1 ends it. The last test checks elideFileName directly, then through
 * the cell's name label.
 */
#include "engine/RecordManager.h"
#include "library/RecordFileCell.h"
#include "library/library_test_support.h"
#include "platform/core/NotificationCenter.h"
#include "uikit/QKButton.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

// The path need not exist: only its last part is read, as the file name. The duration of 3725 s is
// 1 h, 2 min and 5 s, which the cell shows as 01:02:05. Passing size 0 makes a row that is still
// merging.
RecordFileModelPtr model(const QString &path, qint64 size)
{
    auto m = std::make_shared<RecordFileModel>();
    m->setFileName(QFileInfo(path).fileName());
    m->setFilePath(path);
    m->setFileSize(size);
    m->setFileDuration(3725);
    m->setCreateTime(QDateTime(QDate(2024, 3, 9), QTime(14, 5)));
    return m;
}

// State 0 means still processing. The url entry ties the update to a row, since every listener of
// the shared manager hears the signal.
void postProgress(const QString &path, double progress)
{
    emit RecordManager::sharedInstance()->fileProcessingUpdated(FileProcessingState::fromUserInfo(
        {{QStringLiteral("progress"), progress}, {QStringLiteral("state"), 0}, {QStringLiteral("url"), path}}));
}

// State 1 ends the merge. The number goes into the model and the ready-made string onto the label,
// so callers pass two forms of one size.
void postFinished(const QString &path, qint64 size, const QString &sizeString)
{
    emit RecordManager::sharedInstance()->fileProcessingUpdated(FileProcessingState::fromUserInfo(
        {{QStringLiteral("progress"), 1}, {QStringLiteral("state"), 1}, {QStringLiteral("size"), size},
         {QStringLiteral("sizeString"), sizeString}, {QStringLiteral("url"), path}}));
}

class RecordFileCellTest : public ::testing::Test
{
protected:
    // Declared before the cell so that it is built first: the configuration is loaded and the
    // language set to English before the cell exists.
    library_testing::LibraryTestHome home;
    RecordFileCell cell;
};

TEST_F(RecordFileCellTest, ShowsTheRecordingsTexts)
{
    cell.setModel(model(QStringLiteral("/videos/clip one.mp4"), 1'500'000));
    EXPECT_EQ(cell.nameLabel()->text(), QStringLiteral("clip one.mp4"));
    EXPECT_EQ(cell.timeLabel()->text(), QStringLiteral("01:02:05"));
    // Sizes are decimal: 1,500,000 bytes read 1.5MB, where units of 1024 would give about 1.43.
    EXPECT_EQ(cell.sizeLabel()->text(), QStringLiteral("1.5MB"));
    EXPECT_EQ(cell.dateLabel()->text(), QStringLiteral("2024-03-09 14:05"));
    EXPECT_FALSE(cell.isObservingProcessingState());
}

TEST_F(RecordFileCellTest, AMergingRowShowsItsProgressThenItsSize)
{
    const QString path = QStringLiteral("/videos/merging.mov");
    cell.setModel(model(path, 0));
    EXPECT_TRUE(cell.isObservingProcessingState());
    postProgress(path, 0.25);
    EXPECT_EQ(cell.sizeLabel()->text(), QStringLiteral("Processing 25%"));
    postProgress(QStringLiteral("/videos/other.mov"), 0.9); // another recording
    EXPECT_EQ(cell.sizeLabel()->text(), QStringLiteral("Processing 25%"));
    postProgress(path, 0.5);
    EXPECT_EQ(cell.sizeLabel()->text(), QStringLiteral("Processing 50%"));
    postFinished(path, 4'200'000, QStringLiteral("4.2MB"));
    EXPECT_EQ(cell.sizeLabel()->text(), QStringLiteral("4.2MB"));
    EXPECT_EQ(cell.model()->fileSize(), 4'200'000);
    EXPECT_FALSE(cell.isObservingProcessingState());
    postProgress(path, 0.1); // no longer followed
    EXPECT_EQ(cell.sizeLabel()->text(), QStringLiteral("4.2MB"));
}

TEST_F(RecordFileCellTest, TheMergingTextIsLocalized)
{
    // The cell was built while the language was English, so the label must take its wording when
    // the progress arrives or the model is set. The next test's home sets English again.
    ZXLocalization::standardLocalization().setUserLanguage(QStringLiteral("zh-Hans"));
    const QString path = QStringLiteral("/videos/merging.mov");
    cell.setModel(model(path, 0));
    postProgress(path, 0.734);
    EXPECT_EQ(cell.sizeLabel()->text(), QStringLiteral("处理中 73%"));
}

TEST_F(RecordFileCellTest, AReusedCellNoLongerFollowsItsOldRecording)
{
    const QString path = QStringLiteral("/videos/merging.mov");
    cell.setModel(model(path, 0));
    // The reset alone must end the following, before another model arrives. Otherwise the 0.3
    // posted below for the old path could overwrite the new row's 2KB.
    cell.resetForReuse();
    EXPECT_FALSE(cell.isObservingProcessingState());
    cell.setModel(model(QStringLiteral("/videos/done.mov"), 2000));
    postProgress(path, 0.3);
    EXPECT_EQ(cell.sizeLabel()->text(), QStringLiteral("2KB"));
}

TEST_F(RecordFileCellTest, OnlyTheSelectedRowShowsItsRenameButtonWhichReportsTheRow)
{
    cell.setModel(model(QStringLiteral("/videos/a.mp4"), 10));
    cell.setIndex(7);
    // No row has index -1, so the value shows whether the block ran at all.
    qint64 renamed = -1;
    cell.setRenameBlock([&](qint64 index) { renamed = index; });
    // A child of a hidden widget is never visible in Qt, so without this the button checks could
    // not tell the two styles apart.
    cell.show();
    EXPECT_FALSE(cell.renameButton()->isVisible());
    cell.setBackgroundStyle(BaseHoverTableViewCell::BackgroundStyle::Emphasized);
    EXPECT_TRUE(cell.renameButton()->isVisible());
    cell.renameButton()->click();
    EXPECT_TRUE(testing_support::waitFor([&] { return renamed == 7; }));
    cell.setBackgroundStyle(BaseHoverTableViewCell::BackgroundStyle::Normal);
    EXPECT_FALSE(cell.renameButton()->isVisible());
}

// Long names give way in their base name; the extension stays visible.
TEST(RecordFileCellNames, ALongNameIsCutWithAnEllipsisKeepingItsExtension)
{
    QFont font;
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const QString longBase = QStringLiteral("a recording of the whole afternoon in the garden with everybody");
    struct Case
    {
        QString name;
        int width;
        QString kept; // what must still show at the end
    };
    // Only the last extension is kept, so .part.m4a ends in .m4a, and a leading dot does not start
    // an extension.
    const Case cases[] = {
        {longBase + QStringLiteral(".mp4"), 160, QStringLiteral("….mp4")},
        {longBase + QStringLiteral(".mov"), 80, QStringLiteral("….mov")},
        {longBase + QStringLiteral(".part.m4a"), 120, QStringLiteral("….m4a")},
        {longBase, 120, QStringLiteral("…")},                                     // no extension
        {QStringLiteral(".") + longBase, 120, QStringLiteral("…")},               // only a leading dot
        {QStringLiteral("tiny.mp4"), 400, QStringLiteral("tiny.mp4")},            // fits: unchanged
    };
    for (const Case &c : cases) {
        const QString shown = elideFileName(c.name, metrics, c.width);
        EXPECT_TRUE(shown.endsWith(c.kept)) << shown.toStdString();
        // The ellipsis and extension are kept even where they alone are wider than the space, so
        // the limit is the larger of the two widths.
        EXPECT_LE(metrics.horizontalAdvance(shown), std::max(c.width, metrics.horizontalAdvance(c.kept)))
            << shown.toStdString();
        // Measured rather than listed per case, because text widths depend on the font of the
        // machine.
        if (metrics.horizontalAdvance(c.name) <= c.width) {
            EXPECT_EQ(shown, c.name);
        } else {
            EXPECT_TRUE(shown.startsWith(c.name.left(1))) << shown.toStdString();
        }
    }
    // The cell's label keeps the whole name as its text and shows the cut one.
    RecordFileCell cell;
    cell.resize(420, 36);
    cell.setModel(model(QStringLiteral("/tmp/") + longBase + QStringLiteral(".mp4"), 100));
    cell.show();
    auto *label = qobject_cast<FileNameLabel *>(cell.nameLabel());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), longBase + QStringLiteral(".mp4"));
    // Shows that the name really lacks room at this cell width; if it fitted, the check for an
    // ellipsis below would have nothing to cut.
    EXPECT_LT(label->width(), metrics.horizontalAdvance(label->text()));
    EXPECT_TRUE(label->displayedText().endsWith(QStringLiteral("….mp4"))) << label->displayedText().toStdString();
}

} // namespace
