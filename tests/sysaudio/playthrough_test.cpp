// The play-through against a sound server of the test's own: the virtual device's
// sinks, "speaker" standing in for the real output and "headphones" for another.
#include "sysaudio/VAPlayThrough.h"

#include "playthrough_fixture.h"

#include <QThreadPool>

#include <malloc.h>

using namespace playthrough_testing;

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
    listen(speaker, std::chrono::milliseconds(1200));
    EXPECT_NEAR(speaker.level(), kToneAmplitude, 0.1 * kToneAmplitude);
    EXPECT_EQ(playThrough.InputIOProcState(), VAPlayThrough::Running);
    EXPECT_EQ(playThrough.OutputIOProcState(), VAPlayThrough::Running);
}

TEST_F(PlayThroughTest, TheVirtualSinksOwnVolumeIsUndone)
{
    // Its monitor carries the sound after its volume; the listener must not hear it twice.
    ASSERT_TRUE(m_server->pactl({QStringLiteral("set-sink-volume"), kVADeviceUID, QStringLiteral("50%")}));
    ToneRecorder speaker(address(), QStringLiteral("speaker.monitor"));
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(QStringLiteral("speaker")));
    playThrough.Start();
    EXPECT_NEAR(playThrough.CompensationGain(0), 8.0F, 0.01F);
    TonePlayer player(address(), kVADeviceUID, 0.1);
    player.start();
    listen(speaker, std::chrono::milliseconds(1200));
    EXPECT_NEAR(speaker.level(), 0.1, 0.01);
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
    listen(earbuds, std::chrono::milliseconds(1200));
    EXPECT_NEAR(earbuds.level(), kToneAmplitude, 0.1 * kToneAmplitude);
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
    // Pooled worker threads come and go on their own; only the play-through's own must go.
    QThreadPool::globalInstance()->waitForDone();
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
    spin(std::chrono::milliseconds(100));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(waitFor([&] { return streamsOnServer("sink-inputs") == sinkInputs; }));
    EXPECT_TRUE(waitFor([&] { return streamsOnServer("source-outputs") == sourceOutputs; }));
    EXPECT_LE(threadCount(), threads);
    // A leak of a stream or a connection per cycle would be far above this.
    EXPECT_LT(std::int64_t(mallinfo2().uordblks) - std::int64_t(heap), 512 * 1024);
}
