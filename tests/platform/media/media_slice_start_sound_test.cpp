// The sound at the very start of a source, cut as a slice that follows another slice of
// the same source: the reader comes back to the start by a seek and must not lose the
// first block's overlap (which left some 10 ms of silence where the tone begins).
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaExporter.h"
#include "platform/media/edit_media_support.h"
#include "platform/media/mix_test_support.h"
#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

TEST(MediaSliceStartSound, TheStartOfASourceSoundsWhereItFollowsAnotherSlice)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("slice-start-sound"));
    edit_test::TestMovie movie;
    movie.seconds = 3;
    movie.firstBurst = 0; // a tone from the first sample, and again at 1 s and 2 s
    movie.burstSpacing = 1;
    const QString source = QDir(dir).filePath(QStringLiteral("source.mp4"));
    ASSERT_TRUE(edit_test::writeTestMovie(source, movie));

    // Second second first, then the first second: its tone begins the second half.
    const std::vector<MediaSlice> slices = {{source, MediaTime(1000, 1000), MediaTime(1000, 1000)},
                                            {source, MediaTime(0, 1000), MediaTime(1000, 1000)}};
    for (const bool reencode : {false, true}) {
        Error error;
        const MediaCompositionPlan plan = MediaCompositionPlan::build(slices, &error);
        ASSERT_FALSE(error) << error.description().toStdString();
        const QString path = QDir(dir).filePath(QStringLiteral("reordered-%1.mp4").arg(reencode));
        MediaExportJob job(plan, path);
        job.forceReencode(reencode);
        error = job.run();
        ASSERT_FALSE(error) << error.description().toStdString();

        const mix_test::DecodedSound sound = mix_test::decodeSound(path);
        ASSERT_GT(sound.rate, 0);
        // The first 10 ms of each slice hold the tone alike.
        const double first = sound.level(edit_test::kBurstFrequency, 0.0, 0.010);
        const double second = sound.level(edit_test::kBurstFrequency, 1.0, 1.010);
        EXPECT_GT(first, 0.2) << "reencode " << reencode;
        EXPECT_GT(second, 0.7 * first) << "reencode " << reencode << ": the start of the second slice is quiet";
    }
}

} // namespace
