// Measures the play-through on a sound server of its own (a private PulseAudio daemon
// with the virtual device's sinks and a null sink "speaker" as the real output):
//  - latency from a click played into the virtual device (as heard on its monitor) to
//    the same click on the real sink's monitor: p50, p95 and max over N clicks;
//  - CPU time of the play-through's own threads per second of audio;
//  - output underruns (and resyncs of the read position) over a long run.
//
// playthrough_bench [--clicks N] [--duration SECONDS] [--verbose]
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "sysaudio/VAPlayThrough.h"
#include "sysaudio/VirtualAudioDriver.h"

#include "support/sound_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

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

// Plays silence with a short click every `interval` into a sink.
class ClickPlayer
{
public:
    ClickPlayer(PulseConnection &connection, const QString &sink, std::chrono::milliseconds interval)
        : m_intervalFrames(std::size_t(kFormat.rate * interval.count() / 1000))
        , m_stream(connection, sink, kFormat, std::chrono::milliseconds(10), [this](void *data, std::size_t bytes) { return fill(data, bytes); })
    {
    }
    void start() { m_stream.start(); }
    void stop() { m_stream.stop(); }

private:
    std::size_t fill(void *data, std::size_t bytes)
    {
        auto *samples = static_cast<float *>(data);
        const std::size_t frames = bytes / kFormat.bytesPerFrame();
        for (std::size_t i = 0; i < frames; ++i, ++m_position) {
            const float value = (m_position % m_intervalFrames) < 24 ? 0.9F : 0.0F;
            samples[2 * i] = samples[2 * i + 1] = value;
        }
        return frames * kFormat.bytesPerFrame();
    }
    const std::size_t m_intervalFrames;
    std::size_t m_position = 0;
    PulsePlaybackStream m_stream;
};

// Notes when each click begins, on the monotonic clock.
class ClickDetector
{
public:
    ClickDetector(PulseConnection &connection, const QString &source)
        : m_stream(connection, source, kFormat, std::chrono::milliseconds(2),
                   [this](const void *data, std::size_t bytes, Clock::time_point first) { heard(data, bytes, first); })
    {
    }
    void start() { m_stream.start(); }
    void stop() { m_stream.stop(); }
    std::vector<Clock::time_point> onsets()
    {
        std::lock_guard lock(m_mutex);
        return m_onsets;
    }

private:
    void heard(const void *data, std::size_t bytes, Clock::time_point first)
    {
        if (!data)
            return;
        const auto *samples = static_cast<const float *>(data);
        const std::size_t frames = bytes / kFormat.bytesPerFrame();
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto time = first + std::chrono::nanoseconds(std::int64_t(i) * 1'000'000'000 / kFormat.rate);
            if (std::fabs(samples[2 * i]) > 0.3F && (m_onsets.empty() || time - m_onsets.back() > std::chrono::milliseconds(100)))
                m_onsets.push_back(time);
        }
    }
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_onsets;
    PulseRecordStream m_stream;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int clicks = 50;
    int durationSeconds = 60;
    const QStringList arguments = application.arguments();
    const bool verbose = arguments.contains(QStringLiteral("--verbose"));
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--clicks"))
            clicks = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QStringLiteral("--duration"))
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
    VAPlayThrough playThrough(VAAudioDevice(kVADeviceUID), VAAudioDevice(QStringLiteral("speaker")));
    playThrough.Start();
    std::set<QString> ownThreads;
    for (const QString &tid : threadIDs()) {
        if (!threadsBefore.count(tid))
            ownThreads.insert(tid);
    }

    // Latency: one click every 200 ms, once the null sinks have left their idle two-second
    // blocks and the read position has settled after them.
    ClickPlayer player(bench, kVADeviceUID, std::chrono::milliseconds(200));
    player.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    const std::size_t skip = atVirtual.onsets().size();
    while (atVirtual.onsets().size() < skip + std::size_t(clicks) + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = atVirtual.onsets();
    const auto heard = atSpeaker.onsets();
    std::vector<double> latencies;
    for (std::size_t i = skip; i < sent.size() && latencies.size() < std::size_t(clicks); ++i) {
        const auto match = std::lower_bound(heard.begin(), heard.end(), sent[i] - std::chrono::milliseconds(20));
        if (match != heard.end() && *match - sent[i] < std::chrono::milliseconds(150))
            latencies.push_back(std::chrono::duration<double, std::milli>(*match - sent[i]).count());
    }

    // Load: clicks go on; count underruns and CPU of the play-through's own threads.
    const std::uint64_t overloadsBefore = playThrough.OverloadCount();
    const std::uint64_t resyncsBefore = playThrough.ResyncCount();
    const auto cpuBefore = cpuTime(ownThreads);
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(durationSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpuMs = std::chrono::duration<double, std::milli>(cpuTime(ownThreads) - cpuBefore).count();
    const std::uint64_t overloads = playThrough.OverloadCount() - overloadsBefore;
    const std::uint64_t resyncs = playThrough.ResyncCount() - resyncsBefore;

    player.stop();
    atVirtual.stop();
    atSpeaker.stop();
    playThrough.Deactivate();

    if (verbose) {
        for (double latency : latencies)
            std::printf("%.1f ", latency);
        std::printf("\nresyncs before the load phase %llu\n", (unsigned long long)resyncsBefore);
    }
    std::printf("clicks matched     %zu of %d\n", latencies.size(), clicks);
    std::printf("latency p50        %.1f ms\n", percentile(latencies, 0.50));
    std::printf("latency p95        %.1f ms\n", percentile(latencies, 0.95));
    std::printf("latency max        %.1f ms\n", latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    std::printf("cpu per audio sec  %.2f ms (%zu threads of the play-through)\n", cpuMs / seconds, ownThreads.size());
    std::printf("underruns          %llu in %.0f s\n", (unsigned long long)overloads, seconds);
    std::printf("resyncs            %llu in %.0f s\n", (unsigned long long)resyncs, seconds);
    return latencies.size() == std::size_t(clicks) ? 0 : 2;
}
