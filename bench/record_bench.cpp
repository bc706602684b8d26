// Recording benchmark: our recording pipeline (screen capture with system sound,
// recorder, writer) against `ffmpeg -f x11grab` with the same size, frame rate and x264
// settings (preset, tune, key-frame interval, B-frames, threads, profile, bit rate and
// rate control) and the same sound settings, back to back in one run, while a
// full-screen window shows a scene. Needs an X display and the sound server of the test
// services; not part of the tests.
//
//   record_bench [--scene noise|desktop|both] [--size 1920x1080] [--fps 30]
//                [--preset auto|ultrafast|superfast|...] [--seconds 10] [--threads N | --cpus LIST]
//                [--keep DIR]
//
// Scenes: "noise" scrolls noise under moving bars (every pixel changes every frame);
// "desktop" is a terminal-like window where text is typed at a person's pace, with a
// blinking caret and a mouse pointer that moves now and then; the rest stays still.
// Without --scene both run, one after the other.
//
// Each recorder runs in a child process (pinned with taskset to cores 0..N-1 when
// --threads N is given, to the listed cores when --cpus is, e.g. "--cpus 2,3" or "2-3");
// its CPU time comes from that process's own rusage: for ours the delta around the
// recording, for ffmpeg the whole child. Both x264 option strings are read
// back from the files (x264 writes them into the stream) and printed. Each scene ends
// with its ratio line.
#include "engine/QVScreenCapture.h"
#include "engine/QVVideoRecorder.h"
#include "platform/core/ProcessMemory.h"
#include "platform/desktop/X11Displays.h"
#include "platform/media/MediaFileType.h"
#include "platform/media/MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCursor>
#include <QDir>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *kSystemSoundSource = "com.tolvane.audio.device.monitor";

enum class Scene { Noise, Desktop };

const char *sceneName(Scene scene)
{
    return scene == Scene::Noise ? "noise" : "desktop";
}

struct Options
{
    std::vector<Scene> scenes{Scene::Noise, Scene::Desktop};
    int width = 1920;
    int height = 1080;
    int fps = 30;
    QString preset = QStringLiteral("auto");
    int seconds = 10;
    int threads = 0;       // 0: every core
    std::vector<int> cpus; // the cores both recorders are pinned to; empty: 0..threads-1
    QString keepDir;
};

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuOf(const rusage &usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool parseSize(const QString &text, int *width, int *height)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    *width = parts[0].toInt();
    *height = parts[1].toInt();
    return *width > 0 && *height > 0;
}

// ---------------------------------------------------------------------------------
// The animated window: a noise texture scrolling diagonally under moving bars, so
// that every frame differs and motion search finds only part of it.

class NoiseWindow : public QRasterWindow
{
public:
    explicit NoiseWindow(QSize size) : m_noise(size.width() + 256, size.height() + 256, QImage::Format_RGB32)
    {
        std::mt19937 random(42);
        for (int y = 0; y < m_noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(m_noise.scanLine(y));
            for (int x = 0; x < m_noise.width(); ++x) {
                // Coarse blocks with fine grain on top: neither flat nor pure noise.
                const quint32 base = ((x / 16 + y / 16) % 7) * 30;
                const quint32 grain = random() & 0x3f;
                line[x] = 0xff000000U | ((base + grain) << 16) | ((255 - base - grain / 2) << 8) | ((base * 3 + grain) & 0xff);
            }
        }
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_step;
            update();
        });
        m_timer.start(16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int dx = (m_step * 3) % 256;
        const int dy = (m_step * 2) % 256;
        painter.drawImage(QPoint(0, 0), m_noise, QRect(dx, dy, width(), height()));
        for (int i = 0; i < 6; ++i) {
            const int x = (m_step * (5 + i * 3) + i * 300) % std::max(1, width());
            painter.fillRect(QRect(x, i * height() / 6, 120, height() / 8), QColor::fromHsv((m_step * 4 + i * 60) % 360, 200, 230));
        }
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("Sans"), 48));
        painter.drawText(QPoint(60, height() / 2), QString::number(m_step));
    }

