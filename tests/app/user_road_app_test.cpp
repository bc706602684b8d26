// The real binary on a new user's road: a fresh home with the default settings (the
// countdown on) and a sound server without the system-sound device. Driven with the
// global hot keys, released in the orders people let go of them, and the mouse; what the
// user sees is checked on the screen. Also the second launch with a tray host running,
// the log export from the application menu and the end of a session during a recording.
#include "app_marks.h"
#include "library/window_manager_mark.h"
#include "support/mounted_disk.h"
#include "support/movira_app_session.h"
#include "support/app_tones.h"
#include "support/xtest_keyboard.h"

#include "platform/media/mix_test_support.h"
#include "uikit/QKMenu.h"
#include "uikit/QKPalette.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QUrl>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <csignal>
#include <optional>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

constexpr double kSystemTone = AppTones::kSystem;
constexpr double kMicrophoneTone = AppTones::kMicrophone;

const QString kStartKeyPressed = QStringLiteral("hot key startShortcut pressed.");
const QString kPauseKeyPressed = QStringLiteral("hot key pauseShortcut pressed.");
const QString kMainWindowKeyPressed = QStringLiteral("hot key MainWindowShortcut pressed.");
const QString kStarted = QStringLiteral("recording did start.");
const QString kPaused = QStringLiteral("recording did paused.");
const QString kResumed = QStringLiteral("recording did resumed.");
const QString kFinished = QStringLiteral("recording did finished.");
const QString kStopAsked = QStringLiteral("record manager finish recording.");
const QString kRoadStarts = QStringLiteral("record controller start record.");

// The orders in which a person lets go of Ctrl+Alt+<key>.
enum class LetGo { KeyFirst, ModifiersFirst };

// A keyboard of another program, typing through XTest: the global hot keys reach the
// application whichever window has the focus.
class Keyboard : public XTestKeyboard
{
public:
    void downWithModifiers(xcb_keysym_t key)
    {
        press(kControl);
        press(kAlt);
        press(key);
    }
    void upWithModifiers(xcb_keysym_t key, LetGo order)
    {
        if (order == LetGo::KeyFirst) {
            release(key);
            release(kAlt);
            release(kControl);
        } else {
            release(kControl);
            release(kAlt);
            release(key);
        }
    }
    // Ctrl+Alt+<key>, pressed and let go in `order`.
    void controlAlt(xcb_keysym_t key, LetGo order = LetGo::KeyFirst)
    {
        downWithModifiers(key);
        spin(60ms); // a person's press: the keys held a moment
        upWithModifiers(key, order);
    }
    // Ctrl+Alt+<key> held down for `duration` (the key repeats meanwhile).
    void holdControlAlt(xcb_keysym_t key, std::chrono::milliseconds duration)
    {
        downWithModifiers(key);
        spin(duration); // the hold's length is what is tested (the key repeats)
        upWithModifiers(key, LetGo::KeyFirst);
    }
};

QImage screenshot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

QImage screenshotOfStep(const QString &name)
{
    const QImage shot = screenshot();
    if (const QByteArray folder = qgetenv("MOVIRA_SCREENSHOT_DIR"); !folder.isEmpty())
        shot.save(QString::fromLocal8Bit(folder) + QStringLiteral("/road-") + name + QStringLiteral(".png"));
    return shot;
}

// A window of the application other than its main window (a question, a menu is none).
std::optional<QRect> otherWindowFrame()
{
    for (const MoviraWindow &window : moviraWindows()) {
        if (window.frame.size() != QSize(628, 208))
            return window.frame;
    }
    return std::nullopt;
}

// The centre of the default button (the kit's accent colour) in the lower right quarter of `frame`.
std::optional<QPoint> defaultButtonCentre(const QImage &shot, const QRect &frame)
{
    QRect found;
    const QRect area = QRect(frame.center(), frame.bottomRight()).intersected(shot.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (sameColour(shot.pixelColor(x, y), qk::palette::accent(), 8)
                || sameColour(shot.pixelColor(x, y), qk::palette::accentHover(), 8))
                found |= QRect(x, y, 1, 1);
    if (found.width() < 20 || found.height() < 10)
        return std::nullopt;
    return found.center();
}

// The 3-2-1 countdown as the test display shows it (no compositing manager): an opaque
// panel of the window body's colour in the middle of the primary screen, a digit inside.
bool countdownShows(const QImage &shot)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect panel(screen.center() - QPoint(110, 110), QSize(220, 220));
    const QColor body = qk::palette::windowBody();
    const bool panelShows = sameColour(shot.pixelColor(panel.left() + 8, panel.center().y()), body, 6)
                            && sameColour(shot.pixelColor(panel.right() - 8, panel.center().y()), body, 6);
    // The digit (light) in the middle.
    const QColor middle = shot.pixelColor(panel.center());
    return panelShows && !sameColour(middle, body, 30);
}

// Whether a tray host owns the system tray of the test display.
bool trayHostRuns()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const QByteArray name = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    bool owned = false;
    if (atom) {
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
    }
    std::free(atom);
    xcb_disconnect(c);
    return owned;
}

// Whether the application's tray icon window is there: a small window of the application's
// class (xwininfo -tree lists each window with its class and size).
bool trayIconShows()
{
    const QStringList lines = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.contains(QStringLiteral("(\"movira\" \"Movira\")")))
            continue;
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        for (const QString &field : fields) {
            const QStringList size = field.section(QLatin1Char('+'), 0, 0).split(QLatin1Char('x'));
            if (size.size() == 2 && size.at(0).toInt() > 0 && size.at(0).toInt() <= 64 && size.at(1).toInt() <= 64)
                return true;
        }
    }
    return false;
}

