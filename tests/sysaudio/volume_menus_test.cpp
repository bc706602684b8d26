// The virtual device's volume in the tray icon and the menu, the output-device section
// of the menu, and the volume sheet, against a sound server of the test's own.
#include "recordui/sysaudio/AudioVolumeSetViewController.h"
#include "sysaudio/VAAudioDeviceManager.h"
#include "recordui/sysaudio/VAOutputDeviceMenuSection.h"
#include "recordui/sysaudio/VAOutputVolumeMenuItem.h"
#include "recordui/sysaudio/VAStatusBarItem.h"
#include "sysaudio/VAUserDefaults.h"
#include "sysaudio/VAVolumeChangeListener.h"

#include "platform/audio/PulseConnection.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/core/UserDefaults.h"
#include "playthrough_fixture.h"
#include "uikit/QKButton.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QThread>


using namespace playthrough_testing;
using namespace std::chrono_literals;

namespace {
// The widgets' reads and writes of the sound server run on its queue, one after the other:
// once a mark queued behind them has run, the server has answered every one of them.
void settleSoundServerWork()
{
    soundServerQueue().sync([] {});
}

} // namespace

namespace {

const QString kSpeaker = QStringLiteral("speaker");
const QString kHeadphones = QStringLiteral("headphones");
constexpr auto kOutput = AudioObjectPropertyScope::Output;

QString screenshotPath(const QString &name)
{
    const QString dir = QDir::temp().filePath(QStringLiteral("movira-sysaudio-shots"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

class VolumeMenusTest : public PlayThroughFixture
{
protected:
    void SetUp() override
    {
        startServer();
        m_manager = VAAudioDeviceManager::create();
        ASSERT_TRUE(m_manager);
        ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    }
    void TearDown() override
    {
        // The widgets' reads of the server may still run on the pool; they use the manager.
        settleSoundServerWork();
        m_manager.reset();
        PlayThroughFixture::TearDown();
    }
    // The test server's sink without a description of its own.
    QString headphonesName() { return sink(kHeadphones)->description; }
    static AudioObjectID id(const QString &name) { return VAAudioDevice(name).GetObjectID(); }
    VAAudioDevice va() const { return VAAudioDevice(m_manager->vaDevice()->GetObjectID()); }
    std::optional<AudioDeviceInfo> sink(const QString &name) { return PulseConnection::shared().deviceByName(AudioDeviceKind::Sink, name); }
    float vaVolume() const { return va().GetVolumeControlScalarValue(kOutput, 0); }
    bool vaMuted() const { return va().GetMuteControlValue(kOutput, 0); }
    bool pactl(const QStringList &arguments) { return m_server->pactl(arguments).has_value(); }

    std::unique_ptr<VAAudioDeviceManager> m_manager;
};

QStringList titles(const std::vector<QAction *> &items)
{
    QStringList result;
    for (const QAction *item : items)
        result << item->text().trimmed();
    return result;
}

QStringList checkedTitles(const QMenu &menu)
{
    QStringList result;
    for (const QAction *action : menu.actions())
        if (action->objectName() == QStringLiteral("output-device") && action->isChecked())
            result << action->text().trimmed();
    return result;
}

// Drags `slider` down to 0 in small steps as a pointer does: held down, a turn of the
// event loop between steps (so the slider's own reads of the device interleave), released.
void dragToZero(QSlider *slider, int step)
{
    slider->setSliderDown(true);
    for (int position = slider->value() - step; position > 0; position -= step) {
        slider->setSliderPosition(position);
        QCoreApplication::processEvents();
    }
    slider->setSliderPosition(0);
    slider->setSliderDown(false);
}

// "yes" or "no" from `pactl get-<kind>-mute`, empty when it failed.
QString serverMute(const PrivateSoundServer &server, const char *kind, const QString &name)
{
    const auto output = server.pactl({QStringLiteral("get-%1-mute").arg(QLatin1StringView(kind)), name});
    return output ? QString::fromUtf8(*output).section(QLatin1Char(':'), 1).trimmed() : QString();
}

// Whether the server comes to report the device's mute as `expected` ("yes" or "no") once
// the sliders' writes asked for so far are done. A server may acknowledge a write before
// it reports the change (PipeWire does), so the report is waited for.
bool serverReportsMute(const PrivateSoundServer &server, const char *kind, const QString &name, const QString &expected)
{
    settleSoundServerWork();
    return waitFor([&] { return serverMute(server, kind, name) == expected; }, 20s);
}

} // namespace

// --- The icon choice ---

TEST(StatusBarIconChoiceTest, FollowsTheTable)
{
    using Icon = VAStatusBarItem::VolumeIcon;
    struct Case
    {
        bool hasVolume;
        bool muted;
        float volume;
        Icon expected;
    };
    const Case cases[] = {
        {false, false, 0.0F, Icon::ThreeWaves}, {false, true, 0.5F, Icon::ThreeWaves}, {true, true, 1.0F, Icon::ZeroWaves},
        {true, false, 0.0F, Icon::ZeroWaves},   {true, false, 0.049F, Icon::ZeroWaves}, {true, false, 0.05F, Icon::OneWave},
        {true, false, 0.329F, Icon::OneWave},   {true, false, 0.33F, Icon::TwoWaves},   {true, false, 0.5F, Icon::TwoWaves},
        {true, false, 0.659F, Icon::TwoWaves},  {true, false, 0.66F, Icon::ThreeWaves}, {true, false, 1.0F, Icon::ThreeWaves},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VAStatusBarItem::volumeIconFor(c.hasVolume, c.muted, c.volume), c.expected)
            << c.hasVolume << " " << c.muted << " " << c.volume;
}

// --- The listener ---

TEST_F(VolumeMenusTest, ListenerHearsItsDeviceOnTheMainThreadAndNothingAfterItIsGone)
{
    int calls = 0;
    bool onMainThread = true;
    auto listener = std::make_unique<VAVolumeChangeListener>(va().GetObjectID(), [&] {
        ++calls;
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    });
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-volume"), kVADeviceUID, QStringLiteral("40%")}));
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    EXPECT_TRUE(onMainThread);

    // Another sink's change is not this listener's.
    runServerEventsToHere();
    const int before = calls;
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-volume"), kHeadphones, QStringLiteral("30%")}));
    runServerEventsToHere();
    EXPECT_EQ(calls, before);
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), kVADeviceUID, QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([&] { return calls > before; }));
    // Gone: changes already under way do not reach the handler.
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), kVADeviceUID, QStringLiteral("0")}));
    listener.reset();
    const int atReset = calls;
    ASSERT_TRUE(waitFor([&] { return sink(kVADeviceUID) && !sink(kVADeviceUID)->mute; }, 20s)); // the change is done
    runServerEventsToHere();
    EXPECT_EQ(calls, atReset);
}