private:
    QImage m_noise;
    QTimer m_timer;
    int m_step = 0;
};

// A terminal at work: light text typed on a dark page at about five characters a
// second with pauses, a caret blinking twice a second, and now and then the mouse
// pointer gliding across the screen for a second. Only the changed cells are repainted,
// as a real terminal does.
class DesktopWindow : public QRasterWindow
{
public:
    DesktopWindow()
    {
        m_font.setStyleHint(QFont::Monospace);
        m_font.setFamily(QStringLiteral("Monospace"));
        m_font.setPixelSize(18);
        const QFontMetrics metrics(m_font);
        m_cell = QSize(metrics.horizontalAdvance(QLatin1Char('M')), metrics.height() + 2);
        m_text = QStringLiteral("$ git log --oneline -5\n3f2a1c9 Fix the frame times after a pause\n"
                                "b71e0d4 Convert only the rows that changed\n$ make -j4 && ./run_tests --filter=capture\n"
                                "[ RUN      ] Capture.followsDamage\n[       OK ] Capture.followsDamage (412 ms)\n"
                                "$ vim src/capture/grabber.cpp\n");
        m_typing.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_typing, &QTimer::timeout, this, [this] { typeNext(); });
        m_typing.start(200);
        QObject::connect(&m_blink, &QTimer::timeout, this, [this] {
            m_caretOn = !m_caretOn;
            update(caretRect());
        });
        m_blink.start(500);
        m_pointer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_pointer, &QTimer::timeout, this, [this] { movePointer(); });
        m_pointer.start(33);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), QColor(0x1e, 0x1f, 0x29));
        painter.setFont(m_font);
        painter.setPen(QColor(0xe0, 0xe0, 0xd8));
        const QFontMetrics metrics(m_font);
        for (int line = 0; line < m_lines.size(); ++line) {
            const QRect lineRect(kMargin, kMargin + line * m_cell.height(), width(), m_cell.height());
            if (lineRect.intersects(event->rect()))
                painter.drawText(lineRect.topLeft() + QPoint(0, metrics.ascent()), m_lines[line]);
        }
        if (m_caretOn)
            painter.fillRect(caretRect(), QColor(0xe0, 0xe0, 0xd8));
    }

private:
    static constexpr int kMargin = 12;

    QRect caretRect() const
    {
        const int line = int(m_lines.size()) - 1;
        return QRect(kMargin + int(m_lines.last().size()) * m_cell.width(), kMargin + line * m_cell.height(),
                     m_cell.width(), m_cell.height());
    }

    void typeNext()
    {
        // A person's rhythm: a pause after each line and now and then within one.
        if (m_pause > 0) {
            --m_pause;
            return;
        }
        const QChar next = m_text[m_position % m_text.size()];
        ++m_position;
        const QRect before = caretRect();
        if (next == QLatin1Char('\n')) {
            m_lines.append(QString());
            if (m_lines.size() * m_cell.height() + 2 * kMargin > height()) {
                m_lines = {QString()};
                update();
            }
            m_pause = 5;
        } else {
            m_lines.last().append(next);
            if (m_position % 11 == 0)
                m_pause = 2;
        }
        m_caretOn = true;
        update(before.adjusted(-m_cell.width(), 0, 0, 0));
        update(caretRect());
    }

    void movePointer()
    {
        // One second of gliding every four seconds.
        ++m_pointerStep;
        const int phase = m_pointerStep % 120;
        if (phase >= 30)
            return;
        const double t = (m_pointerStep / 120 + phase / 30.0) * 0.7;
        QCursor::setPos(QPoint(width() / 2 + int(width() / 3 * std::cos(t)), height() / 2 + int(height() / 3 * std::sin(t))));
    }

    QFont m_font;
    QSize m_cell;
    QString m_text;
    QStringList m_lines{QString()};
    qsizetype m_position = 0;
    int m_pause = 0;
    bool m_caretOn = true;
    int m_pointerStep = 0;
    QTimer m_typing;
    QTimer m_blink;
    QTimer m_pointer;
};

