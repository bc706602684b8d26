// The play-through against a sound server of the test's own: the virtual device's
// sinks, "speaker" standing in for the real output and "headphones" for another.
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAPlayThrough.h"

#include "playthrough_fixture.h"
#include "support/busy_loops.h"
#include "support/click_train.h"


#include <cmath>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <sched.h>
#include <set>

using namespace playthrough_testing;

namespace {
// How late a real-time thread may wake for a test of dropouts to judge what it
// measured: half the output's queue.
constexpr int kRealtimeBudgetMs = 15;
// PipeWire's PulseAudio server hands the sound between its clients and its graph on an
// ordinary thread: one kept from running for most of the output's queue (22 ms there)
// drops sound whatever the play-through does.
constexpr int kOrdinaryBudgetMs = 15;
} // namespace

namespace {

class PlayThroughTest : public PlayThroughFixture
{
protected:
    void SetUp() override { startServer(); }
    static VAAudioDevice sink(const QString &name) { return VAAudioDevice(name); }
    QStringList errorLines()
    {
        std::lock_guard lock(m_linesMutex);
        return m_lines;
    }
    void observeLog()
    {
        SetAudioLogObserver([this](AudioLogPriority, const QString &line) {
            std::lock_guard lock(m_linesMutex);
            m_lines << line;
        });
    }

    std::mutex m_linesMutex;
    QStringList m_lines;
};

} // namespace

TEST_F(PlayThroughTest, AToneIntoTheVirtualDeviceIsHeardOnTheRealOutputAtItsLevel)
{
    ToneRecorder speaker(address(), QStringLiteral("speaker.monitor"));
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
    playThrough.Activate();
    playThrough.Start();
    EXPECT_EQ(playThrough.WaitForOutputDeviceToStart(), 0);
    EXPECT_TRUE(playThrough.IsPlayingThrough());

    TonePlayer player(address(), kVADeviceUID);
    player.start();
    EXPECT_TRUE(heardAtToneLevel(speaker)) << "last level " << speaker.level();
    EXPECT_EQ(playThrough.InputIOProcState(), VAPlayThrough::Running);
    EXPECT_EQ(playThrough.OutputIOProcState(), VAPlayThrough::Running);
}

// The copy runs on a thread that asks for real-time priority, so a busy loop on the
// very processor it runs on does not starve it: the tone keeps its level.
TEST_F(PlayThroughTest, AToneKeepsItsLevelWithABusyLoopOnTheSameProcessor)
{
    const int cpu = BusyLoops::everyProcessor().back();
    ASSERT_GE(cpu, 0);
    ToneRecorder speaker(address(), QStringLiteral("speaker.monitor"));
    std::optional<VAPlayThrough> playThrough;
    {
        // The play-through's threads start here and stay on this processor.
        PinnedToProcessor pinned(cpu);
        playThrough.emplace(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
        playThrough->Start();
    }
    ASSERT_EQ(playThrough->WaitForOutputDeviceToStart(), 0);
    TonePlayer player(address(), kVADeviceUID);
    player.start();
    listen(speaker, std::chrono::milliseconds(600));
    const std::uint64_t overloads = playThrough->OverloadCount();
    {
        BusyLoops busy({cpu}, std::chrono::seconds(6));
        listen(speaker, std::chrono::milliseconds(3000));
        EXPECT_NEAR(speaker.level(std::chrono::milliseconds(3000)), kToneAmplitude, 0.1 * kToneAmplitude);
    }
    std::cout << "underruns beside the busy loop: " << playThrough->OverloadCount() - overloads << "\n";
}

TEST_F(PlayThroughTest, TheVirtualSinksOwnVolumeIsUndone)
{
    // Its monitor carries the sound after its volume; the listener must not hear it twice.
    ASSERT_TRUE(m_server->pactl({QStringLiteral("set-sink-volume"), kVADeviceUID, QStringLiteral("50%")}));
    ToneRecorder speaker(address(), QStringLiteral("speaker.monitor"));
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
    playThrough.Start();
    EXPECT_NEAR(playThrough.CompensationGain(0), 8.0F, 0.01F);
    EXPECT_EQ(playThrough.WaitForOutputDeviceToStart(), 0);
    TonePlayer player(address(), kVADeviceUID, 0.1);
    player.start();
    listen(speaker, std::chrono::milliseconds(1200));
    // A busy machine may start the tone late: the level is judged once it has settled.
    // Without the compensation it would settle at an eighth of it.
    EXPECT_TRUE(waitFor([&] { return std::abs(speaker.level() - 0.1) < 0.01; }, std::chrono::seconds(20))) << speaker.level();
}

TEST_F(PlayThroughTest, OnlyASinkWhoseMonitorTapsAfterItsVolumeIsCompensated)
{
    // A sink of our name found at load may be someone else's: its volume is undone only
    // when its "monitor.channel-volumes" says the monitor carries it.
    struct Case
    {
        const char *properties;
        float gain;
    };
    const Case cases[] = {
        {"monitor.channel-volumes=true", 8.0F},
        {"monitor.channel-volumes=false", 1.0F},
        // PipeWire's PulseAudio server sets the property "true" on the sinks it loads; PulseAudio sets none.
        {"device.description=Other", testsRunOnPipeWire() ? 8.0F : 1.0F},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.properties);
        const QString name = QStringLiteral("other%1").arg(++number);
        ASSERT_TRUE(m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                                     QStringLiteral("sink_properties=") + QString::fromLatin1(c.properties)}));
        ASSERT_TRUE(m_server->pactl({QStringLiteral("set-sink-volume"), name, QStringLiteral("50%")}));
        VAPlayThrough playThrough(sink(name), sink(QStringLiteral("speaker")));
        playThrough.Activate();
        EXPECT_NEAR(playThrough.CompensationGain(0), c.gain, 0.01F);
        EXPECT_NEAR(playThrough.CompensationGain(1), c.gain, 0.01F);
        playThrough.Deactivate();
    }
    // Ours carry the property on either server.
    EXPECT_EQ(sink(kVADeviceUID).GetInfo().properties.value(QStringLiteral("monitor.channel-volumes")).toString(), QStringLiteral("true"));
    EXPECT_EQ(sink(kVADeviceUISoundsUID).GetInfo().properties.value(QStringLiteral("monitor.channel-volumes")).toString(),
              QStringLiteral("true"));
}

