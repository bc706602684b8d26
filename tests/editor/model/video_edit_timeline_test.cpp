/*
 * Checks the editor's time line as a plain model, without a window: cutting, deleting, reordering,
 * undo, zoom, and the conversion between a mark's x and its time. Most tests start from the same
 * two made-up slices, apply edits and compare the current list in a compact text form; an edit
 * that changes something adds a new list to the history, and undo takes the last one off. The test
 * of picture snapping writes real media files instead, since it depends on their frame rates. The
 * last two tests cover the helper that formats times and names exported files.
 */
#include "editor/VideoEditTimeline.h"
#include "platform/media/edit_media_support.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

MediaTime ms(int64_t value)
{
    return MediaTime(value, 1000);
}

// The asset is only a label here: no file is written for it, so these slices can be cut at any
// inner millisecond, such as 12345.
QKMovieSlice slice(const char *asset, int64_t startMs, int64_t durationMs)
{
    return QKMovieSlice(QString::fromLatin1(asset), ms(startMs), ms(durationMs));
}

// Each slice as "asset:start+duration@startTime" in milliseconds.
std::vector<std::string> describe(const QKMovieSliceList &slices)
{
    std::vector<std::string> out;
    for (const QKMovieSlice &s : slices)
        out.push_back(QStringLiteral("%1:%2+%3@%4")
                          .arg(s.asset())
                          .arg(s.timeRangeStart().convertedTo(1000).value())
                          .arg(s.timeRangeDuration().convertedTo(1000).value())
                          .arg(s.startTime().convertedTo(1000).value())
                          .toStdString());
    return out;
}

// One list in the history: "a" fills 0 to 10 s and "b" 10 to 14 s. The slices are passed without
// start times; the time line works them out from the order and the durations.
VideoEditTimeline opened()
{
    VideoEditTimeline timeline;
    timeline.addObjectToTimeSliceArray({slice("a", 0, 10000), slice("b", 0, 4000)});
    return timeline;
}

struct EditCase
{
    const char *name;
    // Returns whether the edit left a new list in the history. The undo case negates its result,
    // so a successful undo counts as "nothing pushed".
    std::function<bool(VideoEditTimeline &)> edit;
    bool pushes;
    std::vector<std::string> result;
};

TEST(VideoEditTimeline, EditOperations)
{
    // Results follow from the offset within the slice that is hit: a cut at 11000 is 1000 into
    // "b", which starts at 10000, so it gives b:0+1000@10000 and b:1000+3000@11000. A cut at 0,
    // 10000 or 14000 falls on an edge, would leave an empty piece, and must push nothing.
    const EditCase cases[] = {
        {"split inside", [](auto &t) { return t.splitAtTime(ms(2500)); }, true,
         {"a:0+2500@0", "a:2500+7500@2500", "b:0+4000@10000"}},
        {"split inside the second", [](auto &t) { return t.splitAtTime(ms(11000)); }, true,
         {"a:0+10000@0", "b:0+1000@10000", "b:1000+3000@11000"}},
        {"split at 0", [](auto &t) { return t.splitAtTime(ms(0)); }, false, {"a:0+10000@0", "b:0+4000@10000"}},
        {"split at a boundary", [](auto &t) { return t.splitAtTime(ms(10000)); }, false, {"a:0+10000@0", "b:0+4000@10000"}},
        {"split at the end", [](auto &t) { return t.splitAtTime(ms(14000)); }, false, {"a:0+10000@0", "b:0+4000@10000"}},
        {"delete without selection", [](auto &t) { t.setSegmentSelectionArray({false, false}); return t.removeSelectedSlice(); }, false,
         {"a:0+10000@0", "b:0+4000@10000"}},
        {"delete the selected", [](auto &t) { t.setSegmentSelectionArray({false, true}); return t.removeSelectedSlice(); },
         true, {"a:0+10000@0"}},
        {"delete the first", [](auto &t) { return t.removeSliceAtIndex(0); }, true, {"b:0+4000@0"}},
        {"import appends", [](auto &t) { return t.appendSlice(slice("c", 0, 3000)); }, true,
         {"a:0+10000@0", "b:0+4000@10000", "c:0+3000@14000"}},
        {"reorder", [](auto &t) { return t.reorder({t.currentSlices()[1], t.currentSlices()[0]}); }, true,
         {"b:0+4000@0", "a:0+10000@4000"}},
        {"undo after split", [](auto &t) { t.splitAtTime(ms(5000)); return !t.removeLastObjectInTimeSliceArray(); }, false,
         {"a:0+10000@0", "b:0+4000@10000"}},
        {"delete, undo, split after the deleted", [](auto &t) {
             // Deleting "a" moves "b" to 0, and the undo must bring its start back to 10000. Only
             // then is 12345 inside "b", 2345 from its start; with "b" still at 0 the time would
             // lie past its end at 4000.
             t.removeSliceAtIndex(0);
             t.removeLastObjectInTimeSliceArray();
             return t.splitAtTime(ms(12345));
         }, true, {"a:0+10000@0", "b:0+2345@10000", "b:2345+1655@12345"}},
    };
    for (const EditCase &c : cases) {
        VideoEditTimeline timeline = opened();
        // One flag is set beforehand so that the check for cleared flags below proves something.
        // Cases that need another selection set their own.
        timeline.setSegmentSelectionArray({true, false});
        const qsizetype before = timeline.timeSliceArray().size();
        const bool pushed = c.edit(timeline);
        EXPECT_EQ(pushed, c.pushes) << c.name;
        // Refused edits and the undo case are judged by the resulting slices alone.
        if (c.pushes) {
            EXPECT_EQ(timeline.timeSliceArray().size(), before + 1) << c.name;
        }
        EXPECT_EQ(describe(timeline.currentSlices()), c.result) << c.name;
        // Every push and pop leaves one cleared flag per slice.
        if (pushed) {
            EXPECT_EQ(timeline.segmentSelectionArray(), QList<bool>(timeline.currentSlices().size(), false)) << c.name;
        }
    }
}

