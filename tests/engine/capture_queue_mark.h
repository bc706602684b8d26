#pragma once

// A mark of a capture source's queues: the check that a source did nothing more waits
// for it, not for a time.
#include "engine/QVCaptureSource.h"
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace testing_support {

// Runs a capture source's queues up to a mark queued now, then the main thread's queue
// (a device source hands camera work back and forth between the two, hence two rounds):
// what the source was asked so far has been done and reported. Waits on a helper thread,
// as the source's queues may need the main thread meanwhile.
inline bool captureQueuesPassed(QVCaptureSource &source, std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    for (int round = 0; round < 2; ++round) {
        std::atomic<bool> drained{false};
        std::thread waiter([&] {
            source.waitUntilStopped();
            drained = true;
        });
        const bool reached = waitFor([&] { return drained.load(); }, deadline);
        waiter.join();
        if (!reached || !runMainQueueToHere(deadline))
            return false;
    }
    return true;
}

} // namespace testing_support
