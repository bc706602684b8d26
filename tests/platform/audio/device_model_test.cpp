// The audio-object kit answers from the connection's device model: reads ask the server
// nothing, a write sends the change alone and reads it back at once, another program's
// change is there once its event is heard, and the model comes back with the server.
#include "platform/audio/CAHALAudio.h"
#include "platform/audio/AudioVolume.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/MainThreadCheck.h"

#include "support/sound_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <condition_variable>

using namespace testing_support;
using F = AudioServerEvent::Facility;
using T = AudioServerEvent::Type;
using Kind = PulseConnection::RequestKind;
using Scope = AudioObjectPropertyScope;

namespace {

// Counts the requests the shared connection makes, by kind.
class RequestCounter
{
public:
    RequestCounter()
    {
        PulseConnection::shared().setRequestObserver([this](Kind kind) { ++m_counts[std::size_t(kind)]; });
    }
    ~RequestCounter() { PulseConnection::shared().setRequestObserver(nullptr); }
    int operator[](Kind kind) const { return m_counts[std::size_t(kind)].load(); }

private:
    std::array<std::atomic<int>, 5> m_counts{};
};

// The events the shared connection's listeners hear.
class EventLog
{
public:
    EventLog()
    {
        m_token = PulseConnection::shared().addListener([this](const AudioServerEvent &event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
            m_changed.notify_all();
        });
    }
    ~EventLog() { PulseConnection::shared().removeListener(m_token); }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    // `generation`: at least that of the connection the event belongs to.
    bool waitFor(F facility, T type, quint64 generation = 0)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(15), [&] {
            return std::any_of(m_events.begin(), m_events.end(), [&](const AudioServerEvent &e) {
                return e.facility == facility && e.type == type && e.generation >= generation;
            });
        });
    }

private:
    int m_token = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<AudioServerEvent> m_events;
};

CAHALAudioDevice device(const QString &uid)
{
    return CAHALAudioDevice(CAHALAudioSystemObject().GetAudioDeviceForUID(uid));
}

QString defaultUID(bool isInput)
{
    return CAHALAudioDevice(CAHALAudioSystemObject().GetDefaultAudioDevice(isInput, false)).CopyDeviceUID();
}

class DeviceModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = std::make_unique<PrivateSoundServer>(QStringList{
            QStringLiteral("load-module module-null-sink sink_name=other rate=48000 channels=2"),
            // A microphone that is not a monitor, on either server.
            QStringLiteral("load-module module-null-sink sink_name=micfeed rate=48000 channels=2"),
            QStringLiteral("load-module module-remap-source master=micfeed.monitor source_name=mic"),
            QStringLiteral("set-default-source mic"),
        });
        ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
        PulseConnection::resetShared(m_server->address());
        ASSERT_TRUE(PulseConnection::shared().waitUntilReady(std::chrono::seconds(5)));
        ASSERT_TRUE(PulseConnection::shared().deviceModel());
    }
    void TearDown() override
    {
        PulseConnection::resetShared();
        m_server.reset();
    }
    std::optional<AudioDeviceInfo> serverSide(AudioDeviceKind kind, const QString &name)
    {
        return PulseConnection::shared().deviceByName(kind, name);
    }

    std::unique_ptr<PrivateSoundServer> m_server;
};

} // namespace

