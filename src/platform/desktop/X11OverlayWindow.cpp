#include "platform/desktop/X11OverlayWindow.h"

#include "platform/desktop/X11Connection.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>

namespace X11OverlayWindow {

Qt::WindowFlags windowFlags(Options options)
{
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    if (!options.acceptsFocus)
        flags |= Qt::WindowDoesNotAcceptFocus;
    if (options.transparentForInput)
        flags |= Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint;
    return flags;
}

void applyHints(QWindow *window, Options options)
{
    if (!window)
        return;
    window->setFlags(windowFlags(options));
    // Read by Qt's X11 plug-in: the window is mapped without a user time, so the window
    // manager does not focus it.
    window->setProperty("_q_showWithoutActivating", !options.acceptsFocus);
    const xcb_window_t id = xcb_window_t(window->winId());
    // The window was made on Qt's connection and the hints go out on ours: the server
    // serves the two in no set order, and hints for a window it has not made yet are
    // lost. A round trip on Qt's connection first: the window exists once it answers.
    auto *application = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t *qt = application ? application->connection() : nullptr)
        std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
    X11Connection x;
    if (!x.isValid())
        return;
    xcb_ewmh_connection_t *ewmh = x.ewmh();
    xcb_atom_t states[] = {ewmh->_NET_WM_STATE_ABOVE, ewmh->_NET_WM_STATE_STICKY, ewmh->_NET_WM_STATE_SKIP_TASKBAR,
                           ewmh->_NET_WM_STATE_SKIP_PAGER};
    // Qt rewrites only the states it manages when it maps the window; these stay.
    xcb_ewmh_set_wm_state(ewmh, id, 4, states);
    xcb_ewmh_set_wm_desktop(ewmh, id, 0xFFFFFFFF);
    xcb_flush(x.connection());
    auto sync = x11Reply(xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr));
}

} // namespace X11OverlayWindow
