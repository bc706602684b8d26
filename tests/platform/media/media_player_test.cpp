/*
 * Tests playback and thumbnails against one generated movie whose pictures carry a barcode, so
 * that a check can name the exact picture shown. The player tests build a MediaCompositionPlan,
 * connect a Reports to the player before loading it, then wait on the main loop until what the
 * signals recorded reaches the wanted state. The thumbnail tests compare barcodes too, once from a
 * direct call and once from requests delivered to a receiver. Waits for a result go through the
 * loop, because a plain sleep would keep the GUI thread from receiving what is posted to it.
 */
#include "platform/media/MediaPlayer.h"
#include "platform/media/MediaThumbnailer.h"
#include "platform/media/edit_media_support.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using edit_test::TestMovie;

// 640x360, 30 fps, 2 s: picture n carries code n + 1.
const QString &moviePath()
{
    // Written on first use and then shared by the tests of this process, so no test may change the
    // file. If writing fails, the path is still returned and the calling test carries a recorded
    // failure.
    static const QString path = [] {
        const QString p = QDir(testing_support::makeTempDir(QStringLiteral("movira-player"))).filePath("m.mp4");
        TestMovie movie;
        movie.width = 640;
        movie.height = 360;
        movie.seconds = 2;
        if (!edit_test::writeTestMovie(p, movie))
            ADD_FAILURE() << "cannot write the test movie";
        return p;
    }();
    return path;
}

MediaCompositionPlan planOf(const QString &path, int startMs, int durationMs)
{
    // A plan of one slice, in milliseconds. A build error is recorded without stopping the test,
    // and the plan is returned as it came.
    Error error;
    MediaCompositionPlan plan = MediaCompositionPlan::build({{path, MediaTime(startMs, 1000), MediaTime(durationMs, 1000)}}, &error);
    EXPECT_FALSE(error) << error.description().toStdString();
    return plan;
}

// Collects what a player signals. The connected lambdas hold `this`, so the object must stay where
// it is while the player can still signal.
struct Reports
{
    int started = 0, paused = 0, ends = 0, failures = 0;
    std::vector<double> positions;
    // The code of the latest picture; tests set it back to -1 to recognise a new one.
    int lastCode = -1;
    bool offGuiThread = false;
    void watch(MediaPlayer &player)
    {
        // The connections name no context object, so Qt runs the lambdas directly in the emitting
        // thread. With a receiver living on the GUI thread, Qt would queue the calls there and
        // this check could never fail.
        auto onGui = [this] { offGuiThread |= QThread::currentThread() != qApp->thread(); };
        QObject::connect(&player, &MediaPlayer::started, [this, onGui] { onGui(); ++started; });
        QObject::connect(&player, &MediaPlayer::paused, [this, onGui] { onGui(); ++paused; });
        QObject::connect(&player, &MediaPlayer::reachedEnd, [this, onGui] { onGui(); ++ends; });
        QObject::connect(&player, &MediaPlayer::failed, [this] { ++failures; });
        QObject::connect(&player, &MediaPlayer::positionChanged, [this, onGui](const MediaTime &t) {
            onGui();
            positions.push_back(t.seconds());
        });
        QObject::connect(&player, &MediaPlayer::frameChanged, [this, onGui](const QImage &frame) {
            onGui();
            lastCode = edit_test::readBarcode(frame);
        });
    }
};

// Runs the main thread's loop up to a mark due `periods` position intervals from now: a position
// the player's timer had due before it has been reported by then.
bool positionPeriodsPassed(int periods)
{
    // Shared with the timer's lambda, which may fire after waitFor has given up and this function
    // has returned.
    auto reached = std::make_shared<bool>(false);
    // One interval counts as 5 ms: 10 periods wait 50 ms and 20 wait 100 ms. The precise timer
    // keeps the mark from firing early, as a coarse one may.
    QTimer::singleShot(periods * 5, Qt::PreciseTimer, qApp, [reached] { *reached = true; });
    return testing_support::waitFor([reached] { return *reached; });
}

