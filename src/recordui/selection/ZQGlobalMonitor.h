#pragma once

#include <QList>
#include <QRectF>
#include <QVariantMap>

// What is on screen, as lists of plain dictionaries for a chooser of displays,
// applications or windows. Keeps no state: every call asks the X server afresh.
// Keys, exactly as written:
//   displays:     "MonitorId" (display id, a RandR output id), "MonitorConnector" (the
//                 output's name), "MonitorName" (the product name; absent when the
//                 display reports none)
//   applications: "AppId" (process id), "AppName", "AppIcon" (QImage; absent without one)
//   windows:      "WinName" (the owner's name), "WinNumber" (the process id asked for),
//                 "WinFrame" (QRectF, Qt global logical coordinates)
// A window's owner is named by its window class (WM_CLASS), else by the process's own
// name; owners without a name and windows without a frame are left out. Docks,
// desktops, notifications, menus and toolbars are never listed (see X11WindowList).
// Main thread only (the Qt screens are read).
namespace ZQGlobalMonitor {

QList<QVariantMap> monitorList();
// One entry per process, in the order of its front-most visible window; this process's
// own windows are left out.
QList<QVariantMap> applicationList();
// The display's bounds in Qt global logical coordinates; null when no display has the id.
QRectF monitorFrame(quint32 displayId);
// The visible windows of a process, front-most first.
QList<QVariantMap> windowsForPid(qint64 processId);

} // namespace ZQGlobalMonitor
