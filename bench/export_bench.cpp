// Export benchmark: our exporter against the ffmpeg command line at the same x264
// settings, in one run on the same machine. Five cases:
//
//   cut-1min, cut-10min  a recording made by our recorder's writer (1920x1080 at 30 fps
//                        with sound, every picture carrying its number as a barcode), cut
//                        three times and one piece moved: ours copies the groups of
//                        pictures and encodes the pictures around each cut; ffmpeg does the
//                        same cuts frame-exactly (trim filters) and encodes them all.
//   reencode-1min        the whole of a 1-minute source with B-frames (the recording above
//                        encoded again by ffmpeg with three B-frames), which both encode
//                        whole.
//   busy-cut-1min,       busy pictures: moving, grainy pictures over the whole frame (the
//   busy-reencode-1min   barcode kept in a band across it), encoded by ffmpeg at 10 Mbit/s
//                        with three B-frames; cut as above, and encoded whole.
//
//   export_bench [--case cut-1min|cut-10min|reencode-1min|busy-cut-1min|busy-reencode-1min]...
//                [--keep DIR]
//
// Our export runs in a child process of its own (this program again, set up as the
// application sets itself up), so that its peak memory (the child's maximum resident size)
// is that export's alone, measured as ffmpeg's is. ffmpeg runs at its own choice of threads
// and with `-threads` set to the processors (the frame threads ours gives x264).
//
// Prints for each case the wall and CPU times and peak memory of each run, and `ratio wall
// ours/ffmpeg=<x> ours/ffmpeg -threads N=<y> peak memory ours/ffmpeg=<a>/<b> MB (-threads N:
// <c> MB) frames exact=<yes|no> samples exact=<yes|no> colours kept=<yes|no>`: "frames
// exact" says that our export holds exactly the expected source pictures at the expected
// times (read back from the barcodes),
// "samples exact" that its sound has the expected length and every tone burst of the source
// at its place (within one AAC block, as the export tests judge), "colours kept" that its
// container states the recording's BT.709 limited range (both sides write the same colour
// description). The sources are kept in DIR (default: a folder in /tmp) and reused.
#include "platform/core/ProcessMemory.h"
#include "platform/media/MediaExporter.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/edit_media_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kRate = 30;

struct Cut
{
    double start;
    double end;
};

// One input per cut, opened at the cut (ffmpeg decodes from the key picture before it and
// drops what lies before), trimmed to the cut's length, joined by concat. One input for
// all cuts would make ffmpeg hold every decoded picture before a later cut that comes first.
QStringList ffmpegArguments(const QString &source, const std::vector<Cut> &cuts)
{
    QStringList arguments = {"-hide_banner", "-loglevel", "error", "-nostdin"};
    QString graph, inputs;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const double length = cuts[i].end - cuts[i].start;
        arguments << "-ss" << QString::number(cuts[i].start, 'f', 3) << "-t" << QString::number(length + 1, 'f', 3)
                  << "-i" << source;
        graph += QStringLiteral("[%1:v]trim=duration=%2,setpts=PTS-STARTPTS[v%1];"
                                "[%1:a]atrim=duration=%2,asetpts=PTS-STARTPTS[a%1];")
                     .arg(i)
                     .arg(length, 0, 'f', 3);
        inputs += QStringLiteral("[v%1][a%1]").arg(i);
    }
    graph += inputs + QStringLiteral("concat=n=%1:v=1:a=1[v][a]").arg(cuts.size());
    return arguments << "-filter_complex" << graph;
}