// The X id of the main window (wmctrl -lxG: id, desktop, x, y, width, height, class, ...).
QString mainWindowId()
{
    for (const QString &line : runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")}).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 7 && fields.at(6) == QStringLiteral("movira.Movira") && fields.at(4) == QStringLiteral("628")
            && fields.at(5) == QStringLiteral("208"))
            return fields.at(0);
    }
    return {};
}

// The shortcut fields of Settings' hot-key page as the screen shows them, from the top:
// framed by a dark line (the input border's colour) 130 to 150 px long above and below,
// right of the side bar.
QList<QRect> shortcutFields(const QImage &shot, const QRect &settings)
{
    constexpr int kSideBarWidth = 128;
    const QRect area = settings.adjusted(kSideBarWidth, 0, 0, 0).intersected(shot.rect());
    QList<QRect> lines;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(), run = 0; x <= area.right() + 1; ++x) {
            if (x <= area.right() && sameColour(shot.pixelColor(x, y), qk::palette::inputBackground(), 6)) {
                ++run;
                continue;
            }
            if (run >= 130 && run <= 150)
                lines << QRect(x - run, y, run, 1);
            run = 0;
        }
    }
    QList<QRect> fields;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRect &top = lines.at(i);
        const QRect &bottom = lines.at(i + 1);
        if (bottom.top() - top.top() >= 12 && bottom.top() - top.top() <= 32 && std::abs(bottom.left() - top.left()) <= 2) {
            fields << (top | bottom);
            ++i;
        }
    }
    return fields;
}

// Whether a message in red stands right of the field, inside Settings.
bool refusalShows(const QImage &shot, const QRect &field, const QRect &settings)
{
    int red = 0;
    const QRect message = QRect(QPoint(field.right() + 4, field.top() - 8), QPoint(settings.right() - 4, field.bottom() + 8))
                              .intersected(shot.rect());
    for (int y = message.top(); y <= message.bottom(); ++y)
        for (int x = message.left(); x <= message.right(); ++x) {
            const QColor colour = shot.pixelColor(x, y);
            red += colour.red() > 170 && colour.green() < 140 && colour.blue() < 140;
        }
    return red >= 10;
}

// The application's mapped windows that the window manager leaves alone (menus, tips), as
// the X server has them now.
QList<QRect> moviraPopups()
{
    QList<QRect> popups;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    const int count = tree ? xcb_query_tree_children_length(tree) : 0;
    const xcb_window_t *children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; i < count; ++i) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        const bool shown = attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!shown)
            continue;
        xcb_get_property_reply_t *wmClass = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
        const bool ours = wmClass
                          && QByteArray(static_cast<const char *>(xcb_get_property_value(wmClass)),
                                        xcb_get_property_value_length(wmClass))
                                 .contains("movira");
        std::free(wmClass);
        xcb_get_geometry_reply_t *geometry = ours ? xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr) : nullptr;
        if (geometry)
            popups << QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        std::free(geometry);
    }
    std::free(tree);
    xcb_disconnect(c);
    return popups;
}

// Stands in for the desktop's file manager on the session bus: what it was asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

