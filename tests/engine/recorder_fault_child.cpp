// A recording in a process of its own, for the fault tests: a write failure forced by
// a file-size limit, and a kill in the middle of a real-time recording; and the
// microphone merge under a file-size limit. Reports go to stdout, one line each.
#include "engine/QVComposition.h"
#include "engine/QVVideoRecorder.h"
#include "platform/core/DispatchQueue.h"
#include "platform/media/media_test_support.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>

using namespace media_test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kRate = 30;

void say(const char *format, long value = 0)
{
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

// Feeds noise frames and audio with explicit times, as fast as they are taken, until
// the recording ends by itself.
int writeUntilTheDiskIsFull(const QString &path, long limit)
{
    const rlimit fileSize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead

    std::atomic<int> completions{0};
    std::atomic<DispatchQueue *> completionQueue{nullptr};
    QVVideoRecorder recorder(QUrl::fromLocalFile(path), QStringLiteral("public.mpeg-4"), QSizeF(kWidth, kHeight),
                             kRate, false);
    recorder.setMaximumPendingVideoFrames(0); // every frame, however fast they come
    // The samples here are stamped from 0 on.
    recorder.startRecordWithCompletion(
        [&](const Error &error) {
            say("completion %ld", error.code());
            completionQueue = DispatchQueue::current();
            ++completions;
        },
        MediaTime::zero());
    std::vector<QByteArray> noise;
    for (uint32_t i = 0; i < 8; ++i)
        noise.push_back(noiseFrameBytes(kWidth, kHeight, i + 1));
    int block = 0;
    const int frames = int(30 * kRate);
    for (int f = 0; f < frames; ++f) {
        const double t = f / kRate;
        recorder.writeSampleBuffer(videoFrame(noise[f % noise.size()], kWidth, kHeight, t, kRate));
        for (; block * 1024 / 44100.0 < t + 1 / kRate; ++block)
            recorder.writeSampleBuffer(audioBlock(block * 1024 / 44100.0, 1024, 44100, 2, true));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (completions == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the poll step of a wait with a deadline
    // Samples after the end start nothing new.
    for (int f = frames; f < frames + 10; ++f)
        recorder.writeSampleBuffer(videoFrame(noise[0], kWidth, kHeight, f / kRate, kRate));
    say("stop");
    recorder.stopRecording();
    // A mark on the queue the completion ran on: a second one would have come before it.
    if (DispatchQueue *queue = completionQueue.load())
        queue->sync([] {});
    say("exit %ld", completions.load());
    return 0;
}

// Feeds frames and audio stamped on the host clock, in real time, until killed.
int recordInRealTime(const QString &path)
{
    QVVideoRecorder recorder(QUrl::fromLocalFile(path), QStringLiteral("public.mpeg-4"), QSizeF(kWidth, kHeight),
                             kRate, false);
    recorder.startRecordWithCompletion([](const Error &error) { say("completion %ld", error.code()); });
    std::vector<QByteArray> frames;
    for (uint32_t i = 0; i < 8; ++i)
        frames.push_back(noiseFrameBytes(kWidth, kHeight, i + 1));
    const auto start = std::chrono::steady_clock::now();
    const auto frameInterval = std::chrono::microseconds(int(1e6 / kRate));
    const auto blockInterval = std::chrono::microseconds(int(1e6 * 1024 / 44100));
    auto nextFrame = start;
    auto nextBlock = start;
    bool announced = false;
    for (int f = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(60); ++f) {
        std::this_thread::sleep_until(std::min(nextFrame, nextBlock));
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextFrame) {
            recorder.writeSampleBuffer(SampleBuffer::packedVideoFrame(
                PixelFormat::BGRA, kWidth, kHeight, kWidth * 4, frames[f % frames.size()],
                MediaTime::fromHostTime(nextFrame), MediaTime::fromSeconds(1 / kRate)));
            nextFrame += frameInterval;
            if (!announced && recorder.videoEncoder()) {
                say("started");
                announced = true;
            }
        }
        if (now >= nextBlock) {
            recorder.writeSampleBuffer(SampleBuffer::audioBlock(SampleFormat::S16, 44100, 2,
                                                                pcmBytes(1024, 2, true, 44100),
                                                                MediaTime::fromHostTime(nextBlock)));
            nextBlock += blockInterval;
        }
    }
    return 1; // never killed
}

// Merges a microphone file into a movie when no file may grow beyond `limit` bytes.
int mergeUntilTheDiskIsFull(const QString &microphone, const QString &movie, long limit)
{
    const rlimit fileSize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    std::signal(SIGXFSZ, SIG_IGN);
    QVComposition::mixAudioFiles(
        QUrl::fromLocalFile(microphone), QUrl::fromLocalFile(movie),
        [](double progress) { std::printf("progress %f\n", progress); },
        [](const QUrl &url) { std::printf("completion %s\n", url.toLocalFile().toUtf8().constData()); });
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 4 && qstrcmp(argv[1], "fsize") == 0)
        return writeUntilTheDiskIsFull(QString::fromLocal8Bit(argv[2]), std::atol(argv[3]));
    if (argc >= 5 && qstrcmp(argv[1], "merge") == 0)
        return mergeUntilTheDiskIsFull(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                       std::atol(argv[4]));
    if (argc >= 3 && qstrcmp(argv[1], "realtime") == 0)
        return recordInRealTime(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: %s fsize PATH BYTES | realtime PATH | merge MICROPHONE MOVIE BYTES\n", argv[0]);
    return 2;
}