TEST_F(DeviceModelTest, AWriteSendsTheChangeAloneAndReadsAskNothing)
{
    const CAHALAudioDevice speaker = device(QStringLiteral("speaker"));
    ASSERT_TRUE(speaker.IsAlive());
    RequestCounter requests;

    // Each read right after our own write finds it, without waiting for the server's event.
    for (const float volume : {0.9F, 0.15F, 0.6F, 0.4F}) {
        speaker.SetVirtualMasterVolume(Scope::Output, volume);
        EXPECT_NEAR(speaker.GetVirtualMasterVolume(Scope::Output), volume, 0.001F);
    }
    EXPECT_EQ(requests[Kind::Change], 4);
    const std::uint64_t waitsBefore = MainThreadCheck::waitsOnMainThread();
    EXPECT_NEAR(speaker.GetVirtualMasterVolume(Scope::Output), 0.4F, 0.001F);
    EXPECT_NEAR(speaker.GetVirtualMasterBalance(Scope::Output), 0.5F, 0.001F);
    EXPECT_FALSE(speaker.GetMuteControlValue(Scope::Output, 0));
    EXPECT_TRUE(speaker.HasVolumeControl(Scope::Output, 2));
    EXPECT_TRUE(speaker.HasVirtualMasterBalance(Scope::Output));
    EXPECT_EQ(speaker.GetTotalNumberChannels(false), 2U);
    EXPECT_EQ(defaultUID(false), QStringLiteral("speaker"));
    EXPECT_EQ(defaultUID(true), QStringLiteral("mic"));
    EXPECT_EQ(CAHALAudioSystemObject().GetAudioDevices(AudioDeviceKind::Sink).size(), 3U);
    // A loaded model is read without waiting, on the main thread too.
    EXPECT_EQ(MainThreadCheck::waitsOnMainThread(), waitsBefore);

    speaker.SetMuteControlValue(Scope::Output, 0, true);
    EXPECT_TRUE(speaker.GetMuteControlValue(Scope::Output, 0));
    speaker.SetVolumeControlScalarValue(Scope::Output, 1, 0.2F);
    EXPECT_NEAR(speaker.GetVolumeControlScalarValue(Scope::Output, 1), 0.2F, 0.001F);
    EXPECT_EQ(requests[Kind::Change], 6);
    EXPECT_EQ(requests[Kind::DeviceList], 0);
    EXPECT_EQ(requests[Kind::ServerInfo], 0);

    // The server holds what the model says.
    const auto sink = serverSide(AudioDeviceKind::Sink, QStringLiteral("speaker"));
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->mute);
    EXPECT_NEAR(sink->volume.at(0) / float(kAudioVolumeNorm), 0.2F, 0.001F);
    EXPECT_NEAR(AudioVolume::scalar(sink->volume), 0.4F, 0.001F);
}

// A listener that reads the model as it hears the event finds the change there.
TEST_F(DeviceModelTest, AnotherProgramsChangeIsReadOnceItsEventIsHeard)
{
    struct Case
    {
        QStringList pactl;
        F facility;
        T type;
        std::function<bool()> holds;
    };
    const auto near = [](float value, float expected) { return std::abs(value - expected) < 0.005F; };
    const Case cases[] = {
        {{QStringLiteral("set-sink-volume"), QStringLiteral("speaker"), QStringLiteral("30%")}, F::Sink, T::Change,
         [&] { return near(device(QStringLiteral("speaker")).GetVirtualMasterVolume(Scope::Output), 0.3F); }},
        // Left at 60 %, right at 20 %: the balance is -(1 - 20/60), 1/6 on the 0..1 scale.
        {{QStringLiteral("set-sink-volume"), QStringLiteral("speaker"), QStringLiteral("60%"), QStringLiteral("20%")}, F::Sink, T::Change,
         [&] {
             const CAHALAudioDevice speaker = device(QStringLiteral("speaker"));
             return near(speaker.GetVirtualMasterVolume(Scope::Output), 0.6F) &&
                    near(speaker.GetVirtualMasterBalance(Scope::Output), 1.0F / 6.0F);
         }},
        {{QStringLiteral("set-sink-mute"), QStringLiteral("other"), QStringLiteral("1")}, F::Sink, T::Change,
         [] { return device(QStringLiteral("other")).GetMuteControlValue(Scope::Output, 0); }},
        {{QStringLiteral("set-source-volume"), QStringLiteral("mic"), QStringLiteral("45%")}, F::Source, T::Change,
         [&] { return near(device(QStringLiteral("mic")).GetVirtualMasterVolume(Scope::Input), 0.45F); }},
        {{QStringLiteral("set-default-sink"), QStringLiteral("other")}, F::Server, T::Change,
         [] { return defaultUID(false) == QStringLiteral("other"); }},
        {{QStringLiteral("set-default-source"), QStringLiteral("other.monitor")}, F::Server, T::Change,
         [] { return defaultUID(true) == QStringLiteral("other.monitor"); }},
        {{QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=late")}, F::Sink, T::New,
         [] { return device(QStringLiteral("late")).IsAlive(); }},
        {{QStringLiteral("unload-module"), QStringLiteral("%loaded")}, F::Sink, T::Remove,
         [] { return CAHALAudioSystemObject().GetAudioDeviceForUID(QStringLiteral("late")).isNull(); }},
    };
    QString loadedModule; // what "%loaded" stands for
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pactl.join(QLatin1Char(' ')).toStdString());
        // A change of a named device is judged by that device's own event (PipeWire also
        // reports its neighbours, e.g. what a remapped source is built on).
        std::optional<std::uint32_t> deviceIndex;
        if (c.type == T::Change && (c.facility == F::Sink || c.facility == F::Source))
            deviceIndex = device(c.pactl.at(1)).GetObjectID().index;
        std::atomic<int> outcome{0}; // 1: the model held the change, 2: it did not
        const int token = PulseConnection::shared().addListener([&](const AudioServerEvent &event) {
            if (event.facility != c.facility || event.type != c.type || outcome.load() != 0)
                return;
            if (deviceIndex && event.index != *deviceIndex)
                return;
            bool holds = false;
            try {
                holds = c.holds();
            } catch (const CAException &) {
            }
            outcome = holds ? 1 : 2;
        });
        QStringList arguments = c.pactl;
        arguments.replaceInStrings(QStringLiteral("%loaded"), loadedModule);
        const std::optional<QByteArray> output = m_server->pactl(arguments);
        const bool heard = output && waitFor([&] { return outcome.load() != 0; }, std::chrono::seconds(20));
        PulseConnection::shared().removeListener(token);
        ASSERT_TRUE(output);
        ASSERT_TRUE(heard);
        EXPECT_EQ(outcome.load(), 1);
        if (arguments.first() == QLatin1String("load-module"))
            loadedModule = QString::fromUtf8(output->trimmed());
    }
}

