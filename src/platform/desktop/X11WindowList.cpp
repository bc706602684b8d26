/*
 * Asks the X server for the stacked client windows and turns the answers into filtered, titled and
 * measured records. windows() does the main work: it sends the requests for the whole list, keeps
 * the cookies in Pending, then reads the answers in the same order. askProperty sends a request,
 * and cardinals or text receives it, giving an empty value when the property is missing.
 * windowsForProcess filters that list, windowAt searches one the caller holds, and icon makes its
 * own connection.
 */
#include "platform/desktop/X11WindowList.h"

#include "platform/desktop/X11Connection.h"
#include "platform/desktop/X11ScreenMapping.h"

#include <algorithm>
#include <vector>

namespace X11WindowList {

namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// The requests in flight for one window. A cookie is redeemed once, so windows() reads each answer
// a single time.
struct Pending
{
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t type;
    xcb_get_property_cookie_t state;
    xcb_get_property_cookie_t desktop;
    xcb_get_property_cookie_t pid;
    xcb_get_property_cookie_t name;
    xcb_get_property_cookie_t legacyName;
    xcb_get_property_cookie_t extents;
    xcb_get_property_cookie_t windowClass;
};

// Sends the request without waiting. The length counts 32-bit units, so the default of 64 allows
// 256 bytes, or 64 atoms; a longer property is cut there.
xcb_get_property_cookie_t askProperty(X11Connection &x, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      uint32_t length = 64)
{
    return xcb_get_property(x.connection(), 0, window, property, type, 0, length);
}

// Waits for the answer to a 32-bit property. A failed request, a missing property and one of
// another type than asked for (the server sends no value then) come back empty, so callers test
// for empty instead of for errors.
std::vector<uint32_t> cardinals(X11Connection &x, xcb_get_property_cookie_t cookie)
{
    auto reply = x11Reply(xcb_get_property_reply(x.connection(), cookie, nullptr));
    std::vector<uint32_t> values;
    if (!reply || reply->format != 32)
        return values;
    const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    return values;
}

QString text(X11Connection &x, xcb_get_property_cookie_t cookie)
{
    auto reply = x11Reply(xcb_get_property_reply(x.connection(), cookie, nullptr));
    if (!reply || reply->format != 8)
        return {};
    const char *data = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    // WM_NAME is asked for with any type, so the type that came back picks the decoder.
    if (reply->type == x.ewmh()->UTF8_STRING)
        return QString::fromUtf8(data, length);
    return QString::fromLatin1(data, length);
}

bool contains(const std::vector<uint32_t> &values, xcb_atom_t atom)
{
    return std::find(values.begin(), values.end(), atom) != values.end();
}

bool skippedType(xcb_ewmh_connection_t *ewmh, const std::vector<uint32_t> &types)
{
    const xcb_atom_t skipped[] = {ewmh->_NET_WM_WINDOW_TYPE_DOCK,          ewmh->_NET_WM_WINDOW_TYPE_DESKTOP,
                                  ewmh->_NET_WM_WINDOW_TYPE_NOTIFICATION,  ewmh->_NET_WM_WINDOW_TYPE_MENU,
                                  ewmh->_NET_WM_WINDOW_TYPE_DROPDOWN_MENU, ewmh->_NET_WM_WINDOW_TYPE_POPUP_MENU,
                                  ewmh->_NET_WM_WINDOW_TYPE_TOOLTIP,       ewmh->_NET_WM_WINDOW_TYPE_TOOLBAR};
    // The first type the window names is the one the window manager follows.
    return !types.empty() && std::find(std::begin(skipped), std::end(skipped), types.front()) != std::end(skipped);
}

} // namespace