// --- The status item ---

TEST_F(VolumeMenusTest, StatusItemFollowsTheVolumeAndKeepsTheChosenIcon)
{
    UserDefaults store(makeTempDir() + QStringLiteral("/defaults.ini"));
    VAUserDefaults defaults(&store);
    QMenu menu;
    VAStatusBarItem item(&menu, *m_manager, defaults);
    EXPECT_EQ(item.icon(), VAStatusBarItem::Icon::Application);
    EXPECT_FALSE(item.shownVolumeIcon());
    EXPECT_EQ(item.statusBarItem()->contextMenu(), &menu);

    item.setIcon(VAStatusBarItem::Icon::Volume);
    EXPECT_EQ(defaults.statusBarIcon(), 1);
    struct Step
    {
        const char *volume;
        const char *mute;
        VAStatusBarItem::VolumeIcon expected;
    };
    using Icon = VAStatusBarItem::VolumeIcon;
    const Step steps[] = {{"0%", "0", Icon::ZeroWaves}, {"10%", "0", Icon::OneWave}, {"50%", "0", Icon::TwoWaves},
                          {"80%", "0", Icon::ThreeWaves}, {"80%", "1", Icon::ZeroWaves}};
    for (const Step &step : steps) {
        ASSERT_TRUE(pactl({QStringLiteral("set-sink-volume"), kVADeviceUID, QLatin1StringView(step.volume)}));
        ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), kVADeviceUID, QLatin1StringView(step.mute)}));
        EXPECT_TRUE(waitFor([&] { return item.shownVolumeIcon() == step.expected; })) << step.volume << " muted " << step.mute;
    }
    EXPECT_FALSE(item.looksDisabled());

    // Back to the application icon: later volume changes leave it alone.
    item.setIcon(VAStatusBarItem::Icon::Application);
    EXPECT_EQ(defaults.statusBarIcon(), 0);
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), kVADeviceUID, QStringLiteral("0")}));
    ASSERT_TRUE(waitFor([&] { return sink(kVADeviceUID) && !sink(kVADeviceUID)->mute; }, 20s)); // the change is done
    // The item has heard of it, read the device and shown what it read.
    runServerEventsToHere();
    settleSoundServerWork();
    ASSERT_TRUE(runMainQueueToHere());
    EXPECT_FALSE(item.shownVolumeIcon());

    // The choice is kept: a new item starts with the volume icon.
    item.setIcon(VAStatusBarItem::Icon::Volume);
    VAStatusBarItem again(&menu, *m_manager, defaults);
    EXPECT_EQ(again.icon(), VAStatusBarItem::Icon::Volume);
    EXPECT_TRUE(waitFor([&] { return again.shownVolumeIcon() == Icon::ThreeWaves; }));
}