bool framesExact(const QString &path, const std::vector<Cut> &cuts)
{
    const std::vector<edit_test::ReadPicture> pictures = edit_test::readPictures(path);
    size_t index = 0;
    double at = 0;
    for (const Cut &cut : cuts) {
        for (int f = 0;; ++f) {
            const double t = double(f) / kRate, next = double(f + 1) / kRate;
            if (t >= cut.end - 1e-9)
                break;
            if (next <= cut.start + 1e-9)
                continue;
            if (index >= pictures.size()) {
                std::printf("missing picture %d\n", f + 1);
                return false;
            }
            const edit_test::ReadPicture &read = pictures[index++];
            const double expected = at + std::max(t - cut.start, 0.0);
            if (read.code != f + 1 || std::fabs(read.time - expected) > 0.001) {
                std::printf("picture %zu: code %d at %.4f, expected %d at %.4f\n", index - 1, read.code, read.time, f + 1,
                            expected);
                return false;
            }
        }
        at += cut.end - cut.start;
    }
    if (index != pictures.size()) {
        std::printf("%zu pictures too many\n", pictures.size() - index);
        return false;
    }
    return true;
}

// Whether the file's container states BT.709, limited range, as the recording does (read
// without probing the stream, so from the movie header's colour box alone).
bool coloursKept(const QString &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return false;
    bool kept = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            kept = par->color_primaries == AVCOL_PRI_BT709 && par->color_trc == AVCOL_TRC_BT709
                   && par->color_space == AVCOL_SPC_BT709 && par->color_range == AVCOL_RANGE_MPEG;
    }
    avformat_close_input(&format);
    return kept;
}

// Whether the sound holds the cuts' length (within one AAC block) and every tone burst of
// the source at its place on the time line (within one block), and no bursts of its own.
bool samplesExact(const QString &path, const std::vector<Cut> &cuts, const edit_test::TestMovie &movie)
{
    int rate = 0;
    std::vector<double> samples;
    media_test::decodeFrames(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame *frame, AVRational) {
        rate = frame->sample_rate;
        for (int i = 0; i < frame->nb_samples; ++i)
            samples.push_back(media_test::sampleValue(frame, i));
    });
    if (rate <= 0) {
        std::printf("no sound\n");
        return false;
    }
    const double block = 1024.0 / rate;
    double total = 0;
    std::vector<double> expected;
    for (const Cut &cut : cuts) {
        for (double b : edit_test::burstTimes(movie))
            if (b >= cut.start && b + edit_test::kBurstLength <= cut.end)
                expected.push_back(total + b - cut.start);
        total += cut.end - cut.start;
    }
    const double seconds = double(samples.size()) / rate;
    if (std::fabs(seconds - total) > block + 0.001) {
        std::printf("sound of %.4f s, expected %.4f s\n", seconds, total);
        return false;
    }
    const std::vector<double> found = edit_test::burstStarts(samples, rate);
    for (double burst : expected) {
        double nearest = 1e9;
        for (double f : found)
            nearest = std::min(nearest, std::fabs(f - burst));
        if (nearest > block) {
            std::printf("burst expected at %.4f s: nearest %.4f s away\n", burst, nearest);
            return false;
        }
    }
    if (found.size() > expected.size() + cuts.size()) {
        std::printf("%zu bursts, expected %zu\n", found.size(), expected.size());
        return false;
    }
    return true;
}

QStringList x264Arguments(int64_t bitRate)
{
    return {"-c:v", "libx264", "-preset", "superfast", "-profile:v", "high", "-bf", "0", "-g", QString::number(kRate),
            "-b:v", QString::number(bitRate), "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
            "bt709", "-color_trc", "bt709", "-color_range", "tv"};
}

// One run of a child process: its wall time, CPU time (user + system) and peak memory
// (maximum resident size), from its own resource use.
struct ChildRun
{
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    double peakMb = 0;
};