int runAnimation(int argc, char **argv, QSize size, Scene scene)
{
    QGuiApplication app(argc, argv);
    std::unique_ptr<QRasterWindow> window;
    if (scene == Scene::Noise)
        window = std::make_unique<NoiseWindow>(size);
    else
        window = std::make_unique<DesktopWindow>();
    window->setGeometry(QRect(QPoint(0, 0), size));
    window->setFlag(Qt::FramelessWindowHint);
    window->showFullScreen();
    return app.exec();
}

// ---------------------------------------------------------------------------------
// Our pipeline, in its own process: the capture source feeds the recorder until the
// requested span of frame times has been handed over.

int runOurs(int argc, char **argv, const Options &options, const QString &output, const QString &resultPath)
{
    QGuiApplication app(argc, argv);
    QVScreenCapture capture;
    capture.setFramerate(options.fps);
    capture.setScreenId(X11Displays::mainDisplayId());
    capture.setCropRect(QRectF(0, 0, options.width, options.height));
    capture.setShowCursor(true);
    capture.setAudioDevice(QString::fromLatin1(kSystemSoundSource));
    if (Error error = capture.setupScreenInput()) {
        std::fprintf(stderr, "ours: %s\n", qPrintable(error.description()));
        return 2;
    }
    QVVideoRecorder recorder(QUrl::fromLocalFile(output), MediaFileTypeId::MPEG4, QSizeF(options.width, options.height),
                             options.fps, false);
    if (options.preset != QLatin1String("auto"))
        recorder.setEncoderSpeedPreset(options.preset);

    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    Error result;
    std::atomic<int> videoSeen{0};
    std::atomic<bool> stopped{false};
    std::atomic<qint64> windowStart{-1}; // ns of the first frame that reaches the file
    const qint64 span = qint64(options.seconds) * 1'000'000'000LL;

    capture.setOnDataCallback([&](const SampleBuffer &sample) {
        if (sample.mediaType() == MediaType::Video && !stopped) {
            const qint64 t = qint64(std::llround(sample.presentationTime().seconds() * 1e9));
            // The recorder takes the first frame for its format only: the file starts at the second.
            if (++videoSeen == 2)
                windowStart = t;
            const qint64 start = windowStart;
            if (start >= 0 && t - start >= span - 1'000'000) {
                stopped = true;
                recorder.stopRecording();
                return;
            }
        }
        // After the stop too, as the recording engine does: the recorder keeps what was
        // captured before the stop and finishes once every medium has reached it.
        recorder.writeSampleBuffer(sample);
    });

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer wall;
    wall.start();
    recorder.startRecordWithCompletion([&](const Error &error) {
        std::lock_guard lock(mutex);
        result = error;
        finished = true;
        wake.notify_all();
    });
    capture.startCapture();
    // The main thread keeps serving its event loop: sources may post to it.
    const qint64 limit = qint64(options.seconds + 60) * 1000;
    while (wall.elapsed() < limit) {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished; }))
            break;
        lock.unlock();
        QCoreApplication::processEvents();
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double wallSeconds = wall.elapsed() / 1000.0;
    capture.stopCapture();
    const QVVideoRecorder::VideoFrameCounts counts = recorder.videoFrameCounts();

    QFile file(resultPath);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(QStringLiteral("cpu=%1\nrss=%2\nwall=%3\ncaptured=%4\ndropped=%5\nwritten=%6\nerror=%7\n")
                   .arg(cpuOf(after) - cpuOf(before), 0, 'f', 3)
                   .arg(after.ru_maxrss)
                   .arg(wallSeconds, 0, 'f', 2)
                   .arg(counts.captured)
                   .arg(counts.dropped)
                   .arg(counts.written)
                   .arg(!finished ? QStringLiteral("timeout") : result ? result.description() : QString())
                   .toUtf8());
    return finished && !result ? 0 : 1;
}

// ---------------------------------------------------------------------------------
// Parent side.

struct ChildResult
{
    int status = -1;
    rusage usage{};
};

