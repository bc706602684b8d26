#pragma once

// Helpers of the tests that capture the test display: a window of known colours, the
// pointer and buttons driven through XTest, pixels read out of captured frames, and a
// private X server of the test's own.

#include "platform/media/SampleBuffer.h"
#include "test_support.h"
#include "x11_atom.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

// Returns once the window manager has handled every request made on the display before
// this call: it handles them one after the other, and a window that asks for its frame
// extents (_NET_REQUEST_FRAME_EXTENTS) is answered in that order. False when no answer came
// within `timeout` (no window manager, or one that does not answer such requests).
inline bool windowManagerReachedHere(std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto atom = [&](const char *name) { return internAtom(connection, name); };
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    const auto answered = [&] {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        const bool has = reply && reply->value_len == 4;
        std::free(reply);
        return has;
    };
    const bool reached = waitFor(answered, timeout);
    xcb_destroy_window(connection, window);
    xcb_disconnect(connection);
    return reached;
}

// What the window manager and the client have said of a client window: whether the
// window manager has taken it in (WM_STATE, and the frame extents it sets then), whether it
// allows closing it (_NET_WM_ALLOWED_ACTIONS), and whether the client takes WM_DELETE_WINDOW.
struct ManagedWindowState {
    bool managed = false; // WM_STATE is NormalState
    bool framed = false;  // _NET_FRAME_EXTENTS is set
    bool closable = false;
    bool takesDelete = false;

    bool readyToClose() const { return managed && framed && closable && takesDelete; }
    std::string describe() const
    {
        return std::string("WM_STATE normal: ") + (managed ? "yes" : "no") + ", frame extents: " + (framed ? "yes" : "no")
               + ", close allowed: " + (closable ? "yes" : "no") + ", WM_DELETE_WINDOW: " + (takesDelete ? "yes" : "no");
    }
};

inline ManagedWindowState managedWindowState(WId window)
{
    ManagedWindowState state;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return state;
    }
    const auto atom = [&](const char *name) { return internAtom(connection, name); };
    const auto values = [&](xcb_atom_t property) {
        std::vector<uint32_t> words;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, xcb_window_t(window), property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
            words.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return words;
    };
    const auto holds = [](const std::vector<uint32_t> &words, uint32_t value) {
        return std::find(words.begin(), words.end(), value) != words.end();
    };
    const std::vector<uint32_t> wmState = values(atom("WM_STATE"));
    state.managed = !wmState.empty() && wmState.front() == 1; // NormalState
    state.framed = values(atom("_NET_FRAME_EXTENTS")).size() == 4;
    state.closable = holds(values(atom("_NET_WM_ALLOWED_ACTIONS")), atom("_NET_WM_ACTION_CLOSE"));
    state.takesDelete = holds(values(atom("WM_PROTOCOLS")), atom("WM_DELETE_WINDOW"));
    xcb_disconnect(connection);
    return state;
}

// Waits until the window manager has taken the window in and would close it: a person sees
// a window only then, and only then do Alt+F4 or a close from a pager reach it (a close
// asked of a window the window manager does not know yet is dropped).
inline bool awaitClosableByWindowManager(WId window, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return waitFor([window] { return managedWindowState(window).readyToClose(); }, timeout);
}

// Asks the window manager to close a window, as its close control or Alt+F4 would
// (_NET_CLOSE_WINDOW from a pager); it answers by sending the window WM_DELETE_WINDOW.
// Returns once the window manager has handled the request.
inline bool askWindowManagerToClose(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t closeWindow = internAtom(connection, "_NET_CLOSE_WINDOW");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window);
    message.type = closeWindow;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2; // from a pager: a person's own request
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    // Handled by the server before the mark below is sent on another connection.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return closeWindow != XCB_ATOM_NONE && windowManagerReachedHere();
}

// A frameless window on top of the others, split into four coloured quarters.
class ColourPatchWindow : public QWidget
{
public:
    static QColor topLeftColour() { return QColor(220, 30, 40); }
    static QColor topRightColour() { return QColor(30, 200, 60); }
    static QColor bottomLeftColour() { return QColor(40, 60, 210); }
    static QColor bottomRightColour() { return QColor(230, 210, 20); }