ChildRun runChild(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> strings{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        strings.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &string : strings)
        argv.push_back(string.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::printf("cannot start %s\n", argv[0]);
        return {};
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return {};
    ChildRun run;
    run.wall = timer.nsecsElapsed() / 1e9;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakMb = usage.ru_maxrss / 1024.0; // kB on Linux
    return run;
}

bool runFfmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

edit_test::TestMovie recordingOf(double minutes)
{
    edit_test::TestMovie movie;
    movie.width = 1920;
    movie.height = 1080;
    movie.frameRate = kRate;
    movie.keyInterval = kRate; // the recorder's key picture every second
    movie.seconds = minutes * 60;
    movie.bitRate = 4'000'000;
    return movie;
}

// The recording of `minutes` in `dir`, made once.
QString recording(const QString &dir, double minutes)
{
    const QString path = QDir(dir).filePath(QStringLiteral("recording-%1min.mp4").arg(minutes));
    if (QFile::exists(path))
        return path;
    std::printf("recording %.1f minutes of 1920x1080 at %d fps into %s ...\n", minutes, kRate, qPrintable(path));
    std::fflush(stdout);
    if (!edit_test::writeTestMovie(path + ".part", recordingOf(minutes)) || !QFile::rename(path + ".part", path))
        return {};
    return path;
}

QStringList bFrameEncoding(int64_t bitRate)
{
    return {"-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "superfast", "-profile:v", "high", "-bf", "3",
            "-g", QString::number(kRate), "-b:v", QString::number(bitRate), "-pix_fmt", "yuv420p", "-colorspace",
            "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", "-c:a", "copy"};
}

// The recording encoded again by ffmpeg with three B-frames (its sound copied), made once.
QString sourceWithBFrames(const QString &dir, double minutes)
{
    const QString recorded = recording(dir, minutes);
    if (recorded.isEmpty())
        return {};
    const QString path = QDir(dir).filePath(QStringLiteral("bframes-%1min.mp4").arg(minutes));
    if (QFile::exists(path))
        return path;
    std::printf("encoding it again with B-frames into %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const QString part = path + ".part.mp4";
    const QStringList arguments = QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", recorded,
                                              "-map", "0:v", "-map", "0:a"}
                                  + bFrameEncoding(4'000'000) + QStringList{part};
    if (!runFfmpeg(arguments) || !QFile::rename(part, path))
        return {};
    return path;
}

constexpr int64_t kBusyBitRate = 10'000'000;
constexpr int kBarcodeBandTop = 1080 / 4 - 64; // the band the barcode is read in, around a quarter down
constexpr int kBarcodeBandHeight = 128;

// Busy pictures made once from the 1-minute recording: ffmpeg's moving test picture with
// changing grain over the whole frame (every macroblock changes in every picture), the
// recording's barcode kept in a band across it, encoded at 10 Mbit/s with three B-frames
// (the recording's sound copied).
QString busySource(const QString &dir)
{
    const QString recorded = recording(dir, 1);
    if (recorded.isEmpty())
        return {};
    const QString path = QDir(dir).filePath(QStringLiteral("busy-1min.mp4"));
    if (QFile::exists(path))
        return path;
    std::printf("making busy pictures at %.0f Mbit/s with B-frames into %s ...\n", kBusyBitRate / 1e6, qPrintable(path));
    std::fflush(stdout);
    const QString part = path + ".part.mp4";
    const QString graph = QStringLiteral("[1:v]noise=alls=16:allf=t+u[bg];[0:v]crop=1920:%1:0:%2[bar];"
                                         "[bg][bar]overlay=0:%2:shortest=1[v]")
                              .arg(kBarcodeBandHeight)
                              .arg(kBarcodeBandTop);
    const QStringList arguments =
        QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", recorded, "-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=60").arg(kRate), "-filter_complex", graph,
                    "-map", "[v]", "-map", "0:a"}
        + bFrameEncoding(kBusyBitRate) + QStringList{part};
    if (!runFfmpeg(arguments) || !QFile::rename(part, path))
        return {};
    return path;
}

QString cutsArgument(const std::vector<Cut> &cuts)
{
    QStringList parts;
    for (const Cut &cut : cuts)
        parts << QStringLiteral("%1:%2").arg(cut.start, 0, 'f', 3).arg(cut.end, 0, 'f', 3);
    return parts.join(',');
}