pid_t spawn(const std::vector<std::string> &args, const QString &stdoutPath = {}, const QString &stderrPath = {})
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!stdoutPath.isEmpty())
        (void)!std::freopen(qPrintable(stdoutPath), "w", stdout);
    if (!stderrPath.isEmpty())
        (void)!std::freopen(qPrintable(stderrPath), "w", stderr);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
}

ChildResult waitFor(pid_t pid)
{
    ChildResult result;
    int status = 0;
    while (wait4(pid, &status, 0, &result.usage) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> pinned(const Options &options, std::vector<std::string> command)
{
    if (options.threads <= 0)
        return command;
    std::string list;
    if (options.cpus.empty()) {
        list = "0-" + std::to_string(options.threads - 1);
    } else {
        for (const int cpu : options.cpus)
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
    }
    std::vector<std::string> result{"taskset", "-c", list};
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

struct FileFrames
{
    int frames = 0;
    int gaps = 0;        // frame times more than one and a half frames after the one before
    int repeats = 0;     // frames showing exactly the picture before them
    double duration = 0; // seconds of video
    QString error;
};

// Decodes the video back and counts its frames, gaps in their times and repeated pictures.
FileFrames decodeFrames(const QString &path, int fps)
{
    FileFrames result;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        result.error = QStringLiteral("cannot open");
        return result;
    }
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        result.error = QStringLiteral("no video");
        return result;
    }
    AVStream *stream = format->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    decoder->thread_count = 0;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int64_t lastPts = AV_NOPTS_VALUE, firstPts = AV_NOPTS_VALUE;
    std::vector<quint64> lastHash;
    const double frameTicks = 1.0 / (fps * av_q2d(stream->time_base));
    const auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            ++result.frames;
            const int64_t pts = frame->best_effort_timestamp;
            if (firstPts == AV_NOPTS_VALUE)
                firstPts = pts;
            if (lastPts != AV_NOPTS_VALUE && double(pts - lastPts) > 1.5 * frameTicks)
                result.gaps += int(std::lround(double(pts - lastPts) / frameTicks)) - 1;
            lastPts = pts;
            result.duration = double(pts - firstPts) * av_q2d(stream->time_base) + 1.0 / fps;
            // A cheap fingerprint of the luma plane tells a repeated picture.
            std::vector<quint64> hash(8, 0);
            for (int y = 0; y < frame->height; y += 7) {
                const uint8_t *row = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
                quint64 sum = 0;
                for (int x = 0; x < frame->width; x += 5)
                    sum = sum * 131 + row[x];
                hash[y % 8] ^= sum + quint64(y);
            }
            if (hash == lastHash)
                ++result.repeats;
            lastHash = hash;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
            take();
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return result;
}

QMap<QString, QString> readKeyValues(const QString &path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

// ffmpeg's last progress line: "frame=  300 fps= 30 ... dup=3 drop=1 speed=..."
void ffmpegDupDrop(const QString &logPath, int *dup, int *drop)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString log = QString::fromUtf8(file.readAll());
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("dup=\\s*(\\d+)\\s+drop=\\s*(\\d+)")).globalMatch(log);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        *dup = match.captured(1).toInt();
        *drop = match.captured(2).toInt();
    }
}

// x264 writes its settings into the stream as text ("x264 - core N - H.264/MPEG-4 AVC
// codec - ... - options: cabac=1 ref=1 ..."); the first one in the file is the encoder's.
QString x264Options(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(4 << 20);
    const qsizetype start = bytes.indexOf("options: ");
    if (start < 0)
        return {};
    qsizetype end = start + 9;
    while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] < 0x7f)
        ++end;
    return QString::fromLatin1(bytes.mid(start + 9, end - start - 9));
}