class UserRoad : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pointer.isValid()); }

    void launchAsNewUser()
    {
        std::string failure;
        const std::optional<QRect> frame = session.launchAsNewUser(&failure);
        ASSERT_TRUE(frame) << failure;
        window = *frame;
    }
    // A user who agreed to the system-sound device before; everything else as it comes.
    void launchWithConsent()
    {
        std::string failure;
        const std::optional<QRect> frame = session.launch({.countdown = true}, &failure);
        ASSERT_TRUE(frame) << failure;
        window = *frame;
    }
    // The question about the system-sound device, answered with its default button by
    // the mouse or by Return.
    void acceptTheSystemSoundQuestion(bool withReturn)
    {
        std::optional<QRect> question;
        ASSERT_TRUE(waitFor([&] { return (question = otherWindowFrame()).has_value(); }, 20s))
            << "the system-sound question did not open";
        // Placed: its frame stays where it is while the window manager handles what came after.
        ASSERT_TRUE(waitFor([&] {
            const std::optional<QRect> before = question;
            return windowManagerPassed() && (question = otherWindowFrame()) == before;
        }, 20s)) << "the system-sound question did not settle";
        ASSERT_TRUE(question);
        std::optional<QPoint> button;
        ASSERT_TRUE(waitFor([&] { return (button = defaultButtonCentre(screenshot(), *question)).has_value(); }, 10s))
            << "the question shows no default button";
        screenshotOfStep(QStringLiteral("1-system-sound-question"));
        if (withReturn)
            keyboard.tap(Keyboard::kReturn);
        else
            click(pointer, *button);
        ASSERT_TRUE(waitFor([] { return !otherWindowFrame().has_value(); }, 20s)) << "the question stayed";
    }

    // A new user's whole road, to the stored recording.
    void walkTheRoad(bool acceptWithReturn)
    {
        pointer.moveTo(QPoint(5, 5)); // off the windows to come
        ASSERT_NO_FATAL_FAILURE(launchAsNewUser());
        tones.startMicrophone();

        // Ctrl+Alt+1 asks first: system sound is on by default and the device is not there.
        keyboard.controlAlt('1', LetGo::ModifiersFirst);
        ASSERT_NO_FATAL_FAILURE(acceptTheSystemSoundQuestion(acceptWithReturn));
        ASSERT_TRUE(tones.start(20s));
        // The device goes in under a progress panel; it goes when the device is set up.
        EXPECT_TRUE(waitFor([] { return !otherWindowFrame().has_value(); }, 20s)) << "the progress panel stayed";
        ASSERT_TRUE(applicationPassed(session));
        EXPECT_FALSE(session.lineTime(kStarted)) << "the question's answer started a recording by itself";

        // Ctrl+Alt+1 again: the window goes, the countdown shows, the recording starts.
        keyboard.controlAlt('1', LetGo::KeyFirst);
        std::optional<QImage> countdown;
        ASSERT_TRUE(waitFor([&] {
            const QImage shot = screenshot();
            if (!countdownShows(shot))
                return false;
            countdown = shot;
            return true;
        }, 10s)) << "no countdown on the screen";
        if (const QByteArray folder = qgetenv("MOVIRA_SCREENSHOT_DIR"); !folder.isEmpty())
            countdown->save(QString::fromLocal8Bit(folder) + QStringLiteral("/road-2-countdown.png"));
        ASSERT_TRUE(session.waitForLine(kStarted)) << "the recording did not start";
        EXPECT_FALSE(countdownShows(screenshot())) << "the countdown stayed over the recording";
        const double countdownSeconds = session.secondsBetween(kStartKeyPressed, kStarted);
        EXPECT_GT(countdownSeconds, 2.5) << "the recording started without the 3-2-1";
        EXPECT_FALSE(moviraMainWindowFrame()) << "the main window stayed";

        // Pause and resume twice: once letting go of the modifiers first, once the digit first.
        int pauses = 0;
        for (LetGo order : {LetGo::ModifiersFirst, LetGo::KeyFirst}) {
            spin(2s); // a stretch of recording before the pause
            keyboard.controlAlt('2', order);
            ASSERT_TRUE(session.waitForLines(kPaused, ++pauses)) << "pause " << pauses << " did nothing";
            spin(3s); // the pause's length
            keyboard.controlAlt('2', order);
            ASSERT_TRUE(session.waitForLines(kResumed, pauses)) << "resume " << pauses << " did nothing";
        }
        spin(2s); // a last stretch of recording before the stop
        keyboard.controlAlt('1', LetGo::ModifiersFirst);
        ASSERT_TRUE(session.waitForLine(kFinished, 60s)) << "the stop key did nothing";

        // The recorded-files window lists the new recording.
        const std::optional<QRect> files = session.waitForWindow(QStringLiteral("录制文件"));
        ASSERT_TRUE(files) << "the recorded-files window did not open";
        screenshotOfStep(QStringLiteral("3-recorded-files"));
        const RecordFileModelPtr stored = session.waitForStoredRecording();
        ASSERT_TRUE(stored) << "no row in the database";
        EXPECT_TRUE(stored->filePath().startsWith(session.output)) << stored->filePath().toStdString();

        // The file lasts as long as the time recorded, the pauses left out.
        const QList<QDateTime> starts = QList<QDateTime>{*session.lineTime(kStarted)} + session.lineTimes(kResumed);
        const QList<QDateTime> ends = session.lineTimes(kPaused) + QList<QDateTime>{*session.lineTime(kStopAsked)};
        ASSERT_EQ(starts.size(), 3);
        ASSERT_EQ(ends.size(), 3);
        double recorded = 0;
        double paused = 0;
        for (int i = 0; i < 3; ++i) {
            recorded += double(starts.at(i).msecsTo(ends.at(i))) / 1000.0;
            if (i > 0)
                paused += double(ends.at(i - 1).msecsTo(starts.at(i))) / 1000.0;
        }
        ASSERT_GT(paused, 5.0);
        const media_test::FileInfo info = media_test::probeFile(stored->filePath());
        ASSERT_TRUE(info.video && info.audio) << stored->filePath().toStdString();
        EXPECT_NEAR(info.video->endTime(), recorded, 1.5) << "picture length; paused " << paused << " s";
        const mix_test::DecodedSound sound = mix_test::decodeSound(stored->filePath());
        EXPECT_NEAR(sound.seconds(), recorded, 1.5) << "sound length";
        EXPECT_NEAR(stored->fileDuration(), recorded, 1.5) << "stored duration";
        EXPECT_GT(sound.level(kSystemTone, 0.5, sound.seconds() - 0.3), 0.02) << "system sound";
        EXPECT_GT(sound.level(kMicrophoneTone, 0.5, sound.seconds() - 0.3), 0.02) << "microphone";
        EXPECT_EQ(session.lineCount(kStartKeyPressed), 3);
        EXPECT_EQ(session.lineCount(kPauseKeyPressed), 4);
    }

    // The items of the application menu, in their order.
    enum class MenuItem { About = 1, UpdateCheck, Settings, ExportLogs };

    // A right click on the main window's title bar opens the application menu; the item is
    // chosen with the arrow keys and Return. The window it opens, once placed.
    std::optional<QRect> openFromTheApplicationMenu(MenuItem item)
    {
        std::optional<QRect> opened;
        const QPoint titleBar = window.topLeft() + QPoint(window.width() / 2, 12);
        const QImage before = screenshot();
        pointer.moveTo(titleBar);
        if (!applicationPassed(session)) { // the pointer's arrival has reached the application
            ADD_FAILURE() << "the application did not answer";
            return std::nullopt;
        }
        pointer.press(3);
        pointer.release(3);
        const QPoint inMenu = titleBar + QPoint(40, 40);
        if (!waitFor([&] { return screenshot().pixelColor(inMenu) != before.pixelColor(inMenu); }, 10s)) {
            ADD_FAILURE() << "no menu opened";
            return std::nullopt;
        }
        for (int down = 0; down < int(item); ++down)
            keyboard.tap(Keyboard::kDown);
        keyboard.tap(Keyboard::kReturn);
        if (!waitFor([&] {
                const std::optional<QRect> seen = opened;
                return windowManagerPassed() && (opened = otherWindowFrame()).has_value() && opened == seen;
            }, 20s)) {
            ADD_FAILURE() << "the window did not open";
            return std::nullopt;
        }
        return opened;
    }

    XTestPointer pointer;
    Keyboard keyboard;
    MoviraSession session;
    AppTones tones;
    QRect window;
};

} // namespace