TEST_F(PlayThroughTest, StopEndsBothStreamsAndClearsTheSampleTimes)
{
    const int streamsBefore = streamsOnServer("sink-inputs") + streamsOnServer("source-outputs");
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
    playThrough.Start();
    EXPECT_TRUE(playThrough.IsActive());
    // The server's lists follow stream changes a moment later.
    const auto streamsNow = [&] { return streamsOnServer("sink-inputs") + streamsOnServer("source-outputs"); };
    EXPECT_TRUE(waitFor([&] { return streamsNow() == streamsBefore + 2; }));

    EXPECT_EQ(playThrough.Stop(), 0);
    EXPECT_FALSE(playThrough.IsPlayingThrough());
    EXPECT_EQ(playThrough.InputIOProcState(), VAPlayThrough::Stopped);
    EXPECT_EQ(playThrough.OutputIOProcState(), VAPlayThrough::Stopped);
    EXPECT_TRUE(waitFor([&] { return streamsNow() == streamsBefore; }));
    observeLog();
    EXPECT_EQ(playThrough.WaitForOutputDeviceToStart(), 100);
    EXPECT_TRUE(errorLines().contains(QStringLiteral("VAPlayThrough::WaitForOutputDeviceToStart: Device not starting")));

    playThrough.Deactivate();
    EXPECT_FALSE(playThrough.IsActive());
    EXPECT_EQ(playThrough.WaitForOutputDeviceToStart(), kAudioHardwareNotRunningError);
    EXPECT_TRUE(errorLines().contains(QStringLiteral("VAPlayThrough::WaitForOutputDeviceToStart: !mActive")));
    EXPECT_TRUE(waitFor([&] { return streamsNow() == streamsBefore; }));
}

TEST_F(PlayThroughTest, StartingWithAnOutputThatWentAwayFailsWithBadDevice)
{
    const std::uint32_t module = PulseConnection::shared().loadModule(QStringLiteral("module-null-sink"),
                                                                      QStringLiteral("sink_name=earbuds rate=44100 channels=2"));
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("earbuds")));
    PulseConnection::shared().unloadModule(module);
    ASSERT_TRUE(waitFor([] { return !PulseConnection::shared().deviceByName(AudioDeviceKind::Sink, QStringLiteral("earbuds")); }));
    observeLog();
    try {
        playThrough.Start();
        FAIL() << "started on a device that is gone";
    } catch (const CAException &exception) {
        EXPECT_EQ(exception.GetError(), kAudioHardwareBadDeviceError);
    }
    EXPECT_TRUE(errorLines().contains(QStringLiteral("VAPlayThrough::Start:  !mOutputDevice"))) << errorLines().join('\n').toStdString();
    EXPECT_FALSE(playThrough.IsPlayingThrough());
}

