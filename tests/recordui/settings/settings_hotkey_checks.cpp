// The recorders over the real hot-key service on the test display: a new shortcut is
// stored and fires; a key another program holds shows the conflict and the old one fires.
#include "settings_test_support.h"

#include "platform/core/UserDefaults.h"
#include "platform/desktop/X11HotKey.h"
#include "recordui/settings/HotKeyShortcutStore.h"
#include "shell/GlobalHotKeyService.h"

#include <QApplication>
#include <QKeySequenceEdit>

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

} // namespace
