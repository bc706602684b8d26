#pragma once

// Keys typed through XTest on a connection of the test's own, as a person's keyboard (or
// another program's): what the window system gives the window with the keyboard focus, and
// the global hot keys whichever window has it.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <initializer_list>

namespace testing_support {

class XTestKeyboard
{
public:
    static constexpr xcb_keysym_t kReturn = 0xff0d;
    static constexpr xcb_keysym_t kEscape = 0xff1b;
    static constexpr xcb_keysym_t kDown = 0xff54;
    static constexpr xcb_keysym_t kControl = 0xffe3;
    static constexpr xcb_keysym_t kAlt = 0xffe9;

    XTestKeyboard() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XTestKeyboard() { xcb_disconnect(m_connection); }
    XTestKeyboard(const XTestKeyboard &) = delete;
    XTestKeyboard &operator=(const XTestKeyboard &) = delete;

    bool isValid() const { return !xcb_connection_has_error(m_connection); }

    // One key down or up; the server has it when the call returns.
    void press(xcb_keysym_t key) { send(XCB_KEY_PRESS, key); }
    void release(xcb_keysym_t key) { send(XCB_KEY_RELEASE, key); }
    void tap(xcb_keysym_t key)
    {
        press(key);
        release(key);
    }

    // The keys pressed in order and let go in the reverse order.
    void type(std::initializer_list<xcb_keysym_t> keys)
    {
        for (xcb_keysym_t key : keys)
            press(key);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            release(*key);
    }

    // Ctrl+Alt+<key>, pressed and let go.
    void controlAlt(xcb_keysym_t key) { type({kControl, kAlt, key}); }

private:
    xcb_keycode_t keycode(xcb_keysym_t keysym) const
    {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr);
        xcb_keycode_t code = 0;
        if (mapping && mapping->keysyms_per_keycode) {
            const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping);
            const int length = xcb_get_keyboard_mapping_keysyms_length(mapping);
            for (int i = 0; i < length && code == 0; ++i) {
                if (symbols[i] == keysym)
                    code = xcb_keycode_t(setup->min_keycode + i / mapping->keysyms_per_keycode);
            }
        }
        std::free(mapping);
        return code;
    }
    void send(uint8_t type, xcb_keysym_t keysym)
    {
        xcb_test_fake_input(m_connection, type, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection;
};

} // namespace testing_support