// The tray glyphs take the desktop theme's text colour: light on a dark theme, dark on a
// light one, and they change with the theme.
TEST_F(VolumeMenusTest, StatusItemIconsFollowTheDesktopTheme)
{
    UserDefaults store(makeTempDir() + QStringLiteral("/defaults.ini"));
    VAUserDefaults defaults(&store);
    QMenu menu;
    const QPalette before = QGuiApplication::palette();
    // What the icon shows: the colour of its opaque pixels (averaged), and how many there are.
    const auto glyph = [](const QIcon &icon, int *opaque) {
        const QImage image = icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
        double r = 0, g = 0, b = 0;
        *opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = image.pixelColor(x, y); c.alpha() > 250) {
                    r += c.red(), g += c.green(), b += c.blue();
                    ++*opaque;
                }
        return *opaque ? QColor(int(r / *opaque), int(g / *opaque), int(b / *opaque)) : QColor();
    };
    struct Theme
    {
        const char *name;
        QColor window;
        QColor text;
    };
    const Theme themes[] = {{"dark", QColor(0x2B, 0x2B, 0x2B), QColor(0xEE, 0xEE, 0xEC)},
                            {"light", QColor(0xF6, 0xF5, 0xF4), QColor(0x24, 0x1F, 0x31)}};
    VAStatusBarItem item(&menu, *m_manager, defaults);
    for (const Theme &theme : themes) {
        SCOPED_TRACE(theme.name);
        QPalette palette = before;
        palette.setColor(QPalette::Window, theme.window);
        palette.setColor(QPalette::WindowText, theme.text);
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        EXPECT_EQ(item.glyphColour(), theme.text);
        for (VAStatusBarItem::Icon shown : {VAStatusBarItem::Icon::Application, VAStatusBarItem::Icon::Volume}) {
            item.setIcon(shown);
            if (shown == VAStatusBarItem::Icon::Volume) {
                ASSERT_TRUE(waitFor([&] { return item.shownVolumeIcon().has_value(); }));
            }
            int opaque = 0;
            const QColor colour = glyph(item.statusBarItem()->icon(), &opaque);
            EXPECT_GT(opaque, 20) << "icon " << int(shown);
            EXPECT_LE(std::max({std::abs(colour.red() - theme.text.red()), std::abs(colour.green() - theme.text.green()),
                                std::abs(colour.blue() - theme.text.blue())}),
                      8)
                << "icon " << int(shown) << " " << colour.name().toStdString();
            item.statusBarItem()->icon().pixmap(QSize(22, 22)).save(
                screenshotPath(QStringLiteral("tray-%1-%2").arg(QLatin1StringView(theme.name)).arg(int(shown))));
        }
    }
    QApplication::setPalette(before);
}

