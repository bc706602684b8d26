/*
 * Exports short lists of cuts from generated movies and decodes the results, checking that
 * pictures, sound and colours come out where they should and that failed or cancelled exports
 * leave no file or thread behind. The sources are written once, on first use, and shared by the
 * tests; their pictures carry numbers and their sound carries bursts, so the expected result can
 * be worked out from the cuts alone. Cuts become slices, slices a plan, and the plan a job or an
 * exporter. Thread checks look at the whole process, so those tests first wait for earlier exports
 * to end.
 */
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaExporter.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/edit_media_support.h"
#include "platform/media/mix_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include <optional>
#include <ostream>

#include <gtest/gtest.h>

namespace {

using edit_test::TestMovie;

// Sources: A (320x180, 30 fps, key picture every second), B (640x360, 25 fps), C (sound only),
// D (as A, key picture every 7 pictures), E (as A, 24 s), F (as A at a still screen's bit rate),
// G and H (F as written on two processors and on one).
struct Sources
{
    QString dir;
    // Entry i describes the file at paths[i]; a cut names its source by this index.
    std::vector<TestMovie> movies;
    std::vector<QString> paths;
};

// The files are written at the first call, whichever test makes it, and every later call returns
// the same object. A file that cannot be written is a failure of that first test, but the others
// are still made.
Sources &sources()
{
    static Sources s = [] {
        Sources made;
        made.dir = testing_support::makeTempDir(QStringLiteral("movira-export"));
        TestMovie a;
        TestMovie b;
        b.width = 640;
        b.height = 360;
        b.frameRate = 25;
        b.keyInterval = 25;
        b.seconds = 3;
        // The first codes lie far enough apart that a code tells its source: A has 1 to 120, B
        // 1001 to 1075, D 2001 to 2060, E 3001 to 3720. F, G and H share 4001 to 4090 and are not
        // mixed in one list of cuts.
        b.firstCode = 1001;
        b.firstBurst = 0.1;
        TestMovie c;
        c.fileType = MediaFileTypeId::AppleM4A;
        c.picture = false;
        c.seconds = 2;
        c.firstBurst = 0.35;
        c.burstSpacing = 0.3;
        TestMovie d; // key pictures every 7 pictures: between milliseconds
        // A key picture falls every 7 / 30 s, at 233.33 ms and so on, where a cut given in whole
        // milliseconds cannot start exactly.
        d.keyInterval = 7;
        d.seconds = 2;
        d.firstCode = 2001;
        TestMovie e; // long enough for an export in parts
        e.seconds = 24;
        e.firstCode = 3001;
        // As a recording of a still screen: 1920x1080 at 100 kbit/s. The recorder never asks
        // for so low a rate while every picture changes; with "ultrafast" (the writer's choice
        // on one processor) x264 then codes the pictures after each key picture as that key
        // picture again, so the source keeps the preset every other processor count gets.
        TestMovie f;
        f.width = 1920;
        f.height = 1080;
        f.seconds = 3;
        f.firstCode = 4001;
        f.bitRate = 100000;
        f.preset = "superfast";
        // The writer's encoder has a slice per thread: with fewer of them a still screen's
        // recording spends fewer bits (on two processors half as many as on eight), and an
        // export takes the source's average rate for its own.
        TestMovie g = f;
        g.encoderThreads = 2;
        TestMovie h = f;
        h.encoderThreads = 1;
        // The order sets the indices used in the cuts, 0 for A up to 7 for H, and the names below
        // must follow it.
        made.movies = {a, b, c, d, e, f, g, h};
        const QStringList names = {QStringLiteral("a.mp4"), QStringLiteral("b.mov"), QStringLiteral("c.m4a"),
                                   QStringLiteral("d.mp4"), QStringLiteral("e.mp4"), QStringLiteral("f.mp4"),
                                   QStringLiteral("g.mp4"), QStringLiteral("h.mp4")};
        for (size_t i = 0; i < made.movies.size(); ++i) {
            made.paths.push_back(QDir(made.dir).filePath(names[int(i)]));
            if (!edit_test::writeTestMovie(made.paths.back(), made.movies[i]))
                ADD_FAILURE() << "cannot write " << names[int(i)].toStdString();
        }
        return made;
    }();
    return s;
}

// A stretch of one source in whole milliseconds; the index is that of the source's place in the
// shared lists.
struct Cut
{
    int source;
    int startMs;
    int durationMs;
};

// The times stay exact fractions: {0, 500, 1200} becomes a.mp4 from 500/1000 for 1200/1000 s. The
// first call also writes the source files.
std::vector<MediaSlice> slicesOf(const std::vector<Cut> &cuts)
{
    std::vector<MediaSlice> slices;
    for (const Cut &cut : cuts)
        slices.push_back({sources().paths[size_t(cut.source)], MediaTime(cut.startMs, 1000), MediaTime(cut.durationMs, 1000)});
    return slices;
}

// The pictures a list of cuts must show: every source picture whose interval meets the
// cut, at its place on the time line (the one shown at the cut's start starts it).
std::vector<edit_test::ReadPicture> expectedPictures(const std::vector<Cut> &cuts)
{
    std::vector<edit_test::ReadPicture> pictures;
    // Where the current cut starts on the export's time line, the sum of the lengths before it.
    double at = 0;
    for (const Cut &cut : cuts) {
        const TestMovie &movie = sources().movies[size_t(cut.source)];
        const double s = cut.startMs / 1000.0, e = (cut.startMs + cut.durationMs) / 1000.0;
        if (movie.picture) {
            const int frames = int(std::lround(movie.seconds * movie.frameRate));
            for (int f = 0; f < frames; ++f) {
                const double t = double(f) / movie.frameRate, next = double(f + 1) / movie.frameRate;
                // A picture that only touches an edge of the cut is not shown, and the small
                // margin keeps rounding from counting it. The cut {0, 500, 1200} runs from 0.5 to
                // 1.7 s: picture 15 starts at 0.5 and is in, picture 51 starts at 1.7 and is out,
                // which leaves 36 pictures with codes 16 to 51. A cut from 2.21 s begins inside
                // picture 66, which started at 2.2; that picture is placed at the cut's start, not
                // 10 ms before it.
                if (t < e - 1e-9 && next > s + 1e-9)
                    pictures.push_back({at + std::max(t - s, 0.0), 0, movie.firstCode + f});
            }
        }
        // A cut without pictures adds none but still takes its time, so the pictures after it move
        // back by its length.
        at += cut.durationMs / 1000.0;
    }
    return pictures;
}

// Lists the bursts that lie whole within a cut, at their time in the export. From A's bursts at
// 0.25, 0.75, 1.25 and so on, the cut {0, 500, 1200} keeps those at 0.75 and 1.25 and places them
// at 0.25 and 0.75; a burst cut off by an edge is not listed.
std::vector<double> expectedBursts(const std::vector<Cut> &cuts)
{
    std::vector<double> bursts;
    double at = 0;
    for (const Cut &cut : cuts) {
        const TestMovie &movie = sources().movies[size_t(cut.source)];
        const double s = cut.startMs / 1000.0, e = (cut.startMs + cut.durationMs) / 1000.0;
        if (movie.sound)
            for (double b : edit_test::burstTimes(movie))
                if (b >= s && b + edit_test::kBurstLength <= e)
                    bursts.push_back(at + b - s);
        at += cut.durationMs / 1000.0;
    }
    return bursts;
}

// One row of the export table. The name becomes part of both the test's name and the exported
// file's.
struct ExportCase
{
    const char *name;
    std::vector<Cut> cuts;
    bool copies; // whether whole groups of pictures may be copied
    int processors = 0; // the export's threads planned as for these (0: this machine's)
};

// The parameter is a case and whether encoding every picture is forced, so each case runs both
// ways.
class ExportTable : public testing::TestWithParam<std::tuple<ExportCase, bool>>
{
};

// Plans the slices and runs the export on the calling thread, returning the first error of either
// step. When planning fails no job is made, and the method and progress are left as they were.
Error exportTo(const std::vector<MediaSlice> &slices, const QString &path, bool forceReencode,
               MediaExportJob::Method *method = nullptr, std::vector<double> *progress = nullptr, int processors = 0)
{
    Error error;
    MediaCompositionPlan plan = MediaCompositionPlan::build(slices, &error);
    if (error)
        return error;
    MediaExportJob job(plan, path);
    // Set before the method is asked for below, since the method the tests expect depends on it.
    job.forceReencode(forceReencode);
    // No time is asked for between reports, so that even a short export tells its progress often.
    job.setProgressInterval(std::chrono::milliseconds(0));
    job.setProcessors(processors);
    if (method)
        *method = job.method();
    return job.run([&](double value) {
        if (progress)
            progress->push_back(value);
    });
}

TEST_P(ExportTable, HoldsExactlyTheExpectedPicturesAndSound)
{
    const auto &[spec, forceReencode] = GetParam();
    // Both runs of a case need their own file, as an export does not replace one that exists.
    const QString path = QDir(sources().dir).filePath(QStringLiteral("%1-%2.mp4").arg(spec.name).arg(forceReencode));
    MediaExportJob::Method method;
    const Error error = exportTo(slicesOf(spec.cuts), path, forceReencode, &method, nullptr, spec.processors);
    ASSERT_FALSE(error) << error.description().toStdString();
    // Pictures are copied only where the case allows it and encoding is not forced.
    EXPECT_EQ(method, spec.copies && !forceReencode ? MediaExportJob::Method::CopyPictures
                                                    : MediaExportJob::Method::Reencode);

    double total = 0;
    for (const Cut &cut : spec.cuts)
        total += cut.durationMs / 1000.0;
    const std::vector<edit_test::ReadPicture> read = edit_test::readPictures(path);
    ASSERT_FALSE(read.empty());
    // The numbered pictures, apart from the black ones. No source uses code 0, so a black picture
    // cannot be mistaken for one of theirs.
    std::vector<edit_test::ReadPicture> shown;
    double at = 0;
    for (const edit_test::ReadPicture &picture : read) {
        if (picture.code != 0) {
            shown.push_back(picture);
            continue;
        }
        // A black picture only where a slice has no picture.
        bool inGap = false;
        // Walks the cuts again to find the one being shown at this picture's time. The start is
        // taken 1 ms early, for times rounded in the file.
        at = 0;
        for (const Cut &cut : spec.cuts) {
            const double end = at + cut.durationMs / 1000.0;
            if (!sources().movies[size_t(cut.source)].picture && picture.time >= at - 1e-3 && picture.time < end)
                inGap = true;
            at = end;
        }
        EXPECT_TRUE(inGap) << "black picture at " << picture.time;
    }
    const std::vector<edit_test::ReadPicture> expected = expectedPictures(spec.cuts);
    // The loop below uses one index for both lists, so a different count has to stop the test
    // here.
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shown[i].code, expected[i].code) << "picture " << i;
        // 1 ms is far less than the 33 or 40 ms a picture lasts, so a picture in its neighbour's
        // place fails.
        EXPECT_NEAR(shown[i].time, expected[i].time, 0.001) << "picture " << i << " code " << expected[i].code;
    }
    // The length is the sum of the slices within one picture.
    EXPECT_NEAR(read.back().end, total, 1.0 / 25);

    const mix_test::DecodedSound sound = mix_test::decodeSound(path);
    ASSERT_GT(sound.rate, 0);
    // The sound may be longer or shorter by one AAC frame, 1024 samples or 23 ms at 44100 Hz, and
    // 1 ms for rounding.
    EXPECT_NEAR(sound.seconds(), total, 1024.0 / sound.rate + 0.001);
    const std::vector<double> found = edit_test::burstStarts(sound.samples, sound.rate);
    const std::vector<double> bursts = expectedBursts(spec.cuts);
    // Without an expected burst the loop below would check nothing and still pass.
    ASSERT_FALSE(bursts.empty());
    for (double burst : bursts) {
        // Stays this large when no burst was found, which then fails the check below.
        double nearest = 1e9;
        for (double f : found)
            nearest = std::min(nearest, std::fabs(f - burst));
        EXPECT_LE(nearest, 1024.0 / sound.rate) << "burst expected at " << burst;
    }
    // A cut that starts or ends inside a burst leaves a shortened one, which the expected list
    // leaves out; one more for each cut is let through, but not a track full of stray bursts.
    EXPECT_LE(found.size(), bursts.size() + spec.cuts.size());
}

