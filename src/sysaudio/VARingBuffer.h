#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

using SampleTime = std::int64_t;

// Frames of interleaved PCM indexed by their sample time, for exactly one writer
// thread and one reader thread that take no lock: the writer publishes the range it
// holds through a small queue of time bounds, and the reader takes a consistent
// snapshot of it. Frames that the buffer does not (or no longer) hold are read as
// silence. Allocation and deallocation belong to the controlling thread while
// neither side runs.
class VARingBuffer
{
public:
    enum Status { NoError = 0, TooMuch = 3, CPUOverload = 4 };

    VARingBuffer() = default;
    ~VARingBuffer() = default;
    VARingBuffer(const VARingBuffer &) = delete;
    VARingBuffer &operator=(const VARingBuffer &) = delete;

    // The capacity grows to the next power of two.
    void Allocate(std::uint32_t channels, std::uint32_t bytesPerFrame, std::uint32_t capacityFrames);
    void Deallocate();
    bool IsAllocated() const { return m_data != nullptr; }
    std::uint32_t CapacityFrames() const { return m_capacityFrames; }
    std::uint32_t BytesPerFrame() const { return m_bytesPerFrame; }

    // Writer side. A store that does not follow the held range starts the range afresh;
    // a gap of no more than the capacity is filled with silence.
    Status Store(const void *data, std::uint32_t frames, SampleTime startTime);
    // Reader side.
    Status Fetch(void *data, std::uint32_t frames, SampleTime startTime) const;
    // The first held sample time and the one after the last; CPUOverload when no
    // consistent reading could be taken.
    Status GetTimeBounds(SampleTime &startTime, SampleTime &endTime) const;

private:
    struct TimeBounds
    {
        std::atomic<SampleTime> start{0};
        std::atomic<SampleTime> end{0};
        std::atomic<std::uint32_t> counter{0};
    };
    static constexpr std::uint32_t kBoundsQueueSize = 32;

    void SetTimeBounds(SampleTime startTime, SampleTime endTime);
    SampleTime StartTime() const;
    SampleTime EndTime() const;
    std::size_t OffsetOf(SampleTime time) const { return std::size_t(time & SampleTime(m_capacityFrames - 1)) * m_bytesPerFrame; }
    void CopyIn(SampleTime startTime, const std::uint8_t *data, std::uint32_t frames);
    void CopyOut(SampleTime startTime, std::uint8_t *data, std::uint32_t frames) const;
    void ZeroRange(SampleTime startTime, SampleTime endTime);

    std::unique_ptr<std::uint8_t[]> m_data;
    std::uint32_t m_bytesPerFrame = 0;
    std::uint32_t m_capacityFrames = 0;
    TimeBounds m_bounds[kBoundsQueueSize];
    std::atomic<std::uint32_t> m_boundsCounter{0};
};
