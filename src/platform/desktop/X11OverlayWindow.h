#pragma once

#include <Qt>

class QWindow;

// Windows that lie over the desktop: shades, borders, countdowns, click marks. They
// stay above other windows, show on every desktop, keep out of the task bar and the
// pager, and never take the keyboard focus unless asked to.
//
// A window that the mouse passes through (`transparentForInput`) is not managed by the
// window manager (override-redirect): a managed one would sit in a frame window that
// still catches the clicks. Its input region is empty, so presses reach the window
// below. Without a compositing manager a translucent overlay is not honest: give it a
// shape (QWidget::setMask) with only its opaque pixels.
//
// Use with a widget, before it is shown (and after Qt::WA_TranslucentBackground, which
// must be set before the native window is made):
//     X11OverlayWindow::prepare(widget, {.transparentForInput = true});
namespace X11OverlayWindow {

struct Options
{
    bool transparentForInput = false;
    // A shade that reads keys (Escape) takes the focus; every other overlay never does.
    bool acceptsFocus = false;
};

// The Qt window flags of an overlay with these options.
Qt::WindowFlags windowFlags(Options options);

// Sets the window manager hints Qt does not: on all desktops (sticky), out of the task
// bar and the pager, above. Call after the native window exists and before it is shown.
void applyHints(QWindow *window, Options options);

// Window flags, attributes and hints for a widget that becomes an overlay. `Widget` is
// QWidget (a template, so that this layer needs no widget library).
template <typename Widget> void prepare(Widget *widget, Options options)
{
    widget->setWindowFlags(windowFlags(options));
    widget->setAttribute(Qt::WA_ShowWithoutActivating, !options.acceptsFocus);
    widget->setAttribute(Qt::WA_X11DoNotAcceptFocus, !options.acceptsFocus);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, options.transparentForInput);
    widget->winId();
    applyHints(widget->windowHandle(), options);
}

} // namespace X11OverlayWindow
