#include "engine/RecordManager.h"
#include "library/RecordFileCell.h"
#include "library/library_test_support.h"
#include "platform/core/NotificationCenter.h"
#include "uikit/QKButton.h"

#include <gtest/gtest.h>

namespace {

const QColor kNormal(QStringLiteral("#31313E"));
const QColor kHover(QStringLiteral("#445566"));
const QColor kSelected(QStringLiteral("#AD009BF5"));

TEST(HoverRowViewTest, BackgroundFollowsSelectionThenHoverWithFallBacks)
{
    struct Case
    {
        bool hoverSet;
        bool selectedSet;
        bool inside;
        int style;
        QColor expected;
    };
    const Case cases[] = {
        {true, true, false, 0, kNormal},  {true, true, true, 0, kHover},     {true, true, true, 1, kSelected},
        {false, true, true, 0, kNormal},  {true, false, false, 1, kNormal},  {false, false, true, 1, kNormal},
    };
    for (const Case &c : cases) {
        HoverRowView view;
        view.setNormalBackgroundColor(kNormal);
        if (c.hoverSet)
            view.setHoverBackgroundColor(kHover);
        if (c.selectedSet)
            view.setSelectedBackgroundColor(kSelected);
        view.setMouseInside(c.inside);
        view.setBackgroundStyle(c.style);
        EXPECT_EQ(view.currentBackgroundColor(), c.expected) << c.hoverSet << c.selectedSet << c.inside << c.style;
    }
}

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

void postProgress(const QString &path, double progress)
{
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(RecordManager::kNotificationUpdateFileProcessingState), nullptr,
        {{QStringLiteral("progress"), progress}, {QStringLiteral("state"), 0}, {QStringLiteral("url"), path}});
}

void postFinished(const QString &path, qint64 size, const QString &sizeString)
{
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(RecordManager::kNotificationUpdateFileProcessingState), nullptr,
        {{QStringLiteral("progress"), 1}, {QStringLiteral("state"), 1}, {QStringLiteral("size"), size},
         {QStringLiteral("sizeString"), sizeString}, {QStringLiteral("url"), path}});
}

class RecordFileCellTest : public ::testing::Test
{
protected:
    library_testing::LibraryTestHome home;
    RecordFileCell cell;
};

TEST_F(RecordFileCellTest, ShowsTheRecordingsTexts)
{
    cell.setModel(model(QStringLiteral("/videos/clip one.mp4"), 1'500'000));
    EXPECT_EQ(cell.nameLabel()->text(), QStringLiteral("clip one.mp4"));
    EXPECT_EQ(cell.timeLabel()->text(), QStringLiteral("01:02:05"));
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
    qint64 renamed = -1;
    cell.setRenameBlock([&](qint64 index) { renamed = index; });
    cell.show();
    EXPECT_FALSE(cell.renameButton()->isVisible());
    cell.setBackgroundStyle(1);
    EXPECT_TRUE(cell.renameButton()->isVisible());
    cell.renameButton()->click();
    EXPECT_TRUE(testing_support::waitFor([&] { return renamed == 7; }));
    cell.setBackgroundStyle(0);
    EXPECT_FALSE(cell.renameButton()->isVisible());
}

} // namespace