// Pictures may be copied in the rows whose cuts all come from one source with pictures. In the
// first row, A has key pictures at 0, 1, 2 and 3 s and the cut starts at 0.5, so its pictures
// before 1 s depend on a key picture outside the cut.
const ExportCase kCases[] = {
    {"cuts-between-keys", {{0, 500, 1200}, {0, 2210, 1190}}, true},
    {"reorder", {{0, 2000, 1000}, {0, 333, 800}, {0, 1000, 500}}, true},
    {"on-key-pictures", {{0, 1000, 1000}, {0, 0, 1000}}, true},
    {"keys-between-milliseconds", {{3, 1250, 700}, {3, 100, 1000}, {3, 1001, 240}}, true},
    {"two-sources-scaled", {{0, 200, 1000}, {1, 500, 1020}}, false},
    {"sound-only-source", {{0, 0, 1000}, {2, 300, 1000}, {0, 3000, 1000}}, false},
    // Over 20 s: the sound is encoded in pieces, beside copied or encoded pictures.
    {"long-reorder", {{4, 1517, 20000}, {4, 0, 1500}}, true},
    {"long-whole", {{4, 0, 22000}}, true},
    {"long-with-a-gap", {{4, 0, 9000}, {2, 300, 1500}, {4, 9000, 11000}}, false},
    // Every picture after a cut shows what changed, however few bits the source spent.
    {"still-screen-cuts", {{5, 1517, 1000}, {5, 233, 1100}}, true},
    // As on machines with two processors and one, wherever the test runs: the source as the
    // writer makes it there, and the export's coders with as many threads as they take there.
    {"still-screen-cuts-on-two-processors", {{6, 1517, 1000}, {6, 233, 1100}}, true, 2},
    {"still-screen-cuts-on-one-processor", {{7, 1517, 1000}, {7, 233, 1100}}, true, 1},
};