TEST_F(UserRoad, ANewUsersRoadWithTheHotKeysTheQuestionAnsweredByReturn)
{
    walkTheRoad(true);
}

TEST_F(UserRoad, EachHotKeyActsOncePerPressFiveTimesInARowAndOnceWhenHeld)
{
    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    ASSERT_TRUE(tones.start(20s));
    const auto orderOf = [](int press) { return press % 2 ? LetGo::ModifiersFirst : LetGo::KeyFirst; };

    // The main-window key, five times; then held.
    for (int press = 1; press <= 5; ++press) {
        keyboard.controlAlt('3', orderOf(press));
        ASSERT_TRUE(session.waitForLines(kMainWindowKeyPressed, press, 10s)) << "main-window press " << press;
    }
    keyboard.holdControlAlt('3', 1s);
    ASSERT_TRUE(applicationPassed(session));
    EXPECT_EQ(session.lineCount(kMainWindowKeyPressed), 6) << "held for a second";

    // The start key, five times: start, stop, start, stop, start.
    for (int press = 1; press <= 5; ++press) {
        keyboard.controlAlt('1', orderOf(press));
        const qsizetype round = (press + 1) / 2;
        if (press % 2)
            ASSERT_TRUE(session.waitForLines(kStarted, round, 20s)) << "start press " << press;
        else
            ASSERT_TRUE(session.waitForLines(QStringLiteral("record file process finished."), round, 60s)) << "stop press " << press;
        // The next stop waits for a second of recording; the next start for the files window.
        if (press % 2)
            spin(1500ms); // a second and a half of recording
        else
            ASSERT_TRUE(session.waitForWindow(QStringLiteral("录制文件"), 30s)) << "no files window after stop " << press;
    }
    EXPECT_EQ(session.lineCount(kStartKeyPressed), 5);

    // The pause key, five times while recording: paused, resumed, paused, resumed, paused.
    for (int press = 1; press <= 5; ++press) {
        keyboard.controlAlt('2', orderOf(press));
        ASSERT_TRUE(session.waitForLines(press % 2 ? kPaused : kResumed, (press + 1) / 2, 10s))
            << "pause press " << press;
        ASSERT_TRUE(session.waitForLines(kPauseKeyPressed, press, 5s));
        spin(300ms); // a person's pace between presses
    }
    // Held for a second: resumed once, not paused again.
    keyboard.holdControlAlt('2', 1s);
    ASSERT_TRUE(session.waitForLines(kResumed, 3, 10s)) << "the held key did nothing";
    ASSERT_TRUE(applicationPassed(session));
    EXPECT_EQ(session.lineCount(kPauseKeyPressed), 6);
    EXPECT_EQ(session.lineCount(kPaused), 3);
    EXPECT_EQ(session.lineCount(kResumed), 3);

    // The start key held for a second stops once and starts nothing.
    const qsizetype roads = session.lineCount(kRoadStarts);
    keyboard.holdControlAlt('1', 1s);
    ASSERT_TRUE(session.waitForLines(kFinished, 3, 60s)) << "the held stop key did nothing";
    ASSERT_TRUE(applicationPassed(session));
    EXPECT_EQ(session.lineCount(kStartKeyPressed), 6);
    EXPECT_EQ(session.lineCount(kRoadStarts), roads) << "the held stop key began a new start";
    EXPECT_EQ(session.lineCount(kStarted), 3);
}

TEST_F(UserRoad, WithATrayHostRunningASecondLaunchShowsTheHiddenMainWindow)
{
    // An XEmbed tray host: the application's tray icon is a window of its own, embedded there.
    QProcess tray;
    tray.setProgram(QStringLiteral("trayer"));
    tray.setArguments({QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                       QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
                       QStringLiteral("--height"), QStringLiteral("28")});
    tray.start();
    ASSERT_TRUE(tray.waitForStarted()) << "trayer is missing (scripts/setup-deps installs it)";
    struct StopTray
    {
        QProcess &tray;
        ~StopTray()
        {
            tray.terminate();
            if (!tray.waitForFinished(5000))
                tray.kill();
        }
    } stopTray{tray};
    ASSERT_TRUE(waitFor(trayHostRuns, 10s)) << "the tray host did not take the tray";
    ASSERT_TRUE(windowManagerPassed()); // the tray host's window is managed

    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    // The tray icon's window is there: without the fix it counted as a visible window.
    ASSERT_TRUE(waitFor(trayIconShows, 10s)) << runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).toStdString();
    screenshotOfStep(QStringLiteral("tray-1-icon"));

    const QString mainWindow = mainWindowId();
    ASSERT_FALSE(mainWindow.isEmpty());
    runTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), mainWindow});
    ASSERT_TRUE(waitFor([] { return !moviraMainWindowFrame().has_value(); }, 10s)) << "the main window did not close";
    EXPECT_EQ(session.app.state(), QProcess::Running);

    EXPECT_TRUE(session.runAgain({}));
    EXPECT_TRUE(waitFor([] { return moviraMainWindowFrame().has_value(); }, 10s))
        << "the second launch did not bring the main window back";
    EXPECT_TRUE(session.waitForLine(QStringLiteral("reopen requested by another launch.")));
}