// The settings that differ between two x264 option strings, as "name=ours/ffmpeg".
QString optionDifferences(const QString &ours, const QString &peer)
{
    const auto split = [](const QString &options) {
        QMap<QString, QString> values;
        for (const QString &entry : options.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            values.insert(entry.left(eq), eq < 0 ? QString() : entry.mid(eq + 1));
        }
        return values;
    };
    const QMap<QString, QString> a = split(ours);
    const QMap<QString, QString> b = split(peer);
    QStringList names = a.keys() + b.keys();
    names.removeDuplicates();
    QStringList differences;
    for (const QString &name : names) {
        if (a.value(name) != b.value(name))
            differences << QStringLiteral("%1=%2/%3").arg(name, a.value(name, QStringLiteral("-")), b.value(name, QStringLiteral("-")));
    }
    return differences.isEmpty() ? QStringLiteral("none") : differences.join(QLatin1Char(' '));
}

int usableCores(const Options &options)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int available = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
    return options.threads > 0 ? std::min(options.threads, available) : available;
}

struct Row
{
    QString name;
    int expected = 0;
    int written = 0;
    int dropped = 0;
    int duplicated = 0;
    double cpuPerSecond = 0;
    long rssKb = 0;
    QString note;
};

void printRow(const Row &row)
{
    std::printf("%-7s expected=%d written=%d dropped=%d duplicated=%d cpu_per_recorded_s=%.3f peak_rss_mb=%.0f %s\n",
                qPrintable(row.name), row.expected, row.written, row.dropped, row.duplicated, row.cpuPerSecond,
                row.rssKb / 1024.0, qPrintable(row.note));
    std::fflush(stdout);
}

struct SceneResult
{
    double ratio = 0;
    bool ok = false;
};