// --- The volume menu item ---

TEST_F(VolumeMenusTest, VolumeSliderFollowsTheDeviceAndMutesAtZero)
{
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-volume"), kVADeviceUID, QStringLiteral("50%")}));
    VAOutputVolumeMenuItem item(*m_manager);
    QSlider *slider = item.volumeSlider();
    ASSERT_TRUE(waitFor([&] { return slider->isEnabled() && slider->value() == 500; })) << slider->value();
    ASSERT_TRUE(waitFor([&] { return item.deviceLabel()->text() == QStringLiteral("Speaker"); })) << item.deviceLabel()->text().toStdString();
    EXPECT_TRUE(item.view()->toolTip().isEmpty());

    // From outside: the slider moves, and shows 0 while muted.
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-volume"), kVADeviceUID, QStringLiteral("25%")}));
    EXPECT_TRUE(waitFor([&] { return slider->value() == 250; })) << slider->value();
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), kVADeviceUID, QStringLiteral("1")}));
    EXPECT_TRUE(waitFor([&] { return slider->value() == 0; }));
    ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), kVADeviceUID, QStringLiteral("0")}));
    EXPECT_TRUE(waitFor([&] { return slider->value() == 250; }));

    // From the slider: 0 mutes, up again unmutes.
    slider->setValue(0);
    EXPECT_TRUE(waitFor([&] { return vaMuted(); }));
    slider->setValue(700);
    EXPECT_TRUE(waitFor([&] { return !vaMuted() && std::abs(vaVolume() - 0.7F) < 0.01F; })) << vaVolume();

    // The label follows the output device.
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kHeadphones), false));
    item.outputDeviceDidChange();
    EXPECT_TRUE(waitFor([&] { return item.deviceLabel()->text() == headphonesName(); })) << item.deviceLabel()->text().toStdString();

    // What a person sees: the label above a slider at 70 %.
    QMenu menu;
    menu.addAction(&item);
    menu.adjustSize();
    const QImage shot = menu.grab().toImage();
    shot.save(screenshotPath(QStringLiteral("volume-item")));
    const QRect groove = slider->geometry().translated(item.view()->mapTo(&menu, QPoint()));
    EXPECT_GT(groove.width(), 100);
    EXPECT_NE(shot.pixelColor(groove.left() + 5, groove.center().y()), shot.pixelColor(groove.right() - 5, groove.center().y()))
        << "the filled and the empty part of the groove look alike";
}

// Every step of a drag is a write of its own; the last one, 0, mutes. However the steps
// and the slider's reads of the device interleave, the device ends muted at 0.
TEST_F(VolumeMenusTest, VolumeSliderDraggedQuicklyToZeroAlwaysEndsMuted)
{
    VAOutputVolumeMenuItem item(*m_manager);
    QSlider *slider = item.volumeSlider();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(pactl({QStringLiteral("set-sink-mute"), kVADeviceUID, QStringLiteral("0")}));
        ASSERT_TRUE(pactl({QStringLiteral("set-sink-volume"), kVADeviceUID, QStringLiteral("60%")}));
        ASSERT_TRUE(waitFor([&] { return slider->isEnabled() && slider->value() == 600; })) << slider->value();
        dragToZero(slider, 8 + round % 5);
        ASSERT_TRUE(serverReportsMute(*m_server, "sink", kVADeviceUID, QStringLiteral("yes")))
            << "muted: " << serverMute(*m_server, "sink", kVADeviceUID).toStdString();
        EXPECT_TRUE(waitFor([&] { return vaVolume() < 0.001F; }, 20s)) << vaVolume();
    }
}

// --- The output-device section ---