// Twelve cases, each plain and forced, make 24 tests.
INSTANTIATE_TEST_SUITE_P(Slices, ExportTable, testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const auto &info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the dashes are replaced and the forced runs get an ending
                             // of their own to stay apart.
                             QString name = QString::fromLatin1(std::get<0>(info.param).name).replace('-', '_');
                             return (name + (std::get<1>(info.param) ? "_reencoded" : "")).toStdString();
                         });

TEST(MediaExport, SoundOnlyPlansWriteM4aAndCafThatDecode)
{
    for (const QString &extension : {QStringLiteral("m4a"), QStringLiteral("caf")}) {
        const QString path = QDir(sources().dir).filePath(QStringLiteral("sound.") + extension);
        // Source 2 is C, which has sound only; the cut runs from 0.2 to 1.5 s.
        const std::vector<Cut> cuts = {{2, 200, 1300}};
        const Error error = exportTo(slicesOf(cuts), path, false);
        ASSERT_FALSE(error) << error.description().toStdString();
        const media_test::FileInfo info = media_test::probeFile(path);
        ASSERT_TRUE(info.opened);
        EXPECT_FALSE(info.video);
        ASSERT_TRUE(info.audio);
        EXPECT_EQ(info.audio->codec, extension == QLatin1String("caf") ? AV_CODEC_ID_ALAC : AV_CODEC_ID_AAC);
        const mix_test::DecodedSound sound = mix_test::decodeSound(path);
        if (extension == QLatin1String("caf")) {
            // Lossless and without priming: the cut's samples exactly, and the file says so.
            ASSERT_GT(sound.rate, 0);
            // 1.3 s at 44100 Hz is 57330 samples, with none to spare on either side.
            const int64_t samples = std::llround(1.3 * sound.rate);
            EXPECT_EQ(int64_t(sound.samples.size()), samples);
            // Emptied so that the length comes from the file just written and not from a kept
            // result.
            MediaProbe::clearCache();
            const MediaInfoPtr probed = MediaProbe::probe(path);
            ASSERT_TRUE(probed);
            EXPECT_EQ(probed->duration, MediaTime(samples, sound.rate)) << probed->duration.seconds();
        } else {
            // AAC is coded in frames of 1024 samples, so here the length may be off by one frame.
            EXPECT_NEAR(sound.seconds(), 1.3, 1024.0 / 44100);
        }
        const std::vector<double> found = edit_test::burstStarts(sound.samples, sound.rate);
        ASSERT_FALSE(found.empty());
        // C's first burst is at 0.35 s and the cut starts at 0.2, so it is heard at 0.15.
        EXPECT_NEAR(found.front(), 0.35 - 0.2, 1024.0 / 44100);
    }
}