SceneResult runScene(const std::string &self, const Options &options, Scene scene, const QString &dir,
                     const QString &preset, qint64 bitRate)
{
    const char *display = std::getenv("DISPLAY");
    const int expected = options.seconds * options.fps;
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    const QString prefix = dir + QLatin1Char('/') + QLatin1String(sceneName(scene));
    std::printf("scene %s\n", sceneName(scene));
    std::fflush(stdout);
    const pid_t animation = spawn({self, "--animate", size, sceneName(scene)}, {}, prefix + QStringLiteral("-animation.log"));
    ::sleep(2); // window mapped and painting

    // Ours
    const QString oursFile = prefix + QStringLiteral("-ours.mp4");
    const QString oursResult = prefix + QStringLiteral("-ours.result");
    const ChildResult ours = waitFor(spawn(pinned(options, {self, "--ours", oursFile.toStdString(), oursResult.toStdString(),
                                                            "--size", size, "--fps", std::to_string(options.fps),
                                                            "--preset", preset.toStdString(), "--seconds",
                                                            std::to_string(options.seconds)}),
                                           {}, prefix + QStringLiteral("-ours.log")));
    const QMap<QString, QString> values = readKeyValues(oursResult);
    const FileFrames oursFrames = decodeFrames(oursFile, options.fps);
    Row oursRow;
    oursRow.name = QStringLiteral("ours");
    oursRow.expected = expected;
    oursRow.written = oursFrames.frames;
    oursRow.dropped = std::max(0, expected - oursFrames.frames);
    oursRow.duplicated = 0; // never made up: a missing tick stays a gap
    oursRow.cpuPerSecond = values.value(QStringLiteral("cpu")).toDouble() / options.seconds;
    oursRow.rssKb = values.value(QStringLiteral("rss")).toLong();
    oursRow.note = QStringLiteral("(recorder: captured=%1 queue_dropped=%2 written=%3; gaps in file=%4; exit %5%6)")
                       .arg(values.value(QStringLiteral("captured")), values.value(QStringLiteral("dropped")),
                            values.value(QStringLiteral("written")))
                       .arg(oursFrames.gaps)
                       .arg(ours.status)
                       .arg(values.value(QStringLiteral("error")).isEmpty() ? QString()
                                                                            : QStringLiteral(" ") + values.value(QStringLiteral("error")));
    printRow(oursRow);

    // ffmpeg, with the x264 settings our writer uses: preset, zerolatency, a key frame
    // every second, no B-frames, threads chosen by x264 from the cores (as ours), the High
    // profile and an average bit rate (ABR, no VBV, as ours); AAC-LC stereo 44.1 kHz 64 kb/s.
    const QString ffmpegFile = prefix + QStringLiteral("-ffmpeg.mp4");
    const QString ffmpegLog = prefix + QStringLiteral("-ffmpeg.log");
    const ChildResult peer = waitFor(spawn(
        pinned(options, {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "x11grab", "-framerate", std::to_string(options.fps),
                         "-video_size", size, "-draw_mouse", "1", "-i", std::string(display) + "+0,0", "-f", "pulse", "-i",
                         kSystemSoundSource, "-t", std::to_string(options.seconds), "-c:v", "libx264", "-preset",
                         preset.toStdString(), "-tune", "zerolatency", "-profile:v", "high", "-g",
                         std::to_string(options.fps), "-bf", "0", "-threads", "0", "-b:v", std::to_string(bitRate),
                         "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-ar", "44100", "-ac", "2",
                         ffmpegFile.toStdString()}),
        {}, ffmpegLog));
    const FileFrames peerFrames = decodeFrames(ffmpegFile, options.fps);
    int dup = 0, drop = 0;
    ffmpegDupDrop(ffmpegLog, &dup, &drop);
    Row peerRow;
    peerRow.name = QStringLiteral("ffmpeg");
    peerRow.expected = expected;
    // Repeated ticks fill the file up to its length: they are not recorded frames.
    peerRow.written = std::max(0, peerFrames.frames - dup);
    peerRow.dropped = drop + std::max(0, expected - peerFrames.frames);
    peerRow.duplicated = dup;
    peerRow.cpuPerSecond = cpuOf(peer.usage) / options.seconds;
    peerRow.rssKb = peer.usage.ru_maxrss;
    peerRow.note = QStringLiteral("(frames in file=%1; exit %2)").arg(peerFrames.frames).arg(peer.status);
    printRow(peerRow);

    kill(animation, SIGTERM);
    waitFor(animation);

    const QString oursOptions = x264Options(oursFile);
    const QString peerOptions = x264Options(ffmpegFile);
    std::printf("x264 ours:   %s\nx264 ffmpeg: %s\nx264 differences (ours/ffmpeg): %s\n", qPrintable(oursOptions),
                qPrintable(peerOptions), qPrintable(optionDifferences(oursOptions, peerOptions)));
    const double ratio = peerRow.cpuPerSecond > 0 ? oursRow.cpuPerSecond / peerRow.cpuPerSecond : 0;
    std::printf("ratio cpu ours/ffmpeg=%.2f frames ours=%d/%d ffmpeg=%d/%d\n", ratio, oursRow.written, expected,
                peerRow.written, expected);
    std::printf("peak memory ours=%.0f MB ffmpeg=%.0f MB\n", oursRow.rssKb / 1024.0, peerRow.rssKb / 1024.0);
    std::fflush(stdout);
    return {ratio, ours.status == 0 && peer.status == 0};
}

QString pinnedDescription(const Options &options)
{
    if (options.threads <= 0)
        return QStringLiteral("all %1 cores").arg(usableCores(options));
    if (options.cpus.empty())
        return QStringLiteral("pinned to %1 cores").arg(options.threads);
    QStringList cpus;
    for (const int cpu : options.cpus)
        cpus << QString::number(cpu);
    return QStringLiteral("pinned to %1 cores (%2)").arg(options.threads).arg(cpus.join(QLatin1Char(',')));
}

// "2,3", "2-5" or "0,4-6": the cores, each once, in order; false for anything else.
bool parseCpuList(const QString &text, std::vector<int> *cpus)
{
    const int count = int(std::thread::hardware_concurrency());
    std::vector<int> result;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList range = part.split(QLatin1Char('-'));
        bool okFirst = false, okLast = false;
        const int first = range.value(0).toInt(&okFirst);
        const int last = range.size() == 2 ? range[1].toInt(&okLast) : first;
        if (!okFirst || (range.size() == 2 && !okLast) || range.size() > 2 || first < 0 || last < first
            || (count > 0 && last >= count))
            return false;
        for (int cpu = first; cpu <= last; ++cpu)
            result.push_back(cpu);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    *cpus = result;
    return !result.empty();
}