TEST(VideoEditTimeline, UndoStackAndSharedSlices)
{
    VideoEditTimeline timeline = opened();
    EXPECT_FALSE(timeline.canUndo());
    ASSERT_TRUE(timeline.reorder({timeline.currentSlices()[1], timeline.currentSlices()[0]}));
    EXPECT_TRUE(timeline.canUndo());
    // The older list keeps its own start times.
    EXPECT_EQ(timeline.timeSliceArray()[0][1].startTime(), ms(10000));
    EXPECT_EQ(timeline.timeSliceArray()[1][1].startTime(), ms(4000));
    // Two deletions empty the list of two: first "b", which the reorder put in front, then "a".
    // Each one is a step of its own in the history.
    ASSERT_TRUE(timeline.removeSliceAtIndex(0));
    ASSERT_TRUE(timeline.removeSliceAtIndex(0));
    EXPECT_TRUE(timeline.currentSlices().isEmpty());
    EXPECT_EQ(timeline.totalTime(), MediaTime::zero());
    // An empty current list can still be undone, because the earlier lists are kept beneath it.
    EXPECT_TRUE(timeline.canUndo());
    // Takes off only the empty list, so "a" alone is back with its 10 s and a single selection
    // flag.
    EXPECT_TRUE(timeline.removeLastObjectInTimeSliceArray());
    EXPECT_EQ(timeline.totalTime(), ms(10000));
    EXPECT_EQ(timeline.segmentSelectionArray().size(), 1);
    EXPECT_EQ(timeline.sliceIndexAtTime(ms(9999)), 0);
    // A slice's end is not part of it: 9999 is in "a", while 10000 belongs to no slice.
    EXPECT_EQ(timeline.sliceIndexAtTime(ms(10000)), -1);
}

