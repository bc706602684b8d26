// Measures the play-through on a sound server of its own (a private PulseAudio daemon
// with the virtual device's sinks and a null sink "speaker" as the real output):
//  - latency from a click played into the virtual device (as heard on its monitor) to
//    the same click on the real sink's monitor: p50, p95 and max over N clicks;
//  - CPU time of the play-through's own threads per second of audio;
//  - output underruns (and resyncs of the read position) over a long run;
// all while a busy loop runs on every processor (unless --idle).
//
// playthrough_bench [--duration SECONDS] [--idle] [--bursts] [--no-realtime | --loopback] [--verbose]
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
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--duration"))
            durationSeconds = std::max(1, arguments[i + 1].toInt());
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
