#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Packed 32-bit RGB (BGRA or RGBA byte order, alpha ignored) to planar 4:2:0 YUV of the
// same size, BT.601 limited range, as FFmpeg's converter produces it. A screen picture needs no scaling, and this one pass
// reads each pixel once: several times cheaper than the general converter, which
// otherwise costs more than the grab.
namespace RgbToI420 {

struct Planes
{
    uint8_t *y;
    uint8_t *u;
    uint8_t *v;
    int yStride;
    int uStride;
    int vStride;
};

// Converts rows [firstRow, endRow) of the picture; both even (a whole chroma row).
// `redFirst`: RGBA byte order, else BGRA. Width and height even; the rows next to a
// slice are read too (the chroma filter reaches one row beyond the pair).
void convertRows(const uint8_t *source, int sourceStride, bool redFirst, int width, int height, const Planes &target,
                 int firstRow, int endRow);

} // namespace RgbToI420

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
    std::uint64_t m_generation = 0;                              // under m_mutex
    int m_pending = 0;                                     // under m_mutex
    bool m_quit = false;                                   // under m_mutex
};
