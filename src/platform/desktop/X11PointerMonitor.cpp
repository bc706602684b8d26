#include "platform/desktop/X11PointerMonitor.h"

#include "platform/core/Log.h"
#include "platform/desktop/X11ScreenMapping.h"

#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace {

// Batches of events the monitor takes in one turn of the event loop.
constexpr int kBatchesAtOnce = 8;

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> reply(T *value)
{
    return Reply<T>(value, &std::free);
}

// A root-window position in device pixels as Qt's logical coordinates.
QPoint logicalFromNative(QPoint native)
{
    const QList<X11ScreenMapping::Screen> screens = X11ScreenMapping::screens();
    return X11ScreenMapping::nativeToLogical(QRect(native, QSize(1, 1)), screens).topLeft().toPoint();
}

} // namespace

struct X11PointerMonitor::X
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t xinputOpcode = 0;
};

X11PointerMonitor::X11PointerMonitor(QObject *parent)
    : QObject(parent)
{
}

X11PointerMonitor::~X11PointerMonitor()
{
    stop();
}

bool X11PointerMonitor::isRunning() const
{
    return m_x != nullptr;
}

bool X11PointerMonitor::start()
{
    if (m_x)
        return true;
    auto x = std::make_unique<X>();
    x->connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x->connection)) {
        LOG_ERROR(QStringLiteral("no X display to follow the pointer on"));
        xcb_disconnect(x->connection);
        return false;
    }
    xcb_connection_t *c = x->connection;
    x->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(c, &xcb_input_id);
    auto version = xinput && xinput->present
                       ? reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr))
                       : reply<xcb_input_xi_query_version_reply_t>(nullptr);
    if (!version || version->major_version < 2) {
        LOG_ERROR(QStringLiteral("the X display has no XInput 2: the pointer cannot be followed"));
        xcb_disconnect(c);
        return false;
    }
    struct
    {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    auto error = reply(xcb_request_check(c, xcb_input_xi_select_events_checked(c, x->root, 1, &mask.head)));
    if (error) {
        LOG_ERROR(QStringLiteral("raw pointer events cannot be selected (X error %1)").arg(error->error_code));
        xcb_disconnect(c);
        return false;
    }
    x->xinputOpcode = xinput->major_opcode;
    m_x = std::move(x);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    drainSoon(); // events read in with the selection's reply wait in the connection, not the socket
    return true;
}

void X11PointerMonitor::drainSoon() const
{
    QMetaObject::invokeMethod(const_cast<X11PointerMonitor *>(this), [this] { const_cast<X11PointerMonitor *>(this)->drain(); },
                              Qt::QueuedConnection);
}

void X11PointerMonitor::stop()
{
    if (!m_x)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    xcb_disconnect(m_x->connection);
    m_x.reset();
}

QPoint X11PointerMonitor::pointerPosition() const
{
    if (!m_x)
        return QPoint(-1, -1);
    auto pointer = reply(xcb_query_pointer_reply(m_x->connection, xcb_query_pointer(m_x->connection, m_x->root), nullptr));
    drainSoon(); // the round trip may have read events in past the socket notifier
    return pointer ? logicalFromNative(QPoint(pointer->root_x, pointer->root_y)) : QPoint(-1, -1);
}

void X11PointerMonitor::drain()
{
    if (!m_x)
        return;
    // The pointer's position is asked with a round trip, and reading its reply reads in
    // whatever events came meanwhile: they wait in the connection, where the socket
    // notifier does not see them. So the events are taken until none is left after the
    // last round trip, or a press that came during one would wait for the next event.
    // A receiver may stop or delete the monitor as it is told.
    // A pointer that never rests keeps bringing events: after a few batches the rest is
    // taken from the event loop, which the other work gets its turn in first.
    const QPointer<X11PointerMonitor> alive(this);
    for (int batch = 0; alive && m_x && drainOnce(); ++batch) {
        if (batch == kBatchesAtOnce) {
            drainSoon();
            return;
        }
    }
}

bool X11PointerMonitor::drainOnce()
{
    xcb_connection_t *c = m_x->connection;
    bool moved = false;
    std::vector<Button> presses;
    while (xcb_generic_event_t *raw = xcb_poll_for_event(c)) {
        Reply<xcb_generic_event_t> event(raw, &std::free);
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
            continue;
        const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event.get());
        if (generic->extension != m_x->xinputOpcode)
            continue;
        if (generic->event_type == XCB_INPUT_RAW_MOTION) {
            moved = true;
        } else if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            const auto *press = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event.get());
            if (press->detail >= 4 && press->detail <= 7)
                continue; // wheel steps are no clicks
            presses.push_back(press->detail == 1 ? Button::Left : press->detail == 3 ? Button::Right : Button::Other);
        }
    }
    if (xcb_connection_has_error(c)) {
        LOG_ERROR(QStringLiteral("the X connection following the pointer was lost"));
        stop();
        return false;
    }
    if (!moved && presses.empty())
        return false;
    // One position for the whole batch: the pointer where it is now.
    auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, m_x->root), nullptr));
    if (!pointer)
        return !xcb_connection_has_error(c);
    const QPoint position = logicalFromNative(QPoint(pointer->root_x, pointer->root_y));
    for (Button button : presses)
        emit buttonPressed(button, position);
    if (moved)
        emit pointerMoved(position, pointer->mask & XCB_BUTTON_MASK_1, pointer->mask & XCB_BUTTON_MASK_3);
    return true;
}
