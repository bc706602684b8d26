// Preferred output devices: the derived list, the search for the device to play
// through to, a user's pick, and following sinks as they come and go.
#include "sysaudio/VAPreferredOutputDevices.h"

#include "sysaudio/VAAudioDeviceManager.h"
#include "sysaudio/VAUserDefaults.h"
#include "sysaudio/VirtualAudioDriver.h"

#include "routing_fixture.h"

using namespace routing_testing;

namespace {

struct DerivedListCase
{
    const char *name;
    QStringList system;
    QStringList stored;
    QStringList expected;
};

class DerivedListTest : public ::testing::TestWithParam<DerivedListCase>
{
};

const QString A = QStringLiteral("A"), B = QStringLiteral("B"), C = QStringLiteral("C"), D = QStringLiteral("D"), E = QStringLiteral("E");

} // namespace

TEST_P(DerivedListTest, BuildsTheListWithoutRepeats)
{
    const DerivedListCase &c = GetParam();
    EXPECT_EQ(VAPreferredOutputDevices::preferredDeviceUIDsFrom(c.system, c.stored), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DerivedListTest,
    ::testing::Values(DerivedListCase{"OurDevicesPlaceGoesToTheNextStored", {kVADeviceUID, A}, {B, C}, {B, A, C}},
                      DerivedListCase{"TheSystemListIsTakenWhole", {A, B, C, D}, {E}, {A, B, C, D}},
                      DerivedListCase{"AStoredUIDAlreadyPresentIsPassedOver", {A}, {A, A, B}, {A, B}},
                      DerivedListCase{"RepeatsOfTheSystemListAreDropped", {A, A}, {}, {A}},
                      DerivedListCase{"StoredUIDsOfOurDevicesAreNeverTaken", {kVADeviceUISoundsUID}, {kVADeviceUID, B}, {B}},
                      DerivedListCase{"StoredUIDsTopTheListUpToThree", {}, {B, C, D, E}, {B, C, D}}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

class PreferredOutputDevicesTest : public RoutingFixture
{
protected:
    void SetUp() override
    {
        RoutingFixture::SetUp();
        ASSERT_FALSE(VirtualAudioDriver().load());
        m_manager = VAAudioDeviceManager::create();
        ASSERT_TRUE(m_manager);
        // Loading our sinks announced them: the list made by a test must not take those
        // late announcements for sinks that come and go while it runs.
        ASSERT_TRUE(awaitServerEventsSoFar());
    }
    void TearDown() override
    {
        m_preferred.reset();
        m_manager.reset();
        RoutingFixture::TearDown();
    }
    void createPreferred() { m_preferred = std::make_unique<VAPreferredOutputDevices>(*m_manager, m_defaults); }
    // Empty while the output device is one that has just gone.
    QString outputName() const
    {
        try {
            return m_manager->outputDevice().CopyDeviceUID();
        } catch (const CAException &) {
            return {};
        }
    }

    VAUserDefaults m_defaults{nullptr};
    std::unique_ptr<VAAudioDeviceManager> m_manager;
    std::unique_ptr<VAPreferredOutputDevices> m_preferred;
};

} // namespace

TEST_F(PreferredOutputDevicesTest, ARealDefaultOutputWinsOverTheList)
{
    m_defaults.setPreferredDeviceUIDs({kHeadphones});
    createPreferred();
    EXPECT_EQ(m_preferred->preferredDeviceUIDs(), QStringList({kSpeaker, kHeadphones}));
    EXPECT_EQ(m_preferred->findPreferredDevice(), id(kSpeaker));
}

TEST_F(PreferredOutputDevicesTest, OurDeviceAsDefaultSendsTheSearchToTheList)
{
    m_server->pactl({QStringLiteral("set-default-sink"), kVADeviceUID});
    // The list reads the default from the device model, which learns it from the server's
    // event: a question to the server can be answered with the new default before that event
    // has reached the model (and PipeWire answers pactl before the default takes effect).
    ASSERT_TRUE(waitFor([] { return CAHALAudioSystemObject().GetDefaultAudioDevice(false, false) == id(kVADeviceUID); }));
    m_defaults.setPreferredDeviceUIDs({kHeadphones});
    createPreferred();
    EXPECT_EQ(m_preferred->preferredDeviceUIDs(), QStringList({kHeadphones}));
    EXPECT_EQ(m_preferred->findPreferredDevice(), id(kHeadphones));
}

TEST_F(PreferredOutputDevicesTest, APickIsRecordedOnlyOnceTheSwitchTookAndNeverTwice)
{
    createPreferred();
    m_preferred->userChangedOutputDeviceTo(id(kHeadphones)); // not switched: not kept
    EXPECT_EQ(m_preferred->preferredDeviceUIDs(), QStringList({kSpeaker}));
    EXPECT_TRUE(m_defaults.preferredDeviceUIDs().isEmpty());

    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kHeadphones), false));
    m_preferred->userChangedOutputDeviceTo(id(kHeadphones));
    EXPECT_EQ(m_defaults.preferredDeviceUIDs(), QStringList({kHeadphones, kSpeaker}));
    m_preferred->userChangedOutputDeviceTo(id(kHeadphones));
    EXPECT_EQ(m_defaults.preferredDeviceUIDs(), QStringList({kHeadphones, kSpeaker}));
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    m_preferred->userChangedOutputDeviceTo(id(kSpeaker));
    EXPECT_EQ(m_preferred->preferredDeviceUIDs(), QStringList({kSpeaker, kHeadphones}));
}

TEST_F(PreferredOutputDevicesTest, ThePlayThroughFollowsThePreferredSinkAwayAndBack)
{
    createPreferred();
    // The user's pick, as the output menu makes it: switched to and recorded in one step, so
    // that a change of the sink list still queued from the set-up cannot come in between.
    ASSERT_FALSE(m_preferred->changeOutputDeviceTo(id(kHeadphones)));
    ASSERT_FALSE(m_manager->setVADeviceAsOSDefault());

    unloadHeadphones();
    EXPECT_TRUE(waitFor([&] { return outputName() == kSpeaker; }, std::chrono::seconds(20)));
    EXPECT_TRUE(m_manager->playThrough().IsPlayingThrough());

    loadHeadphones();
    EXPECT_TRUE(waitFor([&] { return outputName() == kHeadphones; }, std::chrono::seconds(20)));
    EXPECT_EQ(m_manager->playThrough().OutputDevice().CopyDeviceUID(), kHeadphones);
    EXPECT_EQ(m_preferred->preferredDeviceUIDs(), QStringList({kHeadphones, kSpeaker}));
}
