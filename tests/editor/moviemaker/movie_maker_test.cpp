/*
 * Drives the movie maker with small media files and checks what it computes, builds, exports and
 * plays. Tests that create a maker hand it slices, cut in milliseconds, through setSliceArray()
 * and then call reloadPlayerItem(), whose Error is true when the build failed. Exports go through
 * exportWith(), which gathers both callbacks in an ExportResult; playback is followed through the
 * maker's signals.
 */
#include "editor/QKMovieMaker.h"
#include "platform/media/MediaProbe.h"
#include "editor/editor_test_support.h"
#include "platform/media/edit_media_support.h"
#include "platform/media/mix_test_support.h"
#include "library/event_loop_mark.h"
#include "platform/media/MediaExporter.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using editor_test::slice;

// The ranges below depend on these lengths: 1000 + 500 ms must fit into the movie, while 1500 +
// 1000 ms and 1900 + 500 ms must run past its end.
const edit_test::MovieAndSound &files()
{
    return editor_test::suiteFiles(QStringLiteral("movira-maker"), QStringLiteral("movie.mov"), 2, 1.5);
}

// A slice starts where the durations before it end, whatever its place in its source: 0, then 700,
// then 700 + 300 = 1000 ms.
TEST(QKMovieMaker, StartTimesAreTheRunningSumAndTheDurationTheSumOfTheRanges)
{
    QKMovieSliceList slices = {slice(files().movie, 500, 700), slice(files().movie, 0, 300), slice(files().sound, 100, 1000)};
    QKMovieMaker::reloadVideoStartTime(slices);
    EXPECT_EQ(slices[0].startTime(), MediaTime::zero());
    EXPECT_EQ(slices[1].startTime(), MediaTime(700, 1000));
    EXPECT_EQ(slices[2].startTime(), MediaTime(1, 1));
    QKMovieMaker maker(nullptr, MediaPlayer::SoundOutput::None);
    maker.setSliceArray(slices);
    EXPECT_EQ(maker.duration(), MediaTime(2, 1));
    // Also when the build fails.
    maker.sliceArray().append(slice(QStringLiteral("/nonexistent.mov"), 0, 500));
    // The slice was appended through the reference sliceArray() returns, without setSliceArray().
    // The missing file fails the build, yet its range still counts: 2000 + 500 = 2500 ms.
    EXPECT_TRUE(maker.reloadPlayerItem());
    EXPECT_EQ(maker.duration(), MediaTime(2500, 1000));
}

TEST(QKMovieMaker, CompositionKnowsWhetherPicturesWentIn)
{
    const QKMutableComposition sound = QKMovieMaker::buildCompositionWithSliceArray({slice(files().sound, 0, 1000)});
    EXPECT_FALSE(sound.error);
    EXPECT_FALSE(sound.hasVideoTrack);
    EXPECT_TRUE(sound.plan.hasAudio);
    const QKMutableComposition mixed = QKMovieMaker::buildCompositionWithSliceArray(
        {slice(files().movie, 0, 1000), slice(files().sound, 0, 1000)});
    EXPECT_TRUE(mixed.hasVideoTrack);
    // A sound slice still takes an entry among the pictures, a gap of its full second, so both
    // slices are covered.
    ASSERT_EQ(mixed.plan.video.size(), 2u);
    EXPECT_TRUE(mixed.plan.video[1].isGap());
    EXPECT_EQ(mixed.plan.video[1].duration, MediaTime(1, 1));
    // 1500 + 1000 = 2500 ms asks for more than the movie holds. The failed result claims no
    // pictures although its one slice is a movie.
    const QKMutableComposition failed = QKMovieMaker::buildCompositionWithSliceArray({slice(files().movie, 1500, 1000)});
    EXPECT_TRUE(failed.error);
    EXPECT_FALSE(failed.hasVideoTrack);
    EXPECT_FALSE(slice(files().sound, 0, 1).isVideo());
    EXPECT_TRUE(slice(files().movie, 0, 1).isVideo());
}

// Filled by the callbacks in exportWith(). Completions are counted, not just flagged, so that a
// second one shows; offGui stays set after one call on another thread.
struct ExportResult
{
    int completions = 0;
    bool success = false;
    Error error;
    std::vector<float> progress;
    bool offGui = false;
};

// The callbacks hold `result` by reference, so this waits for the workers and then for the queued
// calls before it returns. A failed ASSERT leaves only this function, and the caller's checks
// still run.
void exportWith(const std::function<void(QKMovieMaker::Progress, QKMovieMaker::Completion)> &call,
                ExportResult &result)
{
    call([&](float value) {
             result.offGui |= QThread::currentThread() != qApp->thread();
             result.progress.push_back(value);
         },
         [&](bool success, const Error &error) {
             result.offGui |= QThread::currentThread() != qApp->thread();
             ++result.completions;
             result.success = success;
             result.error = error;
         });
    ASSERT_TRUE(testing_support::waitFor([&] { return result.completions > 0; }, std::chrono::seconds(60)));
    // Whatever the export's worker reported after the completion has come through.
    ASSERT_TRUE(MediaExporter::waitAll(std::chrono::seconds(60)));
    ASSERT_TRUE(testing_support::eventLoopPassed());
}