class MediaPlayerTest : public testing::TestWithParam<MediaPlayer::SoundOutput>
{
};

TEST_P(MediaPlayerTest, LoadsPausedAtZeroPlaysPausesAndReportsTheEnd)
{
    MediaPlayer player(nullptr, GetParam());
    Reports reports;
    reports.watch(player);
    player.load(planOf(moviePath(), 0, 2000));
    // Code 1 is picture 0, so the load itself has to show a picture without play() being called.
    ASSERT_TRUE(testing_support::waitFor([&] { return reports.lastCode == 1; }));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentTime(), MediaTime::zero());
    EXPECT_EQ(reports.started + reports.paused, 0);
    ASSERT_TRUE(positionPeriodsPassed(10));
    EXPECT_TRUE(reports.positions.empty()) << "no position while paused";

    player.play();
    player.play(); // no second report
    // Code 4 starts at 3/30 s = 100 ms, so passing code 3 shows that pictures advance along with
    // the positions.
    ASSERT_TRUE(testing_support::waitFor([&] { return reports.positions.size() >= 5 && reports.lastCode > 3; }));
    EXPECT_EQ(reports.started, 1);
    EXPECT_TRUE(std::is_sorted(reports.positions.begin(), reports.positions.end()));
    player.pause();
    // The time stands still from the pause on, however late the player's thread reads it.
    const MediaTime pausedAt = player.currentTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // time that passes is what is tested
    EXPECT_EQ(player.currentTime(), pausedAt);
    EXPECT_EQ(reports.paused, 1);
    EXPECT_FALSE(player.isPlaying());
    // Taken after the pause; the following 100 ms must add nothing to it.
    const size_t count = reports.positions.size();
    ASSERT_TRUE(positionPeriodsPassed(20));
    EXPECT_EQ(reports.positions.size(), count) << "positions only while playing";

    // Near the end: plays out, reports the end once, on the GUI thread, and stays on the last picture.
    player.seek(MediaTime(1800, 1000));
    player.play();
    ASSERT_TRUE(testing_support::waitFor([&] { return reports.ends > 0; }));
    // The end stops the player (a later end of the same play reports nothing); what its
    // thread posted before has come through.
    ASSERT_TRUE(testing_support::runMainQueueToHere());
    // Code 60 is the last picture (59), which starts at 59/30 s, yet the time must read the full 2
    // s: the end of the plan, not the start of that picture.
    EXPECT_EQ(reports.ends, 1);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(reports.lastCode, 60);
    EXPECT_EQ(player.currentTime(), MediaTime(2, 1));
    EXPECT_FALSE(reports.offGuiThread);
    EXPECT_EQ(reports.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Output, MediaPlayerTest,
                         testing::Values(MediaPlayer::SoundOutput::Default, MediaPlayer::SoundOutput::None),
                         [](const auto &info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and they must differ between the values.
                             return info.param == MediaPlayer::SoundOutput::None ? "ClockOnly" : "DefaultOutput";
                         });

TEST(MediaPlayerSeek, ShowsThePictureWhoseIntervalHoldsTheTime)
{
    MediaPlayer player(nullptr, MediaPlayer::SoundOutput::None);
    Reports reports;
    reports.watch(player);
    // A slice from 0.5 s: time-line t shows source picture floor((0.5 + t) x 30).
    player.load(planOf(moviePath(), 500, 1400));
    // floor(0.5 x 30) = 15, hence code 16 for the start of the slice.
    ASSERT_TRUE(testing_support::waitFor([&] { return reports.lastCode == 16; }));
    // The edge between two pictures lies between 33 and 34 ms: 0.533 x 30 = 15.99 gives code 16,
    // 0.534 x 30 = 16.02 gives 17. At 1400 ms the formula would give 58, but the slice ends there,
    // so that time and later ones stay on its last picture, 57.
    const struct
    {
        int ms;
        int code;
    } cases[] = {{0, 16}, {33, 16}, {34, 17}, {500, 31}, {1000, 46}, {1399, 57}, {1400, 57}, {5000, 57}};
    for (const auto &c : cases) {
        // Neighbouring cases can expect the same code (0 and 33 ms both give 16), so only a reset
        // value tells a new picture from the one already shown.
        reports.lastCode = -1;
        player.seek(MediaTime(c.ms, 1000));
        ASSERT_TRUE(testing_support::waitFor([&] { return reports.lastCode != -1; })) << c.ms;
        EXPECT_EQ(reports.lastCode, c.code) << "at " << c.ms << " ms";
    }
}

