/*
 * Keeps PCM frames in a circular byte array at a place computed from their sample time, so both
 * threads find a frame without sharing a cursor. Store narrows the published range, copies the
 * frames in, then publishes the grown range. Fetch takes a snapshot of that range, copies the
 * overlap with the request and checks the range again afterwards. SetTimeBounds and GetTimeBounds
 * are the link between the two sides. Allocate has to run first and leaves the range empty.
 */
#include "sysaudio/VARingBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

void VARingBuffer::Allocate(std::uint32_t channels, std::uint32_t bytesPerFrame, std::uint32_t capacityFrames)
{
    Deallocate();
    (void)channels; // frames are copied whole: the bytes per frame cover every channel
    m_bytesPerFrame = bytesPerFrame;
    // OffsetOf wraps by masking the time with capacity - 1, which works only for a power of two: a
    // request for 1000 frames gives 1024, and time 1030 then lands on frame 6. A request for 0
    // still gives 1 frame.
    m_capacityFrames = std::bit_ceil(std::max<std::uint32_t>(capacityFrames, 1));
    m_data = std::make_unique<std::uint8_t[]>(std::size_t(m_capacityFrames) * m_bytesPerFrame);
    // With the slots and m_boundsCounter all at 0, slot 0 reads as a consistent, empty range.
    for (auto &bounds : m_bounds) {
        bounds.start = 0;
        bounds.end = 0;
        bounds.counter = 0;
    }
    m_boundsCounter = 0;
}

void VARingBuffer::Deallocate()
{
    m_data.reset();
    m_capacityFrames = 0;
    m_bytesPerFrame = 0;
}

void VARingBuffer::SetTimeBounds(SampleTime startTime, SampleTime endTime)
{
    // The writer reads back its own last value here, so a relaxed load is enough.
    const std::uint32_t next = m_boundsCounter.load(std::memory_order_relaxed) + 1;
    TimeBounds &bounds = m_bounds[next % kBoundsQueueSize];
    bounds.start.store(startTime, std::memory_order_relaxed);
    bounds.end.store(endTime, std::memory_order_relaxed);
    // Released after the bounds, so a reader that acquires the new m_boundsCounter sees them too.
    // Slot 1 serves publications 1, 33, 65 and so on; this counter tells those laps apart.
    bounds.counter.store(next, std::memory_order_release);
    m_boundsCounter.store(next, std::memory_order_release);
}

VARingBuffer::Status VARingBuffer::GetTimeBounds(SampleTime &startTime, SampleTime &endTime) const
{
    // The writer may lap the queue while we read: try a few times for a snapshot whose counter held still.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint32_t current = m_boundsCounter.load(std::memory_order_acquire);
        const TimeBounds &bounds = m_bounds[current % kBoundsQueueSize];
        startTime = bounds.start.load(std::memory_order_relaxed);
        endTime = bounds.end.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (bounds.counter.load(std::memory_order_relaxed) == current)
            return NoError;
    }
    // Both outputs now hold unconfirmed values that the caller must not use.
    return CPUOverload;
}

SampleTime VARingBuffer::StartTime() const
{
    return m_bounds[m_boundsCounter.load(std::memory_order_relaxed) % kBoundsQueueSize].start.load(std::memory_order_relaxed);
}

SampleTime VARingBuffer::EndTime() const
{
    return m_bounds[m_boundsCounter.load(std::memory_order_relaxed) % kBoundsQueueSize].end.load(std::memory_order_relaxed);
}

void VARingBuffer::CopyIn(SampleTime startTime, const std::uint8_t *data, std::uint32_t frames)
{
    const std::size_t offset = OffsetOf(startTime);
    const std::size_t bytes = std::size_t(frames) * m_bytesPerFrame;
    const std::size_t size = std::size_t(m_capacityFrames) * m_bytesPerFrame;
    // A run that crosses the end of the array is split: with 1024 frames of capacity, 100 frames
    // at time 1000 put 24 at the end and 76 at the beginning. The caller must keep frames within
    // the capacity, or the second part would run past the array.
    const std::size_t first = std::min(bytes, size - offset);
    if (data) {
        std::memcpy(m_data.get() + offset, data, first);
        std::memcpy(m_data.get(), data + first, bytes - first);
    } else {
        std::memset(m_data.get() + offset, 0, first);
        std::memset(m_data.get(), 0, bytes - first);
    }
}