QList<X11WindowInfo> windows()
{
    QList<X11WindowInfo> result;
    X11Connection x;
    if (!x.isValid())
        return result;
    xcb_ewmh_connection_t *ewmh = x.ewmh();
    const std::vector<uint32_t> stacking =
        cardinals(x, askProperty(x, x.root(), ewmh->_NET_CLIENT_LIST_STACKING, XCB_ATOM_WINDOW, 1u << 16));
    const std::vector<uint32_t> current =
        cardinals(x, askProperty(x, x.root(), ewmh->_NET_CURRENT_DESKTOP, XCB_ATOM_CARDINAL, 1));
    // Without the property the current desktop counts as 0: windows that name another desktop are
    // then dropped, those that name none stay.
    const uint32_t currentDesktop = current.empty() ? 0 : current.front();

    // Every question is sent before the first answer is read: one round trip in all.
    std::vector<Pending> pending;
    pending.reserve(stacking.size());
    // The property lists windows from bottom to top; walking it backwards gives the
    // front-most-first order that windowAt relies on.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const xcb_window_t window = *it;
        pending.push_back(Pending{
            window,
            xcb_get_window_attributes(x.connection(), window),
            xcb_get_geometry(x.connection(), window),
            xcb_translate_coordinates(x.connection(), window, x.root(), 0, 0),
            askProperty(x, window, ewmh->_NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM),
            askProperty(x, window, ewmh->_NET_WM_STATE, XCB_ATOM_ATOM),
            askProperty(x, window, ewmh->_NET_WM_DESKTOP, XCB_ATOM_CARDINAL, 1),
            askProperty(x, window, ewmh->_NET_WM_PID, XCB_ATOM_CARDINAL, 1),
            askProperty(x, window, ewmh->_NET_WM_NAME, ewmh->UTF8_STRING, 1024),
            askProperty(x, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024),
            askProperty(x, window, ewmh->_NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 4),
            askProperty(x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024),
        });
    }

    const QList<X11ScreenMapping::Screen> screens = X11ScreenMapping::screens();
    for (const Pending &p : pending) {
        // The answers are taken before a check can skip the window, because one that is not
        // fetched stays queued in the connection. A window closed since the list was read gives
        // null here and is dropped below.
        auto attributes = x11Reply(xcb_get_window_attributes_reply(x.connection(), p.attributes, nullptr));
        auto geometry = x11Reply(xcb_get_geometry_reply(x.connection(), p.geometry, nullptr));
        auto origin = x11Reply(xcb_translate_coordinates_reply(x.connection(), p.origin, nullptr));
        const std::vector<uint32_t> types = cardinals(x, p.type);
        const std::vector<uint32_t> states = cardinals(x, p.state);
        const std::vector<uint32_t> desktop = cardinals(x, p.desktop);
        const std::vector<uint32_t> pid = cardinals(x, p.pid);
        QString title = text(x, p.name);
        const QString legacyTitle = text(x, p.legacyName);
        const std::vector<uint32_t> extents = cardinals(x, p.extents);
        auto classReply = x11Reply(xcb_get_property_reply(x.connection(), p.windowClass, nullptr));

        if (!attributes || !geometry || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (contains(states, ewmh->_NET_WM_STATE_HIDDEN) || skippedType(ewmh, types))
            continue;
        if (!desktop.empty() && desktop.front() != kAllDesktops && desktop.front() != currentDesktop)
            continue;
        if (geometry->width == 0 || geometry->height == 0)
            continue;

        X11WindowInfo info;
        info.windowId = p.window;
        info.processId = pid.empty() ? 0 : qint64(pid.front());
        info.title = title.isEmpty() ? legacyTitle : title;
        if (classReply && classReply->format == 8) {
            // WM_CLASS holds the instance and the class, each ended by a NUL.
            const QList<QByteArray> parts =
                QByteArray(static_cast<const char *>(xcb_get_property_value(classReply.get())),
                           xcb_get_property_value_length(classReply.get()))
                    .split('\0');
            // The bytes "app", NUL, "App", NUL split into "app", "App" and an empty part, so index
            // 1 is the class; without a NUL the name stays empty.
            if (parts.size() > 1)
                info.className = QString::fromLocal8Bit(parts.at(1));
        }
        const int left = extents.size() == 4 ? int(extents[0]) : 0;
        const int right = extents.size() == 4 ? int(extents[1]) : 0;
        const int top = extents.size() == 4 ? int(extents[2]) : 0;
        const int bottom = extents.size() == 4 ? int(extents[3]) : 0;
        // The origin is the client's corner translated to the root, since a window manager may put
        // the client inside a frame window and geometry->x is relative to that parent. A client of
        // 800 x 600 at (100, 130) with left, right, top and bottom extents of 2, 2, 28 and 2 gives
        // a frame at (98, 102) of 804 x 630.
        info.nativeFrame = QRect(origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                                 geometry->height + top + bottom);
        info.frame = X11ScreenMapping::nativeToLogical(info.nativeFrame, screens);
        result.append(info);
    }
    return result;
}