TEST(OutputDeviceEntriesTest, ListsOnlyAvailablePortsAndChecksTheActiveOne)
{
    AudioDeviceInfo info;
    info.name = QStringLiteral("alsa_output.pci");
    info.description = QStringLiteral("Built-in Audio");
    info.ports = {{QStringLiteral("analog-speaker"), QStringLiteral("Speakers"), 10, true},
                  {QStringLiteral("analog-headphones"), QStringLiteral("Headphones"), 20, true},
                  {QStringLiteral("hdmi"), QStringLiteral("HDMI"), 5, false}};
    info.activePort = QStringLiteral("analog-headphones");
    const AudioObjectID device{AudioDeviceKind::Sink, 3, 1};

    const auto entries = VAOutputDeviceMenuSection::entriesForDevice(info, device, true);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].title, QStringLiteral("Speakers"));
    EXPECT_EQ(entries[0].toolTip, QStringLiteral("Built-in Audio"));
    EXPECT_FALSE(entries[0].checked);
    EXPECT_EQ(entries[1].dataSourceID, QStringLiteral("analog-headphones"));
    EXPECT_TRUE(entries[1].checked);

    // Not the output: nothing checked. No available port: the device itself.
    for (const auto &entry : VAOutputDeviceMenuSection::entriesForDevice(info, device, false))
        EXPECT_FALSE(entry.checked);
    for (AudioPort &port : info.ports)
        port.available = false;
    const auto whole = VAOutputDeviceMenuSection::entriesForDevice(info, device, true);
    ASSERT_EQ(whole.size(), 1U);
    EXPECT_FALSE(whole[0].dataSourceID);
    EXPECT_EQ(whole[0].title, QStringLiteral("Built-in Audio"));
    EXPECT_TRUE(whole[0].checked);
}

TEST_F(VolumeMenusTest, SectionListsRealSinksAndFollowsSwitches)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Above"));
    QAction *heading = menu.addAction(QStringLiteral("Output device"));
    heading->setProperty(VAOutputDeviceMenuSection::kTagProperty, VAOutputDeviceMenuSection::kSectionStartTag);
    QAction *below = menu.addAction(QStringLiteral("Below"));
    VAOutputDeviceMenuSection section(&menu, *m_manager, nullptr);

    // Our own sinks are never listed; the entries sit between the heading and what follows.
    ASSERT_TRUE(waitFor([&] { return section.outputDeviceMenuItems().size() == 2; }));
    const QStringList listed = titles(section.outputDeviceMenuItems());
    EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()), (QSet<QString>{QStringLiteral("Speaker"), headphonesName()}));
    EXPECT_EQ(menu.actions().indexOf(heading), 1);
    EXPECT_EQ(menu.actions().indexOf(below), 4);
    EXPECT_EQ(checkedTitles(menu), QStringList{QStringLiteral("Speaker")});

    // A pick from the menu switches the output and moves the check mark.
    QAction *headphones = *std::find_if(section.outputDeviceMenuItems().begin(), section.outputDeviceMenuItems().end(),
                                        [&](QAction *item) { return item->text().trimmed() == headphonesName(); });
    headphones->trigger();
    EXPECT_TRUE(waitFor([&] { return m_manager->isOutputDevice(id(kHeadphones)); }));
    EXPECT_TRUE(waitFor([&] { return checkedTitles(menu) == QStringList{headphonesName()}; })) << checkedTitles(menu).join(',').toStdString();

    // A switch from elsewhere moves it too.
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    EXPECT_TRUE(waitFor([&] { return checkedTitles(menu) == QStringList{QStringLiteral("Speaker")}; }));

    // Sinks that come and go.
    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=usb"),
                       QStringLiteral("sink_properties=device.description=USB")}));
    EXPECT_TRUE(waitFor([&] { return titles(section.outputDeviceMenuItems()).contains(QStringLiteral("USB")); }));
    EXPECT_EQ(section.outputDeviceMenuItems().size(), 3U);
}