void VARingBuffer::CopyOut(SampleTime startTime, std::uint8_t *data, std::uint32_t frames) const
{
    const std::size_t offset = OffsetOf(startTime);
    const std::size_t bytes = std::size_t(frames) * m_bytesPerFrame;
    const std::size_t size = std::size_t(m_capacityFrames) * m_bytesPerFrame;
    const std::size_t first = std::min(bytes, size - offset);
    std::memcpy(data, m_data.get() + offset, first);
    std::memcpy(data + first, m_data.get(), bytes - first);
}

void VARingBuffer::ZeroRange(SampleTime startTime, SampleTime endTime)
{
    if (endTime > startTime)
        CopyIn(startTime, nullptr, std::uint32_t(endTime - startTime));
}

VARingBuffer::Status VARingBuffer::Store(const void *data, std::uint32_t frames, SampleTime startTime)
{
    if (!m_data || frames > m_capacityFrames)
        return TooMuch;
    if (frames == 0)
        return NoError;
    const SampleTime endTime = startTime + frames;
    const SampleTime heldEnd = EndTime();
    if (startTime < heldEnd || startTime > heldEnd + SampleTime(m_capacityFrames) || heldEnd == StartTime()) {
        // Out of line with what is held (or nothing held yet): the range starts again here.
        SetTimeBounds(startTime, startTime);
    } else if (startTime > heldEnd) {
        ZeroRange(heldEnd, startTime);
    }
    // With a capacity of 8 and 0 to 4 held, storing 6 frames at 10 ends at 16, so the held start
    // moves to 8. The old end, 4, lies before that, so the range published during the copy is the
    // empty 8 to 8.
    const SampleTime heldStart = std::max(StartTime(), endTime - SampleTime(m_capacityFrames));
    // Whoever reads the frames about to be overwritten must no longer find them held.
    SetTimeBounds(heldStart, std::max(EndTime(), heldStart));
    CopyIn(startTime, static_cast<const std::uint8_t *>(data), frames);
    // The end advances after the copy, so the reader does not find the new frames held before
    // their bytes are written.
    SetTimeBounds(heldStart, endTime);
    return NoError;
}

VARingBuffer::Status VARingBuffer::Fetch(void *data, std::uint32_t frames, SampleTime startTime) const
{
    auto *out = static_cast<std::uint8_t *>(data);
    const std::size_t bytes = std::size_t(frames) * m_bytesPerFrame;
    if (!m_data || frames == 0 || frames > m_capacityFrames) {
        if (out && m_bytesPerFrame)
            std::memset(out, 0, bytes);
        return frames > m_capacityFrames ? TooMuch : NoError;
    }
    SampleTime heldStart = 0;
    SampleTime heldEnd = 0;
    if (const Status status = GetTimeBounds(heldStart, heldEnd); status != NoError) {
        std::memset(out, 0, bytes);
        return status;
    }
    const SampleTime endTime = startTime + frames;
    // Clips the request to what is held: for 80 to 120 against 100 to 200, 20 frames of silence
    // precede 20 copied ones.
    const SampleTime from = std::max(startTime, heldStart);
    const SampleTime to = std::min(endTime, heldEnd);
    if (to <= from) {
        std::memset(out, 0, bytes);
        return NoError;
    }
    const std::size_t leading = std::size_t(from - startTime) * m_bytesPerFrame;
    const std::size_t middle = std::size_t(to - from) * m_bytesPerFrame;
    std::memset(out, 0, leading);
    CopyOut(from, out + leading, std::uint32_t(to - from));
    std::memset(out + leading + middle, 0, bytes - leading - middle);

    // The writer may have overwritten part of what we copied: silence whatever is no longer held.
    SampleTime nowStart = 0;
    SampleTime nowEnd = 0;
    if (GetTimeBounds(nowStart, nowEnd) == NoError && nowStart > from) {
        // If 100 to 120 was copied and the start is now 110, the first 10 frames are silenced. The
        // minimum keeps the count within the copied part when the start has moved beyond it.
        const SampleTime lost = std::min(nowStart, to) - from;
        std::memset(out + leading, 0, std::size_t(lost) * m_bytesPerFrame);
    }
    return NoError;
}
