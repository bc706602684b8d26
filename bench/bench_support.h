#pragma once

// Small measures shared by the benchmark programs.
#include <sched.h>
#include <sys/resource.h>

namespace bench {

// CPU time (user + system) this process has used so far, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// With `cores` > 0, keeps this process on cores 0..cores-1 (to imitate a small machine).
// Answers how many cores the process may run on.
inline int pinToCores(int cores)
{
    cpu_set_t set;
    if (cores > 0) {
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < cores; ++cpu)
            CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof(set), &set);
    }
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

} // namespace bench