// A long sound track is encoded in pieces side by side; the pieces must join as one encoder
// running through would have: every block in its place, none twice or missing, no click at
// a join. A steady tone shows any of these as a block that differs from the source far more
// than the codec's own error. Two cuts: 5-30 s of the source, then 0-20 s.
TEST(MediaExportSound, ALongTrackEncodedInPiecesJoinsWithoutASeam)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("movira-export-tone"));
    const QString source = QDir(dir).filePath(QStringLiteral("tone.m4a"));
    // Runs the ffmpeg program, which has to be installed where the test runs; if it cannot start,
    // the wait below fails and the test stops there.
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-nostdin"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                            QStringLiteral("-i"), QStringLiteral("sine=frequency=441:sample_rate=44100:duration=31"),
                                            QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                            QStringLiteral("-b:a"), QStringLiteral("256k"), source});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);
    const QString path = QDir(dir).filePath(QStringLiteral("export.m4a"));
    // 25 s and 20 s of the same file, 45 s in all, with a single cut at 25 s.
    const std::vector<MediaSlice> slices = {{source, MediaTime(5, 1), MediaTime(25, 1)}, {source, MediaTime(0, 1), MediaTime(20, 1)}};
    const Error error = exportTo(slices, path, false);
    ASSERT_FALSE(error) << error.description().toStdString();

    const mix_test::DecodedSound original = mix_test::decodeSound(source);
    const mix_test::DecodedSound exported = mix_test::decodeSound(path);
    ASSERT_EQ(exported.rate, 44100);
    ASSERT_NEAR(exported.seconds(), 45.0, 1024.0 / 44100);
    const int rate = exported.rate;
    // As many samples as an AAC frame, so a frame that is lost, doubled or misplaced fills whole
    // blocks with error instead of being thinned out in a longer average.
    const int block = 1024;
    // The source sample each exported sample came from.
    auto sourceIndex = [&](size_t n) { return n < size_t(25 * rate) ? n + size_t(5 * rate) : n - size_t(25 * rate); };
    // At 44100 Hz exported sample 0 is compared with source sample 220500, at 5 s, and exported
    // sample 1102500, at 25 s, with source sample 0.
    double worst = 0;
    double worstAt = 0;
    std::vector<double> errors;
    // Only whole blocks are compared, and none past the end of what was decoded, which may be a
    // little short of 45 s.
    for (size_t first = 0; first + block <= size_t(45 * rate) && first + block <= exported.samples.size(); first += block) {
        // The cut itself is a real jump in the tone, coded as one: its blocks are left out.
        const double at = double(first) / rate;
        // The start of the track is left out as well: the five blocks that begin before 0.1 s, the
        // last of them at 0.093.
        if (std::fabs(at - 25.0) < 0.1 || at < 0.1)
            continue;
        double sum = 0;
        for (size_t n = first; n < first + block; ++n) {
            // The bounds-checked access throws if the source decoded shorter than the cuts need,
            // rather than reading past its end.
            const double difference = exported.samples[n] - original.samples.at(sourceIndex(n));
            sum += difference * difference;
        }
        // The root of the mean square gives each block's error on the same scale as the tone's
        // level below.
        const double rms = std::sqrt(sum / block);
        errors.push_back(rms);
        if (rms > worst) {
            worst = rms;
            worstAt = at;
        }
    }
    std::sort(errors.begin(), errors.end());
    // The median shows the codec's usual error beside the worst block in the printed line; only
    // the worst one decides the test.
    const double median = errors[errors.size() / 2];
    // The tone's own level, for scale: a sine of amplitude 1/8 (ffmpeg's sine source).
    const double toneRms = 0.125 / std::sqrt(2.0);
    std::printf("block error: median %.5f, worst %.5f at %.3f s (tone %.4f)\n", median, worst, worstAt, toneRms);
    // The tone's level is 0.125 / 1.414 = 0.088, so no block may differ from the source by more
    // than about 0.0044.
    EXPECT_LT(worst, 0.05 * toneRms) << "at " << worstAt << " s";
}

TEST(MediaExport, NeverReplacesAFileAndLeavesNoTemporaryFile)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("movira-export-exists"));
    const QString path = QDir(dir).filePath(QStringLiteral("taken.mp4"));
    {
        // The block closes the file, so its content is on the disk before the export looks at the
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    const Error error = exportTo(slicesOf({{0, 0, 500}}), path, false);
    EXPECT_EQ(error.code(), MediaEditError::FileExists);
    EXPECT_EQ(mix_test::fileBytes(path), QByteArray("mine"));
    // Hidden files are counted too, so a temporary file left beside the taken one would make this
    // two.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(MediaExport, FailuresAreReportedAndLeaveNothing)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("movira-export-fail"));
    struct Case
    {
        const char *name;
        std::vector<Cut> cuts;
        QString file;
        int code;
    };
    // The first two rows can be planned, but their pictures cannot go into the named type of file.
    // The third has no slices at all. Errors from planning and from running come back the same
    // way, so only the code is compared.
    const Case cases[] = {
        {"unknown extension", {{0, 0, 500}}, QStringLiteral("x.avi"), MediaEditError::UnsupportedType},
        {"pictures into m4a", {{0, 0, 500}}, QStringLiteral("x.m4a"), MediaEditError::UnsupportedType},
        {"nothing", {}, QStringLiteral("x.mp4"), MediaEditError::Empty},
    };
    for (const Case &c : cases) {
        const Error error = exportTo(slicesOf(c.cuts), QDir(dir).filePath(c.file), false);
        EXPECT_EQ(error.code(), c.code) << c.name;
    }
    // A cancelled export fails with Cancelled and leaves nothing behind.
    Error error;
    MediaCompositionPlan plan = MediaCompositionPlan::build(slicesOf({{0, 0, 4000}}), &error);
    MediaExportJob job(plan, QDir(dir).filePath(QStringLiteral("cancelled.mp4")));
    // Cancelled before it runs, so the job has to remember the request and end with it instead of
    // starting afresh.
    job.cancel();
    EXPECT_EQ(job.run().code(), MediaEditError::Cancelled);
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// ---- colours ----

// A colour description as numbers (ISO/IEC 23091-4 codes; -1 where it is not stated).
struct ColourTags
{
    // A value that is never read stays -1, so a missing field differs from every stated one when
    // two descriptions are compared.
    int primaries = -1;
    int transfer = -1;
    int matrix = -1;
    int fullRange = -1; // -1 where the box has no range (QuickTime's "nclc")
    bool operator==(const ColourTags &) const = default;
};

// Lets GoogleTest print the numbers when a comparison fails, rather than the raw bytes of the
// struct.
std::ostream &operator<<(std::ostream &out, const ColourTags &tags)
{
    return out << "{" << tags.primaries << "," << tags.transfer << "," << tags.matrix << ", full " << tags.fullRange
               << "}";
}

// The order is primaries, transfer, matrix and range; a range of 0 is the limited one.
constexpr ColourTags kBt709Tv{1, 1, 1, 0};
constexpr ColourTags kSmpte170mTv{6, 6, 6, 0};

// The container's colour box ("colr" in the movie header), read from the file's bytes.
std::optional<ColourTags> containerColours(const QString &path)
{
    const QByteArray bytes = mix_test::fileBytes(path);
    // The boxes are not walked: the first "colr" after the first "moov" is taken, and the search
    // starts there so that the same four letters earlier in the file do not count.
    const qsizetype moov = bytes.indexOf("moov");
    const qsizetype colr = moov < 0 ? -1 : bytes.indexOf("colr", moov);
    // From the start of "colr" come 4 bytes of type, 4 of kind and three numbers of 2 bytes, 14 in
    // all, which must lie within the file.
    if (colr < 0 || colr + 14 > bytes.size())
        return std::nullopt;
    // The numbers are stored with the high byte first. The casts to uchar keep a byte of 0x80 or
    // more from turning negative.
    auto u16 = [&](qsizetype at) { return (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]); };
    const QByteArray kind = bytes.mid(colr + 4, 4);
    ColourTags tags{u16(colr + 8), u16(colr + 10), u16(colr + 12), -1};
    // Only the "nclx" kind has a further byte, whose highest bit is the range: 0x80 gives 1, full,
    // and 0x00 gives 0, limited.
    if (kind == "nclx" && colr + 15 <= bytes.size())
        tags.fullRange = (uchar(bytes[colr + 14]) >> 7) & 1;
    else if (kind != "nclc")
        return std::nullopt;
    return tags;
}