// The child's side: our export of `cuts` of `source` into `out`. 0 when it succeeded.
int exportChild(const QString &source, const QString &cutsText, const QString &out)
{
    std::vector<MediaSlice> slices;
    for (const QString &part : cutsText.split(',')) {
        const QStringList ends = part.split(':');
        if (ends.size() != 2)
            return 1;
        const MediaTime start(int64_t(std::llround(ends[0].toDouble() * 1000)), 1000);
        const MediaTime end(int64_t(std::llround(ends[1].toDouble() * 1000)), 1000);
        slices.push_back({source, start, end - start});
    }
    Error error;
    const MediaCompositionPlan plan = MediaCompositionPlan::build(slices, &error);
    if (error) {
        std::printf("cannot plan: %s\n", qPrintable(error.description()));
        return 1;
    }
    MediaExportJob job(plan, out);
    error = job.run();
    if (error) {
        std::printf("our export failed: %s\n", qPrintable(error.description()));
        return 1;
    }
    std::printf("ours: %s\n", job.method() == MediaExportJob::Method::CopyPictures ? "groups of pictures copied" : "re-encoded");
    return 0;
}

struct Outcome
{
    bool ran = false;
    bool exact = false;
};

double loadAverage()
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

void printRun(const char *who, const ChildRun &run)
{
    std::printf("%s: %.2f s, CPU %.2f s, peak memory %.0f MB\n", who, run.wall, run.cpu, run.peakMb);
    std::fflush(stdout);
}

