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
#include <mutex>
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

// Watches how late a thread of this process wakes from a 1 ms sleep, for as long as it
// lives. A real-time one: on a shared virtual machine the host may take the processor from
// the whole machine for tens of milliseconds, no priority inside it can help then, and a
// test of real-time behaviour cannot judge what it measured. An ordinary one: how long the
// machine's load kept an ordinary thread of another program (a sound server's) from running.
class SchedulingWatchdog
{
public:
    enum class Priority { Realtime, Ordinary };

    explicit SchedulingWatchdog(Priority priority = Priority::Realtime)
    {
        m_thread = std::thread([this, priority] {
            sched_param parameter{};
            parameter.sched_priority = 3;
            m_prioritySet = priority == Priority::Ordinary || pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) == 0;
            auto next = std::chrono::steady_clock::now();
            while (!m_stop.load(std::memory_order_relaxed)) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                const auto woke = std::chrono::steady_clock::now();
                const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(woke - next).count();
                if (lateMs > m_worst.load())
                    m_worst = int(lateMs);
                if (lateMs > kNotedLatenessMs) {
                    std::lock_guard lock(m_stallsMutex);
                    m_stalls.push_back({next, woke});
                }
                next = std::max(next, std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
            }
        });
    }
    ~SchedulingWatchdog()
    {
        m_stop = true;
        m_thread.join();
    }
    SchedulingWatchdog(const SchedulingWatchdog &) = delete;
    SchedulingWatchdog &operator=(const SchedulingWatchdog &) = delete;

    // The longest the thread waited past its time so far, in milliseconds.
    int worstLatenessMs() const { return m_worst.load(); }
    // Whether threads of its priority had their turn within `budgetMs` throughout.
    bool machineKeptTime(int budgetMs) const { return m_prioritySet.load() && m_worst.load() <= budgetMs; }
    // Whether the thread waited more than `budgetMs` past its time at some moment between
    // `from` and `to`.
    bool stalledBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to, int budgetMs) const
    {
        std::lock_guard lock(m_stallsMutex);
        return std::any_of(m_stalls.begin(), m_stalls.end(), [&](const Stall &stall) {
            return stall.woke - stall.due > std::chrono::milliseconds(budgetMs) && stall.due < to && stall.woke > from;
        });
    }

private:
    std::atomic<bool> m_stop{false};
    struct Stall
    {
        std::chrono::steady_clock::time_point due;
        std::chrono::steady_clock::time_point woke;
    };
    static constexpr int kNotedLatenessMs = 5;
    std::atomic<bool> m_prioritySet{false};
    mutable std::mutex m_stallsMutex;
    std::vector<Stall> m_stalls;
    std::atomic<int> m_worst{0};
    std::thread m_thread;
};

} // namespace testing_support