TEST(VideoEditTimeline, StartingZoomTable)
{
    // Each step includes its lower bound: 9.99 s still gets index 11, 10 s already gets 10. Longer
    // movies start at lower indexes, which means fewer points per second.
    const struct
    {
        double seconds;
        int index;
    } cases[] = {{0, 11}, {9.99, 11}, {10, 10}, {19.99, 10}, {20, 9}, {30, 9}, {40, 8}, {119.9, 7}, {120, 6},
                 {479, 5}, {1199, 3}, {3119.9, 1}, {3120, 0}, {100000, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(VideoEditTimeline::timeScaleIndexForDuration(c.seconds), c.index) << c.seconds;
    VideoEditTimeline timeline = opened();
    timeline.reloadTimeScale();
    EXPECT_EQ(timeline.timeScaleIndex(), 10); // 14 s
    EXPECT_DOUBLE_EQ(timeline.valueSpacing(), 50);
    EXPECT_TRUE(timeline.zoomIn());
    EXPECT_DOUBLE_EQ(timeline.valueSpacing(), 100);
    EXPECT_FALSE(timeline.zoomIn()) << "11 is the last";
    ASSERT_TRUE(timeline.setTimeScaleIndex(0));
    EXPECT_FALSE(timeline.zoomOut()) << "0 is the first";
    EXPECT_NEAR(timeline.valueSpacing(), 0.1225, 0.0001);
}

TEST(VideoEditTimeline, MarkTimeAndX)
{
    // Time 0 sits at x = 20, and the time is (x - 20) / spacing, rounded to the nearest
    // millisecond: 145.5 at 100 gives 1.255 s, 20.02 at 50 is 0.4 ms and becomes 0, 20.04 is 0.8
    // ms and becomes 1. Anything left of 20 is time 0.
    const struct
    {
        double x;
        double spacing;
        int64_t ms;
    } cases[] = {{20, 50, 0},           {70, 50, 1000},      {20.02, 50, 0}, {20.04, 50, 1},
                 {20.06, 50, 1},        {145.5, 100, 1255},  {10, 50, 0},
                 // 45.6 s at 100/6 points a second: the division gives 45.59999..., which is 45.6 s.
                 {780, 100.0 / 6, 45600}, {20 + 45.6 * 12.5, 12.5, 45600}};
    for (const auto &c : cases) {
        const MediaTime t = VideoEditTimeline::markTimeForX(c.x, c.spacing);
        EXPECT_EQ(t, ms(c.ms)) << c.x;
        // An x left of 20 was clamped to time 0, so the way back gives 20 and not the x it came
        // from. For the others the tolerance is one millisecond's width in points.
        if (c.x >= 20) {
            EXPECT_NEAR(VideoEditTimeline::xForTime(t, c.spacing), c.x, 0.001 * c.spacing);
        }
    }
    // Back and forth at every zoom lands on the same millisecond.
    for (float scale : VideoEditTimeline::kTimeScales) {
        const double spacing = VideoEditTimeline::valueSpacingForTimeScale(scale);
        const MediaTime t = ms(12345);
        // The tiny nudge stands for floating-point noise in x; even at 0.1225 points a second it
        // is far less than half a millisecond.
        EXPECT_EQ(VideoEditTimeline::markTimeForX(VideoEditTimeline::xForTime(t, spacing) + 1e-9, spacing), t) << scale;
    }
}

// Marks land on the pictures of the slice under them, and no cut leaves a piece shorter
// than one picture (a sliver shown for a few milliseconds).
TEST(VideoEditTimeline, MarksSnapToPicturesAndCutsLeaveWholePictures)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("timeline-frames"));
    edit_test::TestMovie thirty;
    thirty.seconds = 2;
    edit_test::TestMovie twentyFive;
    twentyFive.frameRate = 25;
    twentyFive.keyInterval = 25;
    twentyFive.seconds = 1;
    edit_test::TestMovie sound;
    sound.fileType = MediaFileTypeId::AppleM4A;
    sound.picture = false;
    sound.seconds = 1;
    const QString a = QDir(dir).filePath(QStringLiteral("a.mp4"));
    const QString b = QDir(dir).filePath(QStringLiteral("b.mp4"));
    const QString c = QDir(dir).filePath(QStringLiteral("c.m4a"));
    ASSERT_TRUE(edit_test::writeTestMovie(a, thirty));
    ASSERT_TRUE(edit_test::writeTestMovie(b, twentyFive));
    ASSERT_TRUE(edit_test::writeTestMovie(c, sound));

    VideoEditTimeline timeline;
    timeline.addObjectToTimeSliceArray(
        {QKMovieSlice::wholeFile(a), QKMovieSlice::wholeFile(b), QKMovieSlice::wholeFile(c)});
    // Each slice is as long as its file (the longest track, within a picture of the seconds asked).
    const QKMovieSliceList &slices = timeline.currentSlices();
    // Copied by value before any cut, so aEnd still means the end of the uncut first slice in the
    // checks after the split.
    const MediaTime aEnd = slices[0].timeRangeDuration(), bStart = slices[1].startTime();
    const MediaTime bEnd = bStart + slices[1].timeRangeDuration(), cStart = slices[2].startTime();
    ASSERT_NEAR(aEnd.seconds(), 2, 1.0 / 30);
    ASSERT_NEAR(slices[1].timeRangeDuration().seconds(), 1, 1.0 / 25);
    // Pictures are counted from the start of the slice under the mark, at that slice's own rate:
    // 50 ms into the 25 fps movie is 1.25 pictures, 30 ms is 0.75, and both go to picture 1 at 40
    // ms.
    const struct
    {
        MediaTime time;
        MediaTime snapped;
    } cases[] = {
        {ms(1230), MediaTime(37, 30)},                       // 36.9 pictures in
        {ms(16), MediaTime::zero()},                         // under half a picture
        {ms(17), MediaTime(1, 30)},                          // over half
        {ms(1600), MediaTime(48, 30)},                       // on a picture already
        {aEnd - ms(1), std::min(aEnd, MediaTime(60, 30))},   // at the slice's end: never past it
        {bStart + ms(50), bStart + ms(40)},                  // in the 25 fps movie: its picture 1
        {bStart + ms(30), bStart + ms(40)},
        {bEnd - ms(1), bEnd},                                // its end
        {cStart + ms(333), cStart + ms(333)},                // sound only: as it is
        {timeline.totalTime() + ms(500), timeline.totalTime() + ms(500)}, // past the end
    };
    for (const auto &c : cases)
        EXPECT_EQ(timeline.snappedToFrame(c.time), c.snapped) << c.time.seconds();

    // Less than a picture from either end of its slice: refused.
    EXPECT_FALSE(timeline.splitAtTime(MediaTime(1, 60)));
    EXPECT_FALSE(timeline.splitAtTime(aEnd - MediaTime(1, 60)));
    // One millisecond short of the 40 ms that a picture lasts at 25 fps.
    EXPECT_FALSE(timeline.splitAtTime(bStart + ms(39)));
    EXPECT_EQ(timeline.currentSlices().size(), 3);
    // At a snapped mark: two pieces of whole pictures.
    ASSERT_TRUE(timeline.splitAtTime(timeline.snappedToFrame(ms(1230))));
    // The cut adds a slice in front, which moves the sound slice from index 2 to 3, where the last
    // check looks for it.
    ASSERT_EQ(timeline.currentSlices().size(), 4);
    EXPECT_EQ(timeline.currentSlices()[0].timeRangeDuration(), MediaTime(37, 30));
    EXPECT_EQ(timeline.currentSlices()[1].timeRangeStart(), MediaTime(37, 30));
    EXPECT_EQ(timeline.currentSlices()[1].timeRangeDuration(), aEnd - MediaTime(37, 30));
    // A sound slice has no pictures: any inner time cuts it.
    EXPECT_TRUE(timeline.splitAtTime(timeline.currentSlices()[3].startTime() + ms(1)));
}

