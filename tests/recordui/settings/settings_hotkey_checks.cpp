// The recorders over the real hot-key service on the test display: a new shortcut is
// stored and fires; a key another program holds shows the conflict and the old one fires;
// our own hot keys typed into a field reach the field instead of acting.
#include "settings_test_support.h"

#include "platform/core/UserDefaults.h"
#include "platform/desktop/X11HotKey.h"
#include "recordui/settings/HotKeyShortcutStore.h"
#include "shell/GlobalHotKeyService.h"
#include "support/x11_test_support.h"
#include "support/xtest_keyboard.h"

#include <QApplication>
#include <QKeySequenceEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

using namespace settings_testing;

namespace {

// Another client's keyboard: types Ctrl+Alt+<key> through XTEST, or grabs it as another program would.
class OtherClient
{
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)), m_symbols(xcb_key_symbols_alloc(m_connection))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~OtherClient()
    {
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }
    void controlAlt(quint32 keysym)
    {
        for (quint32 key : {kControlL, kAltL, keysym})
            send(XCB_KEY_PRESS, key);
        for (quint32 key : {keysym, kAltL, kControlL})
            send(XCB_KEY_RELEASE, key);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    bool grabControlAlt(quint32 keysym)
    {
        xcb_generic_error_t *error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 1, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                               keycode(keysym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

private:
    static constexpr quint32 kControlL = 0xffe3;
    static constexpr quint32 kAltL = 0xffe9;
    xcb_keycode_t keycode(quint32 keysym) const
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }
    void send(quint8 type, quint32 keysym)
    {
        xcb_test_fake_input(m_connection, type, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_connection_t *m_connection;
    xcb_key_symbols_t *m_symbols;
    xcb_window_t m_root = 0;
};

TEST(SettingsHotKeyTest, ARecordedShortcutIsStoredAndFiresAndAHeldOneKeepsTheOld)
{
    SettingsTestHome home;
    UserDefaults defaults; // in memory
    X11HotKey grabber;
    QApplication::instance()->installNativeEventFilter(&grabber);
    GlobalHotKeyService service(defaults, grabber);
    service.registerDefaults(GlobalHotKeyService::defaultShortcuts());
    int fired = 0;
    ASSERT_EQ(service.bindShortcutToUserDefaultsKey(GlobalHotKeyService::kStartShortcutKey, [&] { ++fired; }),
              GlobalHotKeyService::Status::Active);

    AppSettingsWindowController window(*home.settings);
    window.setShortcutStore(shortcutStoreOverHotKeyService(service));
    ShortcutRecorderView *recorder = window.hotkeySettingView()->startShortcutView();
    EXPECT_EQ(recorder->editor()->keySequence(), QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_1));

    const QKeySequence chosen(Qt::ControlModifier | Qt::AltModifier | Qt::Key_8);
    EXPECT_EQ(recorder->recordShortcut(chosen), ShortcutRecorderView::Outcome::Stored);
    EXPECT_EQ(service.shortcutForKey(GlobalHotKeyService::kStartShortcutKey).sequence(), chosen);
    EXPECT_TRUE(defaults.objectForKey(GlobalHotKeyService::kStartShortcutKey).isValid()); // in the user defaults
    OtherClient other;
    other.controlAlt('8');
    ASSERT_TRUE(testing_support::waitFor([&] { return fired == 1; }));

    ASSERT_TRUE(other.grabControlAlt('9'));
    EXPECT_EQ(recorder->recordShortcut(QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_9)),
              ShortcutRecorderView::Outcome::Conflict);
    EXPECT_EQ(recorder->messageLabel()->text(), ZXLocalizedString(QStringLiteral("app_settings_hotkey_conflict")));
    EXPECT_EQ(recorder->editor()->keySequence(), chosen);
    EXPECT_EQ(service.shortcutForKey(GlobalHotKeyService::kStartShortcutKey).sequence(), chosen);
    other.controlAlt('8');
    EXPECT_TRUE(testing_support::waitFor([&] { return fired == 2; })) << "the previous shortcut no longer fires";
    QApplication::instance()->removeNativeEventFilter(&grabber);
}

// A person presses a field and types into it, through the X server as a keyboard does:
// while the field listens, none of the hot keys acts, whichever it is; the field ends on
// what was typed (or the old shortcut and a message), never stuck waiting.
TEST(SettingsHotKeyTest, HotKeysTypedIntoAFieldNeitherFireNorStick)
{
    SettingsTestHome home;
    UserDefaults defaults; // in memory
    X11HotKey grabber;
    QApplication::instance()->installNativeEventFilter(&grabber);
    GlobalHotKeyService service(defaults, grabber);
    service.registerDefaults(GlobalHotKeyService::defaultShortcuts());
    std::map<QString, int> fired;
    for (const QString &key : {GlobalHotKeyService::kStartShortcutKey, GlobalHotKeyService::kPauseShortcutKey,
                               GlobalHotKeyService::kMainWindowShortcutKey})
        ASSERT_EQ(service.bindShortcutToUserDefaultsKey(key, [&fired, key] { ++fired[key]; }),
                  GlobalHotKeyService::Status::Active);

    AppSettingsWindowController window(*home.settings);
    window.setShortcutStore(shortcutStoreOverHotKeyService(service));
    window.move(140, 100);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.hotkeySettingAction();
    ShortcutRecorderView *recorder = window.hotkeySettingView()->pauseShortView();
    QKeySequenceEdit *editor = recorder->editor();

    testing_support::XTestPointer pointer;
    testing_support::XTestKeyboard keyboard;
    ASSERT_TRUE(pointer.isValid() && keyboard.isValid());
    // Clicks the field where the server shows it, once the list has scrolled it whole into view.
    auto pressTheField = [&] {
        ASSERT_TRUE(testing_support::waitFor([&] {
            test_marks::syncWithDisplay();
            return editor->visibleRegion().boundingRect() == editor->rect();
        }));
        const QPoint onDisplay = test_marks::windowOnDisplay(&window) + editor->mapTo(&window, editor->rect().center());
        pointer.moveTo(onDisplay);
        pointer.press(1);
        pointer.release(1);
        ASSERT_TRUE(testing_support::waitFor([&] { return editor->hasFocus() && service.isSuspended(); }));
    };
    constexpr xcb_keysym_t kControl = testing_support::XTestKeyboard::kControl;
    constexpr xcb_keysym_t kAlt = testing_support::XTestKeyboard::kAlt;
    const auto ctrlAlt = [](Qt::Key key) { return QKeySequence(Qt::ControlModifier | Qt::AltModifier | key); };

    struct Case
    {
        const char *what;
        std::vector<xcb_keysym_t> presses;
        std::vector<xcb_keysym_t> releases;
        QKeySequence inForce;
        QString messageKey;
    };
    const Case cases[] = {
        {"the main window's key", {kControl, kAlt, '3'}, {'3', kAlt, kControl}, ctrlAlt(Qt::Key_2),
         QStringLiteral("app_settings_hotkey_in_use")},
        {"the start key, modifiers let go first", {kAlt, kControl, '1'}, {kControl, kAlt, '1'}, ctrlAlt(Qt::Key_2),
         QStringLiteral("app_settings_hotkey_in_use")},
        {"the field's own key", {kControl, kAlt, '2'}, {kAlt, '2', kControl}, ctrlAlt(Qt::Key_2), QString()},
        {"a free key", {kControl, kAlt, '7'}, {'7', kAlt, kControl}, ctrlAlt(Qt::Key_7), QString()},
        // Right after: the new one alone, not appended to the one before.
        {"another free key, modifiers let go first", {kControl, kAlt, '8'}, {kControl, kAlt, '8'}, ctrlAlt(Qt::Key_8),
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pressTheField();
        test_marks::InputArrivals releases(QEvent::KeyRelease);
        for (xcb_keysym_t key : c.presses)
            keyboard.press(key);
        for (xcb_keysym_t key : c.releases)
            keyboard.release(key);
        // Every key came up in the field (none was taken by a grab) and the recording ended.
        ASSERT_TRUE(releases.waitForCount(int(c.releases.size())));
        ASSERT_TRUE(testing_support::waitFor([&] { return !editor->hasFocus(); })) << "the field still listens";
        EXPECT_FALSE(service.isSuspended());
        EXPECT_EQ(editor->keySequence(), c.inForce);
        EXPECT_EQ(service.shortcutForKey(GlobalHotKeyService::kPauseShortcutKey).sequence(), c.inForce);
        EXPECT_EQ(recorder->messageLabel()->text(), c.messageKey.isEmpty() ? QString() : ZXLocalizedString(c.messageKey));
        ASSERT_TRUE(test_marks::syncWithDisplay());
        EXPECT_TRUE(fired.empty()) << "a hot key acted while typed into the field";
    }
    EXPECT_EQ(service.shortcutForKey(GlobalHotKeyService::kStartShortcutKey).sequence(), ctrlAlt(Qt::Key_1));
    EXPECT_EQ(service.shortcutForKey(GlobalHotKeyService::kMainWindowShortcutKey).sequence(), ctrlAlt(Qt::Key_3));

    // Out of the field the hot keys are back: the new one and the others act.
    keyboard.controlAlt('8');
    EXPECT_TRUE(testing_support::waitFor([&] { return fired[GlobalHotKeyService::kPauseShortcutKey] == 1; }));
    keyboard.controlAlt('1');
    EXPECT_TRUE(testing_support::waitFor([&] { return fired[GlobalHotKeyService::kStartShortcutKey] == 1; }));
    keyboard.controlAlt('7');
    ASSERT_TRUE(test_marks::syncWithDisplay());
    EXPECT_EQ(fired[GlobalHotKeyService::kPauseShortcutKey], 1) << "the replaced shortcut still acts";
    window.close();
    QApplication::instance()->removeNativeEventFilter(&grabber);
}

} // namespace
