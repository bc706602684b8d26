// The gallery's system-sound window, the real binary on the test display against a sound
// server of the test's own: it brings the virtual device up, its sound menu and volume
// sheet open under the real pointer, and the default output is the real one again once
// the gallery has ended.
#include "display_test_support.h"

#include "support/sound_test_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kit_display;
using testing_support::PrivateSoundServer;
using testing_support::waitFor;
using testing_support::XTestPointer;
using namespace std::chrono_literals;

namespace {

// As in the gallery's window (fixed places from its bottom-left corner).
constexpr QSize kButtonSize{140, 30};
constexpr QPoint kMenuButtonFromBottomLeft{24 + 70, -(24 + 15)};
constexpr QPoint kSheetButtonFromBottomLeft{24 + 140 + 16 + 70, -(24 + 15)};
const QString kVirtualDevice = QStringLiteral("com.tolvane.audio.device");
const QColor kCommitBlue(0x00, 0x9B, 0xF5);

// The frame of the gallery's window with this title, while the window manager lists it.
std::optional<QRect> galleryWindow(const QString &title)
{
    QProcess tool;
    tool.start(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")});
    tool.waitForFinished(10000);
    // id, desktop, x, y, width, height, class, host, title.
    for (const QString &line : QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 9 && fields.at(6).startsWith(QStringLiteral("movira-kit-gallery")) &&
            fields.mid(8).join(QLatin1Char(' ')) == title)
            return QRect(fields.at(2).toInt(), fields.at(3).toInt(), fields.at(4).toInt(), fields.at(5).toInt());
    }
    return std::nullopt;
}

// (The server has moved the pointer before it takes the press: the gallery gets the
// motion first.)
void click(XTestPointer &pointer, QPoint point)
{
    pointer.moveTo(point);
    pointer.press(1);
    pointer.release(1);
}

// How many pixels differ between two images of the same size.
int changedPixels(const QImage &before, const QImage &after, const QRect &rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += near(before.pixelColor(x, y), after.pixelColor(x, y), 8) ? 0 : 1;
    return count;
}

class KitGallerySoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_binary = qEnvironmentVariable("MOVIRA_KIT_GALLERY");
        ASSERT_FALSE(m_binary.isEmpty());
        // A microphone, so that the virtual device may become the default output.
        m_server = std::make_unique<PrivateSoundServer>(
            QStringList{QStringLiteral("load-module module-null-sink sink_name=headphones rate=48000 channels=2"),
                        QStringLiteral("load-module module-null-source source_name=mic channels=2"),
                        QStringLiteral("set-default-source mic")});
        ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
        m_config = testing_support::makeTempDir(QStringLiteral("movira-gallery-config"));
    }
    void TearDown() override
    {
        if (m_gallery.state() != QProcess::NotRunning) {
            m_gallery.kill();
            m_gallery.waitForFinished(10000);
        }
    }
    // The consent to add the virtual device to the sound server, given before.
    void allowVirtualDevice()
    {
        QSettings settings(m_config + QStringLiteral("/Movira/Movira.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("VirtualAudioDriverInstalled"), true);
    }
    void startGallery(const QString &serverAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("PULSE_SERVER"), serverAddress);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
        m_gallery.setProcessEnvironment(environment);
        m_gallery.setProcessChannelMode(QProcess::ForwardedChannels);
        m_gallery.start(m_binary, {QStringLiteral("--system-sound")});
        ASSERT_TRUE(m_gallery.waitForStarted());
    }
    // The system-sound window's frame once the display shows what `shows` looks for in it
    // (windows are placed after they map: the frame is read again for each look).
    std::optional<QRect> waitForSoundWindow(const std::function<bool(const QImage &, const QRect &)> &shows, QImage *shot)
    {
        std::optional<QRect> frame;
        waitFor([&] {
            frame = galleryWindow(QStringLiteral("System sound"));
            if (!frame)
                return false;
            *shot = screenshot(*frame);
            return shows(*shot, *frame) && galleryWindow(QStringLiteral("System sound")) == frame;
        }, 30s);
        return frame;
    }
    QString defaultSink() const
    {
        for (const QByteArray &line : m_server->pactl({QStringLiteral("info")}).value_or(QByteArray()).split('\n'))
            if (line.startsWith("Default Sink: "))
                return QString::fromUtf8(line.mid(14)).trimmed();
        return {};
    }
    bool virtualDeviceLoaded() const
    {
        return m_server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
            .value_or(QByteArray())
            .contains(kVirtualDevice.toUtf8());
    }

    QString m_binary;
    QString m_config;
    std::unique_ptr<PrivateSoundServer> m_server;
    QProcess m_gallery;
};

} // namespace

