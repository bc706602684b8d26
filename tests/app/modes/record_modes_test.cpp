// Each recording mode started as a new user starts it: the real binary from a fresh home
// folder with the default settings, a sound server without the system-sound device, and
// the mouse on the main window (the first start asks about the device; Return accepts).
#include "app/app_marks.h"
#include "support/movira_user_road.h"
#include "support/screenshots.h"

#include "platform/media/mix_test_support.h"
#include "recordui/selection/CropGeometry.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>


#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

constexpr xcb_keysym_t kControl = 0xffe3;
constexpr xcb_keysym_t kAlt = 0xffe9;
constexpr xcb_keysym_t kStartStopKey = '1';

QImage screenshot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

// The display's pixel at a global point: each screen's picture starts at that screen's
// corner, and the screens change when monitors are set up.
QColor pixelAt(QPoint global)
{
    QScreen *screen = QGuiApplication::screenAt(global);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QImage shot = screen->grabWindow(0).toImage();
    return shot.pixelColor(global - screen->geometry().topLeft());
}

QImage screenshotAt(QPoint global)
{
    QScreen *screen = QGuiApplication::screenAt(global);
    return (screen ? screen : QGuiApplication::primaryScreen())->grabWindow(0).toImage();
}

// Two monitors side by side on the test display for as long as the object lives.
class TwoMonitors
{
public:
    TwoMonitors()
    {
        m_set = runStatus({"--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"})
                && runStatus({"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"});
    }
    ~TwoMonitors()
    {
        runStatus({"--delmonitor", "RIGHT"});
        runStatus({"--delmonitor", "LEFT"});
    }
    bool isSet() const { return m_set; }
    static QRect left() { return QRect(0, 0, 960, 1080); }
    static QRect right() { return QRect(960, 0, 960, 1080); }

private:
    static bool runStatus(const QStringList &arguments)
    {
        QProcess xrandr;
        xrandr.start(QStringLiteral("xrandr"), arguments);
        return xrandr.waitForFinished(10000) && xrandr.exitCode() == 0;
    }
    bool m_set = false;
};

class RecordModes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pointer.isValid());
        ASSERT_TRUE(keyboard.isValid());
    }
    void launch()
    {
        std::string failure;
        const std::optional<QRect> frame = road.launchFresh(&failure);
        ASSERT_TRUE(frame) << failure;
        window = *frame;
    }
    void clickMode(int mode) { click(pointer, modeButtonCentre(window, mode)); }
    void clickRecord() { click(pointer, recordButtonCentre(window)); }
    // The first click on record asks about the system-sound device; accepted, the second starts.
    void clickRecordTheFirstTime()
    {
        clickRecord();
        const std::string failure = road.acceptTheSystemSoundQuestion(keyboard);
        ASSERT_TRUE(failure.empty()) << failure;
        clickRecord();
    }
    void waitForTheStart()
    {
        ASSERT_TRUE(road.session.waitForLine(QStringLiteral("recording did start."), 30s)) << "the recording did not start";
        EXPECT_TRUE(waitFor([] { return !moviraMainWindowFrame().has_value(); }, 10s)) << "the main window stayed";
    }
    void stopWithTheHotKey()
    {
        keyboard.type({kControl, kAlt, kStartStopKey});
        ASSERT_TRUE(road.session.waitForLine(QStringLiteral("recording did finished."), 60s)) << "the stop key did nothing";
    }

    XTestPointer pointer;
    XTestKeyboard keyboard;
    MoviraUserRoad road;
    QRect window;
};

TEST_F(RecordModes, FullScreen)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    clickMode(0);
    ASSERT_NO_FATAL_FAILURE(clickRecordTheFirstTime());
    ASSERT_NO_FATAL_FAILURE(waitForTheStart());
    spin(3s); // the recording's length
    ASSERT_NO_FATAL_FAILURE(stopWithTheHotKey());
    EXPECT_TRUE(waitFor([] { return moviraMainWindowFrame().has_value(); }, 20s)) << "the main window did not come back";
    const RecordFileModelPtr stored = road.session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no row in the database";
    const media_test::FileInfo info = media_test::probeFile(stored->filePath());
    ASSERT_TRUE(info.video) << stored->filePath().toStdString();
    EXPECT_EQ(QSize(info.video->width, info.video->height), QSize(1920, 1080));
    EXPECT_GT(stored->fileDuration(), 1.5);
    EXPECT_EQ(road.mediaFiles(), QStringList{stored->filePath()});
}

