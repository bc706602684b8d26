#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>

// The windows the user sees on the current desktop, read from the window manager
// (EWMH): `_NET_CLIENT_LIST_STACKING` reversed, so the front-most window comes first.
//
// Left out: windows that are not mapped (viewable), minimised or hidden
// (`_NET_WM_STATE_HIDDEN`), on another desktop than the current one (sticky windows
// stay), of the types dock, desktop, notification, menu (drop-down and pop-up too),
// tooltip and toolbar, and windows without a frame (zero size).
//
// Frames include the window manager's decorations (`_NET_FRAME_EXTENTS`) and come in
// device pixels (`nativeFrame`) and in Qt's global logical coordinates (`frame`,
// converted through the screen that holds the window). Calls read the X server at
// once (no state is kept); the logical frames read the Qt screens, so call them on the
// main thread. X11DesktopWatcher tells when the stacking list changes.
struct X11WindowInfo
{
    quint32 windowId = 0;   // the client window (QWidget::winId() for our own)
    qint64 processId = 0;   // `_NET_WM_PID`, 0 when the window does not say
    QString title;          // `_NET_WM_NAME`, else `WM_NAME`
    QString className;      // the class part of `WM_CLASS` (the application's name)
    QRect nativeFrame;      // device pixels of the root window
    QRectF frame;           // Qt global logical coordinates
};

namespace X11WindowList {

// The visible windows, front-most first; empty without an X display or a window
// manager that keeps the stacking list.
QList<X11WindowInfo> windows();

// The visible windows of one process, front-most first.
QList<X11WindowInfo> windowsForProcess(qint64 processId);

// The window's `_NET_WM_ICON` image closest to `preferredSize` (the smallest one at
// least that large, else the largest); a null image when the window has none.
QImage icon(quint32 windowId, int preferredSize = 32);

// The front-most window of `windows` whose logical frame holds `point` (left and top
// edges inclusive), skipping `excluded` window ids; nullptr when none does.
const X11WindowInfo *windowAt(const QList<X11WindowInfo> &windows, const QPointF &point,
                              const QList<quint32> &excluded = {});

} // namespace X11WindowList
