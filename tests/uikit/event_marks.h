#pragma once

// Waits for marks in place of waits of a fixed time. A check that nothing happened needs
// the work that would have done it to have run: a mark posted behind the main thread's
// queue comes up once everything posted before it has run (a queued call, a timer of no
// delay); a round trip to the X server comes back once the server has handled every
// request sent before it; an input event seen by the application has arrived.

#include "support/test_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace test_marks {

// Runs the event loop until a mark posted to the main thread's queue has come up `turns`
// times in a row (each mark is posted when the one before it comes up, so work that the
// queued work posts in turn runs as well); false if the loop never got to it.
inline bool runPosted(int turns = 3, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto left = std::make_shared<int>(turns);
    auto post = std::make_shared<std::function<void()>>();
    *post = [left, post] {
        QMetaObject::invokeMethod(
            qApp,
            [left, post] {
                if (--*left > 0 && *post)
                    (*post)();
            },
            Qt::QueuedConnection);
    };
    (*post)();
    const bool done = testing_support::waitFor([&] { return *left <= 0; }, timeout);
    *post = {}; // breaks the cycle of the shared function
    return done;
}

// A mark on the main thread's timers: a timer started now that falls due after `delay`
// fires after every timer of `delay` or less started before it (timers fire in the order
// they fall due; a coarse one, Qt's default, up to 5 % late); then the work those posted
// runs. For a check that a delayed call never came.
inline bool runTimersDueWithin(std::chrono::milliseconds delay)
{
    auto fired = std::make_shared<bool>(false);
    QTimer::singleShot(delay + delay / 20 + std::chrono::milliseconds(1), Qt::PreciseTimer, qApp, [fired] { *fired = true; });
    return testing_support::waitFor([&] { return *fired; }, delay + std::chrono::seconds(30)) && runPosted();
}

// The queued work runs (a pending repaint is painted), then a round trip on the
// application's own connection to the X server: every request it sent before (the painting
// of its windows, a map, a move) has been handled by the server; then the events the server
// sent back in the meantime are handled. Only the queued work without a display.
inline bool syncWithDisplay()
{
    if (!runPosted())
        return false;
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t *connection = x11->connection())
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    return runPosted();
}

// Where the X server has the widget's window now (its top-left corner on the root
// window): a window manager moves a window on its own time, after the request.
inline QPoint windowOnDisplay(const QWidget *widget)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !widget->windowHandle())
        return QPoint(-1, -1);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, xcb_window_t(widget->winId()), root, 0, 0), nullptr);
    const QPoint point = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
    std::free(reply);
    return point;
}

// Counts the input events of one type the application receives while it lives, so that a
// test knows that a press or release it sent through XTest has arrived.
class InputArrivals : public QObject
{
public:
    explicit InputArrivals(QEvent::Type type) : m_type(type) { qApp->installEventFilter(this); }
    ~InputArrivals() override { qApp->removeEventFilter(this); }

    int count() const { return m_count; }
    // Waits until `count` events have arrived, then until the work they queued has run.
    bool waitForCount(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return testing_support::waitFor([&] { return m_count >= count; }, timeout) && runPosted();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Each event reaches the window first, then the widget under it: count it at the window.
        if (event->type() == m_type && watched->isWindowType())
            ++m_count;
        return false;
    }

private:
    QEvent::Type m_type;
    int m_count = 0;
};

} // namespace test_marks