TEST_F(RecordModes, ARegionDrawnResizedAndConfirmedOnTheSecondMonitor)
{
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.isSet()) << "xrandr --setmonitor failed";
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_FALSE(TwoMonitors::right().intersects(window)) << "the main window is expected on the first monitor";

    // The region the user ends with, with a pattern that the recording must hold.
    const QRect drawn(1200, 300, 300, 250);
    const QRect region(1200, 300, 360, 300);
    ColourPatchWindow patch(region);
    patch.setWindowFlags(Qt::FramelessWindowHint);
    patch.setGeometry(region);
    patch.show();
    ASSERT_TRUE(waitFor([&] { return sameColour(pixelAt(region.topLeft() + QPoint(5, 5)), patch.topLeftColour(), 4); }, 10s));

    clickMode(1);
    ASSERT_NO_FATAL_FAILURE(clickRecordTheFirstTime());
    // The selection shades the screens.
    const QPoint probe = region.topLeft() + QPoint(20, 20);
    ASSERT_TRUE(waitFor([&] { return !sameColour(pixelAt(probe), patch.topLeftColour(), 4); }, 20s))
        << "the region selection did not open";

    // Drawn, then made larger by its lower right corner.
    pointer.moveTo(drawn.topLeft());
    spin(200ms); // a person's drag, at a person's pace
    pointer.press(1);
    for (int step = 1; step <= 4; ++step) {
        pointer.moveTo(drawn.topLeft() + QPoint(drawn.width(), drawn.height()) * step / 4);
        spin(100ms); // a person's pace
    }
    pointer.release(1);
    // The drawn region is taken once its toolbar shows at its lower edge.
    const QColor toolbarColour(0x22, 0x22, 0x2D);
    const QPoint drawnToolbarCorner(drawn.center().x() - 44 + 3, drawn.bottom() + 1 + 6 - 10 - 44 + 3);
    ASSERT_TRUE(waitFor([&] { return sameColour(pixelAt(drawnToolbarCorner), toolbarColour, 6); }, 20s))
        << "no toolbar under the drawn region";
    const QPoint corner(drawn.x() + drawn.width() + 3, drawn.y() + drawn.height() + 3);
    pointer.moveTo(corner);
    spin(200ms); // a person's drag, at a person's pace
    pointer.press(1);
    for (int step = 1; step <= 4; ++step) {
        pointer.moveTo(corner + QPoint(60, 50) * step / 4);
        spin(100ms); // a person's pace
    }
    pointer.release(1);

    // The toolbar sits inside the region at its lower edge, on the second monitor.
    const QPoint toolbarCorner(region.center().x() - 44 + 3, region.bottom() + 1 + 6 - 10 - 44 + 3);
    ASSERT_TRUE(waitFor([&] { return sameColour(pixelAt(toolbarCorner), toolbarColour, 6); }, 10s))
        << "no toolbar under the resized region";
    keepScreenshot(screenshotAt(region.center()), QStringLiteral("app-modes-region-resized"));
    click(pointer, QPoint(region.center().x() - 44 + 8 + 32 + 8 + 16, region.bottom() + 1 + 6 - 10 - 44 + 6 + 16));
    ASSERT_TRUE(road.session.waitForLine(QStringLiteral("recording did start."), 30s)) << "the recording did not start";
    pointer.moveTo(QPoint(100, 1000));
    spin(3s); // the recording's length: a picture at 1.5 s is checked
    ASSERT_NO_FATAL_FAILURE(stopWithTheHotKey());
    const RecordFileModelPtr stored = road.session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no row in the database";

    const QImage picture = mix_test::pictureAt(stored->filePath(), 1.5);
    ASSERT_EQ(picture.size(), region.size()) << stored->filePath().toStdString();
    keepScreenshot(picture, QStringLiteral("app-modes-region-recorded"));
    const struct
    {
        QPoint at;
        QColor colour;
    } probes[] = {
        {{3, 3}, patch.topLeftColour()},
        {{region.width() - 4, 3}, patch.topRightColour()},
        {{3, region.height() - 4}, patch.bottomLeftColour()},
        {{region.width() - 4, region.height() - 4}, patch.bottomRightColour()},
    };
    for (const auto &p : probes)
        EXPECT_TRUE(sameColour(picture.pixelColor(p.at), p.colour, 40))
            << "at " << p.at.x() << "," << p.at.y() << ": " << picture.pixelColor(p.at).name().toStdString();
}