// Every sequence parameter set of the picture track (the stream header's and the pictures'
// own) as ffmpeg's trace_headers bitstream filter reads it.
std::vector<ColourTags> parameterSetColours(const QString &path)
{
    QProcess ffmpeg;
    // The pictures are copied to no output, so nothing is decoded or encoded and the filter sees
    // the stream as it is in the file. It writes what it reads to standard error at the default
    // log level, so no quieter level is set here.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                            QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                                            QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-bsf:v"),
                                            QStringLiteral("trace_headers"), QStringLiteral("-f"),
                                            QStringLiteral("null"), QStringLiteral("-")});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    std::vector<ColourTags> sets;
    // True while the lines belong to a sequence parameter set, so that fields of other units are
    // passed over.
    bool inSet = false;
    for (const QString &raw : QString::fromUtf8(ffmpeg.readAllStandardError()).split(QLatin1Char('\n'))) {
        if (!raw.startsWith(QLatin1String("[trace_headers")))
            continue;
        // Drops the filter's name and address, up to the first closing bracket, and keeps the
        // field's own text.
        const QString line = raw.mid(raw.indexOf(QLatin1Char(']')) + 1).trimmed();
        if (!line.contains(QLatin1Char('='))) { // a heading: a unit or the stream header starts
            // Any other heading ends the set. Each set gets an entry of its own, so repeated ones
            // are all checked.
            inSet = line == QLatin1String("Sequence Parameter Set");
            if (inSet)
                sets.push_back({});
            continue;
        }
        if (!inSet)
            continue;
        // A field's line reads as a bit position, a name, the bits, an equals sign and the value,
        // so the name is the second word and the value the last.
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 3)
            continue;
        const int value = words.last().toInt();
        if (words[1] == QLatin1String("colour_primaries"))
            sets.back().primaries = value;
        else if (words[1] == QLatin1String("transfer_characteristics"))
            sets.back().transfer = value;
        else if (words[1] == QLatin1String("matrix_coefficients"))
            sets.back().matrix = value;
        else if (words[1] == QLatin1String("video_full_range_flag"))
            sets.back().fullRange = value;
    }
    // A set without a colour description is still listed, with its fields at -1, and so fails a
    // comparison with stated colours.
    return sets;
}

// Sources for the colour cases: the recorder's own HD recording (BT.709, limited), clips
// made elsewhere with and without a colour description, and the small recording (BT.601).
struct ColourSources
{
    QString hd, tagged, untagged;
};

// Made once, like the shared sources, and in the same folder; asking for that folder writes the
// shared sources first.
const ColourSources &colourSources()
{
    static const ColourSources made = [] {
        ColourSources s;
        const QDir dir(sources().dir);
        s.hd = dir.filePath(QStringLiteral("hd.mp4"));
        TestMovie hd;
        // At 1280x720 the writer states BT.709, while the 320x180 recording gets BT.601; the test
        // checks both before it relies on them.
        hd.width = 1280;
        hd.height = 720;
        hd.seconds = 2;
        hd.bitRate = 1000000;
        if (!edit_test::writeTestMovie(s.hd, hd))
            ADD_FAILURE() << "cannot write hd.mp4";
        auto clip = [&](const QString &name, bool tagged) {
            QStringList arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("testsrc2=size=640x360:rate=25"), QStringLiteral("-t"),
                                     QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                     QStringLiteral("-preset"), QStringLiteral("superfast"), QStringLiteral("-pix_fmt"),
                                     QStringLiteral("yuv420p")};
            // ffmpeg applies options to the output named after them, so these have to come before
            // the path is added.
            if (tagged)
                arguments << QStringLiteral("-colorspace") << QStringLiteral("bt709") << QStringLiteral("-color_primaries")
                          << QStringLiteral("bt709") << QStringLiteral("-color_trc") << QStringLiteral("bt709")
                          << QStringLiteral("-color_range") << QStringLiteral("tv");
            const QString path = dir.filePath(name);
            arguments << path;
            // The result is the program's exit code, or a negative number if it could not start or
            // crashed, so anything but 0 is a failure.
            if (QProcess::execute(QStringLiteral("ffmpeg"), arguments) != 0)
                ADD_FAILURE() << "ffmpeg cannot write " << name.toStdString();
            return path;
        };
        s.tagged = clip(QStringLiteral("tagged.mp4"), true);
        s.untagged = clip(QStringLiteral("untagged.mp4"), false);
        return s;
    }();
    return made;
}

