/*
 * Runs a screen grabber on a background thread while the test thread inspects what it delivers.
 * Frames are appended under a mutex, and the accessors take the same mutex and return copies. The
 * run's result is read only after the thread is joined, so it needs no lock. The grabber is held
 * by reference and must outlive this object.
 */
#pragma once

#include "platform/capture/X11ScreenGrabber.h"
#include "support/test_support.h"

#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

// Runs a grabber on a thread of its own and keeps the frames it delivers.
class GrabRun
{
public:
    explicit GrabRun(X11ScreenGrabber &grabber, std::function<void()> perFrame = {})
        : m_grabber(grabber)
        , m_thread([this, perFrame] {
            m_result = m_grabber.run([this, perFrame](const SampleBuffer &frame) {
                {
                    std::lock_guard lock(m_mutex);
                    m_frames.push_back(frame);
                }
                // Called after the lock is released, so the callback may itself call count() or
                // latest() without deadlocking.
                if (perFrame)
                    perFrame();
            });
            m_finished = true;
        })
    {
    }
    ~GrabRun() { finish(); }

    Error finish()
    {
        // Stopping comes before the join, which would otherwise wait for a run still in progress.
        // A repeated call skips the join and returns the stored result.
        m_grabber.stop();
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }
    bool finished() const { return m_finished.load(); }
    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }
    std::vector<SampleBuffer> frames()
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    SampleBuffer latest()
    {
        std::lock_guard lock(m_mutex);
        return m_frames.empty() ? SampleBuffer() : m_frames.back();
    }
    // Waits (running the event loop, so that windows paint) until a frame satisfies `test`.
    bool waitForFrame(const std::function<bool(const SampleBuffer &)> &test, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return waitFor([&] {
            const SampleBuffer frame = latest();
            return !frame.isNull() && test(frame);
        }, timeout);
    }

private:
    X11ScreenGrabber &m_grabber;
    std::mutex m_mutex;
    std::vector<SampleBuffer> m_frames;
    Error m_result;
    std::atomic<bool> m_finished{false};
    // Declared last so that the mutex, frames, result and flag exist before the thread starts
    // using them.
    std::thread m_thread;
};

} // namespace testing_support