TEST_F(DeviceModelTest, AVolumeWriteKeepsTheBalanceItFinds)
{
    const CAHALAudioDevice speaker = device(QStringLiteral("speaker"));
    speaker.SetVirtualMasterBalance(Scope::Output, 0.25F);
    speaker.SetVirtualMasterVolume(Scope::Output, 0.5F);
    EXPECT_NEAR(speaker.GetVirtualMasterBalance(Scope::Output), 0.25F, 0.005F);
    EXPECT_NEAR(speaker.GetVirtualMasterVolume(Scope::Output), 0.5F, 0.001F);

    // Another mixer moves the balance; our next volume write starts from it.
    ASSERT_TRUE(m_server->pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speaker"), QStringLiteral("20%"),
                                 QStringLiteral("60%")}));
    ASSERT_TRUE(waitFor([&] { return std::abs(speaker.GetVirtualMasterVolume(Scope::Output) - 0.6F) < 0.001F; }));
    speaker.SetVirtualMasterVolume(Scope::Output, 0.9F);
    EXPECT_NEAR(speaker.GetVirtualMasterBalance(Scope::Output), 5.0F / 6.0F, 0.005F);
    const auto sink = serverSide(AudioDeviceKind::Sink, QStringLiteral("speaker"));
    ASSERT_TRUE(sink);
    EXPECT_NEAR(AudioVolume::scalar(sink->volume), 0.9F, 0.001F);
    EXPECT_NEAR(AudioVolume::balance(sink->volume, sink->channelPositions), 2.0F / 3.0F, 0.01F);
}

TEST_F(DeviceModelTest, TheModelComesBackWithARestartedServer)
{
    const CAHALAudioDevice before = device(QStringLiteral("speaker"));
    before.SetVirtualMasterVolume(Scope::Output, 0.3F);
    const quint64 firstGeneration = PulseConnection::shared().generation();
    EventLog events;

    m_server->kill();
    ASSERT_TRUE(events.waitFor(F::Connection, T::Disconnected));
    EXPECT_THROW(CAHALAudioSystemObject().GetDefaultAudioDevice(false, false), CAException);

    ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
    // The log may hold the first connection's event still: wait for the next one.
    ASSERT_TRUE(events.waitFor(F::Connection, T::Connected, firstGeneration + 1));
    // What was learnt before names no device now; looked up again, the device is the new server's.
    EXPECT_FALSE(before.IsAlive());
    const CAHALAudioDevice after = device(QStringLiteral("speaker"));
    ASSERT_TRUE(after.IsAlive());
    EXPECT_NEAR(after.GetVirtualMasterVolume(Scope::Output), 1.0F, 0.001F);
    // PipeWire's session manager names the restarted server's default a moment after the
    // server answers (the model may have loaded before it): the model takes it from the
    // server's change event.
    EXPECT_TRUE(waitFor([] {
        try {
            return defaultUID(false) == QStringLiteral("speaker");
        } catch (const CAException &) {
            return false;
        }
    })) << "the model names no default output of the restarted server";

    // The rebuilt model follows events and our writes as the first did.
    events.clear();
    ASSERT_TRUE(m_server->pactl({QStringLiteral("set-sink-mute"), QStringLiteral("speaker"), QStringLiteral("1")}));
    ASSERT_TRUE(events.waitFor(F::Sink, T::Change));
    EXPECT_TRUE(after.GetMuteControlValue(Scope::Output, 0));
    after.SetVirtualMasterVolume(Scope::Output, 0.7F);
    EXPECT_NEAR(after.GetVirtualMasterVolume(Scope::Output), 0.7F, 0.001F);
}