TEST(MediaExportColours, EveryExportStatesItsColoursInTheContainerAndEveryParameterSet)
{
    const ColourSources &src = colourSources();
    // The sources are as described.
    EXPECT_EQ(containerColours(src.hd), kBt709Tv) << "the recorder tags its HD files";
    EXPECT_EQ(containerColours(sources().paths[0]), kSmpte170mTv) << "and its small ones";
    EXPECT_EQ(containerColours(src.untagged), std::nullopt);

    // Whole milliseconds as an exact time: ms(500) is 500/1000 s.
    auto ms = [](int value) { return MediaTime(value, 1000); };
    struct Case
    {
        const char *name;
        std::vector<MediaSlice> slices;
        bool forceReencode;
        MediaExportJob::Method method;
        const char *extension;
        ColourTags expected;
    };
    // The rows cover copying and encoding, both container types, a second source, and a first
    // source that states nothing. The small recording is there to show that its BT.601 is kept and
    // not replaced by BT.709 either way.
    const Case cases[] = {
        {"recording copied, cut between keys", {{src.hd, ms(500), ms(1000)}, {src.hd, ms(100), ms(300)}}, false,
         MediaExportJob::Method::CopyPictures, "mp4", kBt709Tv},
        {"recording copied into mov", {{src.hd, ms(700), ms(900)}}, false, MediaExportJob::Method::CopyPictures, "mov",
         kBt709Tv},
        {"recording re-encoded", {{src.hd, ms(500), ms(1000)}}, true, MediaExportJob::Method::Reencode, "mp4", kBt709Tv},
        {"recording with an imported clip", {{src.hd, ms(0), ms(800)}, {src.tagged, ms(0), ms(600)}}, false,
         MediaExportJob::Method::Reencode, "mp4", kBt709Tv},
        {"an untagged clip first: the recorder's colours",
         {{src.untagged, ms(0), ms(600)}, {src.hd, ms(200), ms(500)}}, false, MediaExportJob::Method::Reencode, "mp4",
         kBt709Tv},
        {"small recording copied keeps BT.601", {{sources().paths[0], ms(500), ms(1200)}}, false,
         MediaExportJob::Method::CopyPictures, "mp4", kSmpte170mTv},
        {"small recording re-encoded keeps BT.601", {{sources().paths[0], ms(500), ms(1200)}}, true,
         MediaExportJob::Method::Reencode, "mp4", kSmpte170mTv},
    };
    // Numbers the files, so that no row meets the file of another, which an export would refuse to
    // replace.
    int n = 0;
    for (const Case &c : cases) {
        const QString path = QDir(sources().dir).filePath(QStringLiteral("colours-%1.%2").arg(n++).arg(c.extension));
        MediaExportJob::Method method;
        const Error error = exportTo(c.slices, path, c.forceReencode, &method);
        ASSERT_FALSE(error) << c.name << ": " << error.description().toStdString();
        EXPECT_EQ(method, c.method) << c.name;
        const std::optional<ColourTags> container = containerColours(path);
        ASSERT_TRUE(container.has_value()) << c.name << ": no colour box";
        // A copy, because only the box may lack the range; the parameter sets below are still held
        // to the full description.
        ColourTags expectedBox = c.expected;
        if (QLatin1String(c.extension) == QLatin1String("mov"))
            expectedBox.fullRange = -1; // QuickTime's box has no range; the parameter sets carry it
        EXPECT_EQ(*container, expectedBox) << c.name;
        const std::vector<ColourTags> sets = parameterSetColours(path);
        ASSERT_FALSE(sets.empty()) << c.name;
        // One set is in the stream's header. A cut between key pictures needs some pictures
        // encoded anew, and their set comes in addition, so one alone would mean that the second
        // encoder's colours were not looked at.
        if (method == MediaExportJob::Method::CopyPictures) {
            EXPECT_GT(sets.size(), 1u) << c.name << ": the pictures encoded at the cut carry their own";
        }
        for (size_t i = 0; i < sets.size(); ++i)
            EXPECT_EQ(sets[i], c.expected) << c.name << ": parameter set " << i;
    }
}

// A source renamed or deleted after the plan was made fails the export at once, naming it,
// and leaves nothing behind.
TEST(MediaExport, ASourceGoneSinceThePlanFailsAtOnceByName)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("movira-export-gone"));
    const QString source = QDir(dir).filePath(QStringLiteral("source.mp4"));
    // A copy of A, since this test renames and deletes its source and the shared one is needed by
    // the others.
    ASSERT_TRUE(QFile::copy(sources().paths[0], source));
    Error error;
    const MediaCompositionPlan two =
        MediaCompositionPlan::build({{source, MediaTime(500, 1000), MediaTime(2000, 1000)},
                                     {sources().paths[1], MediaTime::zero(), MediaTime(1000, 1000)},
                                     {source, MediaTime::zero(), MediaTime(300, 1000)}},
                                    &error);
    ASSERT_FALSE(error);
    // The source used twice is listed once, and the order is that of first use.
    EXPECT_EQ(MediaExportJob::sourcePaths(two), (std::vector<QString>{source, sources().paths[1]}));
    const MediaCompositionPlan plan =
        MediaCompositionPlan::build({{source, MediaTime(500, 1000), MediaTime(2000, 1000)}}, &error);
    ASSERT_FALSE(error);
    // Each row takes the source away and puts it back, so the next row starts with the file in
    // place.
    const struct
    {
        const char *name;
        std::function<bool()> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"renamed", [&] { return QFile::rename(source, source + QStringLiteral(".old")); },
         [&] { QFile::rename(source + QStringLiteral(".old"), source); }},
        {"deleted", [&] { return QFile::remove(source); }, [&] { QFile::copy(sources().paths[0], source); }},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.spoil()) << c.name;
        for (bool reencode : {false, true}) {
            // The job is built when the source is already gone, from a plan made while it was
            // there.
            MediaExportJob job(plan, QDir(dir).filePath(QStringLiteral("out.mp4")));
            job.forceReencode(reencode);
            const Error failed = job.run();
            EXPECT_EQ(failed.code(), MediaEditError::SourceMissing) << c.name;
            // The error carries the path itself, so that a message can name the missing file.
            EXPECT_EQ(failed.userInfo().value(MediaEditError::kSourcePathKey).toString(), source) << c.name;
            EXPECT_FALSE(QFileInfo::exists(QDir(dir).filePath(QStringLiteral("out.mp4")))) << c.name;
        }
        // Also needed after the last row, as the export at the end uses the same plan and path
        // again.
        c.mend();
    }
    // Put back, the same plan exports.
    EXPECT_FALSE(MediaExportJob(plan, QDir(dir).filePath(QStringLiteral("out.mp4"))).run());
}

TEST(MediaExport, ABuildThatFailsFailsTheExport)
{
    Error error;
    // The slice would run from 3.5 to 4.5 s. The plan returned is not used; only the error counts.
    MediaCompositionPlan::build(slicesOf({{0, 3500, 1000}}), &error); // beyond the 4 s source
    EXPECT_EQ(error.code(), MediaEditError::InvalidRange);
    MediaCompositionPlan::build({{QStringLiteral("/nonexistent.mp4"), MediaTime::zero(), MediaTime(1, 1)}}, &error);
    EXPECT_EQ(error.code(), MediaEditError::Unreadable);
}