// One case: our export of `cuts` of `source` (in a child), then ffmpeg's at its own
// threads and at one per processor, then the checks of ours.
Outcome runCase(const char *name, const QString &dir, const QString &source, const std::vector<Cut> &cuts,
                const edit_test::TestMovie &movie)
{
    std::printf("== %s: %s, %zu slice(s)\n", name, qPrintable(QFileInfo(source).fileName()), cuts.size());
    std::fflush(stdout);
    const QString ours = QDir(dir).filePath(QStringLiteral("ours-%1.mp4").arg(name));
    const QString theirs = QDir(dir).filePath(QStringLiteral("ffmpeg-%1.mp4").arg(name));
    const bool oursOnly = qEnvironmentVariableIsSet("EXPORT_BENCH_OURS_ONLY"); // while working on ours
    QFile::remove(ours);
    QFile::remove(theirs);

    const double loadBefore = loadAverage();
    const ChildRun our = runChild(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--export-child"), source, cutsArgument(cuts), ours});
    if (!our.ok) {
        std::printf("our export failed\n");
        return {};
    }
    printRun("ours", our);

    if (oursOnly) {
        std::printf("%s: frames exact=%s samples exact=%s\n", name, framesExact(ours, cuts) ? "yes" : "no",
                    samplesExact(ours, cuts, movie) ? "yes" : "no");
        QFile::remove(ours);
        return {true, true};
    }
    Error error;
    const MediaCompositionPlan plan = MediaCompositionPlan::build({{source, MediaTime::zero(), MediaTime(1, 1)}}, &error);
    const int64_t bitRate = !error && plan.singleSource() && plan.singleSource()->video
                                    && plan.singleSource()->video->bitRate > 0
                                ? plan.singleSource()->video->bitRate
                                : movie.bitRate;
    QStringList arguments;
    const bool whole = cuts.size() == 1 && cuts[0].start == 0 && cuts[0].end >= movie.seconds;
    if (whole)
        arguments = QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-i", source, "-map", "0:v", "-map", "0:a"};
    else
        arguments = ffmpegArguments(source, cuts) << "-map" << "[v]" << "-map" << "[a]";
    arguments << x264Arguments(bitRate) << "-c:a" << "aac" << "-b:a" << "128k" << "-ar" << "44100" << theirs;
    const ChildRun their = runChild(QStringLiteral("ffmpeg"), arguments);
    if (!their.ok) {
        std::printf("ffmpeg failed\n");
        return {};
    }
    printRun("ffmpeg", their);
    // ffmpeg leaves x264 its own choice of frame threads, one and a half per processor;
    // ours has one per processor. The same for ffmpeg, for the record.
    const int threads = MediaWriter::usableCores();
    QStringList same = arguments;
    same.insert(same.size() - 1, QStringLiteral("-threads"));
    same.insert(same.size() - 1, QString::number(threads));
    QFile::remove(theirs);
    const ChildRun theirSame = runChild(QStringLiteral("ffmpeg"), same);
    if (!theirSame.ok) {
        std::printf("ffmpeg failed\n");
        return {};
    }
    printRun(qPrintable(QStringLiteral("ffmpeg -threads %1").arg(threads)), theirSame);
    const double loadAfter = loadAverage();
    const bool frames = framesExact(ours, cuts);
    const bool samples = samplesExact(ours, cuts, movie);
    const bool colours = coloursKept(ours);
    std::printf("%s: ratio wall ours/ffmpeg=%.3f ours/ffmpeg -threads %d=%.3f peak memory ours/ffmpeg=%.0f/%.0f MB "
                "(-threads %d: %.0f MB) frames exact=%s samples exact=%s colours kept=%s "
                "(load average %.1f before, %.1f after)\n",
                name, our.wall / their.wall, threads, our.wall / theirSame.wall, our.peakMb, their.peakMb, threads,
                theirSame.peakMb, frames ? "yes" : "no", samples ? "yes" : "no", colours ? "yes" : "no", loadBefore,
                loadAfter);
    std::fflush(stdout);
    QFile::remove(ours);
    QFile::remove(theirs);
    return {true, frames && samples && colours};
}

// Three cuts (none on a key picture) and the last piece moved to the front.
std::vector<Cut> threeCutsAndAReorder(double total)
{
    const double c1 = total * 0.25 + 0.517, c2 = total * 0.5 + 0.271, c3 = total * 0.75 + 0.733;
    return {{c3, total}, {0, c1}, {c1, c2}, {c2, c3}};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "--export-child")) {
        // As the application starts: before any thread.
        ProcessMemory::configureAllocator();
        QCoreApplication app(argc, argv);
        av_log_set_level(AV_LOG_ERROR);
        return exportChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           QString::fromLocal8Bit(argv[4]));
    }
    QCoreApplication app(argc, argv);
    QString dir = QDir::temp().filePath(QStringLiteral("movira-export-bench"));
    QStringList cases;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--case"))
            cases << QString::fromLocal8Bit(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep"))
            dir = QString::fromLocal8Bit(argv[i + 1]);
    }
    const QStringList known = {QStringLiteral("cut-1min"), QStringLiteral("cut-10min"), QStringLiteral("reencode-1min"),
                               QStringLiteral("busy-cut-1min"), QStringLiteral("busy-reencode-1min")};
    if (cases.isEmpty())
        cases = known;
    QDir().mkpath(dir);
    av_log_set_level(AV_LOG_ERROR);
    std::printf("processors: %d\n", MediaWriter::usableCores());

    bool allExact = true;
    for (const QString &name : cases) {
        if (!known.contains(name)) {
            std::printf("unknown case %s (%s)\n", qPrintable(name), qPrintable(known.join(", ")));
            return 1;
        }
        const double minutes = name == QLatin1String("cut-10min") ? 10 : 1;
        const bool busy = name.startsWith(QLatin1String("busy-"));
        const bool cut = name.contains(QLatin1String("cut-"));
        const QString source = busy ? busySource(dir) : cut ? recording(dir, minutes) : sourceWithBFrames(dir, minutes);
        if (source.isEmpty()) {
            std::printf("cannot make the source of %s\n", qPrintable(name));
            return 1;
        }
        const edit_test::TestMovie movie = recordingOf(minutes);
        const std::vector<Cut> cuts = cut ? threeCutsAndAReorder(movie.seconds) : std::vector<Cut>{{0, movie.seconds}};
        const Outcome outcome = runCase(qPrintable(name), dir, source, cuts, movie);
        if (!outcome.ran)
            return 1;
        allExact = allExact && outcome.exact;
    }
    return allExact ? 0 : 2;
}