TEST_F(UserRoad, TheLogExportIsReachedFromTheApplicationMenu)
{
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"));
    ASSERT_TRUE(service.isConnected()) << "no session bus";
    FakeFileManager fileManager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    struct Unregister
    {
        QDBusConnection &service;
        ~Unregister()
        {
            service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
        }
    } unregister{service};

    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    const QString archive = session.root + QStringLiteral("/data/zoqmirmac/log.zip");
    ASSERT_FALSE(QFileInfo::exists(archive));

    // A right click on the main window's title bar opens the application menu.
    const QPoint titleBar = window.topLeft() + QPoint(window.width() / 2, 12);
    const QImage before = screenshot();
    pointer.moveTo(titleBar);
    ASSERT_TRUE(applicationPassed(session)); // the pointer's arrival has reached the application
    pointer.press(3);
    pointer.release(3);
    const QPoint inMenu = titleBar + QPoint(40, 40);
    ASSERT_TRUE(waitFor([&] { return screenshot().pixelColor(inMenu) != before.pixelColor(inMenu); }, 10s))
        << "no menu opened";
    screenshotOfStep(QStringLiteral("menu-1-application-menu"));
    // About, update check, settings, export logs: the fourth item.
    for (int item = 0; item < 4; ++item) {
        keyboard.tap(Keyboard::kDown);
        spin(100ms); // a person's pace through the menu
    }
    screenshotOfStep(QStringLiteral("menu-2-export-logs-chosen"));
    keyboard.tap(Keyboard::kReturn);

    ASSERT_TRUE(waitFor([&] { return !fileManager.shown.isEmpty(); }, 15s)) << "the archive was not shown in the file manager";
    EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(archive).toString(QUrl::FullyEncoded)});
    EXPECT_GT(QFileInfo(archive).size(), 0);
}