TEST(MediaExport, ProgressRunsFromTheStartToTheEndOnTheGuiThread)
{
    const QString path = QDir(sources().dir).filePath(QStringLiteral("progress.mp4"));
    Error plannedError;
    MediaExporter exporter(MediaCompositionPlan::build(slicesOf({{0, 100, 3000}}), &plannedError), path);
    std::vector<double> values;
    int finishes = 0;
    // Starts out as an error, so the check for success below passes only if the signal has
    // replaced it.
    Error finished(QStringLiteral("none"), 1, {});
    // Connected without a receiver object, the lambda runs in whichever thread emits the signal,
    // so the comparison shows where the exporter reports from.
    QObject::connect(&exporter, &MediaExporter::progress, [&](double v) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        values.push_back(v);
    });
    QObject::connect(&exporter, &MediaExporter::finished, [&](const Error &e) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        ++finishes;
        finished = e;
    });
    exporter.start();
    // Waits for the count and not for the error, so a failed export ends the wait as well.
    ASSERT_TRUE(testing_support::waitFor([&] { return finishes > 0; }, std::chrono::seconds(60)));
    // The export's threads have ended and what they posted has come through.
    ASSERT_TRUE(MediaExporter::waitAll(std::chrono::seconds(30)));
    // Only after everything queued has run does a count of one show that there was no second
    // report.
    ASSERT_TRUE(testing_support::runMainQueueToHere());
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(finished) << finished.description().toStdString();
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
    // Equal values in a row are allowed; a step back is not.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

// ---- stopping: every stage ends, nothing is left ----

// The names of this process's threads.
QStringList threadNames()
{
    QStringList names;
    // Linux lists each thread of the process as a folder here, with its name in "comm" followed by
    // a newline, which is trimmed.
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread may end between the listing and this open; it is then passed over.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// The export's threads are told from the process's others by this prefix, so an empty list means
// that none of them is left.
QStringList exportThreadNames()
{
    return threadNames().filter(QRegularExpression(QStringLiteral("^mx-")));
}

// Slices of A and B by turns (two sources: every picture is encoded), `count` of them.
std::vector<MediaSlice> longMixedSlices(int count)
{
    // Even places take all 4 s of A and odd ones all 3 s of B: 6 slices make 21 s, 40 make 140 s
    // and 200 make 700 s.
    std::vector<Cut> cuts;
    for (int i = 0; i < count; ++i)
        cuts.push_back(i % 2 ? Cut{1, 0, 3000} : Cut{0, 0, 4000});
    return slicesOf(cuts);
}

TEST(MediaExportStop, ACancelMidWayStopsEveryStageAndLeavesNothing)
{
    // Threads of an earlier test's export would otherwise show up in the lists below.
    ASSERT_TRUE(MediaExporter::waitAll(std::chrono::seconds(30)));
    struct Case
    {
        const char *name;
        std::vector<MediaSlice> slices;
        bool forceReencode;
        QStringList stages; // the threads at work mid-way
    };
    // The first row is 21 s long and from two sources, so its sound should still be at work when a
    // fifth is done. The copied row names no stages and checks only the way it ends.
    const Case cases[] = {
        {"encoded", longMixedSlices(6), false, {"mx-decode", "mx-convert", "mx-encode", "mx-audio"}},
        // The sound of a short plan may be encoded whole before a fifth of the pictures is written.
        {"copied", slicesOf({{0, 500, 3000}, {0, 200, 3500}, {0, 100, 3800}}), false, {}},
        {"encoded from one source", slicesOf({{0, 500, 3000}, {0, 200, 3500}}), true,
         {"mx-decode", "mx-convert", "mx-encode"}},
    };
    for (const Case &c : cases) {
        const QString dir = testing_support::makeTempDir(QStringLiteral("movira-export-cancel"));
        Error error;
        MediaExportJob job(MediaCompositionPlan::build(c.slices, &error), QDir(dir).filePath(QStringLiteral("out.mp4")));
        ASSERT_FALSE(error) << c.name;
        job.forceReencode(c.forceReencode);
        job.setProgressInterval(std::chrono::milliseconds(0));
        QStringList midWay;
        bool cancelled = false;
        // The cancel comes from within the job's own progress report. The thread names are taken
        // just before it, while the stages are still running, and only once, however many reports
        // follow.
        const Error result = job.run([&](double fraction) {
            if (!cancelled && fraction > 0.2) {
                midWay = threadNames();
                cancelled = true;
                job.cancel();
            }
        });
        // If the export had ended without passing a fifth, the checks below would say nothing
        // about a cancel.
        ASSERT_TRUE(cancelled) << c.name;
        EXPECT_EQ(result.code(), MediaEditError::Cancelled) << c.name;
        for (const QString &stage : c.stages)
            EXPECT_TRUE(midWay.contains(stage)) << c.name << ": " << stage.toStdString() << " not at work mid-way";
        // Every stage joined (with the coders' own threads, which carry their stage's name).
        EXPECT_EQ(exportThreadNames(), QStringList()) << c.name;
        // Lists folders and hidden entries as well, so a temporary file of any name would show.
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList()) << c.name;
    }
}

