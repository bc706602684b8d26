// The microphone is the default source, never a monitor: a monitor would put the
// system sound into the recording a second time.
#include "platform/audio/MicrophoneSource.h"
#include "platform/audio/PulseConnection.h"

#include "support/sound_test_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST(MicrophoneSource, TheTestServicesDefaultSourceIsTheMicrophone)
{
    const std::optional<AudioDeviceInfo> microphone = defaultMicrophoneSource(PulseConnection::shared());
    ASSERT_TRUE(microphone);
    EXPECT_EQ(microphone->name, QStringLiteral("mic"));
    EXPECT_FALSE(microphone->isMonitor());
}

TEST(MicrophoneSource, ADefaultSourceThatIsAMonitorIsNoMicrophone)
{
    // An empty `expected` means that no microphone may be found, even though the server does have
    // a default source.
    struct Case
    {
        QStringList config;
        std::optional<QString> expected;
    };
    // The second case remaps feed.monitor into a source of its own: "headset" is fed by a monitor
    // but counts as a microphone, so the source itself decides, not what lies behind it.
    const Case cases[] = {
        // Only the speaker: its monitor becomes the default source.
        {{QStringLiteral("set-default-source speaker.monitor")}, std::nullopt},
        {{QStringLiteral("load-module module-null-sink sink_name=feed"),
          QStringLiteral("load-module module-remap-source master=feed.monitor source_name=headset"),
          QStringLiteral("set-default-source headset")},
         QStringLiteral("headset")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config.join(QLatin1Char(';')).toStdString());
        // Each case gets its own server, so one default source can't leak into the next case.
        // Declared before the connection, it also outlives it.
        PrivateSoundServer server(c.config);
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        PulseConnection connection(server.address());
        // An unreachable server gives an empty result too, so without this wait the monitor case
        // could pass for the wrong reason.
        ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
        const std::optional<AudioDeviceInfo> microphone = defaultMicrophoneSource(connection);
        // Stops the test on a mismatch, so `*c.expected` below is read only when it holds a name.
        ASSERT_EQ(microphone.has_value(), c.expected.has_value());
        if (microphone) {
            EXPECT_EQ(microphone->name, *c.expected);
        }
    }
}

TEST(MicrophoneSource, NoServerMeansNoMicrophone)
{
    // Nothing listens at this path. The lookup has to come back empty, since an escaping exception
    // would fail the test.
    PulseConnection connection(QStringLiteral("unix:/nonexistent/movira-no-server"));
    EXPECT_FALSE(defaultMicrophoneSource(connection));
}
