/*
 * Connects, finds the default screen's root and loads the EWMH atoms in the constructor, which
 * stops at the first step that fails. The later fields then keep their defaults, from which
 * isValid() and the destructor tell what was reached.
 */
#include "platform/desktop/X11Connection.h"

#include <cstring>

X11Connection::X11Connection()
{
    m_connection = xcb_connect(nullptr, &m_screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; it.rem > 0 && i < m_screenNumber; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0)
        return;
    m_root = it.data->root;
    xcb_intern_atom_cookie_t *cookies = xcb_ewmh_init_atoms(m_connection, &m_ewmh);
    // The replies call frees the cookies itself.
    m_ewmhReady = cookies && xcb_ewmh_init_atoms_replies(&m_ewmh, cookies, nullptr);
}

X11Connection::~X11Connection()
{
    if (m_ewmhReady)
        xcb_ewmh_connection_wipe(&m_ewmh);
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Connection::isValid() const
{
    // The connection is asked each time, since one that began well can break later.
    return m_connection && !xcb_connection_has_error(m_connection) && m_root != 0 && m_ewmhReady;
}

xcb_atom_t X11Connection::atom(const char *name) const
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return XCB_ATOM_NONE;
    auto reply = x11Reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
