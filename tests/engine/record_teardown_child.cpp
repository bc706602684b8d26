// A recording session still running at the process's end: this process starts one, feeds
// it frames for a while (or none), and ends as the application's main() does without
// stopping it (the process end's steps, then the application object goes). Reports go to
// stdout, one line each.
#include "platform/core/ShutdownSequence.h"
#include "engine/ConfigManager.h"
#include "engine/RecordPreset.h"
#include "engine/RecordSession.h"
#include "platform/media/media_test_support.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void say(const char *format, long value = 0)
{
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

class Reporter : public RecordSessionDelegate
{
public:
    std::atomic<bool> started{false};

    void recordSessionRecordingDidStart(RecordSession *) override { started = true; }
    void recordSessionRecordingDidFinishedWithError(RecordSession *, const Error &error) override
    {
        say("finished %ld", error ? long(error.code()) : 0L);
    }
};

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kRate = 25;

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application object: the session reports to it while that goes.
    const auto reporter = std::make_shared<Reporter>();
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER FRAMES\n", argv[0]);
        return 2;
    }
    const int frames = std::atoi(argv[2]);
    ConfigManager::sharedInstance().loadConfiguration();
    auto preset = RecordPreset::defaultPreset();
    preset->setRecordType(1);
    preset->setCropRect(QRectF(0, 0, kWidth, kHeight));
    preset->setScaleFactor(1);
    preset->setFramerate(float(kRate));
    preset->setEnableRecordSound(false);
    preset->setEnableRecordMicrophone(false);
    preset->setDestination(QString::fromLocal8Bit(argv[1]));

    std::shared_ptr<RecordSession> session = RecordSession::create(preset, reporter);
    session->startRecord();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reporter->started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the poll step of a wait with a deadline
    if (!reporter->started)
        return 3;
    say("started");

    const QByteArray picture = media_test::noiseFrameBytes(kWidth, kHeight, 1);
    const auto interval = std::chrono::microseconds(int(1e6 / kRate));
    auto next = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f, next += interval) {
        std::this_thread::sleep_until(next);
        session->captureDidOutputSampleBuffer(SampleBuffer::packedVideoFrame(
            PixelFormat::BGRA, kWidth, kHeight, kWidth * 4, picture, MediaTime::fromHostTime(next), MediaTime::fromSeconds(1 / kRate)));
    }
    say("leaving main");
    ShutdownSequence::endProcess(std::chrono::seconds(30));
    return 0;
}