    explicit ColourPatchWindow(const QRect &geometry)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
        show();
        raise();
    }

    // The window's rectangle on the root window, in device pixels.
    QRect nativeGeometry() const
    {
        const qreal ratio = devicePixelRatioF();
        const QPoint origin = mapToGlobal(QPoint(0, 0));
        const QScreen *screen = this->screen();
        const QPoint screenOrigin = screen ? screen->geometry().topLeft() : QPoint();
        return QRect(((origin - screenOrigin) * ratio) + screenOrigin, size() * ratio);
    }

    // The colour the window shows at `point` (window coordinates).
    QColor colourAt(QPoint point) const
    {
        const bool right = point.x() >= width() / 2;
        const bool bottom = point.y() >= height() / 2;
        return bottom ? (right ? bottomRightColour() : bottomLeftColour()) : (right ? topRightColour() : topLeftColour());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int w = width() / 2;
        const int h = height() / 2;
        painter.fillRect(0, 0, w, h, topLeftColour());
        painter.fillRect(w, 0, width() - w, h, topRightColour());
        painter.fillRect(0, h, w, height() - h, bottomLeftColour());
        painter.fillRect(w, h, width() - w, height() - h, bottomRightColour());
    }
};

// The colour of a BGRA frame at (x, y).
inline QColor pixelAt(const SampleBuffer &frame, int x, int y)
{
    const uint8_t *pixel = frame.data() + frame.planes()[0].offset + std::size_t(y) * frame.planes()[0].stride + std::size_t(x) * 4;
    return QColor(pixel[2], pixel[1], pixel[0], pixel[3]);
}

inline bool sameColour(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pointer motion and buttons through XTest on the test display.
class XTestPointer
{
public:
    XTestPointer()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(m_connection))
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~XTestPointer()
    {
        for (int button : m_held)
            release(button);
        xcb_disconnect(m_connection);
    }
    XTestPointer(const XTestPointer &) = delete;
    XTestPointer &operator=(const XTestPointer &) = delete;

    bool isValid() const { return m_root != 0; }

    void moveTo(QPoint point)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(point.x()),
                            int16_t(point.y()), 0);
        sync();
    }
    void press(int button)
    {
        xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        m_held.push_back(button);
        sync();
    }
    void release(int button)
    {
        xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        m_held.erase(std::remove(m_held.begin(), m_held.end(), button), m_held.end());
        sync();
    }
    QPoint position()
    {
        xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
        const QPoint point = reply ? QPoint(reply->root_x, reply->root_y) : QPoint(-1, -1);
        std::free(reply);
        return point;
    }

private:
    void sync()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::vector<int> m_held;
};

// An X server of the test's own (Xvfb), for displays that must break or look unusual.
class PrivateXServer
{
public:
    explicit PrivateXServer(const QString &screen = QStringLiteral("320x240x24")) : m_screen(screen) {}
    ~PrivateXServer() { kill(); }

    bool start()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        // -noreset: without it the server resets whenever its last client leaves, and
        // refuses connections for a moment while it does.
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                                QStringLiteral("-screen"), QStringLiteral("0"), m_screen, QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray output;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!output.contains('\n') && std::chrono::steady_clock::now() < deadline) {
            m_process.waitForReadyRead(200);
            output += m_process.readAllStandardOutput();
        }
        bool ok = false;
        const int number = output.trimmed().toInt(&ok);
        if (!ok)
            return false;
        m_display = QStringLiteral(":%1").arg(number);
        return waitUntilAccepting();
    }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            // A terminated server removes its lock file and socket; a killed one leaves them
            // for the next server that picks the same display number.
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    QString display() const { return m_display; }
    qint64 processId() const { return m_process.processId(); }

private:
    bool waitUntilAccepting()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && m_process.state() == QProcess::Running) {
            xcb_connection_t *probe = xcb_connect(m_display.toUtf8().constData(), nullptr);
            const bool connected = xcb_connection_has_error(probe) == 0;
            xcb_disconnect(probe);
            if (connected)
                return m_process.state() == QProcess::Running;
            QThread::msleep(20);
        }
        return false;
    }

    QString m_screen;
    QProcess m_process;
    QString m_display;
};

// Points DISPLAY elsewhere while it lives (connections opened meanwhile go there).
class ScopedDisplay
{
public:
    explicit ScopedDisplay(const QString &display) : m_previous(qgetenv("DISPLAY")) { qputenv("DISPLAY", display.toUtf8()); }
    ~ScopedDisplay() { qputenv("DISPLAY", m_previous); }

private:
    QByteArray m_previous;
};

} // namespace testing_support
