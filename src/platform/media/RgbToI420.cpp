/*
 * Turns rows of packed RGB into Y, U and V planes two rows at a time, and holds a small thread
 * pool that can spread such work over slices. convertRows picks a template instance for the byte
 * order, and convert then writes two luma rows and one chroma row per pair. Slices with separate
 * even row ranges can run side by side, since they share only the source, which is read and never
 * written. The pool announces a job by raising a generation count under its mutex, then waits for
 * a pending count to fall to zero.
 */
#include "platform/media/RgbToI420.h"

namespace RgbToI420 {

namespace {

// Integer BT.601 limited-range coefficients in 1/256 (the classic 8-bit set).
inline uint8_t luma(int r, int g, int b)
{
    // Black gives 16 and white gives 235: 220 * 255 + 128 is 56228, which shifts down to 219
    // before 16 is added.
    return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// Luma of one row: a plain loop over whole pixels that the compiler vectorises.
template <int R, int B>
void lumaRow(const uint8_t *__restrict source, uint8_t *__restrict target, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint8_t *p = source + 4 * x;
        target[x] = luma(p[R], p[1], p[B]);
    }
}

// Chroma of a pair of rows as FFmpeg's converter makes it: horizontally the average of
// the two pixels, vertically a bilinear 2:1 filter centred between the pair (weights
// 1, 3, 3, 1 over the row above, the pair and the row below).
template <int R, int B>
void chromaRow(const uint8_t *__restrict above, const uint8_t *__restrict top, const uint8_t *__restrict bottom,
               const uint8_t *__restrict below, uint8_t *__restrict u, uint8_t *__restrict v, int chromaWidth)
{
    for (int x = 0; x < chromaWidth; ++x) {
        const int i = 8 * x;
        const auto sum = [&](int c) {
            return above[i + c] + above[i + c + 4] + 3 * (top[i + c] + top[i + c + 4] + bottom[i + c] + bottom[i + c + 4]) +
                   below[i + c] + below[i + c + 4];
        };
        // The weights add up to 16, eight for each pixel column, so adding 8 and shifting by 4
        // rounds to the nearest average.
        const int r = (sum(R) + 8) >> 4;
        const int g = (sum(1) + 8) >> 4;
        const int b = (sum(B) + 8) >> 4;
        u[x] = uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        v[x] = uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
}

template <int R, int B>
void convert(const uint8_t *source, int sourceStride, int width, int height, const Planes &target, int firstRow,
             int endRow)
{
    for (int row = firstRow; row < endRow; row += 2) {
        const uint8_t *top = source + std::ptrdiff_t(row) * sourceStride;
        const uint8_t *bottom = top + sourceStride;
        // The neighbours are clamped at the picture's edges, not the slice's, so a sliced picture
        // gets the same chroma as one converted whole.
        const uint8_t *above = row > 0 ? top - sourceStride : top;
        const uint8_t *below = row + 2 < height ? bottom + sourceStride : bottom;
        lumaRow<R, B>(top, target.y + std::ptrdiff_t(row) * target.yStride, width);
        lumaRow<R, B>(bottom, target.y + std::ptrdiff_t(row + 1) * target.yStride, width);
        chromaRow<R, B>(above, top, bottom, below, target.u + std::ptrdiff_t(row / 2) * target.uStride,
                        target.v + std::ptrdiff_t(row / 2) * target.vStride, width / 2);
    }
}

} // namespace

void convertRows(const uint8_t *source, int sourceStride, bool redFirst, int width, int height, const Planes &target,
                 int firstRow, int endRow)
{
    if (redFirst)
        convert<0, 2>(source, sourceStride, width, height, target, firstRow, endRow);
    else
        convert<2, 0>(source, sourceStride, width, height, target, firstRow, endRow);
}

} // namespace RgbToI420

SliceRunner::SliceRunner(int threads)
{
    for (int slice = 1; slice < threads; ++slice)
        m_workers.emplace_back([this, slice] { work(slice); });
}

SliceRunner::~SliceRunner()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_start.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

void SliceRunner::run(const std::function<void(int, int)> &job)
{
    const int count = threads();
    if (count == 1) {
        job(0, 1);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Only the address is kept, which is enough because run does not return before every
        // worker has finished with it.
        m_job = &job;
        m_pending = count - 1;
        ++m_generation;
    }
    m_start.notify_all();
    job(0, count);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_job = nullptr;
}

void SliceRunner::work(int slice)
{
    std::uint64_t seen = 0;
    while (true) {
        const std::function<void(int, int)> *job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            // Comparing generations lets a worker that was not yet waiting at the notify still
            // find the job, and keeps it from running the same job twice.
            m_start.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_quit)
                return;
            seen = m_generation;
            job = m_job;
        }
        (*job)(slice, threads());
        std::lock_guard lock(m_mutex);
        if (--m_pending == 0)
            m_done.notify_one();
    }
}