// An id of 0 selects the windows that do not name their process, as windows() stores 0 for those.
QList<X11WindowInfo> windowsForProcess(qint64 processId)
{
    QList<X11WindowInfo> all = windows();
    all.removeIf([processId](const X11WindowInfo &info) { return info.processId != processId; });
    return all;
}

QImage icon(quint32 windowId, int preferredSize)
{
    X11Connection x;
    if (!x.isValid())
        return {};
    const std::vector<uint32_t> data =
        cardinals(x, askProperty(x, windowId, x.ewmh()->_NET_WM_ICON, XCB_ATOM_CARDINAL, 1u << 20));
    // The property is a list of images: width, height, then width x height ARGB pixels.
    std::size_t best = data.size();
    uint32_t bestWidth = 0;
    uint32_t bestHeight = 0;
    for (std::size_t i = 0; i + 2 <= data.size();) {
        const uint32_t width = data[i];
        const uint32_t height = data[i + 1];
        const uint64_t count = uint64_t(width) * height;
        // A malformed or cut-off entry ends the walk, as the place of the next one depends on its
        // size; an image chosen before it still counts.
        if (width == 0 || height == 0 || width > 4096 || height > 4096 || i + 2 + count > data.size())
            break;
        const bool larger = width > bestWidth;
        const bool bigEnough = int(width) >= preferredSize;
        const bool bestBigEnough = int(bestWidth) >= preferredSize;
        // With preferredSize 32 and widths 16, 48, 32 the choice goes to 16, then 48 (the first
        // large enough), then 32 (smaller but still enough). With 16 and 24 it ends at 24. Heights
        // play no part.
        if (best == data.size() || (bigEnough && (!bestBigEnough || width < bestWidth)) || (!bestBigEnough && larger)) {
            best = i;
            bestWidth = width;
            bestHeight = height;
        }
        i += 2 + std::size_t(count);
    }
    if (best == data.size())
        return {};
    QImage image(int(bestWidth), int(bestHeight), QImage::Format_ARGB32);
    for (uint32_t row = 0; row < bestHeight; ++row) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(int(row)));
        // Each value already has the layout of a QRgb, alpha in the top byte, so it is stored
        // unchanged.
        for (uint32_t column = 0; column < bestWidth; ++column)
            line[column] = data[best + 2 + std::size_t(row) * bestWidth + column];
    }
    return image;
}

// The pointer leads into `windows`, so it holds only while the caller keeps that list alive and
// unchanged.
const X11WindowInfo *windowAt(const QList<X11WindowInfo> &windows, const QPointF &point, const QList<quint32> &excluded)
{
    for (const X11WindowInfo &info : windows) {
        if (excluded.contains(info.windowId))
            continue;
        const QRectF &f = info.frame;
        // QRectF::contains would also take the right and bottom edges; leaving them out gives a
        // point on the border of two touching windows to just one of them.
        if (point.x() >= f.left() && point.x() < f.right() && point.y() >= f.top() && point.y() < f.bottom())
            return &info;
    }
    return nullptr;
}

} // namespace X11WindowList