// The default sink changed from outside (a settings panel, a bare `pactl set-default-sink`)
// is the user's choice of output: the check mark and the output follow it, and our device
// goes back to being the default where it was. A default moved to the output itself (our
// device let go at the end) is left alone.
TEST_F(VolumeMenusTest, SectionFollowsTheDefaultOutputChangedOutside)
{
    const auto defaultSink = [] { return PulseConnection::shared().serverInfo().defaultSinkName; };
    ASSERT_FALSE(m_manager->setVADeviceAsOSDefault());
    ASSERT_EQ(defaultSink(), kVADeviceUID);
    QMenu menu;
    VAOutputDeviceMenuSection section(&menu, *m_manager, nullptr);
    ASSERT_TRUE(waitFor([&] { return checkedTitles(menu) == QStringList{QStringLiteral("Speaker")}; }));

    ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), kHeadphones}));
    EXPECT_TRUE(waitFor([&] { return m_manager->isOutputDevice(id(kHeadphones)); }, 20s));
    EXPECT_TRUE(waitFor([&] { return checkedTitles(menu) == QStringList{headphonesName()}; }, 20s))
        << checkedTitles(menu).join(',').toStdString();
    EXPECT_TRUE(waitFor([&] { return defaultSink() == kVADeviceUID; }, 20s)) << "our device is the default again";

    // Our device let go: the default goes to the output, and stays there once the
    // section has read it (the work it had under way is done first).
    int rebuilds = 0;
    QObject::connect(&section, &VAOutputDeviceMenuSection::menuRebuilt, &menu, [&] { ++rebuilds; });
    const auto settle = [] {
        for (int round = 0; round < 3; ++round) {
            settleSoundServerWork();
            QCoreApplication::processEvents();
        }
    };
    settle();
    const int before = rebuilds;
    ASSERT_FALSE(m_manager->unsetVADeviceAsOSDefault());
    ASSERT_EQ(defaultSink(), kHeadphones);
    ASSERT_TRUE(waitFor([&] { return rebuilds > before; }, 20s));
    settle();
    EXPECT_EQ(defaultSink(), kHeadphones);
    // Without our device as the default, another choice still moves the output, and
    // our device is not made the default behind the user's back.
    ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), kSpeaker}));
    EXPECT_TRUE(waitFor([&] { return checkedTitles(menu) == QStringList{QStringLiteral("Speaker")}; }, 20s));
    EXPECT_TRUE(m_manager->isOutputDevice(id(kSpeaker)));
    settleSoundServerWork();
    EXPECT_EQ(defaultSink(), kSpeaker);
}

TEST_F(VolumeMenusTest, SectionDropsAnUnpluggedSinkAndShowsTheMenu)
{
    const auto module = m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=usb"), QStringLiteral("sink_properties=device.description=USB")});
    ASSERT_TRUE(module);
    QMenu menu;
    QAction *heading = menu.addSection(QStringLiteral("Output device"));
    heading->setProperty(VAOutputDeviceMenuSection::kTagProperty, VAOutputDeviceMenuSection::kSectionStartTag);
    VAOutputDeviceMenuSection section(&menu, *m_manager, nullptr);
    ASSERT_TRUE(waitFor([&] { return section.outputDeviceMenuItems().size() == 3; }));

    // What a person sees: the check mark on the one entry in use.
    menu.adjustSize();
    const QImage shot = menu.grab().toImage();
    shot.save(screenshotPath(QStringLiteral("device-section")));
    QAction *speaker = *std::find_if(section.outputDeviceMenuItems().begin(), section.outputDeviceMenuItems().end(),
                                     [](QAction *item) { return item->isChecked(); });
    QAction *other = *std::find_if(section.outputDeviceMenuItems().begin(), section.outputDeviceMenuItems().end(),
                                   [](QAction *item) { return !item->isChecked(); });
    auto markArea = [&](QAction *item) {
        const QRect row = menu.actionGeometry(item);
        int dark = 0;
        for (int x = row.left(); x < row.left() + 24; ++x)
            for (int y = row.top(); y < row.bottom(); ++y)
                dark += qGray(shot.pixel(x, y)) < 128;
        return dark;
    };
    EXPECT_EQ(speaker->text().trimmed(), QStringLiteral("Speaker"));
    EXPECT_GT(markArea(speaker), markArea(other) + 5) << "no check mark drawn beside the entry in use";

    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QString::fromUtf8(module->trimmed())}));
    EXPECT_TRUE(waitFor([&] { return section.outputDeviceMenuItems().size() == 2; }));
    EXPECT_FALSE(titles(section.outputDeviceMenuItems()).contains(QStringLiteral("USB")));
}