TEST_F(PlayThroughTest, AnOutputThatIsNotFloatStereoGetsTheToneAtItsLevel)
{
    // A 16-bit mono output at 32 kHz: the same tone arrives at its pitch and level, so
    // frames were counted in each side's own format, not assumed to be float stereo.
    PulseConnection::shared().loadModule(QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=earbuds format=s16le rate=32000 channels=1"));
    ToneRecorder earbuds(address(), QStringLiteral("earbuds.monitor"));
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("earbuds")));
    playThrough.Start();
    TonePlayer player(address(), kVADeviceUID);
    player.start();
    EXPECT_TRUE(heardAtToneLevel(earbuds)) << "last level " << earbuds.level();
}

TEST_F(PlayThroughTest, UnloadingTheRealSinkNeverFeedsTheVirtualSink)
{
    const std::uint32_t module = PulseConnection::shared().loadModule(QStringLiteral("module-null-sink"),
                                                                      QStringLiteral("sink_name=earbuds rate=48000 channels=2"));
    ToneRecorder virtualMonitor(address(), kVADeviceUID + QStringLiteral(".monitor"));
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("earbuds")));
    playThrough.Start();
    TonePlayer player(address(), kVADeviceUID);
    player.start();
    listen(virtualMonitor, std::chrono::milliseconds(300));
    PulseConnection::shared().unloadModule(module);

    listen(virtualMonitor, std::chrono::milliseconds(1000));
    // Only the player's own tone: the play-through's output was not moved onto the virtual sink.
    EXPECT_NEAR(virtualMonitor.level(), kToneAmplitude, 0.1 * kToneAmplitude);
    const auto virtualSink = PulseConnection::shared().deviceByName(AudioDeviceKind::Sink, kVADeviceUID);
    ASSERT_TRUE(virtualSink);
    int streamsOnVirtual = 0;
    for (const auto &stream : PulseConnection::shared().playbackStreams())
        streamsOnVirtual += stream.sinkIndex == virtualSink->index ? 1 : 0;
    EXPECT_EQ(streamsOnVirtual, 1);
    EXPECT_EQ(playThrough.OutputIOProcState(), VAPlayThrough::Stopped);
    playThrough.Deactivate();
}

TEST_F(PlayThroughTest, AnotherClientStartingOnTheVirtualDeviceRestartsIt)
{
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
    playThrough.Start();
    playThrough.Stop();
    ASSERT_FALSE(playThrough.IsPlayingThrough());
    TonePlayer player(address(), kVADeviceUID);
    player.start();
    EXPECT_TRUE(waitFor([&] { return playThrough.IsPlayingThrough(); }));
}