// About and Settings, opened from the application menu, close on Escape typed right after
// they open: the keyboard's focus stays where the window put it.
TEST_F(UserRoad, EscapeRightAfterAboutOrSettingsOpensClosesIt)
{
    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    for (const auto &[item, name] : {std::pair{MenuItem::About, "about"}, std::pair{MenuItem::Settings, "settings"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(openFromTheApplicationMenu(item));
        screenshotOfStep(QStringLiteral("escape-%1-open").arg(QLatin1String(name)));
        keyboard.tap(Keyboard::kEscape);
        EXPECT_TRUE(waitFor([] { return !otherWindowFrame().has_value(); }, 20s)) << "Escape left the window open";
    }
}

// A right click on the title bar soon after the application menu was opened there and closed
// (sooner than a double click's interval, as a quick person does): the menu opens again and
// stays open.
TEST_F(UserRoad, TheApplicationMenuOpensAgainOnARightClickRightAfterItClosed)
{
    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    const QPoint titleBar = window.topLeft() + QPoint(window.width() / 2, 12);
    const QPoint inMenu = titleBar + QPoint(40, 40);
    // One pixel of the screen: read quickly enough to keep up with the clicks.
    const auto menuPixel = [inMenu] {
        return QGuiApplication::primaryScreen()->grabWindow(0, inMenu.x(), inMenu.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    const QColor closed = menuPixel();
    pointer.moveTo(titleBar);
    ASSERT_TRUE(applicationPassed(session)); // the pointer's arrival has reached the application
    pointer.press(3);
    pointer.release(3);
    ASSERT_TRUE(waitFor([&] { return menuPixel() != closed; }, 10s)) << "no menu opened";
    keyboard.tap(Keyboard::kEscape);
    ASSERT_TRUE(waitFor([&] { return menuPixel() == closed; }, 10s)) << "Escape left the menu open";
    pointer.press(3);
    pointer.release(3);
    EXPECT_TRUE(waitFor([&] { return menuPixel() != closed; }, 10s)) << "the second right click opened no menu";
    // The application has handled all the clicks brought, and the menu is still there.
    ASSERT_TRUE(applicationPassed(session));
    EXPECT_NE(menuPixel().rgb(), closed.rgb()) << "the menu closed by itself";
    screenshotOfStep(QStringLiteral("menu-opened-again"));
}

// One of the application's own hot keys typed into a shortcut field of Settings, let go in
// either order and twice over: the field refuses it with a message and keeps its shortcut,
// the key's action does not run, and Settings opened again shows the shortcut as before.
TEST_F(UserRoad, AnOwnHotKeyTypedIntoAShortcutFieldNeitherFiresNorSticks)
{
    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    const QString suspended = QStringLiteral("hot keys suspended while a shortcut is typed.");
    const QString resumed = QStringLiteral("hot keys resumed.");
    const QString refused = QStringLiteral(" for pauseShortcut refused: ");

    // Settings at its hot-key page (the side bar's second button, under the chosen first):
    // the window, the pause field and what the field shows.
    QRect settings;
    QRect pauseField;
    QImage pauseShortcut;
    const auto openTheHotKeyPage = [&] {
        const std::optional<QRect> opened = openFromTheApplicationMenu(MenuItem::Settings);
        ASSERT_TRUE(opened);
        settings = *opened;
        QRect chosen;
        ASSERT_TRUE(waitFor([&] {
            const QImage shot = screenshot();
            chosen = {};
            for (int y = settings.top(); y < settings.top() + 120; ++y)
                for (int x = settings.left(); x < settings.left() + 128; ++x)
                    if (sameColour(shot.pixelColor(x, y), qk::palette::accent(), 8))
                        chosen |= QRect(x, y, 1, 1);
            return chosen.width() > 40 && chosen.height() > 20;
        }, 10s)) << "no chosen button in the side bar";
        click(pointer, chosen.center() + QPoint(0, chosen.height() + 8));
        QList<QRect> fields;
        ASSERT_TRUE(waitFor([&] {
            const QList<QRect> seen = fields;
            fields = shortcutFields(screenshot(), settings);
            return fields.size() == 3 && fields == seen;
        }, 10s)) << "the hot-key page shows " << fields.size() << " shortcut fields";
        pauseField = fields.at(1);
        pauseShortcut = screenshot().copy(pauseField);
    };
    ASSERT_NO_FATAL_FAILURE(openTheHotKeyPage());
    screenshotOfStep(QStringLiteral("shortcut-1-hot-key-page"));
    const QImage before = pauseShortcut;

    // The main-window key twice, let go in both orders, then the start key.
    struct Typed
    {
        xcb_keysym_t key;
        LetGo order;
        const char *user;
    };
    int typed = 0;
    for (const Typed &shortcut : {Typed{'3', LetGo::ModifiersFirst, "MainWindowShortcut"},
                                  Typed{'3', LetGo::KeyFirst, "MainWindowShortcut"},
                                  Typed{'1', LetGo::ModifiersFirst, "startShortcut"}}) {
        ++typed;
        SCOPED_TRACE(testing::Message() << "Ctrl+Alt+" << char(shortcut.key) << ", time " << typed);
        click(pointer, pauseField.center());
        ASSERT_TRUE(session.waitForLines(suspended, typed, 10s)) << "the field did not take the keyboard";
        keyboard.controlAlt(shortcut.key, shortcut.order);
        ASSERT_TRUE(session.waitForLines(refused, typed, 10s)) << "the combination was not refused";
        EXPECT_TRUE(session.log.contains(QStringLiteral("shortcut Ctrl+Alt+%1 for pauseShortcut refused: %2 uses it")
                                             .arg(QString(QLatin1Char(char(shortcut.key))), QLatin1String(shortcut.user))));
        ASSERT_TRUE(session.waitForLines(resumed, typed, 10s)) << "the hot keys did not come back";
        pointer.moveTo(settings.bottomLeft() + QPoint(20, -20)); // off the field
        EXPECT_TRUE(waitFor([&] {
            const QImage shot = screenshot();
            return refusalShows(shot, pauseField, settings) && shot.copy(pauseField) == before;
        }, 10s)) << "no refusal beside the field, or the field does not show its own shortcut";
        screenshotOfStep(QStringLiteral("shortcut-2-refused-%1").arg(typed));
        // The key's action did not run: the application has handled what came before the mark.
        ASSERT_TRUE(applicationPassed(session));
        EXPECT_EQ(session.lineCount(kMainWindowKeyPressed), 0);
        EXPECT_EQ(session.lineCount(kStartKeyPressed), 0);
        EXPECT_FALSE(session.lineTime(kRoadStarts)) << "a recording was begun";
    }

    // Settings closed, the hot keys act again; opened again, the field shows what it did.
    keyboard.tap(Keyboard::kEscape);
    ASSERT_TRUE(waitFor([] { return !otherWindowFrame().has_value(); }, 20s)) << "Settings stayed open";
    keyboard.controlAlt('3', LetGo::ModifiersFirst);
    EXPECT_TRUE(session.waitForLines(kMainWindowKeyPressed, 1, 10s)) << "the main-window key does not act after Settings";
    ASSERT_NO_FATAL_FAILURE(openTheHotKeyPage());
    screenshotOfStep(QStringLiteral("shortcut-3-reopened"));
    EXPECT_EQ(pauseShortcut, before) << "the pause field shows another shortcut after Settings was opened again";
}

// Without a camera (the test display has none), the camera list opened from the screen
// page says so in an entry as tall as any, not an empty sliver.
TEST_F(UserRoad, WithoutACameraTheCameraListSaysSoInAWholeEntry)
{
    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    // The screen recording's page: the arrow beside the camera's icon, where a mode button was.
    const QRect arrow(window.topLeft() + QPoint(24 + 245, 30 + 44 + 22), QSize(16, 8));
    const QImage mainPage = screenshot().copy(arrow);
    click(pointer, modeButtonCentre(window, 0));
    QImage seen;
    ASSERT_TRUE(waitFor([&] {
        const QImage shot = screenshot().copy(arrow);
        const bool settled = shot != mainPage && shot == seen;
        seen = shot;
        return settled;
    }, 10s)) << "the screen recording's page did not open";
    ASSERT_TRUE(moviraPopups().isEmpty());

    click(pointer, arrow.center());
    // The list opens under the arrow (a tip elsewhere is not it).
    QRect menu;
    ASSERT_TRUE(waitFor([&] {
        for (const QRect &popup : moviraPopups()) {
            if (popup.top() >= arrow.bottom() && popup.left() <= arrow.right() && popup.right() >= arrow.left()) {
                menu = popup;
                return true;
            }
        }
        return false;
    }, 10s)) << "no camera list opened";
    // Drawn: the entry's text stands out of the list's background.
    QImage list;
    const auto textDrawn = [&] {
        list = screenshot().copy(menu);
        const QColor background = list.pixelColor(list.width() - 3, list.height() / 2);
        int drawn = 0;
        for (int y = 4; y < list.height() - 4; ++y)
            for (int x = 8; x < list.width() - 8; ++x)
                drawn += !sameColour(list.pixelColor(x, y), background, 40);
        return drawn >= 20;
    };
    EXPECT_TRUE(waitFor(textDrawn, 10s)) << "the camera list shows no entry";
    screenshotOfStep(QStringLiteral("camera-list-without-camera"));
    EXPECT_GE(menu.height(), int(QKMenu::kRowHeight)) << menu.width() << "x" << menu.height();
    EXPECT_LT(menu.height(), 2 * int(QKMenu::kRowHeight)) << menu.width() << "x" << menu.height();
    EXPECT_GE(menu.width(), int(QKMenu::kMinimumWidth)) << menu.width() << "x" << menu.height();
}

TEST_F(UserRoad, SigtermDuringARecordingLeavesAFinishedListedFileAndExitsWithStatusZero)
{
    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    ASSERT_TRUE(tones.start(20s));
    click(pointer, modeButtonCentre(window, 0));
    click(pointer, recordButtonCentre(window));
    ASSERT_TRUE(session.waitForLine(kStarted, 20s)) << "the recording did not start";
    spin(4s); // the recording's length, checked in the file below

    ::kill(pid_t(session.app.processId()), SIGTERM);
    ASSERT_TRUE(session.app.waitForFinished(60000)) << "the application did not end";
    EXPECT_EQ(session.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.app.exitCode(), 0);
    EXPECT_TRUE(session.lineTime(QStringLiteral("application will terminate.")));

    // The recording was finished as by the stop: one indexed file with both sounds, listed.
    const RecordFileModelPtr stored = session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no finished recording in the list";
    EXPECT_TRUE(session.recordings(QStringLiteral("m4a")).isEmpty()) << "the microphone was not mixed in";
    const double recorded = session.secondsBetween(kStarted, kStopAsked);
    ASSERT_GT(recorded, 3.0);
    const media_test::FileInfo info = media_test::probeFile(stored->filePath());
    ASSERT_TRUE(info.video && info.audio) << stored->filePath().toStdString();
    EXPECT_NEAR(info.video->endTime(), recorded, 1.5);
    EXPECT_NEAR(stored->fileDuration(), recorded, 1.5);
    // The default output was given back on the way out.
    EXPECT_EQ(runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed(), QStringLiteral("speaker"));
}

// The countdown calls off as a person expects: the start/stop key pressed again during it,
// or the session's end (SIGTERM), starts nothing and leaves no file.
TEST_F(UserRoad, TheStartKeyAgainOrTheSessionsEndDuringTheCountdownStartsNothing)
{
    ASSERT_NO_FATAL_FAILURE(launchWithConsent());
    ASSERT_TRUE(tones.start(20s));
    const auto countdownOnScreen = [] { return countdownShows(screenshot()); };

    // The key again: the countdown goes, the main window comes back, nothing records.
    keyboard.controlAlt('1');
    ASSERT_TRUE(waitFor(countdownOnScreen, 10s)) << "no countdown on the screen";
    keyboard.controlAlt('1', LetGo::ModifiersFirst);
    EXPECT_TRUE(waitFor([] { return !countdownShows(screenshot()); }, 10s)) << "the countdown stayed";
    EXPECT_TRUE(waitFor([] { return moviraMainWindowFrame().has_value(); }, 10s)) << "the main window did not come back";
    EXPECT_TRUE(session.waitForLine(QStringLiteral("record road ends: stopped during the countdown"), 10s));
    // The countdown's own timer would start it when its 3 s run out: only that time tells.
    spin(4s);
    EXPECT_FALSE(session.lineTime(kStarted)) << "the recording started after all";
    EXPECT_TRUE(QDir(session.output).entryList(QDir::Files).isEmpty()) << QDir(session.output).entryList().join(' ').toStdString();

    // The session ends during the countdown: the application quits at once, with status 0.
    keyboard.controlAlt('1');
    ASSERT_TRUE(waitFor(countdownOnScreen, 10s)) << "no second countdown on the screen";
    ::kill(pid_t(session.app.processId()), SIGTERM);
    ASSERT_TRUE(session.app.waitForFinished(30000)) << "the application did not end";
    EXPECT_EQ(session.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.app.exitCode(), 0);
    EXPECT_TRUE(session.lineTime(QStringLiteral("record road ends: the application quits")));
    EXPECT_FALSE(session.lineTime(kStarted)) << "the recording started behind the quit";
    EXPECT_FALSE(session.lineTime(QStringLiteral("record manager start wiht preset."))) << "the engine was asked to start";
    EXPECT_TRUE(QDir(session.output).entryList(QDir::Files).isEmpty()) << QDir(session.output).entryList().join(' ').toStdString();
}


// A recordings folder whose disk is full: the click on record is refused before any
// countdown, with an alert that names the folder; nothing is written there.
TEST_F(UserRoad, ARecordingsFolderOnAFullDiskIsRefusedBeforeTheCountdown)
{
    const QString folder = session.root + QStringLiteral("/full-disk/recordings");
    MountedDisk disk(session.root + QStringLiteral("/full-disk"), MountedDisk::tmpfs(QStringLiteral("4m")));
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.why().toStdString();
    disk.fill();
    QDir().mkpath(folder); // may fail on the full disk: the check looks at the disk it would be on
    session.output = folder;
    std::string failure;
    const std::optional<QRect> frame = session.launch({.countdown = true}, &failure);
    ASSERT_TRUE(frame) << failure;
    window = *frame;

    click(pointer, modeButtonCentre(window, 0));
    click(pointer, recordButtonCentre(window));
    std::optional<QRect> alert;
    ASSERT_TRUE(waitFor([&] { return (alert = otherWindowFrame()).has_value(); }, 15s)) << "no alert came";
    screenshotOfStep(QStringLiteral("full-disk-alert"));
    EXPECT_TRUE(session.waitForLine(QStringLiteral("bytes are free for ") + folder, 5s)) << "the log does not name the folder";
    EXPECT_TRUE(session.lineTime(QStringLiteral("record road ends: the recordings folder's disk is full")));
    ASSERT_TRUE(applicationPassed(session));
    EXPECT_FALSE(session.lineTime(QStringLiteral("show the countdown window."))) << "the countdown ran";
    EXPECT_FALSE(session.lineTime(QStringLiteral("record manager start wiht preset."))) << "the engine was asked to start";
    EXPECT_TRUE(moviraMainWindowFrame().has_value()) << "the main window went away";
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << QDir(folder).entryList().join(' ').toStdString();
}

// The X ids of the application's windows from the bottom of the stack to the top.
QStringList stackingOrder()
{
    const QString line = runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QStringList ids;
    for (const QString &field : line.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids << QString::number(field.trimmed().toULongLong(nullptr, 16));
    return ids;
}

// wmctrl -lx: id, desktop, class, host, title; ids as decimal numbers.
std::optional<QString> windowIdOf(const std::function<bool(const QStringList &fields)> &matches)
{
    for (const QString &line : runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")}).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 7 && fields.at(6) == QStringLiteral("movira.Movira") && matches(fields))
            return QString::number(fields.at(0).toULongLong(nullptr, 16));
    }
    return std::nullopt;
}

// The microphone of the test services, given back as it was whatever happens in the test.
struct MicrophoneBack
{
    ~MicrophoneBack()
    {
        if (!runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                 .contains(QStringLiteral("\tmic\t")))
            load();
        runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("mic")});
    }
    static void load()
    {
        runTool(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                          QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=mic"),
                                          QStringLiteral("source_properties=device.description=Microphone")});
    }
    static void unload()
    {
        for (const QString &line : runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                                     QStringLiteral("modules")}).split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("source_name=mic")))
                runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), line.section(QLatin1Char('\t'), 0, 0)});
        }
    }
};