// Runs alone: the pick races the device's removal on the server, and a loaded machine
// changes who wins.
class VolumeMenusTimingTest : public VolumeMenusTest
{
};

TEST_F(VolumeMenusTimingTest, AFailedPickIsReportedAndLeavesTheOutput)
{
    QMenu menu;
    VAOutputDeviceMenuSection section(&menu, *m_manager, nullptr);
    const auto module = m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=flaky"), QStringLiteral("sink_properties=device.description=Flaky")});
    ASSERT_TRUE(module);
    ASSERT_TRUE(waitFor([&] { return titles(section.outputDeviceMenuItems()).contains(QStringLiteral("Flaky")); }));
    QAction *flaky = *std::find_if(section.outputDeviceMenuItems().begin(), section.outputDeviceMenuItems().end(),
                                   [](QAction *item) { return item->text().trimmed() == QStringLiteral("Flaky"); });
    // The device goes away before the pick reaches the server.
    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QString::fromUtf8(module->trimmed())}));
    QStringList failures;
    QObject::connect(&section, &VAOutputDeviceMenuSection::outputDeviceChangeFailed, [&](const QString &name) { failures << name; });
    section.outputDeviceMenuItemSelected(flaky);
    EXPECT_TRUE(waitFor([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{QStringLiteral("Flaky")});
    EXPECT_TRUE(m_manager->isOutputDevice(id(kSpeaker)));
    // The failure alert stands on the menu's window: it goes before the menu does.
    QKProgressHUD::dismiss();
    QCoreApplication::processEvents();
}

// --- The volume sheet ---

class VolumeSheetTest : public PlayThroughFixture
{
protected:
    void SetUp() override
    {
        startServer({QStringLiteral("load-module module-remap-source master=speaker.monitor source_name=mic channels=2"),
                     QStringLiteral("set-default-source mic")});
    }
    void TearDown() override
    {
        settleSoundServerWork();
        PlayThroughFixture::TearDown();
    }
    float volumeOf(AudioDeviceKind kind, const QString &name)
    {
        const auto info = PulseConnection::shared().deviceByName(kind, name);
        return info && !info->volume.empty() ? float(info->volume.front()) / float(kAudioVolumeNorm) : -1.0F;
    }
};

TEST_F(VolumeSheetTest, SlidersActAtOnceOnTheVirtualDeviceAndTheMicrophone)
{
    ASSERT_TRUE(m_server->pactl({QStringLiteral("set-sink-volume"), kVADeviceUID, QStringLiteral("60%")}));
    ASSERT_TRUE(m_server->pactl({QStringLiteral("set-source-volume"), QStringLiteral("mic"), QStringLiteral("30%")}));
    bool committed = false;
    auto *sheet = new AudioVolumeSetViewController([&] { committed = true; });
    std::unique_ptr<AudioVolumeSetViewController> owner(sheet);
    ASSERT_TRUE(waitFor([&] { return sheet->systemVolumeSlider()->isEnabled(); }));
    EXPECT_EQ(sheet->systemVolumeSlider()->value(), 600);
    EXPECT_EQ(sheet->microphoneVolumeSlider()->value(), 300);

    sheet->microphoneVolumeSlider()->setValue(800);
    EXPECT_TRUE(waitFor([&] { return std::abs(volumeOf(AudioDeviceKind::Source, QStringLiteral("mic")) - 0.8F) < 0.01F; }));
    sheet->systemVolumeSlider()->setValue(200);
    EXPECT_TRUE(waitFor([&] { return std::abs(volumeOf(AudioDeviceKind::Sink, kVADeviceUID) - 0.2F) < 0.01F; }));
    // The real output is left alone.
    EXPECT_NEAR(volumeOf(AudioDeviceKind::Sink, kSpeaker), 1.0F, 0.01F);

    // What a person sees: the dark background and the blue confirm button.
    sheet->show();
    const QImage shot = sheet->grab().toImage();
    shot.save(screenshotPath(QStringLiteral("volume-sheet-") + ZXLocalization::standardLocalization().currentLanguage()));
    EXPECT_EQ(shot.pixelColor(4, 4).name(), QStringLiteral("#22222d"));
    const QRect commit = sheet->commitButton()->geometry().translated(sheet->commitButton()->parentWidget()->mapTo(sheet, QPoint()));
    EXPECT_EQ(shot.pixelColor(commit.left() + 6, commit.center().y()).name(), QStringLiteral("#009bf5"));

    sheet->commitButton()->click();
    EXPECT_TRUE(committed);
}

// Both sheet sliders, each dragged quickly to 0 twenty times: the device ends muted each time.
TEST_F(VolumeSheetTest, SlidersDraggedQuicklyToZeroAlwaysEndMuted)
{
    AudioVolumeSetViewController sheet;
    ASSERT_TRUE(waitFor([&] { return sheet.systemVolumeSlider()->isEnabled(); }));
    struct Case
    {
        QSlider *slider;
        const char *kind;
        QString device;
    };
    for (const Case &c : {Case{sheet.systemVolumeSlider(), "sink", kVADeviceUID},
                          Case{sheet.microphoneVolumeSlider(), "source", QStringLiteral("mic")}}) {
        SCOPED_TRACE(c.kind);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            c.slider->setValue(700); // unmutes
            ASSERT_TRUE(serverReportsMute(*m_server, c.kind, c.device, QStringLiteral("no")));
            dragToZero(c.slider, 8 + round % 5);
            ASSERT_TRUE(serverReportsMute(*m_server, c.kind, c.device, QStringLiteral("yes")))
                << "muted: " << serverMute(*m_server, c.kind, c.device).toStdString();
            const AudioDeviceKind kind = QByteArray(c.kind) == "sink" ? AudioDeviceKind::Sink : AudioDeviceKind::Source;
            EXPECT_TRUE(waitFor([&] { return volumeOf(kind, c.device) < 0.001F; }, 20s)) << volumeOf(kind, c.device);
        }
    }
}

