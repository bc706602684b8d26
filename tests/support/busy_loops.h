#pragma once

// Busy loops at normal priority that keep processors fully occupied, to see how
// real-time work holds up on a busy machine. Each loop stops by itself after its
// limit, and at the latest when the object goes.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace testing_support {

class BusyLoops
{
public:
    // One loop on each processor this process may use.
    static std::vector<int> everyProcessor()
    {
        std::vector<int> processors;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    processors.push_back(cpu);
        }
        if (processors.empty())
            processors.push_back(-1);
        return processors;
    }

    // `processors`: where each loop runs (-1: anywhere).
    BusyLoops(const std::vector<int> &processors, std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (int cpu : processors) {
            m_threads.emplace_back([this, cpu, until] {
                if (cpu >= 0) {
                    cpu_set_t set;
                    CPU_ZERO(&set);
                    CPU_SET(cpu, &set);
                    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
                }
                std::uint64_t spin = 1;
                while (!m_stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
                    for (int i = 0; i < 1000; ++i)
                        spin = spin * 6364136223846793005ULL + 1442695040888963407ULL;
                }
                m_sink.fetch_add(spin, std::memory_order_relaxed);
            });
        }
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (auto &thread : m_threads)
            thread.join();
    }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;
    std::size_t count() const { return m_threads.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sink{0};
    std::vector<std::thread> m_threads;
};

// Pins the calling thread (and the threads it starts from now on) to one processor
// while it lives, then gives it back the processors it had.
class PinnedToProcessor
{
public:
    explicit PinnedToProcessor(int cpu)
    {
        CPU_ZERO(&m_before);
        m_restore = pthread_getaffinity_np(pthread_self(), sizeof(m_before), &m_before) == 0;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    }
    ~PinnedToProcessor()
    {
        if (m_restore)
            pthread_setaffinity_np(pthread_self(), sizeof(m_before), &m_before);
    }
    PinnedToProcessor(const PinnedToProcessor &) = delete;
    PinnedToProcessor &operator=(const PinnedToProcessor &) = delete;

private:
    cpu_set_t m_before;
    bool m_restore = false;
};

// Watches how late a real-time thread of this process wakes from a 1 ms sleep, for as
// long as it lives. On a shared virtual machine the host may take the processor from
// the whole machine for tens of milliseconds: no priority inside it can help then, and
// a test of real-time behaviour cannot judge what it measured.
class RealtimeWatchdog
{
public:
    RealtimeWatchdog()
    {
        m_thread = std::thread([this] {
            sched_param parameter{};
            parameter.sched_priority = 3;
            m_realtime = pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) == 0;
            auto next = std::chrono::steady_clock::now();
            while (!m_stop.load(std::memory_order_relaxed)) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                const auto late = std::chrono::steady_clock::now() - next;
                const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(late).count();
                if (lateMs > m_worst.load())
                    m_worst = int(lateMs);
                next = std::max(next, std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
            }
        });
    }
    ~RealtimeWatchdog()
    {
        m_stop = true;
        m_thread.join();
    }
    RealtimeWatchdog(const RealtimeWatchdog &) = delete;
    RealtimeWatchdog &operator=(const RealtimeWatchdog &) = delete;

    // The longest a real-time thread waited past its time so far, in milliseconds.
    int worstLatenessMs() const { return m_worst.load(); }
    bool realtime() const { return m_realtime.load(); }
    // Whether real-time threads had their turn within `budgetMs` throughout.
    bool machineKeptTime(int budgetMs) const { return m_realtime.load() && m_worst.load() <= budgetMs; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_realtime{false};
    std::atomic<int> m_worst{0};
    std::thread m_thread;
};

} // namespace testing_support
