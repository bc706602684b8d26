// Colour-conversion benchmark: captured BGRA frames into the encoder's NV12, per picture
// size, in milliseconds of wall time and of CPU time per frame. No display needed.
// First each conversion kernel this processor has (plain, SSSE3, AVX2) on one thread,
// whole pictures; then the writer's converter (VideoFrameConverter, as MediaWriter uses
// it: the best kernel in slices over the usable cores, into pooled frames).
//
//   convert_bench [--size 1920x1080] [--frames 200] [--threads N]
//
// Without --size it runs 1280x720, 1920x1080 and 3840x2160. --threads N pins the
// process to its first N cores (the converter slices over the cores it may use).
#include "bench_support.h"
#include "platform/media/RgbToYuv.h"
#include "platform/media/VideoFrameConverter.h"

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::cpuSeconds;

struct Size
{
    int width;
    int height;
};

bool parseSize(const char *text, Size *size)
{
    return std::sscanf(text, "%dx%d", &size->width, &size->height) == 2 && size->width > 1 && size->height > 1;
}

// Noise on coarse blocks, so the converter reads no trivially compressible picture.
QByteArray noiseFrame(const Size &size)
{
    QByteArray bytes(qsizetype(size.width) * size.height * 4, Qt::Uninitialized);
    std::mt19937 random(7);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            words[std::size_t(y) * size.width + x] = 0xff000000U | (((x / 8 + y / 8) * 40503U) & 0xe0e0e0U) | (random() & 0x1f1f1fU);
    return bytes;
}

// One kernel on this thread alone, whole pictures, into one NV12 picture.
void runKernel(const Size &size, int frames, RgbToYuv::Kernel kernel)
{
    const QByteArray bytes = noiseFrame(size);
    std::vector<uint8_t> luma(std::size_t(size.width) * size.height);
    std::vector<uint8_t> chroma(std::size_t(size.width + 1) / 2 * 2 * ((size.height + 1) / 2));
    const RgbToYuv::Source source{reinterpret_cast<const uint8_t *>(bytes.constData()), size.width * 4, size.width,
                                  size.height, false};
    const RgbToYuv::Planes planes{luma.data(), chroma.data(), nullptr, size.width, (size.width + 1) / 2 * 2, 0};
    const RgbToYuv::Matrix matrix = RgbToYuv::matrixForHeight(size.height);
    for (int i = 0; i < 3; ++i)
        RgbToYuv::convertRows(source, RgbToYuv::Layout::NV12, matrix, planes, 0, size.height, kernel);
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        RgbToYuv::convertRows(source, RgbToYuv::Layout::NV12, matrix, planes, 0, size.height, kernel);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("%dx%d bgra->nv12 kernel %-6s one thread: %.2f ms/frame wall, %.2f ms/frame cpu (%d frames)\n",
                size.width, size.height, RgbToYuv::kernelName(kernel), wall * 1000 / frames, cpu * 1000 / frames, frames);
    std::fflush(stdout);
}

void run(const Size &size, int frames)
{
    for (const RgbToYuv::Kernel kernel : RgbToYuv::availableKernels())
        runKernel(size, frames, kernel);
    VideoFrameConverter converter(size.width, size.height, AV_PIX_FMT_NV12);
    // Several source pictures in turn, as the capture hands them over.
    std::vector<SampleBuffer> samples;
    for (int i = 0; i < 3; ++i) {
        QByteArray bytes = noiseFrame(size);
        bytes[i] = char(i);
        samples.push_back(SampleBuffer::packedVideoFrame(PixelFormat::BGRA, size.width, size.height, size.width * 4,
                                                         bytes, MediaTime(i, 30), MediaTime(1, 30)));
    }
    Error error;
    for (int i = 0; i < 5; ++i) // warm up: contexts, threads, pool
        converter.convert(samples[i % samples.size()], &error);
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        ffmpeg::FramePtr frame = converter.convert(samples[i % samples.size()], &error);
        if (!frame) {
            std::fprintf(stderr, "convert_bench: %s\n", qPrintable(error.description()));
            std::exit(1);
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("%dx%d bgra->nv12 writer's converter (%s, sliced): %.2f ms/frame wall, %.2f ms/frame cpu (%d frames)\n",
                size.width, size.height, RgbToYuv::kernelName(RgbToYuv::bestKernel()), wall * 1000 / frames,
                cpu * 1000 / frames, frames);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<Size> sizes;
    int frames = 200;
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return 2;
        const std::string arg = argv[i];
        const char *value = argv[++i];
        Size size{};
        if (arg == "--size" && parseSize(value, &size))
            sizes.push_back(size);
        else if (arg == "--frames")
            frames = std::max(1, std::atoi(value));
        else if (arg == "--threads")
            threads = std::max(0, std::atoi(value));
        else {
            std::fprintf(stderr, "usage: convert_bench [--size WxH]... [--frames N] [--threads N]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    const int cores = bench::pinToCores(threads);
    std::printf("convert_bench on %d cores\n", cores);
    for (const Size &size : sizes)
        run(size, frames);
    return 0;
}
