// x264 alone on a screen where little changes, as the recorder drives it: the same
// settings (preset for the pixel rate, zerolatency, High, a key picture every second, ABR
// at the recorder's bit rate), once with every picture analysed whole and once with the
// macroblocks that did not change marked (what a damage-following grab tells).
//
//   encode_bench [--size 1920x1080] [--frames 300] [--threads N]
//
// The scene: a still picture of text-like rows, where each frame a character is typed
// (8x14 pixels) and a 16x16 pointer moves, as the desktop scene of record_bench does.
// Prints CPU ms per frame spent in the encoder's calls (user + system of the whole
// process, x264's threads included; the colour conversion is left out) and the bytes
// written, for both ways. --threads N pins the process to cores 0..N-1.
#include "bench_support.h"

#include "platform/media/MediaWriter.h"
#include "platform/media/VideoFrameConverter.h"
#include "platform/media/X264Encoder.h"

#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

struct Size
{
    int width = 1920;
    int height = 1080;
};

// The desktop picture in BGRA: dark background, rows of light "text" blocks.
QByteArray desktop(const Size &size)
{
    QByteArray bytes(qsizetype(size.width) * size.height * 4, '\0');
    auto *pixels = reinterpret_cast<std::uint32_t *>(bytes.data());
    std::mt19937 random(5);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            pixels[y * size.width + x] = 0xff202428;
    for (int row = 40; row + 14 < size.height; row += 22) {
        for (int x = 20; x + 8 < size.width / 2; x += 9) {
            if (random() % 5 == 0)
                continue;
            for (int y = row; y < row + 14; ++y)
                for (int i = 0; i < 7; ++i)
                    if (random() % 3)
                        pixels[y * size.width + x + i] = 0xffd0d0c8;
        }
    }
    return bytes;
}

void fill(QByteArray *bytes, const Size &size, const ChangedArea &area, std::uint32_t colour)
{
    auto *pixels = reinterpret_cast<std::uint32_t *>(bytes->data());
    for (int y = std::max(0, area.y); y < std::min(size.height, area.y + area.height); ++y)
        for (int x = std::max(0, area.x); x < std::min(size.width, area.x + area.width); ++x)
            pixels[y * size.width + x] = colour;
}

struct Result
{
    double cpuMsPerFrame = 0;
    double cpuMsPerKeyFrame = 0; // the first picture of each second
    double openCpuMs = 0;        // opening the encoder (its buffers, once per recording)
    double wallMsPerFrame = 0;
    qint64 bytes = 0;
};

Result run(const Size &size, int frames, bool markUnchanged)
{
    const double rate = 30.0;
    X264Encoder::Settings settings;
    settings.width = size.width;
    settings.height = size.height;
    settings.frameRate = AVRational{30, 1};
    settings.keyFrameInterval = 30;
    settings.bitRate = std::llround(double(size.width) * size.height * rate * 0.336); // the recorder's rate for 1080p30
    settings.preset = MediaWriter::x264PresetForPixelRate(std::llround(double(size.width) * size.height * rate),
                                                          MediaWriter::usableCores())
                          .toLatin1();
    settings.primaries = AVCOL_PRI_BT709;
    settings.transfer = AVCOL_TRC_BT709;
    settings.matrix = AVCOL_SPC_BT709;
    settings.range = AVCOL_RANGE_MPEG;
    settings.acceptsUnchangedMacroblocks = markUnchanged;
    Error error;
    const double openStart = bench::cpuSeconds();
    auto encoder = X264Encoder::open(settings, &error);
    const double openCpuMs = (bench::cpuSeconds() - openStart) * 1000.0;
    if (!encoder) {
        std::fprintf(stderr, "encode_bench: %s\n", error.description().toUtf8().constData());
        std::exit(1);
    }
    VideoFrameConverter converter(size.width, size.height, AV_PIX_FMT_NV12);
    QByteArray picture = desktop(size);
    qint64 bytes = 0;
    const auto sink = [&](AVPacket *packet) {
        bytes += packet->size;
        return Error();
    };
    // Only the encoder's calls are timed (x264's slice threads finish a picture within them).
    double cpu = 0, keyCpu = 0;
    std::chrono::steady_clock::duration wall{};
    ChangedArea pointer{size.width / 2, size.height / 2, 16, 16};
    for (int i = 0; i < frames; ++i) {
        std::vector<ChangedArea> areas;
        // A character typed every other frame (a person's pace at 30 fps), the pointer moving.
        if (i % 2 == 0) {
            const ChangedArea character{20 + (i / 2 * 9) % (size.width / 2), 40 + 22 * ((i / 2 * 9) / (size.width / 2) % 20), 8, 14};
            fill(&picture, size, character, 0xffe0e0d0);
            areas.push_back(character);
        }
        fill(&picture, size, pointer, 0xff202428);
        areas.push_back(pointer);
        pointer.x = size.width / 2 + int(200 * std::sin(i / 20.0));
        pointer.y = size.height / 2 + int(150 * std::cos(i / 25.0));
        fill(&picture, size, pointer, 0xffffffff);
        areas.push_back(pointer);

        const SampleBuffer sample = SampleBuffer::packedVideoFrame(PixelFormat::BGRA, size.width, size.height, size.width * 4,
                                                                   picture, MediaTime(i, 30));
        ffmpeg::FramePtr frame = converter.convert(sample, &error);
        if (!frame)
            std::exit(1);
        frame->pts = i * 3000;
        // The first picture and every whole read once a second are analysed whole.
        X264Encoder::MacroblockMask unchanged;
        if (markUnchanged && i % 30 != 0)
            unchanged = X264Encoder::unchangedMacroblocks(size.width, size.height, areas);
        const double cpuBefore = bench::cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        if ((error = encoder->encode(frame.get(), std::move(unchanged), sink)))
            std::exit(1);
        cpu += bench::cpuSeconds() - cpuBefore;
        if (i % 30 == 0)
            keyCpu += bench::cpuSeconds() - cpuBefore;
        wall += std::chrono::steady_clock::now() - wallBefore;
    }
    if ((error = encoder->flush(sink)))
        std::exit(1);
    Result result;
    result.openCpuMs = openCpuMs;
    result.cpuMsPerFrame = cpu * 1000.0 / frames;
    result.cpuMsPerKeyFrame = keyCpu * 1000.0 / ((frames + 29) / 30);
    result.wallMsPerFrame = std::chrono::duration<double, std::milli>(wall).count() / frames;
    result.bytes = bytes;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    Size size;
    int frames = 300;
    int threads = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size")
            std::sscanf(argv[i + 1], "%dx%d", &size.width, &size.height);
        else if (option == "--frames")
            frames = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--threads")
            threads = std::max(0, std::atoi(argv[i + 1]));
    }
    const int cores = bench::pinToCores(threads);
    std::printf("encode_bench %dx%d, %d frames, on %d cores\n", size.width, size.height, frames, cores);
    // Twice each way, alternating, so that a change in the machine's load shows.
    for (int round = 0; round < 2; ++round) {
        for (const bool mark : {false, true}) {
            const Result result = run(size, frames, mark);
            std::printf("%-32s %6.2f ms/frame cpu (key pictures %6.2f), %6.2f ms/frame wall, %lld bytes, opening %.1f ms cpu\n",
                        mark ? "unchanged macroblocks marked:" : "every macroblock analysed:", result.cpuMsPerFrame,
                        result.cpuMsPerKeyFrame, result.wallMsPerFrame, static_cast<long long>(result.bytes),
                        result.openCpuMs);
        }
    }
    return 0;
}