TEST_F(KitGallerySoundTest, ShowsTheMenuAndTheSheetAndGivesTheDefaultBackAtQuit)
{
    allowVirtualDevice();
    ASSERT_NO_FATAL_FAILURE(startGallery(m_server->address()));
    // The controls come once the set-up has reached the window: both buttons show.
    QImage shot;
    const auto buttonsShow = [](const QImage &image, const QRect &window) {
        const QPoint bottomLeft(0, window.height());
        for (const QPoint centre : {bottomLeft + kMenuButtonFromBottomLeft, bottomLeft + kSheetButtonFromBottomLeft}) {
            // The button's title: light pixels on it.
            const QRect button(centre - QPoint(kButtonSize.width() / 2, kButtonSize.height() / 2), kButtonSize);
            if (countNear(image, button, Qt::white, 80) < 10)
                return false;
        }
        return true;
    };
    const std::optional<QRect> frame = waitForSoundWindow(buttonsShow, &shot);
    ASSERT_TRUE(frame) << "no system-sound window";
    keep(shot, QStringLiteral("gallery-sound-controls"));
    ASSERT_TRUE(buttonsShow(shot, *frame)) << "the sound controls did not show";
    // The virtual device plays through to the speaker and has become the default output.
    ASSERT_TRUE(waitFor([&] { return defaultSink() == kVirtualDevice; }, 30s)) << defaultSink().toStdString();

    XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    const QPoint bottomLeft(frame->left(), frame->top() + frame->height());
    const QPoint menuButton = bottomLeft + kMenuButtonFromBottomLeft;
    // The menu drops below its button: compare what is there with and without it.
    const QRect below(menuButton.x() - kButtonSize.width() / 2, menuButton.y() + kButtonSize.height() / 2 + 4, 200, 260);
    pointer.moveTo(frame->center());
    const QImage without = screenshot(below);
    QImage with;
    const auto menuRows = [&] {
        with = screenshot(below);
        int rows = 0;
        for (int y = 0; y < below.height(); ++y)
            rows += changedPixels(without, with, QRect(0, y, 150, 1)) > 150 / 2 ? 1 : 0;
        return rows;
    };
    click(pointer, menuButton);
    // The volume item, the heading and the devices' entries below the button.
    EXPECT_TRUE(waitFor([&] { return menuRows() > 70; }, 30s))
        << "the sound menu did not open (or lacks its entries): " << menuRows() << " rows";
    keep(with, QStringLiteral("gallery-sound-menu"));

    // Away from the menu (it closes), then the sheet's button.
    click(pointer, frame->topLeft() + QPoint(frame->width() / 2, 60));
    EXPECT_TRUE(waitFor([&] { return menuRows() < 5; }, 30s)) << "the sound menu stayed open: " << menuRows() << " rows";
    const QRect around = frame->adjusted(-200, -200, 200, 200);
    const QImage before = screenshot(around);
    const int blueBefore = countNear(before, before.rect(), kCommitBlue, 6);
    QImage sheet;
    click(pointer, bottomLeft + kSheetButtonFromBottomLeft);
    EXPECT_TRUE(waitFor([&] {
        sheet = screenshot(around);
        // The sheet's confirm button is a blue block.
        return countNear(sheet, sheet.rect(), kCommitBlue, 6) > blueBefore + 800;
    }, 30s)) << "the volume sheet did not open";
    keep(sheet, QStringLiteral("gallery-volume-sheet"));

    // The gallery's window is closed (the sheet still open): the gallery ends by itself,
    // the default output is the speaker again and our sinks are gone.
    QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-c"), QStringLiteral("Movira UI kit")});
    ASSERT_TRUE(m_gallery.waitForFinished(30000)) << "the gallery did not end with its window";
    EXPECT_EQ(m_gallery.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_gallery.exitCode(), 0);
    EXPECT_EQ(defaultSink(), QStringLiteral("speaker"));
    EXPECT_FALSE(virtualDeviceLoaded());
}

// Without a sound server, or without the consent to add the virtual device, the window
// says why in place of the controls, and nothing changes on the server.
TEST_F(KitGallerySoundTest, WithoutServerOrVirtualDeviceSaysWhyAndLeavesTheServerAlone)
{
    struct Case
    {
        const char *name;
        bool serverReachable;
        bool consent;
    };
    for (const Case &c : {Case{"no sound server", false, true}, Case{"no virtual device", true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.consent)
            allowVirtualDevice();
        else
            QFile::remove(m_config + QStringLiteral("/Movira/Movira.conf"));
        ASSERT_NO_FATAL_FAILURE(startGallery(c.serverReachable ? m_server->address() : QStringLiteral("unix:") + m_config + QStringLiteral("/no-server")));
        // The message replaces the controls: the buttons' places stay the window's body, and
        // light text stands where the status was ("starting" has gone).
        const auto messageShows = [](const QImage &image, const QRect &window) {
            // Two lines of text or more: the start line is one.
            int textRows = 0;
            for (int y = 40; y < window.height() - 60; ++y)
                textRows += countNear(image, QRect(24, y, window.width() - 48, 1), Qt::white, 80) > 0 ? 1 : 0;
            return textRows > 20;
        };
        QImage shot;
        const std::optional<QRect> frame = waitForSoundWindow(messageShows, &shot);
        ASSERT_TRUE(frame) << "no system-sound window";
        const QPoint menuButton = QPoint(0, frame->height()) + kMenuButtonFromBottomLeft;
        EXPECT_TRUE(messageShows(shot, *frame)) << "no message";
        keep(shot, QStringLiteral("gallery-sound-unavailable-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        EXPECT_TRUE(near(shot.pixelColor(menuButton), QColor(0x22, 0x22, 0x2D))) << shot.pixelColor(menuButton).name().toStdString();
        EXPECT_FALSE(virtualDeviceLoaded());
        EXPECT_EQ(defaultSink(), QStringLiteral("speaker"));
        QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-c"), QStringLiteral("Movira UI kit")});
        ASSERT_TRUE(m_gallery.waitForFinished(30000));
        EXPECT_EQ(m_gallery.exitCode(), 0);
        EXPECT_EQ(defaultSink(), QStringLiteral("speaker"));
    }
}
