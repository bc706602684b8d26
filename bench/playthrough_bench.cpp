// Measures the play-through on a sound server of its own (a private PulseAudio daemon
// with the virtual device's sinks and a null sink "speaker" as the real output):
//  - latency from a click played into the virtual device (as heard on its monitor) to
//    the same click on the real sink's monitor: p50, p95 and max over N clicks;
//  - CPU time of the play-through's own threads per second of audio;
//  - output underruns (and resyncs of the read position) over a long run;
// all while a busy loop runs on every processor (unless --idle).
// --stall instead measures the delay before and after one stall of the copy: a thread of
// higher real-time priority takes the copy's processor for 150 ms.
//
// playthrough_bench [--duration SECONDS] [--idle] [--bursts] [--no-realtime | --loopback] [--verbose]
// playthrough_bench --stall [--rounds N]
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "sysaudio/VAPlayThrough.h"
#include "sysaudio/VirtualAudioDriver.h"

#include "support/busy_loops.h"
#include "support/click_train.h"
#include "support/sound_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <thread>

#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr AudioStreamFormat kFormat{AudioSampleFormat::Float32, 48000, 2};

std::set<QString> threadIDs()
{
    const QStringList entries = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {entries.begin(), entries.end()};
}

// Time on the CPU of the given threads, from the scheduler's own accounting.
std::chrono::nanoseconds cpuTime(const std::set<QString> &threads)
{
    std::int64_t total = 0;
    for (const QString &tid : threads) {
        QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').value(0).toLongLong();
    }
    return std::chrono::nanoseconds(total);
}

// Notes when each click begins, on the monotonic clock, and how long it stays loud
// without a break (a dropout inside a burst splits it).
class ClickDetector
{
public:
    struct Run
    {
        Clock::time_point onset;
        std::size_t frames = 0;
    };

    ClickDetector(PulseConnection &connection, const QString &source)
        : m_stream(connection, source, kFormat, std::chrono::milliseconds(2),
                   [this](const void *data, std::size_t bytes, Clock::time_point first) { heard(data, bytes, first); })
    {
    }
    void start() { m_stream.start(); }
    void stop() { m_stream.stop(); }
    // The start of each click: a loud run at least 100 ms after the one before.
    std::vector<Clock::time_point> onsets()
    {
        std::vector<Clock::time_point> result;
        for (const Run &run : runs()) {
            if (result.empty() || run.onset - result.back() > std::chrono::milliseconds(100))
                result.push_back(run.onset);
        }
        return result;
    }
    std::vector<Run> runs()
    {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }

private:
    void heard(const void *data, std::size_t bytes, Clock::time_point first)
    {
        const auto *samples = static_cast<const float *>(data);
        const std::size_t frames = bytes / kFormat.bytesPerFrame();
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < frames; ++i) {
            const bool loud = samples && std::fabs(samples[2 * i]) > 0.3F;
            if (loud && !m_inRun) {
                m_runs.push_back({first + std::chrono::nanoseconds(std::int64_t(i) * 1'000'000'000 / kFormat.rate), 0});
                m_inRun = true;
            }
            if (loud)
                ++m_runs.back().frames;
            else
                m_inRun = false;
        }
    }
    std::mutex m_mutex;
    std::vector<Run> m_runs;
    bool m_inRun = false;
    PulseRecordStream m_stream;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5))];
}

