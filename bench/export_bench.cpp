// Export benchmark: a recording made by our recorder's writer (1920x1080 at 30 fps with
// sound, every picture carrying its number as a barcode), cut three times and one piece
// moved, exported by our exporter and by the ffmpeg command line doing the same cuts
// frame-exactly (trim filters, re-encoded with the same encoder settings), in one run.
//
//   export_bench [--minutes 10] [--keep DIR]
//
// Prints both wall times and `ratio wall ours/ffmpeg=<x> frames exact=<yes|no> colours
// kept=<yes|no>`, where "frames exact" says that our export holds exactly the expected
// source pictures at the expected times, and "colours kept" that its container states the
// recording's BT.709 limited range (both sides write the same colour description). The recording is kept in DIR (default: a folder in /tmp) and reused.
#include "platform/media/MediaExporter.h"
#include "platform/media/edit_media_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstring>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double minutes = 10;
    QString dir = QDir::temp().filePath(QStringLiteral("movira-export-bench"));
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes"))
            minutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep"))
            dir = QString::fromLocal8Bit(argv[i + 1]);
    }
    QDir().mkpath(dir);
    const QString source = QDir(dir).filePath(QStringLiteral("recording-%1min.mp4").arg(minutes));
    edit_test::TestMovie movie;
    movie.width = 1920;
    movie.height = 1080;
    movie.frameRate = kRate;
    movie.keyInterval = kRate; // the recorder's key picture every second
    movie.seconds = minutes * 60;
    movie.bitRate = 4'000'000;
    if (!QFile::exists(source)) {
        std::printf("recording %.1f minutes of 1920x1080 at %d fps into %s ...\n", minutes, kRate, qPrintable(source));
        std::fflush(stdout);
        if (!edit_test::writeTestMovie(source + ".part", movie) || !QFile::rename(source + ".part", source)) {
            std::printf("cannot write the recording\n");
            return 1;
        }
    }
    // Three cuts (none on a key picture) and the last piece moved to the front.
    const double total = movie.seconds;
    const double c1 = total * 0.25 + 0.517, c2 = total * 0.5 + 0.271, c3 = total * 0.75 + 0.733;
    const std::vector<Cut> cuts = {{c3, total}, {0, c1}, {c1, c2}, {c2, c3}};

    std::vector<MediaSlice> slices;
    for (const Cut &cut : cuts) {
        const MediaTime start(int64_t(std::llround(cut.start * 1000)), 1000);
        const MediaTime end(int64_t(std::llround(cut.end * 1000)), 1000);
        slices.push_back({source, start, end - start});
    }
    Error error;
    const MediaCompositionPlan plan = MediaCompositionPlan::build(slices, &error);
    if (error) {
        std::printf("cannot plan: %s\n", qPrintable(error.description()));
        return 1;
    }
    const QString ours = QDir(dir).filePath(QStringLiteral("ours.mp4"));
    const QString theirs = QDir(dir).filePath(QStringLiteral("ffmpeg.mp4"));
    QFile::remove(ours);
    QFile::remove(theirs);

    av_log_set_level(AV_LOG_ERROR);
    QElapsedTimer timer;
    timer.start();
    MediaExportJob job(plan, ours);
    error = job.run();
    const double oursSeconds = timer.nsecsElapsed() / 1e9;
    if (error) {
        std::printf("our export failed: %s\n", qPrintable(error.description()));
        return 1;
    }
    std::printf("ours: %.2f s (%s)\n", oursSeconds,
                job.method() == MediaExportJob::Method::CopyPictures ? "groups of pictures copied" : "re-encoded");
    std::fflush(stdout);

    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments = ffmpegArguments(source, cuts)
                                  << "-map" << "[v]" << "-map" << "[a]" << "-c:v" << "libx264" << "-preset" << "superfast"
                                  << "-profile:v" << "high" << "-bf" << "0" << "-g" << QString::number(kRate) << "-b:v"
                                  << QString::number(movie.bitRate) << "-pix_fmt" << "yuv420p" << "-c:a" << "aac"
                                  << "-b:a" << "128k" << "-ar" << "44100" << "-colorspace" << "bt709"
                                  << "-color_primaries" << "bt709" << "-color_trc" << "bt709" << "-color_range" << "tv"
                                  << theirs;
    timer.restart();
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::printf("ffmpeg failed\n");
        return 1;
    }
    const double theirSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("ffmpeg: %.2f s\n", theirSeconds);
    const bool exact = framesExact(ours, cuts);
    const bool colours = coloursKept(ours);
    std::printf("ratio wall ours/ffmpeg=%.3f frames exact=%s colours kept=%s\n", oursSeconds / theirSeconds,
                exact ? "yes" : "no", colours ? "yes" : "no");
    return exact && colours ? 0 : 2;
}