int runBench(int argc, char **argv, const Options &options)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "record_bench: no DISPLAY\n");
        return 2;
    }
    const std::string self = QFile::decodeName(argv[0]).toStdString();
    (void)argc;
    QTemporaryDir temporary;
    const QString dir = options.keepDir.isEmpty() ? temporary.path() : options.keepDir;
    QDir().mkpath(dir);
    const QString preset = options.preset == QLatin1String("auto")
                               ? MediaWriter::x264PresetForPixelRate(qint64(options.width) * options.height * options.fps,
                                                                     usableCores(options))
                               : options.preset;
    const qint64 bitRate = QVVideoRecorder::bitRateForResolution(QSizeF(options.width, options.height));
    std::printf("record_bench %dx%d at %d fps, %d s, preset %s, %lld b/s, %s\n", options.width, options.height,
                options.fps, options.seconds, qPrintable(preset), static_cast<long long>(bitRate),
                qPrintable(pinnedDescription(options)));
    std::fflush(stdout);
    bool ok = true;
    for (const Scene scene : options.scenes)
        ok = runScene(self, options, scene, dir, preset, bitRate).ok && ok;
    return ok ? 0 : 1;
}

bool parseOptions(int argc, char **argv, int first, Options &options)
{
    for (int i = first; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (i + 1 >= argc)
            return false;
        const QString value = QString::fromLocal8Bit(argv[++i]);
        if (arg == QLatin1String("--scene")) {
            if (value == QLatin1String("noise"))
                options.scenes = {Scene::Noise};
            else if (value == QLatin1String("desktop"))
                options.scenes = {Scene::Desktop};
            else if (value == QLatin1String("both"))
                options.scenes = {Scene::Noise, Scene::Desktop};
            else
                return false;
        } else if (arg == QLatin1String("--size")) {
            if (!parseSize(value, &options.width, &options.height))
                return false;
        } else if (arg == QLatin1String("--fps")) {
            options.fps = value.toInt();
        } else if (arg == QLatin1String("--preset")) {
            options.preset = value;
        } else if (arg == QLatin1String("--seconds")) {
            options.seconds = value.toInt();
        } else if (arg == QLatin1String("--threads")) {
            options.threads = value.toInt();
            options.cpus.clear();
        } else if (arg == QLatin1String("--cpus")) {
            if (!parseCpuList(value, &options.cpus))
                return false;
            options.threads = int(options.cpus.size());
        } else if (arg == QLatin1String("--keep")) {
            options.keepDir = value;
        } else {
            return false;
        }
    }
    return options.fps > 0 && options.seconds > 0 && options.threads >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (argc >= 4 && std::strcmp(argv[1], "--animate") == 0) {
        int width = 0, height = 0;
        if (!parseSize(QString::fromLatin1(argv[2]), &width, &height))
            return 2;
        const Scene scene = std::strcmp(argv[3], "desktop") == 0 ? Scene::Desktop : Scene::Noise;
        int qtArgc = 1; // the scene's own arguments are not Qt's
        return runAnimation(qtArgc, argv, QSize(width, height), scene);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--ours") == 0) {
        // As the application starts, before any thread: its allocator settings decide
        // where large buffers come from, which is part of what the recording costs.
        ProcessMemory::configureAllocator();
        if (!parseOptions(argc, argv, 4, options))
            return 2;
        return runOurs(argc, argv, options, QFile::decodeName(argv[2]), QFile::decodeName(argv[3]));
    }
    if (!parseOptions(argc, argv, 1, options)) {
        std::fprintf(stderr, "usage: record_bench [--scene noise|desktop|both] [--size WxH] [--fps 30|60] [--preset auto|NAME] [--seconds N] "
                             "[--threads N | --cpus LIST] [--keep DIR]\n");
        return 2;
    }
    return runBench(argc, argv, options);
}
