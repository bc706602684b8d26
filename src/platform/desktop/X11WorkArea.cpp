/*
 * Works out the room that panels leave on a monitor. workArea finds the screen's native area, has
 * desktopStruts fetch the reservations and cut take them off, and converts to logical coordinates
 * last. Until then the work is in device pixels, because struts are measured from the edges of the
 * root window and not from those of a monitor. strutsFromValues and cut work on their arguments
 * alone, without a connection.
 */
#include "platform/desktop/X11WorkArea.h"

#include "platform/desktop/X11Connection.h"
#include "platform/desktop/X11ScreenMapping.h"

#include <QScreen>

namespace X11WorkArea {

QList<Strut> strutsFromValues(const QList<quint32> &values, const QSize &rootSize)
{
    if (values.size() < 4 || rootSize.isEmpty())
        return {};
    // Four to eleven values count as a plain strut; indexes 4 to 11 are read only when twelve are
    // present.
    const bool partial = values.size() >= 12;
    const int width = rootSize.width();
    const int height = rootSize.height();
    // A span along an edge: its first and last pixel, whole edge for the plain strut.
    const auto span = [&](int first, int extent) -> std::pair<int, int> {
        if (!partial)
            return {0, extent - 1};
        // Clamped in 64 bits before narrowing, as a value can be larger than an int holds: an end
        // of 4294967295 on a 1920 wide root becomes 1919.
        const qint64 from = values.at(first);
        const qint64 to = values.at(first + 1);
        return {int(std::min<qint64>(from, extent - 1)), int(std::min<qint64>(to, extent - 1))};
    };
    // A band thicker than the root is the whole root along that edge.
    const auto thickness = [&](int index, int extent) { return int(std::min<qint64>(values.at(index), extent)); };

    QList<Strut> struts;
    // A span whose end lies before its start makes an invalid rectangle and is dropped here.
    const auto add = [&](Strut::Edge edge, const QRect &band) {
        if (band.isValid() && !band.isEmpty())
            struts.append({edge, band});
    };
    if (const int left = thickness(0, width); left > 0) {
        const auto [top, bottom] = span(4, height);
        add(Strut::Edge::Left, QRect(QPoint(0, top), QPoint(left - 1, bottom)));
    }
    // A QRect built from two points includes both: 48 pixels on the right of a 1920 wide root span
    // x 1872 to 1919.
    if (const int right = thickness(1, width); right > 0) {
        const auto [top, bottom] = span(6, height);
        add(Strut::Edge::Right, QRect(QPoint(width - right, top), QPoint(width - 1, bottom)));
    }
    if (const int top = thickness(2, height); top > 0) {
        const auto [left, right] = span(8, width);
        add(Strut::Edge::Top, QRect(QPoint(left, 0), QPoint(right, top - 1)));
    }
    if (const int bottom = thickness(3, height); bottom > 0) {
        const auto [left, right] = span(10, width);
        add(Strut::Edge::Bottom, QRect(QPoint(left, height - bottom), QPoint(right, height - 1)));
    }
    return struts;
}

// The bounds are inclusive pixels, hence the +1 and -1. Two panels on one edge do not add up: top
// bands of 24 and 30 pixels leave the top at 30.
QRect cut(const QRect &monitor, const QList<Strut> &struts)
{
    int left = monitor.left(), top = monitor.top(), right = monitor.right(), bottom = monitor.bottom();
    for (const Strut &strut : struts) {
        const QRect band = strut.area.intersected(monitor);
        if (band.isEmpty())
            continue;
        switch (strut.edge) {
        case Strut::Edge::Left:
            left = std::max(left, band.right() + 1);
            break;
        case Strut::Edge::Right:
            right = std::min(right, band.left() - 1);
            break;
        case Strut::Edge::Top:
            top = std::max(top, band.bottom() + 1);
            break;
        case Strut::Edge::Bottom:
            bottom = std::min(bottom, band.top() - 1);
            break;
        }
    }
    const QRect area(QPoint(left, top), QPoint(right, bottom));
    // A dock on the left of a second monitor can have a band of x 0 to 1969. On the first monitor,
    // x 0 to 1919, it moves left to 1920, past right, and that monitor is returned whole.
    return area.isValid() && !area.isEmpty() ? area : monitor;
}

QList<Strut> desktopStruts()
{
    X11Connection x;
    xcb_ewmh_connection_t *ewmh = x.ewmh();
    if (!x.isValid() || !ewmh)
        return {};
    xcb_connection_t *c = x.connection();
    const auto geometry = x11Reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, x.root()), nullptr));
    if (!geometry)
        return {};
    const QSize rootSize(geometry->width, geometry->height);

    xcb_ewmh_get_windows_reply_t clients{};
    if (!xcb_ewmh_get_client_list_reply(ewmh, xcb_ewmh_get_client_list(ewmh, x.screenNumber()), &clients, nullptr))
        return {};
    // Ask for every window's struts at once, then read the answers.
    struct Asked
    {
        xcb_get_property_cookie_t partial;
        xcb_get_property_cookie_t plain;
    };
    QList<Asked> asked;
    asked.reserve(qsizetype(clients.windows_len));
    for (uint32_t i = 0; i < clients.windows_len; ++i)
        asked.append({xcb_ewmh_get_wm_strut_partial(ewmh, clients.windows[i]), xcb_ewmh_get_wm_strut(ewmh, clients.windows[i])});
    xcb_ewmh_get_windows_reply_wipe(&clients);

    QList<Strut> struts;
    for (const Asked &ask : asked) {
        xcb_ewmh_wm_strut_partial_t partial{};
        xcb_ewmh_get_extents_reply_t plain{};
        // Both answers are fetched even when the first suffices, since an unread one would stay
        // queued in the connection.
        const bool hasPartial = xcb_ewmh_get_wm_strut_partial_reply(ewmh, ask.partial, &partial, nullptr);
        const bool hasPlain = xcb_ewmh_get_wm_strut_reply(ewmh, ask.plain, &plain, nullptr);
        // The plain strut reserves a whole edge, so adding it beside the partial one would widen
        // the panel's span.
        if (hasPartial) {
            struts += strutsFromValues({partial.left, partial.right, partial.top, partial.bottom, partial.left_start_y,
                                        partial.left_end_y, partial.right_start_y, partial.right_end_y,
                                        partial.top_start_x, partial.top_end_x, partial.bottom_start_x,
                                        partial.bottom_end_x},
                                       rootSize);
        } else if (hasPlain) {
            struts += strutsFromValues({plain.left, plain.right, plain.top, plain.bottom}, rootSize);
        }
    }
    return struts;
}

QRect workArea(const QScreen *screen)
{
    if (!screen)
        return {};
    const QRect whole = screen->geometry();
    const QList<X11ScreenMapping::Screen> screens = X11ScreenMapping::screens();
    for (const X11ScreenMapping::Screen &mapped : screens) {
        if (mapped.name != screen->name() || mapped.logical != whole)
            continue;
        const QRect native = cut(mapped.native, desktopStruts());
        // An uncut screen keeps its exact geometry, without rounding from the conversion.
        if (native == mapped.native)
            return whole;
        // toAlignedRect rounds outwards: on a screen at the origin with ratio 1.5, a 40 pixel top
        // panel ends at 26.67 and the area starts at 26. The intersection stops the rounding from
        // reaching past the screen.
        return X11ScreenMapping::nativeToLogical(native, mapped).toAlignedRect().intersected(whole);
    }
    return whole;
}

} // namespace X11WorkArea