// The microphone goes and comes back during a recording: at the stop the recorded-files
// window opens, and the warning about what was lost comes in front of it, not hidden
// behind it.
TEST_F(UserRoad, TheWarningAboutALostMicrophoneComesInFrontOfTheRecordedFilesWindow)
{
    MicrophoneBack microphoneBack;
    std::string failure;
    const std::optional<QRect> frame = session.launch({.countdown = false}, &failure);
    ASSERT_TRUE(frame) << failure;
    window = *frame;
    ASSERT_TRUE(tones.start(20s));
    click(pointer, modeButtonCentre(window, 0));
    click(pointer, recordButtonCentre(window));
    ASSERT_TRUE(session.waitForLine(kStarted, 20s)) << "the recording did not start";
    spin(2s); // a stretch recorded with the microphone
    MicrophoneBack::unload();
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording goes on without the sound of mic"), 20s))
        << "the microphone's loss was not noticed";
    spin(1500ms); // the span the microphone is missing
    MicrophoneBack::load();
    runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("mic")});
    ASSERT_TRUE(session.waitForLine(QStringLiteral("the sound of mic is recorded again"), 20s))
        << "the microphone's return was not noticed";
    spin(1500ms); // a stretch recorded with it again
    keyboard.controlAlt('1');
    ASSERT_TRUE(session.waitForLine(kFinished, 60s)) << "the stop key did nothing";

    std::optional<QString> files, alert;
    ASSERT_TRUE(waitFor([&] {
        files = windowIdOf([](const QStringList &fields) { return fields.mid(8).join(' ') == QStringLiteral("录制文件"); });
        alert = windowIdOf([](const QStringList &fields) {
            return fields.mid(8).join(' ') != QStringLiteral("录制文件")
                   && !(fields.at(4) == QStringLiteral("628") && fields.at(5) == QStringLiteral("208"));
        });
        return files && alert;
    }, 30s)) << "the recorded-files window or the warning did not come";
    // The application has done what it does after both came, and the window manager has
    // handled its requests: the stack is settled.
    ASSERT_TRUE(applicationPassed(session));
    ASSERT_TRUE(windowManagerPassed());
    screenshotOfStep(QStringLiteral("warning-over-recorded-files"));
    const QStringList stack = stackingOrder();
    const std::string windows = runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")}).toStdString();
    ASSERT_TRUE(stack.contains(*files) && stack.contains(*alert)) << stack.join(' ').toStdString() << "\n" << windows;
    EXPECT_GT(stack.indexOf(*alert), stack.indexOf(*files)) << "the warning is behind the recorded-files window\n" << windows;
}

#include "user_road_app_test.moc"
