/*
 * Creates a window on the caller's connection, sets its properties and then maps it; later changes
 * are asked of the window manager by client messages to the root window. Construction, destruction
 * and each request end in a round trip, so the X server has processed them on return, but the
 * window manager is another client and may act later. The connection is held by reference and must
 * outlive the window.
 */
#pragma once

// A top-level window made through xcb, with the properties a test chooses (title,
// process id, window type, class) and the pager requests of a desktop (minimise, move to
// another desktop, raise).

#include "platform/desktop/X11Connection.h"

#include <QRect>
#include <QString>

#include <xcb/xcb_icccm.h>

#include <array>
#include <cstring>

namespace testing_support {


class ClientWindow
{
public:
    struct Setup
    {
        // Needs a width and height above zero, as X refuses an empty window; a default QRect is 0
        // by 0.
        QRect geometry;
        QString title;
        // Zero leaves the process id property unset.
        quint32 processId = 0;
        const char *type = nullptr; // an EWMH window type atom name
        bool map = true;
        // Sent at its full size, so both NULs must be counted: "a" and "B" make 4 bytes. Empty
        // sets no class.
        QByteArray windowClass = {}; // instance and class, each ended by a NUL
    };

    ClientWindow(X11Connection &x, const Setup &setup) : m_x(x)
    {
        xcb_connection_t *c = x.connection();
        m_window = xcb_generate_id(c);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, x.root(), int16_t(setup.geometry.x()),
                          int16_t(setup.geometry.y()), uint16_t(setup.geometry.width()),
                          uint16_t(setup.geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        const QByteArray title = setup.title.toUtf8();
        xcb_ewmh_set_wm_name(x.ewmh(), m_window, uint32_t(title.size()), title.constData());
        if (!setup.windowClass.isEmpty())
            xcb_icccm_set_wm_class(c, m_window, uint32_t(setup.windowClass.size()), setup.windowClass.constData());
        if (setup.processId)
            xcb_ewmh_set_wm_pid(x.ewmh(), m_window, setup.processId);
        if (setup.type) {
            xcb_atom_t type = x.atom(setup.type);
            xcb_ewmh_set_wm_window_type(x.ewmh(), m_window, 1, &type);
        }
        // The 1 marks position and size as chosen by the user, which asks the window manager to
        // keep them rather than place the window itself.
        xcb_size_hints_t hints{};
        xcb_icccm_size_hints_set_position(&hints, 1, setup.geometry.x(), setup.geometry.y());
        xcb_icccm_size_hints_set_size(&hints, 1, setup.geometry.width(), setup.geometry.height());
        xcb_icccm_set_wm_normal_hints(c, m_window, &hints);
        // Mapped last, so the window manager finds the properties in place when it takes the
        // window in.
        if (setup.map)
            xcb_map_window(c, m_window);
        sync();
    }
    ~ClientWindow()
    {
        xcb_destroy_window(m_x.connection(), m_window);
        sync();
    }

    xcb_window_t id() const { return m_window; }

    // Asks the window manager, as a pager would.
    void minimise()
    {
        sendToRoot(m_x.atom("WM_CHANGE_STATE"), {XCB_ICCCM_WM_STATE_ICONIC, 0, 0, 0, 0});
    }
    // The 2 names a pager as the source; it is the second word here but the first in raise().
    void moveToDesktop(uint32_t desktop) { sendToRoot(m_x.ewmh()->_NET_WM_DESKTOP, {desktop, 2, 0, 0, 0}); }
    void raise() { sendToRoot(m_x.ewmh()->_NET_ACTIVE_WINDOW, {2, XCB_CURRENT_TIME, 0, 0, 0}); }

private:
    void sendToRoot(xcb_atom_t type, std::array<uint32_t, 5> data)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = type;
        std::memcpy(event.data.data32, data.data(), sizeof(event.data.data32));
        // These masks deliver the event to the clients that selected them on the root window, the
        // window manager among them.
        xcb_send_event(m_x.connection(), 0, m_x.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
        sync();
    }
    void sync()
    {
        // The server handles a connection's requests in order, so any reply shows the earlier ones
        // are done; its content is not used.
        std::free(xcb_get_input_focus_reply(m_x.connection(), xcb_get_input_focus(m_x.connection()), nullptr));
    }

    X11Connection &m_x;
    xcb_window_t m_window = 0;
};

} // namespace testing_support