TEST(MediaThumbnailer, MakesThePictureWithinTheToleranceAtMost300)
{
    // With no tolerance the picture must be the one showing at that time: 1010 ms gives
    // floor(30.3) + 1 = 31. With 1500 ± 250 ms, pictures starting from 1.25 to 1.75 s will do: 38
    // (1.267 s) to 52 (1.733 s), codes 39 to 53.
    const struct
    {
        int ms;
        int tolerance;
        int lowest, highest;
    } cases[] = {{0, 0, 1, 1}, {1000, 0, 31, 31}, {1010, 0, 31, 31}, {1500, 250, 39, 53}, {1999, 0, 60, 60}};
    for (const auto &c : cases) {
        Error error;
        const QImage image = MediaThumbnailer::imageAt(moviePath(), MediaTime(c.ms, 1000), MediaTime(c.tolerance, 1000),
                                                       QSize(1000, 1000), &error);
        ASSERT_FALSE(image.isNull()) << error.description().toStdString();
        // The 1000 x 1000 asked for is capped at 300: 300 x 360 / 640 = 168.75, cut down to 168.
        EXPECT_EQ(image.size(), QSize(300, 168)) << "kept in proportion within 300 x 300";
        const int code = edit_test::readBarcode(image);
        EXPECT_GE(code, c.lowest) << c.ms;
        EXPECT_LE(code, c.highest) << c.ms;
    }
}

TEST(MediaThumbnailer, DeliversOnTheGuiThreadAndNothingAfterACancel)
{
    MediaThumbnailer thumbnailer;
    QObject kept, cancelled;
    auto gone = std::make_unique<QObject>();
    std::vector<int> delivered;
    int lateDeliveries = 0;
    bool offGui = false;
    auto handler = [&](const QImage &image) {
        offGui |= QThread::currentThread() != qApp->thread();
        delivered.push_back(edit_test::readBarcode(image));
    };
    thumbnailer.request(&kept, moviePath(), MediaTime(1, 1), MediaTime::zero(), QSize(58, 58), handler);
    thumbnailer.request(&cancelled, moviePath(), MediaTime(1, 2), MediaTime::zero(), QSize(58, 58),
                        [&](const QImage &) { ++lateDeliveries; });
    thumbnailer.request(gone.get(), moviePath(), MediaTime(1, 3), MediaTime::zero(), QSize(58, 58),
                        [&](const QImage &) { ++lateDeliveries; });
    // Cancelling and destroying a receiver both come before this thread's loop runs again, so a
    // picture that is already posted has to be dropped as well.
    thumbnailer.cancel(&cancelled);
    gone.reset();
    ASSERT_TRUE(testing_support::waitFor([&] { return !delivered.empty(); }));
    // The order matters: first the work ends, then the loop handles what it posted. Checked
    // earlier, the zero late deliveries would prove nothing.
    thumbnailer.waitForDone();
    ASSERT_TRUE(testing_support::runMainQueueToHere()); // what the ended work posted has come through
    EXPECT_EQ(delivered, std::vector<int>{31});
    EXPECT_EQ(lateDeliveries, 0);
    EXPECT_FALSE(offGui);
    // A second request comes from the cache, still on the GUI thread.
    thumbnailer.request(&kept, moviePath(), MediaTime(1, 1), MediaTime::zero(), QSize(58, 58), handler);
    ASSERT_TRUE(testing_support::waitFor([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered.back(), 31);
}

} // namespace
