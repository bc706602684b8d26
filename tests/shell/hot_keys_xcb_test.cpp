// Global hot keys on the test display: keys typed through XTEST reach the application
// with none of its windows focused, also with Num Lock and Caps Lock on; every press acts
// once, however the keys come up and whatever window opens meanwhile, and a held key acts
// once; a changed shortcut acts at once; a key held by another program is refused without harm.
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/X11HotKey.h"
#include "shell/AppDelegate.h"
#include "shell/GlobalHotKeyService.h"
#include "support/test_support.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QSignalSpy>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {

constexpr quint32 kControlL = 0xffe3;
constexpr quint32 kAltL = 0xffe9;
constexpr quint32 kNumLock = 0xff7f;
constexpr quint32 kCapsLock = 0xffe5;

// A keyboard of another client: types through XTEST on a connection of its own, and can
// grab a key on the root window as another program would.
class Keyboard
{
public:
    Keyboard()
        : m_connection(xcb_connect(nullptr, nullptr))
        , m_symbols(xcb_key_symbols_alloc(m_connection))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Keyboard()
    {
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }

    xcb_keycode_t keycode(quint32 keysym) const
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }

    void tap(quint32 keysym)
    {
        send(XCB_KEY_PRESS, keysym);
        send(XCB_KEY_RELEASE, keysym);
        sync();
    }

    void press(quint32 keysym) { send(XCB_KEY_PRESS, keysym); sync(); }
    void release(quint32 keysym) { send(XCB_KEY_RELEASE, keysym); sync(); }

    // Ctrl+Alt+<keysym>.
    void chord(quint32 keysym)
    {
        send(XCB_KEY_PRESS, kControlL);
        send(XCB_KEY_PRESS, kAltL);
        send(XCB_KEY_PRESS, keysym);
        send(XCB_KEY_RELEASE, keysym);
        send(XCB_KEY_RELEASE, kAltL);
        send(XCB_KEY_RELEASE, kControlL);
        sync();
    }

    // A client message to `window` through the display server. The server makes the events
    // of this connection's requests in their order, and hands a client its events in
    // order: the message reaches the window's client after every key event typed before.
    void mark(xcb_window_t window, quint32 serial)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = XCB_ATOM_INTEGER;
        event.data.data32[0] = serial;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        sync();
    }

    // The window that has the display's input focus.
    xcb_window_t focus()
    {
        xcb_get_input_focus_reply_t *reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t window = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return window;
    }

    bool grabControlAlt(quint32 keysym)
    {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, 1, m_root,
                                                              XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, keycode(keysym),
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
        std::free(error);
        return error == nullptr;
    }

private:
    void send(quint8 type, quint32 keysym)
    {
        xcb_test_fake_input(m_connection, type, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection;
    xcb_key_symbols_t *m_symbols;
    xcb_window_t m_root = 0;
};

// What the application's connection hears: the client messages that mark a point in its
// event stream, and the presses of one key (the display's repeats of a held key included).
class EventWatch : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        const quint8 type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            auto *client = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (client->type == XCB_ATOM_INTEGER && client->window == markWindow) {
                lastMark = client->data.data32[0];
                return true;
            }
        } else if (type == XCB_KEY_PRESS && watchedKey != 0) {
            if (reinterpret_cast<xcb_key_press_event_t *>(event)->detail == watchedKey)
                ++presses;
        }
        return false;
    }

    xcb_window_t markWindow = XCB_NONE;
    quint32 lastMark = 0;
    xcb_keycode_t watchedKey = 0;
    int presses = 0;
};

class HotKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_markWindow.create();
        m_watch.markWindow = xcb_window_t(m_markWindow.winId());
        QApplication::instance()->installNativeEventFilter(&m_grabber);
        QApplication::instance()->installNativeEventFilter(&m_watch); // the last one installed hears first
        m_delegate.setWindow(&m_mainWindow);
        m_delegate.setHotKeys(&m_service);
        m_delegate.setupShortcut();
        for (const char *name : {"kNotificationHotkeyStartOrStopRecordAction", "kNotificationHotkeyPauseOrResumeRecordAction"})
            NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), &m_context,
                                                            [this](const Notification &n) { m_posted << n.name; });
    }
    void TearDown() override
    {
        QApplication::instance()->removeNativeEventFilter(&m_grabber);
        QApplication::instance()->removeNativeEventFilter(&m_watch);
    }

    bool posted(int count) { return testing_support::waitFor([&] { return m_posted.size() >= count; }, std::chrono::seconds(20)); }

    // Every key event typed so far has reached the application and been handled: a mark
    // sent after them through the display server has come back.
    bool keysHandled()
    {
        const quint32 serial = ++m_marks;
        m_keyboard.mark(m_watch.markWindow, serial);
        return testing_support::waitFor([&] { return m_watch.lastMark >= serial; }, std::chrono::seconds(20));
    }

    QWindow m_markWindow; // never shown: only the mark's address
    EventWatch m_watch;
    quint32 m_marks = 0;
    UserDefaults m_defaults; // in memory
    X11HotKey m_grabber;
    GlobalHotKeyService m_service{m_defaults, m_grabber};
    AppDelegate m_delegate;
    QWidget m_mainWindow;
    QObject m_context;
    QStringList m_posted;
    Keyboard m_keyboard;
};