TEST_F(VolumeSheetTest, ShowsItsTextsInBothLanguages)
{
    ZXLocalization &localization = ZXLocalization::standardLocalization();
    const QString before = localization.currentLanguage();
    struct Case
    {
        const char *language;
        const char *commit;
        const char *microphone;
    };
    for (const Case &c : {Case{"en", "OK", "Microphone"}, Case{"zh-Hans", "确定", "麦克风"}}) {
        localization.setUserLanguage(QString::fromLatin1(c.language));
        AudioVolumeSetViewController sheet;
        EXPECT_EQ(sheet.commitButton()->text(), QString::fromUtf8(c.commit));
        EXPECT_EQ(sheet.microphoneVolumeSlider()->accessibleName(), QString::fromUtf8(c.microphone));
        ASSERT_TRUE(waitFor([&] { return sheet.systemVolumeSlider()->isEnabled(); }));
        sheet.show();
        const QImage shot = sheet.grab().toImage();
        shot.save(screenshotPath(QStringLiteral("volume-sheet-") + QLatin1StringView(c.language)));
        // Texts are drawn white on the dark background somewhere left of the sliders.
        const QRect labels(24, 40, 80, 40);
        bool light = false;
        for (int x = labels.left(); x < labels.right() && !light; ++x)
            for (int y = labels.top(); y < labels.bottom() && !light; ++y)
                light = qGray(shot.pixel(x, y)) > 180;
        EXPECT_TRUE(light) << c.language;
    }
    localization.setUserLanguage(before);
}