// The scheduling policy of one of this process's threads, by name.
const char *policyName(const QString &tid)
{
    switch (sched_getscheduler(tid.toInt()) & ~SCHED_RESET_ON_FORK) {
    case SCHED_FIFO: return "fifo";
    case SCHED_RR: return "round-robin";
    case SCHED_OTHER: return "normal";
    default: return "other";
    }
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

// The delay of each click sent in [from, to): from its onset on the virtual device's
// monitor to the same click on the speaker's.
std::vector<double> delaysOf(ClickDetector &atVirtual, ClickDetector &atSpeaker, Clock::time_point from, Clock::time_point to)
{
    const auto sent = atVirtual.onsets();
    const auto heard = atSpeaker.onsets();
    std::vector<double> delays;
    for (const auto onset : sent) {
        if (onset < from || onset >= to)
            continue;
        const auto match = std::lower_bound(heard.begin(), heard.end(), onset - std::chrono::milliseconds(20));
        if (match != heard.end() && *match - onset < std::chrono::milliseconds(200))
            delays.push_back(std::chrono::duration<double, std::milli>(*match - onset).count());
    }
    return delays;
}

// The play-through's threads on the last processor of this process; per round a click
// train's delay over 1.5 s, then a 150 ms stall of that processor by a thread of higher
// real-time priority, then the delay over 1.5 s from 1 s after the stall.
int measureStalls(PulseConnection &bench, ClickDetector &atVirtual, ClickDetector &atSpeaker, int rounds)
{
    using namespace std::chrono_literals;
    const int cpu = testing_support::BusyLoops::everyProcessor().back();
    std::optional<VAPlayThrough> playThrough;
    {
        testing_support::PinnedToProcessor pinned(cpu);
        playThrough.emplace(VAAudioDevice(kVADeviceUID), VAAudioDevice(QStringLiteral("speaker")));
        playThrough->Start();
    }
    testing_support::ClickTrain player(bench, kVADeviceUID, 250ms, 2ms, 0.9F, 20ms);
    player.start();
    std::this_thread::sleep_for(4000ms);
    int failures = 0;
    std::printf("server             %s\n", testing_support::testsRunOnPipeWire() ? "pipewire" : "pulseaudio");
    std::printf("processors         %zu (the copy's on %d)\n", testing_support::BusyLoops::everyProcessor().size(), cpu);
    for (int round = 0; round < rounds; ++round) {
        const auto beforeStart = Clock::now();
        std::this_thread::sleep_for(1500ms);
        const auto stallStart = Clock::now();
        const std::uint64_t overloads = playThrough->OverloadCount();
        const std::uint64_t resyncs = playThrough->ResyncCount();
        bool stalled = false;
        std::thread stall([&] {
            testing_support::PinnedToProcessor pinned(cpu);
            sched_param parameter{};
            parameter.sched_priority = 50;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) != 0)
                return;
            stalled = true;
            const auto until = Clock::now() + 150ms;
            while (Clock::now() < until) {
            }
        });
        stall.join();
        if (!stalled) {
            std::fprintf(stderr, "this process may not take a processor with real-time priority\n");
            return 1;
        }
        std::this_thread::sleep_for(1000ms);
        const auto afterStart = Clock::now();
        std::this_thread::sleep_for(1800ms);
        const std::vector<double> before = delaysOf(atVirtual, atSpeaker, beforeStart, stallStart);
        const std::vector<double> after = delaysOf(atVirtual, atSpeaker, afterStart, afterStart + 1500ms);
        std::printf("stall %d            delay before %.1f ms (%zu clicks), after %.1f ms (%zu clicks); %llu underflows, %llu resyncs\n",
                    round + 1, median(before), before.size(), median(after), after.size(),
                    (unsigned long long)(playThrough->OverloadCount() - overloads),
                    (unsigned long long)(playThrough->ResyncCount() - resyncs));
        if (before.empty() || after.empty() || median(after) > median(before) + 20.0)
            ++failures;
    }
    player.stop();
    playThrough->Deactivate();
    return failures == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int durationSeconds = 60;
    const QStringList arguments = application.arguments();
    const bool verbose = arguments.contains(QStringLiteral("--verbose"));
    const bool idle = arguments.contains(QStringLiteral("--idle"));
    const bool bursts = arguments.contains(QStringLiteral("--bursts"));
    const bool withoutRealtime = arguments.contains(QStringLiteral("--no-realtime"));
    const bool loopback = arguments.contains(QStringLiteral("--loopback"));
    const bool stalls = arguments.contains(QStringLiteral("--stall"));
    int rounds = 5;
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--duration"))
            durationSeconds = std::max(1, arguments[i + 1].toInt());
        if (arguments[i] == QStringLiteral("--rounds"))
            rounds = std::max(1, arguments[i + 1].toInt());
    }

    testing_support::PrivateSoundServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start a sound server: %s\n", qPrintable(server.log()));
        return 1;
    }
    PulseConnection::resetShared(server.address());
    PulseConnection::shared().waitUntilReady(std::chrono::seconds(5));
    if (const Error error = VirtualAudioDriver().load()) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }

    PulseConnection bench(server.address(), QStringLiteral("Bench"));
    bench.waitUntilReady(std::chrono::seconds(5));
    ClickDetector atVirtual(bench, kVADeviceUID + QStringLiteral(".monitor"));
    ClickDetector atSpeaker(bench, QStringLiteral("speaker.monitor"));
    atVirtual.start();
    atSpeaker.start();
    if (stalls) {
        const int status = measureStalls(bench, atVirtual, atSpeaker, rounds);
        atVirtual.stop();
        atSpeaker.stop();
        return status;
    }

    const auto threadsBefore = threadIDs();
    // The alternative the play-through was measured against: the server's own loopback
    // module copying in its real-time threads (no underrun count: the server keeps it).
    std::optional<VAPlayThrough> playThrough;
    std::uint32_t loopbackModule = 0;
    if (loopback) {
        loopbackModule = PulseConnection::shared().loadModule(
            QStringLiteral("module-loopback"),
            QStringLiteral("source=%1.monitor sink=speaker latency_msec=20 source_dont_move=true sink_dont_move=true").arg(kVADeviceUID));
    } else {
        playThrough.emplace(VAAudioDevice(kVADeviceUID), VAAudioDevice(QStringLiteral("speaker")));
        playThrough->Start();
    }
    const auto overloadCount = [&] { return playThrough ? playThrough->OverloadCount() : 0; };
    const auto resyncCount = [&] { return playThrough ? playThrough->ResyncCount() : 0; };
    std::set<QString> ownThreads;
    for (const QString &tid : threadIDs()) {
        if (!threadsBefore.count(tid))
            ownThreads.insert(tid);
    }
    // For the figures without real-time priority: the play-through's threads go back to
    // normal scheduling (the measuring streams keep theirs).
    if (withoutRealtime) {
        for (const QString &tid : ownThreads) {
            sched_param parameter{};
            sched_setscheduler(tid.toInt(), SCHED_OTHER, &parameter);
        }
    }
    std::set<QString> policies;
    for (const QString &tid : ownThreads)
        policies.insert(QString::fromLatin1(policyName(tid)));

    // A 0.5 ms click every 200 ms; or sound that starts after silence: a 20 ms burst every 2 s.
    testing_support::ClickTrain player(bench, kVADeviceUID, std::chrono::milliseconds(bursts ? 2000 : 200),
                                       std::chrono::microseconds(bursts ? 20000 : 500), 0.9F, std::chrono::milliseconds(10));
    player.start();
    // Measuring starts once the null sinks have left their idle two-second blocks and
    // the read position has settled after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    const std::size_t skip = atVirtual.onsets().size();

    const std::uint64_t overloadsBefore = overloadCount();
    const std::uint64_t resyncsBefore = resyncCount();
    const auto cpuBefore = cpuTime(ownThreads);
    const auto begin = Clock::now();
    std::size_t busyThreads = 0;
    {
        std::optional<testing_support::BusyLoops> busy;
        if (!idle) {
            busy.emplace(testing_support::BusyLoops::everyProcessor(), std::chrono::seconds(durationSeconds));
            busyThreads = busy->count();
        }
        std::this_thread::sleep_until(begin + std::chrono::seconds(durationSeconds));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpuMs = std::chrono::duration<double, std::milli>(cpuTime(ownThreads) - cpuBefore).count();
    const std::uint64_t overloads = overloadCount() - overloadsBefore;
    const std::uint64_t resyncs = resyncCount() - resyncsBefore;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto sent = atVirtual.onsets();
    const auto heard = atSpeaker.onsets();
    std::vector<double> latencies;
    std::size_t clicks = 0;
    for (std::size_t i = skip; i < sent.size() && sent[i] < begin + std::chrono::seconds(durationSeconds); ++i) {
        ++clicks;
        const auto match = std::lower_bound(heard.begin(), heard.end(), sent[i] - std::chrono::milliseconds(20));
        if (match != heard.end() && *match - sent[i] < std::chrono::milliseconds(150))
            latencies.push_back(std::chrono::duration<double, std::milli>(*match - sent[i]).count());
    }

    // Bursts that reached the speaker broken up or cut short by a dropout.
    std::size_t broken = 0;
    if (bursts) {
        const auto runs = atSpeaker.runs();
        const auto from = atSpeaker.onsets();
        for (const auto onset : from) {
            if (onset < begin || onset >= begin + std::chrono::seconds(durationSeconds))
                continue;
            std::size_t pieces = 0;
            std::size_t frames = 0;
            for (const auto &run : runs) {
                if (run.onset >= onset && run.onset < onset + std::chrono::milliseconds(100)) {
                    ++pieces;
                    frames += run.frames;
                }
            }
            if (pieces != 1 || frames < std::size_t(kFormat.rate) * 19 / 1000)
                ++broken;
        }
    }

    player.stop();
    atVirtual.stop();
    atSpeaker.stop();
    if (playThrough)
        playThrough->Deactivate();
    else
        PulseConnection::shared().unloadModule(loopbackModule);

    if (verbose) {
        for (double latency : latencies)
            std::printf("%.1f ", latency);
        std::printf("\nresyncs before the load phase %llu\n", (unsigned long long)resyncsBefore);
    }
    std::printf("server             %s\n", testing_support::testsRunOnPipeWire() ? "pipewire" : "pulseaudio");
    std::printf("load               %s\n", idle ? "none (idle)" : qPrintable(QStringLiteral("a busy loop on each of %1 processors").arg(busyThreads)));
    std::printf("sound              %s\n", bursts ? "a 20 ms burst every 2 s" : "a 0.5 ms click every 200 ms");
    if (loopback)
        std::printf("play-through       the server's module-loopback\n");
    else
        std::printf("play-through       %s scheduling\n", qPrintable(QStringList(policies.begin(), policies.end()).join(QLatin1Char('/'))));
    std::printf("clicks matched     %zu of %zu\n", latencies.size(), clicks);
    std::printf("latency p50        %.1f ms\n", percentile(latencies, 0.50));
    std::printf("latency p95        %.1f ms\n", percentile(latencies, 0.95));
    std::printf("latency max        %.1f ms\n", latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    std::printf("cpu per audio sec  %.2f ms (%zu threads of the play-through)\n", cpuMs / seconds, ownThreads.size());
    if (loopback)
        std::printf("underruns          (kept by the server)\n");
    else
        std::printf("underruns          %llu in %.0f s\n", (unsigned long long)overloads, seconds);
    if (bursts)
        std::printf("bursts broken      %zu (heard at the speaker with a dropout or cut short)\n", broken);
    std::printf("resyncs            %llu in %.0f s\n", (unsigned long long)resyncs, seconds);
    return latencies.size() == clicks ? 0 : 2;
}
