/*
 * Listens on one X connection for property changes on the root window and, with XFixes, for a new
 * owner of the compositor selection. The constructor selects these events, reads the owner once
 * and then lets a socket notifier call processPendingEvents(). That method drains the queue and
 * rereads the owner through readCompositorOwner(), which signals only a real change. Without a
 * valid display the object exists but stays silent, with no notifier and the compositor taken as
 * absent.
 */
#include "platform/desktop/X11DesktopWatcher.h"

#include "platform/core/Log.h"
#include "platform/desktop/X11Connection.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xfixes.h>

#include <string>

X11DesktopWatcher *X11DesktopWatcher::shared()
{
    // QPointer turns null when the application object deletes its child, so a later call does not
    // return a dangling pointer.
    static QPointer<X11DesktopWatcher> instance;
    if (!instance) {
        instance = new X11DesktopWatcher();
        instance->setParent(QCoreApplication::instance());
    }
    return instance;
}

X11DesktopWatcher::X11DesktopWatcher() : m_x(std::make_unique<X11Connection>())
{
    if (!m_x->isValid()) {
        LOG_WARN(QStringLiteral("No X display: compositor and window changes are not followed"));
        return;
    }
    xcb_connection_t *c = m_x->connection();
    // Screen 0 gives "_NET_WM_CM_S0".
    const std::string selectionName = "_NET_WM_CM_S" + std::to_string(m_x->screenNumber());
    m_compositorSelection = m_x->atom(selectionName.c_str());

    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, m_x->root(), XCB_CW_EVENT_MASK, &mask);

    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // XFixes wants the client's version told before any other of its requests.
        auto version = x11Reply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (version) {
            m_xfixesEvent = xfixes->first_event;
            xcb_xfixes_select_selection_input(c, m_x->root(), m_compositorSelection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    } else {
        LOG_WARN(QStringLiteral("The X server lacks XFixes: a compositing manager is only seen at the start"));
    }
    // Read after the events are selected, so a change in between shows in the answer. A signal
    // emitted here reaches no one yet; the starting state has to be taken from
    // isCompositorActive().
    readCompositorOwner();
    xcb_flush(c);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11DesktopWatcher::processPendingEvents);
}

// Defined here, where X11Connection is a complete type, as unique_ptr needs.
X11DesktopWatcher::~X11DesktopWatcher() = default;

void X11DesktopWatcher::readCompositorOwner()
{
    xcb_connection_t *c = m_x->connection();
    auto owner = x11Reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_compositorSelection), nullptr));
    // A failed request counts as no owner.
    const bool active = owner && owner->owner != XCB_NONE;
    if (active != m_compositorActive) {
        m_compositorActive = active;
        LOG_INFO(active ? QStringLiteral("A compositing manager runs") : QStringLiteral("No compositing manager runs"));
        emit compositorActiveChanged(active);
    }
}

void X11DesktopWatcher::processPendingEvents()
{
    if (!m_x->isValid())
        return;
    xcb_connection_t *c = m_x->connection();
    xcb_ewmh_connection_t *ewmh = m_x->ewmh();
    bool stackingChanged = false;
    // True at first only to enter the loop; another round needs a selection event.
    bool compositorChanged = true;
    while (compositorChanged) {
        compositorChanged = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            // The top bit marks events sent by a client with SendEvent; the rest is the type.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
                if (property->window == m_x->root() && (property->atom == ewmh->_NET_CLIENT_LIST_STACKING ||
                                                        property->atom == ewmh->_NET_CURRENT_DESKTOP))
                    stackingChanged = true;
            } else if (m_xfixesEvent && type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
                // The zero test in the condition keeps errors, which have type 0, from passing as
                // this event when XFixes is absent, since XCB_XFIXES_SELECTION_NOTIFY is 0 too.
                compositorChanged = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) {
            LOG_ERROR(QStringLiteral("The connection to the X display was lost"));
            // A broken socket stays readable and would wake the notifier without end.
            if (m_notifier)
                m_notifier->setEnabled(false);
            return;
        }
        // Reading the owner waits for an answer, and events that arrive meanwhile are
        // queued without waking the notifier: the loop reads them too.
        if (compositorChanged)
            readCompositorOwner();
    }
    // One signal for the whole batch, however many properties changed.
    if (stackingChanged)
        emit windowStackingChanged();
}
