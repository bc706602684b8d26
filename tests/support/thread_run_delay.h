#pragma once

#include <chrono>
#include <cstdio>

namespace testing_support {

// How long the calling thread has waited, in all, for a processor while it was ready to
// run (the kernel's run delay); zero where the kernel does not keep it.
inline std::chrono::nanoseconds threadRunDelay()
{
    std::FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return std::chrono::nanoseconds::zero();
    unsigned long long running = 0, waiting = 0;
    const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return read == 2 ? std::chrono::nanoseconds(waiting) : std::chrono::nanoseconds::zero();
}

} // namespace testing_support