TEST(QKMovieMaker, ExportsTheCompositionOrOneSliceAndReportsOnTheGuiThread)
{
    QKMovieMaker maker(nullptr, MediaPlayer::SoundOutput::None);
    // The later part of the movie comes first, so the pictures' codes show whether the file
    // follows the slice order.
    maker.setSliceArray({slice(files().movie, 1000, 500), slice(files().movie, 0, 600)});
    ASSERT_FALSE(maker.reloadPlayerItem());
    const QString whole = QDir(files().dir).filePath("whole.mov");
    ExportResult result;
    exportWith([&](auto progress, auto completion) { maker.exportMovieToPath(whole, progress, completion); },
               result);
    EXPECT_EQ(result.completions, 1);
    EXPECT_TRUE(result.success) << result.error.description().toStdString();
    EXPECT_FALSE(result.offGui);
    ASSERT_FALSE(result.progress.empty());
    EXPECT_EQ(result.progress.front(), 0.0f);
    EXPECT_EQ(result.progress.back(), 1.0f);
    const std::vector<edit_test::ReadPicture> pictures = edit_test::readPictures(whole);
    // At 30 pictures a second 500 ms give 15 and 600 ms give 18. Codes count from 1: the picture
    // at 1000 ms is 31, and index 15 is the second slice's first, code 1.
    ASSERT_EQ(pictures.size(), 15u + 18u);
    EXPECT_EQ(pictures.front().code, 31);
    EXPECT_EQ(pictures[15].code, 1);

    const QString one = QDir(files().dir).filePath("one.m4a");
    ExportResult sliceResult;
    exportWith([&](auto progress, auto completion) {
        // This slice is not in the maker's array: the slice export works from its argument.
        maker.exportMovieSlice(slice(files().sound, 0, 1000), one, progress, completion);
    }, sliceResult);
    EXPECT_TRUE(sliceResult.success) << sliceResult.error.description().toStdString();
    EXPECT_NEAR(mix_test::decodeSound(one).seconds(), 1.0, 0.03);
}

TEST(QKMovieMaker, AFailedBuildFailsTheExportWithItsError)
{
    QKMovieMaker maker(nullptr, MediaPlayer::SoundOutput::None);
    // Only the second slice is too long (1900 + 500 = 2400 ms), and it fails the whole build.
    maker.setSliceArray({slice(files().movie, 0, 500), slice(files().movie, 1900, 500)});
    const Error built = maker.reloadPlayerItem();
    ASSERT_TRUE(built);
    const QString path = QDir(files().dir).filePath("never.mov");
    ExportResult result;
    exportWith([&](auto progress, auto completion) { maker.exportMovieToPath(path, progress, completion); },
               result);
    EXPECT_EQ(result.completions, 1);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, built);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(QKMovieMaker, PlayReportsOnceAndPositionsFollowUntilTheEnd)
{
    QKMovieMaker maker(nullptr, MediaPlayer::SoundOutput::None);
    int starts = 0, pauses = 0, ends = 0;
    std::vector<double> times;
    QObject::connect(&maker, &QKMovieMaker::movieMakerDidStartToPlay, [&] { ++starts; });
    QObject::connect(&maker, &QKMovieMaker::movieMakerDidPaused, [&] { ++pauses; });
    QObject::connect(&maker, &QKMovieMaker::movieMakerDidPlayToEnd, [&] { ++ends; });
    QObject::connect(&maker, &QKMovieMaker::movieMakerDidPlayToTime, [&](const MediaTime &t) { times.push_back(t.seconds()); });
    maker.setSliceArray({slice(files().movie, 0, 300)});
    ASSERT_FALSE(maker.reloadPlayerItem());
    maker.play();
    // A second play() while playing must not report another start.
    maker.play();
    EXPECT_TRUE(maker.isPlaying());
    ASSERT_TRUE(testing_support::waitFor([&] { return ends > 0; }));
    EXPECT_EQ(starts, 1);
    // Reaching the end stops playback but is not reported as a pause.
    EXPECT_EQ(pauses, 0);
    EXPECT_FALSE(times.empty());
    EXPECT_FALSE(maker.isPlaying());
    // A reload pauses at 0 without a report.
    maker.play();
    ASSERT_FALSE(maker.reloadPlayerItem());
    EXPECT_FALSE(maker.isPlaying());
    EXPECT_EQ(maker.currentTime(), MediaTime::zero());
    EXPECT_EQ(pauses, 0);
}

} // namespace