TEST(VideoEditHelper, TimeTexts)
{
    // Hundredths are cut off, not rounded up: 59.999 stays 00:59.99. Yet 1.15 must not become
    // 01.14, although 1.15 * 100 is slightly below 115 in a double. Hours appear from 3600 s on,
    // and a negative time reads as zero.
    const struct
    {
        double seconds;
        const char *plain;
        const char *hundredths;
    } cases[] = {{0, "00:00", "00:00.00"},        {65.5, "01:05", "01:05.50"},     {3723.25, "01:02:03", "01:02:03.25"},
                 {3600, "01:00:00", "01:00:00.00"}, {59.999, "00:59", "00:59.99"},  {1.15, "00:01", "00:01.15"},
                 {-3, "00:00", "00:00.00"},         {600.07, "10:00", "10:00.07"}};
    for (const auto &c : cases) {
        EXPECT_EQ(VideoEditHelper::timeStringFromTimeInterval(c.seconds, false).toStdString(), c.plain) << c.seconds;
        EXPECT_EQ(VideoEditHelper::timeStringFromTimeInterval(c.seconds, true).toStdString(), c.hundredths) << c.seconds;
    }
}

TEST(VideoEditHelper, ExportNamesKeepFolderAndExtensionAndNeverCollide)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("movira-names"));
    const QString source = QDir(dir).filePath(QStringLiteral("a.mov"));
    const QDateTime at(QDate(2024, 1, 2), QTime(3, 4, 5));
    const QString first = VideoEditHelper::formatOutputFilePathWithFilePath(source, at);
    EXPECT_EQ(first, QDir(dir).filePath(QStringLiteral("20240102_030405_edit.mov")));
    QStringList taken;
    // The first pass gets the plain name again, since asking for a name creates no file. Opening
    // the file for writing creates it, so the next pass finds that name taken and gets -1, then
    // -2.
    for (int n = 0; n < 3; ++n) {
        const QString path = VideoEditHelper::formatOutputFilePathWithFilePath(source, at);
        taken.append(QFileInfo(path).fileName());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(taken, QStringList({"20240102_030405_edit.mov", "20240102_030405_edit-1.mov", "20240102_030405_edit-2.mov"}));
    // Digits and calendar do not follow the user's locale.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QString other = VideoEditHelper::formatOutputFilePathWithFilePath(QStringLiteral("/x/b.mp4"),
                                                                            QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58)));
    // The default locale holds for the whole process, so it is set to C again before other tests
    // format anything.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(other, QStringLiteral("/x/20251231_235958_edit.mp4"));
}

} // namespace