// What a person sees of a region that is a whole monitor, in that monitor's picture `shot`:
// the line on all four sides, the eight handles (white dots in blue discs) and the size
// text at the lower right, on the monitor.
void expectWholeMonitorRegionDrawn(const QImage &shot)
{
    const QColor blue(0x00, 0x9C, 0xF6);
    const int w = shot.width();
    const int h = shot.height();
    const auto blueOn = [&](QPoint from, QPoint step, int count) {
        int found = 0;
        for (int i = 0; i < count; ++i)
            found += sameColour(shot.pixelColor(from + step * i), blue, 3) ? 1 : 0;
        return found;
    };
    // The 2-point line runs 4 to 6 points inside the region's edge, in dashes.
    const struct
    {
        const char *side;
        QPoint from, step;
        int count;
    } lines[] = {
        {"upper", {20, 4}, {1, 0}, w - 40},
        {"lower", {20, h - 5}, {1, 0}, w - 40},
        {"left", {4, 20}, {0, 1}, h - 40},
        {"right", {w - 5, 20}, {0, 1}, h - 40},
    };
    for (const auto &line : lines)
        EXPECT_GT(blueOn(line.from, line.step, line.count), line.count * 3 / 10) << "the " << line.side << " line";
    for (int i = 0; i < CropGeometry::kHandleCount; ++i) {
        const QPoint centre = CropGeometry::handleSquare(CropGeometry::Handle(i), QSizeF(w, h)).center().toPoint();
        const QColor dot = shot.pixelColor(centre);
        const QColor disc = shot.pixelColor(centre + QPoint(centre.x() < w / 2 ? 4 : -4, 0));
        EXPECT_TRUE(dot.red() > 220 && dot.green() > 220 && dot.blue() > 220) << "handle " << i << " has no white dot";
        EXPECT_TRUE(disc.blue() > 150 && disc.red() < 60) << "handle " << i << " has no blue disc";
    }
    // The size text, light on the dimmed picture, inside the lower right corner and clear of its handle.
    int ink = 0;
    for (int y = h - 40; y < h - 12; ++y) {
        for (int x = w - 150; x < w - 12; ++x)
            ink += qGray(shot.pixel(x, y)) > 150 ? 1 : 0;
    }
    EXPECT_GT(ink, 20) << "no size text at the lower right";
}

// On each of two monitors (one launch each), a drag from the monitor's upper-left corner to
// its last pixel at the lower right, confirmed with Return, records exactly that monitor.
struct MonitorCase
{
    const char *name;
    QRect monitor;
};
void PrintTo(const MonitorCase &c, std::ostream *out) { *out << c.name; }
class WholeMonitorRegion : public RecordModes, public ::testing::WithParamInterface<MonitorCase>
{
};

TEST_P(WholeMonitorRegion, ACornerToCornerDragConfirmedByReturnRecordsThatMonitor)
{
    const MonitorCase c = GetParam();
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.isSet()) << "xrandr --setmonitor failed";
    ASSERT_NO_FATAL_FAILURE(launch());
    // A patch on the monitor, away from its edges: dimmed once the selection has opened.
    const QRect patchRect(c.monitor.topLeft() + QPoint(40, 40), QSize(120, 80));
    ASSERT_FALSE(patchRect.intersects(window)) << "the main window is expected away from the patch";
    ColourPatchWindow patch(patchRect);
    patch.setWindowFlags(Qt::FramelessWindowHint);
    patch.setGeometry(patchRect);
    patch.show();
    const QPoint probe = patchRect.topLeft() + QPoint(10, 10);
    ASSERT_TRUE(waitFor([&] { return sameColour(pixelAt(probe), patch.topLeftColour(), 4); }, 10s));
    clickMode(1);
    ASSERT_NO_FATAL_FAILURE(clickRecordTheFirstTime());
    ASSERT_TRUE(waitFor([&] { return !sameColour(pixelAt(probe), patch.topLeftColour(), 4); }, 20s))
        << "the region selection did not open";

    pointer.moveTo(c.monitor.topLeft());
    spin(200ms); // a person's drag, at a person's pace
    pointer.press(1);
    const QPoint last = c.monitor.bottomRight();
    for (int step = 1; step <= 4; ++step) {
        pointer.moveTo(c.monitor.topLeft() + (last - c.monitor.topLeft()) * step / 4);
        spin(100ms); // a person's pace
    }
    pointer.release(1);
    // The pointer off the parts; then the toolbar shows inside the region at its lower edge.
    pointer.moveTo(c.monitor.center() - QPoint(0, 200));
    const QColor toolbarColour(0x22, 0x22, 0x2D);
    const QPoint toolbarCorner(c.monitor.center().x() - 44 + 3, c.monitor.bottom() + 1 - 10 - 44 + 3);
    ASSERT_TRUE(waitFor([&] { return sameColour(pixelAt(toolbarCorner), toolbarColour, 6); }, 10s))
        << "no toolbar in the region";
    spin(700ms); // the toolbar's fade (500 ms in the application) runs out before the kept screenshot
    const QImage shot = screenshotAt(c.monitor.center()).convertToFormat(QImage::Format_RGB32);
    keepScreenshot(shot, QStringLiteral("app-modes-whole-monitor-%1").arg(QString::fromLatin1(c.name)));
    ASSERT_EQ(shot.size(), c.monitor.size());
    expectWholeMonitorRegionDrawn(shot);

    keyboard.type({XTestKeyboard::kReturn});
    ASSERT_NO_FATAL_FAILURE(waitForTheStart());
    const QString committed = QStringLiteral("Region (%1, %2, %3 x %4) committed")
                                  .arg(c.monitor.x()).arg(c.monitor.y()).arg(c.monitor.width()).arg(c.monitor.height());
    EXPECT_TRUE(road.session.log.contains(committed)) << committed.toStdString();
    pointer.moveTo(QPoint(100, 1000));
    spin(2s); // the recording's length
    ASSERT_NO_FATAL_FAILURE(stopWithTheHotKey());
    const RecordFileModelPtr stored = road.session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no row in the database";
    const QString file = stored->filePath();
    const media_test::FileInfo info = media_test::probeFile(file);
    ASSERT_TRUE(info.video) << file.toStdString();
    EXPECT_EQ(QSize(info.video->width, info.video->height), c.monitor.size()) << file.toStdString();
    // Decoded, the picture is that monitor's: the patch shows where it lies on the monitor.
    const QImage picture = mix_test::pictureAt(file, 1.0);
    ASSERT_EQ(picture.size(), c.monitor.size()) << "the decoded picture";
    const QPoint inPicture = probe - c.monitor.topLeft();
    EXPECT_TRUE(sameColour(picture.pixelColor(inPicture), patch.topLeftColour(), 40))
        << picture.pixelColor(inPicture).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachMonitor, WholeMonitorRegion,
                         ::testing::Values(MonitorCase{"left", TwoMonitors::left()}, MonitorCase{"right", TwoMonitors::right()}),
                         [](const ::testing::TestParamInfo<MonitorCase> &info) { return std::string(info.param.name); });