TEST(MediaExportStop, CancelAllEndsEveryExportAndWaitAllJoinsThem)
{
    ASSERT_TRUE(MediaExporter::waitAll(std::chrono::seconds(30)));
    // With no time to wait, this returns true only because nothing is running; the same call later
    // fails while the exports work.
    EXPECT_TRUE(MediaExporter::waitAll(std::chrono::milliseconds(0))); // none at work
    const QString dir = testing_support::makeTempDir(QStringLiteral("movira-export-cancel-all"));
    Error error;
    const MediaCompositionPlan plan = MediaCompositionPlan::build(longMixedSlices(200), &error);
    ASSERT_FALSE(error);
    std::vector<std::unique_ptr<MediaExporter>> exporters;
    // Sized before the signals are connected, because the lambdas write to their entries by
    // reference. The index is captured by value, as the loop's own changes.
    std::vector<int> progressed(2, 0);
    // Empty until the exporter reports, which keeps "not finished" apart from "finished without an
    // error".
    std::vector<std::optional<Error>> finished(2);
    for (int i = 0; i < 2; ++i) {
        exporters.push_back(std::make_unique<MediaExporter>(plan, QDir(dir).filePath(QStringLiteral("out%1.mp4").arg(i))));
        QObject::connect(exporters.back().get(), &MediaExporter::progress, [&progressed, i](double v) {
            if (v > 0)
                ++progressed[size_t(i)];
        });
        QObject::connect(exporters.back().get(), &MediaExporter::finished,
                         [&finished, i](const Error &e) { finished[size_t(i)] = e; });
        exporters.back()->start();
    }
    // Both must have written something first, so that the cancel meets exports in the middle of
    // their work.
    ASSERT_TRUE(testing_support::waitFor([&] { return progressed[0] > 0 && progressed[1] > 0; }, std::chrono::seconds(60)));
    // At work (200 slices take far longer than this): not joined yet.
    EXPECT_FALSE(MediaExporter::waitAll(std::chrono::milliseconds(1)));
    EXPECT_FALSE(finished[0] || finished[1]);

    // This only asks for the end; the wait after it is what makes sure that the threads are gone
    // before the folder is looked at.
    MediaExporter::cancelAll();
    EXPECT_TRUE(MediaExporter::waitAll(std::chrono::seconds(30)));
    EXPECT_EQ(exportThreadNames(), QStringList());
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // Each reports its cancel once, on the GUI thread.
    ASSERT_TRUE(testing_support::waitFor([&] { return finished[0] && finished[1]; }, std::chrono::seconds(10)));
    // The wait above has made sure that both entries are set, so they can be read without a check.
    for (const std::optional<Error> &e : finished)
        EXPECT_EQ(e->code(), MediaEditError::Cancelled);
    EXPECT_TRUE(MediaExporter::waitAll(std::chrono::milliseconds(0)));
}

TEST(MediaExportStop, AnExporterGoneBeforeItsExportEndsIsStillJoined)
{
    ASSERT_TRUE(MediaExporter::waitAll(std::chrono::seconds(30)));
    const QString dir = testing_support::makeTempDir(QStringLiteral("movira-export-gone-exporter"));
    Error error;
    {
        // The exporter lives in this inner block so that its end comes while 140 s of material are
        // still being exported.
        MediaExporter exporter(MediaCompositionPlan::build(longMixedSlices(40), &error),
                               QDir(dir).filePath(QStringLiteral("out.mp4")));
        ASSERT_FALSE(error);
        bool progressed = false;
        QObject::connect(&exporter, &MediaExporter::progress, [&](double v) { progressed = progressed || v > 0; });
        exporter.start();
        ASSERT_TRUE(testing_support::waitFor([&] { return progressed; }, std::chrono::seconds(60)));
    } // destroyed: cancels its export
    // The export can outlast the object that started it, so the wait has to cover it without that
    // object.
    EXPECT_TRUE(MediaExporter::waitAll(std::chrono::seconds(30)));
    EXPECT_EQ(exportThreadNames(), QStringList());
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    ASSERT_TRUE(testing_support::runMainQueueToHere()); // its queued reports find no exporter
}

// The good files are A, with both tracks, and C, with sound only; each bad one must give no result
// and an error of the media domain.
TEST(MediaProbe, ReadsTracksAndRefusesBadFiles)
{
    Error error;
    MediaInfoPtr a = MediaProbe::probe(sources().paths[0], &error);
    ASSERT_TRUE(a) << error.description().toStdString();
    ASSERT_TRUE(a->video && a->audio);
    EXPECT_EQ(a->video->width, 320);
    EXPECT_EQ(a->video->height, 180);
    EXPECT_EQ(av_q2d(a->video->frameRate), 30);
    // The container's length may differ from 4 s by the rounding of the sound to whole frames, 23
    // ms each.
    EXPECT_NEAR(a->duration.seconds(), 4, 0.03);
    // The same object comes back, not just an equal one.
    EXPECT_EQ(MediaProbe::probe(sources().paths[0]).get(), a.get()); // kept per file

    MediaInfoPtr c = MediaProbe::probe(sources().paths[2], &error);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->video);
    EXPECT_EQ(c->audio->sampleRate, 44100);

    const QString dir = testing_support::makeTempDir(QStringLiteral("movira-probe"));
    const QByteArray whole = mix_test::fileBytes(sources().paths[1]);
    const struct
    {
        const char *name;
        // Half of B, plain text and nothing at all, each under a name that promises a movie.
        QByteArray bytes;
    } bad[] = {{"truncated", whole.left(whole.size() / 2)}, {"text", QByteArray("not a movie at all\n")}, {"empty", {}}};
    for (const auto &b : bad) {
        const QString path = QDir(dir).filePath(QString::fromLatin1(b.name) + ".mov");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(b.bytes);
        file.close();
        EXPECT_FALSE(MediaProbe::probe(path, &error)) << b.name;
        EXPECT_EQ(error.domain(), MediaEditError::kDomain) << b.name;
    }
}

TEST(MediaComposition, TracksStayAlignedAndGapsStandForMissingTracks)
{
    Error error;
    // On the time line A takes 0 to 1 s, C 1 to 1.5 s and B 1.5 to 1.75 s. C has no pictures, so
    // the picture track holds a gap there, and B still starts at 1.5 s.
    const MediaCompositionPlan plan = MediaCompositionPlan::build(slicesOf({{0, 0, 1000}, {2, 0, 500}, {1, 0, 250}}), &error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(plan.hasVideo);
    EXPECT_TRUE(plan.hasAudio);
    EXPECT_EQ(plan.duration, MediaTime(1750, 1000));
    // The size is that of A, the first source with pictures, although B is larger.
    EXPECT_EQ(plan.videoSize, QSize(320, 180));
    ASSERT_EQ(plan.video.size(), 3u);
    EXPECT_TRUE(plan.video[1].isGap());
    EXPECT_EQ(plan.video[1].timelineStart, MediaTime(1, 1));
    EXPECT_EQ(plan.video[2].timelineStart, MediaTime(1500, 1000));

    const MediaCompositionPlan sound = MediaCompositionPlan::build(slicesOf({{2, 0, 500}}), &error);
    EXPECT_FALSE(sound.hasVideo);
    // Where no slice has pictures the track is left empty, not filled with gaps.
    EXPECT_TRUE(sound.video.empty());
    EXPECT_EQ(sound.singleSource()->path, sources().paths[2]);
    // The first plan draws on three files, so there is no single one to return.
    EXPECT_FALSE(plan.singleSource());
}

} // namespace