const QString kStart = QStringLiteral("kNotificationHotkeyStartOrStopRecordAction");
const QString kPause = QStringLiteral("kNotificationHotkeyPauseOrResumeRecordAction");

// The orders in which a person lets go of Ctrl+Alt+<digit>.
enum class LetGo { DigitFirst, ModifiersFirst, BetweenModifiers };

struct LetGoCase
{
    const char *name;
    LetGo order;
};

void PrintTo(const LetGoCase &c, std::ostream *os)
{
    *os << c.name;
}

// Ctrl+Alt+<digit> pressed, and let go in `order`.
void chord(Keyboard &keyboard, quint32 digit, LetGo order)
{
    keyboard.press(kControlL);
    keyboard.press(kAltL);
    keyboard.press(digit);
    switch (order) {
    case LetGo::DigitFirst:
        keyboard.release(digit);
        keyboard.release(kAltL);
        keyboard.release(kControlL);
        break;
    case LetGo::ModifiersFirst:
        keyboard.release(kControlL);
        keyboard.release(kAltL);
        keyboard.release(digit);
        break;
    case LetGo::BetweenModifiers:
        keyboard.release(kAltL);
        keyboard.release(digit);
        keyboard.release(kControlL);
        break;
    }
}

class HotKeyLetGoTest : public HotKeyTest, public ::testing::WithParamInterface<LetGoCase>
{
};

} // namespace

TEST_P(HotKeyLetGoTest, FivePressesInARowActFiveTimes)
{
    for (int press = 1; press <= 5; ++press) {
        chord(m_keyboard, '2', GetParam().order);
        ASSERT_TRUE(posted(press)) << "press " << press << " did nothing";
    }
    ASSERT_TRUE(keysHandled());
    EXPECT_EQ(m_posted, QStringList(5, kPause));
    // The other keys are not disturbed by the order either.
    chord(m_keyboard, '1', GetParam().order);
    ASSERT_TRUE(posted(6));
    EXPECT_EQ(m_posted.last(), kStart);
}

INSTANTIATE_TEST_SUITE_P(Orders, HotKeyLetGoTest,
                         ::testing::Values(LetGoCase{"DigitFirst", LetGo::DigitFirst},
                                           LetGoCase{"ModifiersFirst", LetGo::ModifiersFirst},
                                           LetGoCase{"AltThenDigitThenControl", LetGo::BetweenModifiers}),
                         [](const ::testing::TestParamInfo<LetGoCase> &info) { return std::string(info.param.name); });

