#pragma once

// A mark of the window manager: the check that it did nothing more (raise, place) waits
// for it to come back, not for a time.
#include "support/test_support.h"
#include "support/x11_atom.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <chrono>
#include <cstdlib>

namespace testing_support {

// Waits until the window manager has handled what reached it so far (the pointer's click,
// the application's requests): a window of its own it does not manage asks for its frame
// extents, which the window manager answers in turn by setting them on the window.
inline bool windowManagerPassed()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = internAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, -100, -100, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = request;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
    const bool answered = testing_support::waitFor([&] {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        const bool set = reply && xcb_get_property_value_length(reply) == 4 * 4;
        std::free(reply);
        return set;
    }, std::chrono::seconds(30));
    xcb_destroy_window(connection, window);
    xcb_disconnect(connection);
    return answered;
}

} // namespace testing_support