TEST_F(RecordModes, WebcamWithoutACameraSaysSoKeepsTheMainWindowAndLeavesNoFile)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    clickMode(2);
    ASSERT_NO_FATAL_FAILURE(clickRecordTheFirstTime());

    // The no-camera message, over a main window that stays.
    ASSERT_TRUE(road.session.waitForLine(QStringLiteral("no camera is connected."), 20s)) << "no camera check";
    std::optional<MoviraWindow> message;
    ASSERT_TRUE(waitFor([&] {
        const QList<MoviraWindow> others = MoviraUserRoad::otherWindows();
        if (!others.isEmpty())
            message = others.first();
        return message.has_value();
    }, 20s)) << "no message";
    // The message is drawn: its body is not the bare display's black.
    EXPECT_TRUE(waitFor([&] { return !sameColour(pixelAt(message->frame.center()), Qt::black, 4); }, 20s));
    const QImage shot = screenshot();
    keepScreenshot(shot, QStringLiteral("app-modes-webcam-no-camera"));
    // The message is drawn: its body is not the bare display's black.
    EXPECT_FALSE(sameColour(shot.pixelColor(message->frame.center()), Qt::black, 4));
    EXPECT_TRUE(moviraMainWindowFrame().has_value()) << "the main window went away";
    EXPECT_FALSE(road.session.log.contains(QStringLiteral("recording did start."))) << "a recording started";

    // Answered with Return, the message goes; the main window is still there and no file was made.
    keyboard.type({XTestKeyboard::kReturn});
    EXPECT_TRUE(waitFor([] { return MoviraUserRoad::otherWindows().isEmpty(); }, 10s)) << "the message stayed";
    ASSERT_TRUE(applicationPassed(road.session));
    EXPECT_TRUE(moviraMainWindowFrame().has_value());
    EXPECT_TRUE(road.mediaFiles().isEmpty()) << road.mediaFiles().join(u' ').toStdString();
}

TEST_F(RecordModes, SoundOnly)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    clickMode(3);
    ASSERT_NO_FATAL_FAILURE(clickRecordTheFirstTime());
    ASSERT_NO_FATAL_FAILURE(waitForTheStart());
    spin(3s); // the recording's length
    ASSERT_NO_FATAL_FAILURE(stopWithTheHotKey());
    const RecordFileModelPtr stored = road.session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no row in the database";
    EXPECT_TRUE(stored->isAudio());
    const media_test::FileInfo info = media_test::probeFile(stored->filePath());
    EXPECT_FALSE(info.video) << "a sound-only file has no picture";
    ASSERT_TRUE(info.audio);
    EXPECT_GT(stored->fileDuration(), 1.5);
    EXPECT_EQ(road.mediaFiles(), QStringList{stored->filePath()});
}

} // namespace