// The start key opens a window of ours that takes the focus while the keys are still down
// (as the system-sound question does); the next presses act all the same.
TEST_F(HotKeyTest, AWindowOpeningUnderThePressDoesNotSwallowTheNextPresses)
{
    QWidget question;
    question.setWindowTitle(QStringLiteral("question"));
    question.resize(300, 120);
    QObject context;
    NotificationCenter::defaultCenter().addObserver(kStart, &context, [&](const Notification &) {
        question.show();
        question.raise();
        question.activateWindow();
    });
    for (LetGo order : {LetGo::ModifiersFirst, LetGo::DigitFirst, LetGo::ModifiersFirst, LetGo::BetweenModifiers, LetGo::DigitFirst}) {
        const int before = int(m_posted.size());
        m_keyboard.press(kControlL);
        m_keyboard.press(kAltL);
        m_keyboard.press('1');
        ASSERT_TRUE(posted(before + 1)) << "press " << before + 1 << " did nothing";
        // The window maps and takes the display's focus before the keys come up. (Qt may
        // take it for active only once the keys are up: the focus moved while they were
        // grabbed.)
        ASSERT_TRUE(testing_support::waitFor([&] { return m_keyboard.focus() == xcb_window_t(question.winId()); },
                                             std::chrono::seconds(20)))
            << "the window did not take the focus";
        switch (order) {
        case LetGo::DigitFirst: m_keyboard.release('1'); m_keyboard.release(kAltL); m_keyboard.release(kControlL); break;
        case LetGo::ModifiersFirst: m_keyboard.release(kControlL); m_keyboard.release(kAltL); m_keyboard.release('1'); break;
        case LetGo::BetweenModifiers: m_keyboard.release(kAltL); m_keyboard.release('1'); m_keyboard.release(kControlL); break;
        }
        // The keys are up for the application before the window goes, and the window has
        // gone from the display (its focus with it) before the next press.
        ASSERT_TRUE(keysHandled());
        question.hide();
        ASSERT_TRUE(testing_support::waitFor([&] { return m_keyboard.focus() != xcb_window_t(question.winId()); },
                                             std::chrono::seconds(20)))
            << "the window kept the focus once hidden";
    }
    EXPECT_EQ(m_posted, QStringList(5, kStart));
}

// Held down the key repeats; it acts once, and the next press acts again.
TEST_F(HotKeyTest, AKeyHeldDownUntilItRepeatsActsOnce)
{
    m_watch.watchedKey = m_keyboard.keycode('2');
    for (LetGo order : {LetGo::DigitFirst, LetGo::ModifiersFirst}) {
        m_posted.clear();
        m_watch.presses = 0;
        m_keyboard.press(kControlL);
        m_keyboard.press(kAltL);
        m_keyboard.press('2');
        // Held until the display has repeated the press a few times.
        ASSERT_TRUE(testing_support::waitFor([&] { return m_watch.presses >= 4; }, std::chrono::seconds(20)))
            << "the held key did not repeat";
        if (order == LetGo::DigitFirst) {
            m_keyboard.release('2');
            m_keyboard.release(kAltL);
            m_keyboard.release(kControlL);
        } else {
            m_keyboard.release(kControlL);
            m_keyboard.release(kAltL);
            m_keyboard.release('2');
        }
        ASSERT_TRUE(keysHandled());
        EXPECT_EQ(m_posted, QStringList{kPause}) << (order == LetGo::DigitFirst ? "digit first" : "modifiers first");
        chord(m_keyboard, '2', LetGo::DigitFirst);
        EXPECT_TRUE(posted(2)) << "the press after a held key did nothing";
    }
}