TEST_F(PlayThroughTest, AHundredStartsAndStopsLeaveNothingBehind)
{
    const int sinkInputs = streamsOnServer("sink-inputs");
    const int sourceOutputs = streamsOnServer("source-outputs");
    {
        // Once, so that the thread pools and caches of the libraries exist before counting.
        VAPlayThrough warmUp(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
        warmUp.Start();
        warmUp.Stop();
    }
    // The process-long queue for the server's events stays; only the play-through's own threads must go.
    UserInteractiveQueue()([] {});
    const int threads = threadCount();
    const std::size_t heap = mallinfo2().uordblks;
    {
        VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
        for (int i = 0; i < 100; ++i) {
            playThrough.Start();
            playThrough.Stop();
        }
        EXPECT_TRUE(waitFor([&] { return streamsOnServer("sink-inputs") == sinkInputs; }));
        EXPECT_TRUE(waitFor([&] { return streamsOnServer("source-outputs") == sourceOutputs; }));
    }
    EXPECT_TRUE(waitFor([&] { return streamsOnServer("sink-inputs") == sinkInputs; }));
    EXPECT_TRUE(waitFor([&] { return streamsOnServer("source-outputs") == sourceOutputs; }));
    EXPECT_TRUE(waitFor([&] { return threadCount() <= threads; })) << threadCount() << " threads, " << threads << " before";
    // A leak of a stream or a connection per cycle would be far above this.
    EXPECT_LT(std::int64_t(mallinfo2().uordblks) - std::int64_t(heap), 512 * 1024);
}

namespace {

// Plays a 20 ms burst (a click of a notification) into a sink on a stream of its own
// that comes and goes, as a program playing a short sound does.
class BurstPlayer
{
public:
    BurstPlayer(const QString &serverAddress, const QString &sinkName)
        : m_connection(serverAddress, QStringLiteral("Burst player"))
        , m_sinkName(sinkName)
    {
        m_connection.waitUntilReady(std::chrono::seconds(5));
    }
    void play()
    {
        std::size_t position = 0;
        const std::size_t burst = kStereo48k.rate / 50;
        // A buffer that holds the whole burst before the stream starts playing, as a
        // program playing a notification sound has: with a short one the player's own
        // stream runs dry on a busy machine and the burst reaches the virtual device
        // cut short, before the play-through sees it.
        PulsePlaybackStream stream(m_connection, m_sinkName, kStereo48k, std::chrono::milliseconds(100), [&](void *data, std::size_t bytes) {
            auto *samples = static_cast<float *>(data);
            const std::size_t frames = bytes / kStereo48k.bytesPerFrame();
            for (std::size_t i = 0; i < frames; ++i, ++position)
                samples[2 * i] = samples[2 * i + 1] = position < burst ? 0.5F : 0.0F;
            return frames * kStereo48k.bytesPerFrame();
        });
        stream.start();
        spin(std::chrono::milliseconds(250)); // the stream lives as long as a notification sound's
        stream.stop();
    }

private:
    PulseConnection m_connection;
    QString m_sinkName;
};

// A stretch of consecutive loud samples: where it starts, how long it is (in frames)
// and its loudest sample.
struct LoudRun
{
    std::size_t start = 0;
    std::size_t frames = 0;
    double peak = 0.0;
};

std::vector<LoudRun> loudRuns(const std::vector<double> &sound)
{
    std::vector<LoudRun> runs;
    bool inRun = false;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const bool loud = std::abs(sound[i]) > 0.3;
        if (loud && !inRun)
            runs.push_back(LoudRun{i, 0, 0.0});
        if (loud) {
            ++runs.back().frames;
            runs.back().peak = std::max(runs.back().peak, std::abs(sound[i]));
        }
        inRun = loud;
    }
    return runs;
}

// When a frame was heard, on the monotonic clock: each recorder dates its own first frame.
std::chrono::steady_clock::time_point timeOf(ToneRecorder &recorder, std::size_t frame)
{
    return recorder.start() + std::chrono::microseconds(std::int64_t(frame) * 1000000 / kStereo48k.rate);
}

double millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Each run's length in frames, and when it began in milliseconds from `origin`.
void printRuns(const char *what, ToneRecorder &recorder, const std::vector<LoudRun> &runs, std::chrono::steady_clock::time_point origin)
{
    std::cout << ' ' << what << ':';
    for (const LoudRun &run : runs)
        std::cout << ' ' << run.frames << '@' << std::lround(millisecondsBetween(origin, timeOf(recorder, run.start)));
}

// The delay from each click on the virtual device to the same click on the output, for
// the clicks that reached the virtual device between `from` and `to`.
std::vector<double> clickDelaysMs(ToneRecorder &source, ToneRecorder &output, std::chrono::steady_clock::time_point from,
                                  std::chrono::steady_clock::time_point to)
{
    std::vector<double> delays;
    const auto heard = loudRuns(output.heard());
    for (const LoudRun &click : loudRuns(source.heard())) {
        const auto sent = timeOf(source, click.start);
        if (sent < from || sent >= to)
            continue;
        for (const LoudRun &run : heard) {
            const double delay = millisecondsBetween(sent, timeOf(output, run.start));
            if (delay > -20 && delay < 200) {
                delays.push_back(delay);
                break;
            }
        }
    }
    return delays;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

} // namespace

// The copy's thread held up for longer than the output's queue (a stall of the machine):
// the output runs dry meanwhile, and afterwards the sound comes through with the delay
// it had before, not with the stall added to it for good.
TEST_F(PlayThroughTest, AStallOfTheCopyAddsNoLastingDelay)
{
    using namespace std::chrono_literals;
    const int cpu = BusyLoops::everyProcessor().back();
    std::optional<VAPlayThrough> playThrough;
    {
        PinnedToProcessor pinned(cpu);
        playThrough.emplace(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
        playThrough->Start();
    }
    ASSERT_EQ(playThrough->WaitForOutputDeviceToStart(), 0);
    ToneRecorder source(address(), kVADeviceUID + QStringLiteral(".monitor"));
    ToneRecorder speaker(address(), QStringLiteral("speaker.monitor"));
    PulseConnection player(address(), QStringLiteral("Click train"));
    ASSERT_TRUE(player.waitUntilReady(5s));
    ClickTrain clicks(player, kVADeviceUID, 250ms, 2ms, 0.5F, 20ms);
    clicks.start();
    // An idle null sink's monitor starts with a block of seconds: measure once both have
    // heard a second and a half of clicks.
    waitFor([&] { return std::min(source.frameCount(), speaker.frameCount()) >= std::size_t(kStereo48k.rate) * 2; }, 6s);
    // Each median is taken over the clicks heard in a second and a bit; a loaded machine
    // may hold the click train or the recorders up, so the measure waits for the clicks
    // it needs rather than ending with too few.
    const auto clicksHeard = [&](std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
        return clickDelaysMs(source, speaker, from, to).size();
    };
    const auto measuredFrom = std::chrono::steady_clock::now() - 1500ms;
    ASSERT_TRUE(waitFor([&] { return clicksHeard(measuredFrom, std::chrono::steady_clock::now()) >= 4; }))
        << "fewer than four clicks came through before the stall";
    const auto beforeStall = std::chrono::steady_clock::now();
    const std::uint64_t overloads = playThrough->OverloadCount();

    // A thread of higher real-time priority on the copy's processor takes it for 150 ms.
    std::atomic<bool> stalled{false};
    std::thread stall([&] {
        PinnedToProcessor pinned(cpu);
        sched_param parameter{};
        parameter.sched_priority = 50;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) != 0)
            return;
        stalled = true;
        const auto until = std::chrono::steady_clock::now() + 150ms;
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    stall.join();
    if (!stalled)
        GTEST_SKIP() << "this process may not take a processor with real-time priority";
    spin(1000ms); // the output finds its place again
    const auto settled = std::chrono::steady_clock::now();
    spin(1500ms); // the span of clicks measured after the stall
    auto afterEnd = settled + 1200ms;
    if (clicksHeard(settled, afterEnd) < 3) {
        ASSERT_TRUE(waitFor([&] { return clicksHeard(settled, std::chrono::steady_clock::now()) >= 3; }))
            << "fewer than three clicks came through after the stall";
        afterEnd = std::chrono::steady_clock::now();
    }

    const std::vector<double> before = clickDelaysMs(source, speaker, measuredFrom, beforeStall);
    const std::vector<double> after = clickDelaysMs(source, speaker, settled, afterEnd);
    ASSERT_GE(before.size(), 4u);
    ASSERT_GE(after.size(), 3u);
    std::cout << "delay before the stall " << median(before) << " ms, after " << median(after) << " ms; "
              << playThrough->OverloadCount() - overloads << " underflows reported\n";
    EXPECT_LT(median(after), median(before) + 40.0) << "the stall was added to the delay";
}

// Sound that starts after silence (a short burst every two seconds, each from a stream
// that comes and goes) reaches the listener whole and at its level, on an idle machine
// and with a busy loop on every processor: every burst that arrived on the virtual
// device is heard on the output, as long as it was there. An underflow the output
// reports while the source is silent is no fault a listener hears; the count is
// printed for the record.
TEST_F(PlayThroughTest, SoundThatStartsAfterSilencePassesWhole)
{
    struct Case
    {
        const char *name;
        bool busy;
    };
    const Case cases[] = {{"idle", false}, {"a busy loop on every processor", true}};
    constexpr int kBursts = 5;
    constexpr std::size_t kOneMillisecond = kStereo48k.rate / 1000;
    const auto every = std::chrono::milliseconds(2000);
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
    playThrough.Start();
    ASSERT_EQ(playThrough.WaitForOutputDeviceToStart(), 0);
    BurstPlayer player(address(), kVADeviceUID);
    int unjudged = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToneRecorder speaker(address(), QStringLiteral("speaker.monitor"));
        ToneRecorder source(address(), kVADeviceUID + QStringLiteral(".monitor"));
        spin(std::chrono::milliseconds(1500)); // silence first
        const std::uint64_t overloads = playThrough.OverloadCount();
        SchedulingWatchdog watchdog;
        std::optional<SchedulingWatchdog> ordinary;
        if (testsRunOnPipeWire())
            ordinary.emplace(SchedulingWatchdog::Priority::Ordinary);
        std::optional<BusyLoops> busy;
        if (c.busy)
            busy.emplace(BusyLoops::everyProcessor(), every * (kBursts + 1));
        for (int burst = 0; burst < kBursts; ++burst) {
            const auto next = std::chrono::steady_clock::now() + every;
            player.play();
            // A burst every two seconds: the pace of the sound is what is tested.
            spin(std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()));
        }
        busy.reset();
        // The last burst's way through: both have heard 300 ms past what the virtual device had when it ended.
        const std::size_t through = source.frameCount() + kStereo48k.rate * 3 / 10;
        waitFor([&] { return source.frameCount() >= through && speaker.frameCount() >= through; });
        const std::vector<LoudRun> sent = loudRuns(source.heard());
        const std::vector<LoudRun> heard = loudRuns(speaker.heard());
        std::cout << c.name << ": " << playThrough.OverloadCount() - overloads << " underflows reported, "
                  << playThrough.ResyncCount() << " re-synchronisations since the start;";
        const auto origin = source.start();
        printRuns("bursts on the virtual device (frames@ms)", source, sent, origin);
        printRuns("heard", speaker, heard, origin);
        std::cout << '\n';
        if (!watchdog.machineKeptTime(kRealtimeBudgetMs)) {
            std::cout << c.name << ": not judged, a real-time thread here waited up to " << watchdog.worstLatenessMs()
                      << " ms for its turn (the host, not this machine, is busy)\n";
            ++unjudged;
            continue;
        }
        // A burst is heard within half a second of when it appeared on the virtual device
        // (the bursts are two seconds apart), each recording dating its own frames: the two
        // need not start together (a monitor's first data may come a block late).
        // Only the bursts that reached the virtual device are judged: on PulseAudio two
        // recordings of the same monitor sometimes disagree about a burst that starts
        // while the sink re-renders.
        constexpr double kWindowMs = 500.0;
        int excused = 0;
        for (const LoudRun &burst : sent) {
            const auto sentAt = timeOf(source, burst.start);
            // Not judged where the machine's load kept an ordinary thread from running on the
            // burst's way through, as it may have kept the sound server's.
            if (ordinary && ordinary->stalledBetween(sentAt - std::chrono::milliseconds(100), sentAt + std::chrono::milliseconds(300),
                                                     kOrdinaryBudgetMs)) {
                ++excused;
                continue;
            }
            std::vector<LoudRun> near;
            for (const LoudRun &run : heard) {
                if (std::abs(millisecondsBetween(sentAt, timeOf(speaker, run.start))) <= kWindowMs)
                    near.push_back(run);
            }
            SCOPED_TRACE(testing::Message() << "the burst " << std::lround(millisecondsBetween(origin, sentAt))
                                            << " ms into the recording of the virtual device");
            if (near.empty()) {
                ADD_FAILURE() << "a burst was not heard";
                continue;
            }
            EXPECT_EQ(near.size(), 1u) << "a burst was heard broken up";
            EXPECT_GE(near.front().frames + kOneMillisecond, burst.frames) << "a burst came out cut short";
            EXPECT_NEAR(near.front().peak, 0.5, 0.05) << "a burst came out at another level";
        }
        if (excused > 0)
            std::cout << c.name << ": " << excused << " burst(s) not judged, an ordinary thread here waited up to "
                      << ordinary->worstLatenessMs() << " ms for its turn on their way (the machine is overloaded)\n";
        if (!sent.empty() && excused == int(sent.size()))
            ++unjudged;
    }
    if (unjudged == int(std::size(cases)))
        GTEST_SKIP() << "the host or the machine's load kept the sound from moving in time throughout";
}

// Where the process may have it (here the tests may set it directly), the thread that
// moves the sound runs with real-time priority.
TEST_F(PlayThroughTest, TheCopyRunsWithRealTimePriorityWhereItCanBeHad)
{
    const std::set<QString> before = [] {
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return std::set<QString>(tasks.begin(), tasks.end());
    }();
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
    playThrough.Start();
    PulseConnection probe(address(), QStringLiteral("Probe"));
    ASSERT_TRUE(probe.waitUntilReady(std::chrono::seconds(5)));
    const RealtimeGrant grant = probe.makeLoopThreadRealtime();
    if (!grant.granted)
        GTEST_SKIP() << "this process may not have real-time priority: " << grant.how.toStdString();
    int realtime = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!before.count(task) && (sched_getscheduler(task.toInt()) & ~SCHED_RESET_ON_FORK) == SCHED_RR)
            ++realtime;
    }
    // The play-through's loop and the probe's.
    EXPECT_GE(realtime, 2);
    EXPECT_TRUE(playThrough.IsPlayingThrough());
}
