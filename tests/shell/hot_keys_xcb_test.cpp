// Global hot keys on the test display: keys typed through XTEST reach the application
// with none of its windows focused, also with Num Lock and Caps Lock on; a changed
// shortcut acts at once; a key held by another program is refused without harm.
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/X11HotKey.h"
#include "shell/AppDelegate.h"
#include "shell/GlobalHotKeyService.h"
#include "support/test_support.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>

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

class HotKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QApplication::instance()->installNativeEventFilter(&m_grabber);
        m_delegate.setWindow(&m_mainWindow);
        m_delegate.setHotKeys(&m_service);
        m_delegate.setupShortcut();
        for (const char *name : {"kNotificationHotkeyStartOrStopRecordAction", "kNotificationHotkeyPauseOrResumeRecordAction"})
            NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), &m_context,
                                                            [this](const Notification &n) { m_posted << n.name; });
    }
    void TearDown() override { QApplication::instance()->removeNativeEventFilter(&m_grabber); }

    bool posted(int count) { return testing_support::waitFor([&] { return m_posted.size() >= count; }); }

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

} // namespace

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
    // The old key's press came first; had it acted, it would be here too.
    testing_support::spin(std::chrono::milliseconds(100));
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

TEST_F(HotKeyTest, AStartKeyDuringAStartUnderWayIsIgnored)
{
    m_delegate.setRecordingStartInProgress(true);
    m_keyboard.chord('1');
    m_keyboard.chord('2');
    ASSERT_TRUE(posted(1));
    EXPECT_EQ(m_posted, QStringList{kPause});
    m_delegate.updateRecordingState(1); // the recording runs: stop is possible again
    m_keyboard.chord('1');
    ASSERT_TRUE(posted(2));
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