// Another client takes the keyboard while the keys are down, so the digit's release goes
// to it: a later press, well after the repeat delay, still acts.
TEST_F(HotKeyTest, APressWhoseReleaseWentElsewhereIsNotTakenForARepeat)
{
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    m_keyboard.press(kControlL);
    m_keyboard.press(kAltL);
    m_keyboard.press('1');
    ASSERT_TRUE(posted(1));
    // The application lets its grab go (as the toolkit does when a popup closes) and the
    // other client grabs the keyboard: the release goes there.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_TRUE(x11);
    xcb_ungrab_keyboard(x11->connection(), XCB_CURRENT_TIME);
    // A round trip: the display has let the grab go before the other client asks.
    std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));
    xcb_grab_keyboard_reply_t *grabbed = xcb_grab_keyboard_reply(
        other, xcb_grab_keyboard(other, 1, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool otherHasTheKeyboard = grabbed && grabbed->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(grabbed);
    m_keyboard.release('1');
    m_keyboard.release(kAltL);
    m_keyboard.release(kControlL);
    xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    xcb_flush(other);
    xcb_disconnect(other);
    ASSERT_TRUE(otherHasTheKeyboard);

    // The repeat delay (660 ms here, told by the display) passes before the next press: the
    // time is what is tested (a press after it is no repeat).
    testing_support::spin(std::chrono::milliseconds(1200));
    chord(m_keyboard, '1', LetGo::DigitFirst);
    EXPECT_TRUE(posted(2)) << "the press after a lost release was taken for a repeat";
}

TEST_F(HotKeyTest, EachDefaultKeyActsWithNoWindowOfOursFocused)
{
    ASSERT_EQ(m_service.statusForKey(GlobalHotKeyService::kStartShortcutKey), GlobalHotKeyService::Status::Active);
    ASSERT_EQ(QApplication::focusWindow(), nullptr);

    m_keyboard.chord('1');
    ASSERT_TRUE(posted(1));
    m_keyboard.chord('2');
    ASSERT_TRUE(posted(2));
    EXPECT_EQ(m_posted, (QStringList{kStart, kPause}));

    ASSERT_FALSE(m_mainWindow.isVisible());
    m_keyboard.chord('3');
    EXPECT_TRUE(testing_support::waitFor([&] { return m_mainWindow.isVisible(); })) << "Ctrl+Alt+3 did not show the main window";
}

TEST_F(HotKeyTest, NumLockAndCapsLockDoNotDisableTheKeys)
{
    for (quint32 lock : {kNumLock, kCapsLock}) {
        m_posted.clear();
        m_keyboard.tap(lock); // on
        m_keyboard.chord('1');
        const bool reached = posted(1);
        m_keyboard.tap(lock); // off again
        EXPECT_TRUE(reached) << std::hex << lock;
    }
    m_posted.clear();
    m_keyboard.tap(kNumLock);
    m_keyboard.tap(kCapsLock);
    m_keyboard.chord('2');
    EXPECT_TRUE(posted(1)) << "with both locks on";
    m_keyboard.tap(kNumLock);
    m_keyboard.tap(kCapsLock);
}

TEST_F(HotKeyTest, AChangedShortcutActsAtOnceAndTheOldOneNoLonger)
{
    const HotKeyShortcut newShortcut{Qt::Key_5, Qt::ControlModifier | Qt::AltModifier};
    EXPECT_EQ(m_service.setShortcut(GlobalHotKeyService::kStartShortcutKey, newShortcut), GlobalHotKeyService::Status::Active);
    EXPECT_EQ(m_service.shortcutForKey(GlobalHotKeyService::kStartShortcutKey), newShortcut);

    m_keyboard.chord('1'); // released: nothing
    m_keyboard.chord('5');
    ASSERT_TRUE(posted(1));
    // Had the old key's press acted, it would be here too once every key typed is handled.
    ASSERT_TRUE(keysHandled());
    EXPECT_EQ(m_posted, QStringList{kStart});
}

TEST_F(HotKeyTest, AKeyHeldByAnotherProgramIsRefusedAndReported)
{
    ASSERT_TRUE(m_keyboard.grabControlAlt('7'));
    QSignalSpy status(&m_service, &GlobalHotKeyService::statusChanged);
    const HotKeyShortcut taken{Qt::Key_7, Qt::ControlModifier | Qt::AltModifier};
    EXPECT_EQ(m_service.setShortcut(GlobalHotKeyService::kPauseShortcutKey, taken), GlobalHotKeyService::Status::Refused);
    EXPECT_EQ(m_service.statusForKey(GlobalHotKeyService::kPauseShortcutKey), GlobalHotKeyService::Status::Refused);
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(1).value<GlobalHotKeyService::Status>(), GlobalHotKeyService::Status::Refused);
    // The others still work.
    m_keyboard.chord('1');
    EXPECT_TRUE(posted(1));
}

TEST_F(HotKeyTest, AStartKeyDuringAStartUnderWayIsPassedOnForTheRecordingViewToDecide)
{
    // The recording view decides: a press during the countdown calls it off, one during
    // the checks or the region selection is ignored there.
    m_delegate.setRecordingStartInProgress(true);
    m_keyboard.chord('1');
    ASSERT_TRUE(posted(1));
    m_keyboard.chord('2');
    ASSERT_TRUE(posted(2));
    EXPECT_EQ(m_posted, (QStringList{kStart, kPause}));
    m_delegate.updateRecordingState(1); // the recording runs
    m_keyboard.chord('1');
    ASSERT_TRUE(posted(3));
    EXPECT_EQ(m_posted.last(), kStart);
}

TEST_F(HotKeyTest, KeysAreReleasedWhenTheServiceEnds)
{
    {
        UserDefaults defaults;
        X11HotKey grabber;
        GlobalHotKeyService service(defaults, grabber);
        service.registerDefaults({{QStringLiteral("k"), {Qt::Key_8, Qt::ControlModifier | Qt::AltModifier}}});
        ASSERT_EQ(service.bindShortcutToUserDefaultsKey(QStringLiteral("k"), [] {}), GlobalHotKeyService::Status::Active);
        EXPECT_FALSE(m_keyboard.grabControlAlt('8'));
    }
    EXPECT_TRUE(m_keyboard.grabControlAlt('8'));
}
