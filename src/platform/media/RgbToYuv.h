#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Packed 32-bit RGB (BGRA or RGBA byte order, alpha ignored) to 4:2:0 YUV of the same
// size, limited range, in one pass that reads each pixel once: a screen picture needs no
// scaling, and the general converter otherwise costs more than the grab.
//
// Chroma is sited as FFmpeg's converter sites it: horizontally the average of a pixel
// pair, vertically a 1, 3, 3, 1 filter over the row above, the pair and the row below.
// The arithmetic is integer throughout, so the vector kernels give exactly the bytes of
// the plain one, which stays as the reference they are tested against.
namespace RgbToYuv {

// BT.601 for standard-definition pictures, BT.709 for HD and larger.
enum class Matrix { BT601, BT709 };
// The convention players follow when a file says nothing: BT.709 from 720 lines up.
Matrix matrixForHeight(int height);

// I420: three planes. NV12: luma and one plane of interleaved U, V (what x264 keeps
// internally, so it takes NV12 without a conversion of its own).
enum class Layout { I420, NV12 };

enum class Kernel { Scalar, SSSE3, AVX2 };
const char *kernelName(Kernel kernel);
// The kernels this processor can run, plain first.
std::vector<Kernel> availableKernels();
// The fastest of them (chosen once, at the first call).
Kernel bestKernel();

struct Source
{
    const uint8_t *pixels;
    int stride; // bytes per row, any value >= 4 x width
    int width;
    int height;
    bool redFirst; // RGBA byte order, else BGRA
};

struct Planes
{
    uint8_t *y;
    uint8_t *u; // NV12: the interleaved U, V plane
    uint8_t *v; // NV12: unused
    int yStride;
    int uStride;
    int vStride;
};

// Converts the row pairs of rows [firstRow, endRow); firstRow even (a whole chroma row).
// Any width and height: an odd last column or row counts twice in its chroma sample. The
// rows next to the range are read too (the chroma filter reaches one row beyond the pair).
void convertRows(const Source &source, Layout layout, Matrix matrix, const Planes &target, int firstRow, int endRow,
                 Kernel kernel = bestKernel());

} // namespace RgbToYuv

// Runs one job in horizontal slices on a few threads of its own that live as long as
// it does; the calling thread takes the first slice itself. Not thread-safe: one
// caller at a time.
class SliceRunner
{
public:
    explicit SliceRunner(int threads);
    ~SliceRunner();
    SliceRunner(const SliceRunner &) = delete;
    SliceRunner &operator=(const SliceRunner &) = delete;

    int threads() const { return int(m_workers.size()) + 1; }
    // Calls job(slice, sliceCount) for every slice and returns when all are done.
    void run(const std::function<void(int, int)> &job);

private:
    void work(int slice);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    const std::function<void(int, int)> *m_job = nullptr; // under m_mutex
    std::uint64_t m_generation = 0;                       // under m_mutex
    int m_pending = 0;                                    // under m_mutex
    bool m_quit = false;                                  // under m_mutex
};
