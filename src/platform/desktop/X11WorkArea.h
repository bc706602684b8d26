#pragma once

#include <QList>
#include <QRect>

class QScreen;

// The part of each monitor that the desktop leaves to windows: the monitor less the
// panels (docks) that reserve room on it. Qt's available area of a screen is that only on
// a single monitor (it reads _NET_WORKAREA, which covers the whole desktop); here each
// dock's _NET_WM_STRUT_PARTIAL (else _NET_WM_STRUT) is met with each monitor.
namespace X11WorkArea {

// A reservation of room along one edge of the root window, in its device pixels.
struct Strut
{
    enum class Edge { Left, Right, Top, Bottom };
    Edge edge = Edge::Top;
    QRect area; // the reserved band
};

// The struts of a window from the twelve values of _NET_WM_STRUT_PARTIAL (or the four of
// _NET_WM_STRUT, reserving whole edges) on a root window of `rootSize`.
QList<Strut> strutsFromValues(const QList<quint32> &values, const QSize &rootSize);

// `monitor` (device pixels of the root window) less every strut band that meets it: each
// cuts the monitor from the band's edge inwards. The monitor as it is when nothing would
// be left.
QRect cut(const QRect &monitor, const QList<Strut> &struts);

// The struts of the windows the window manager lists (_NET_CLIENT_LIST); empty without a
// display or a window manager. Round trips to the X server.
QList<Strut> desktopStruts();

// The work area of `screen` in Qt's global logical coordinates: its geometry less the
// struts that meet it. The screen's geometry when nothing is reserved on it or the
// display cannot tell.
QRect workArea(const QScreen *screen);

} // namespace X11WorkArea
