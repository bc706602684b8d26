/*
 * Turns the displays, windows and processes found by the X11 helpers into dictionaries. The
 * application and window lists both name an owner through ownerName, so the same window gets the
 * same name in either. Keys without a value are left out rather than set empty.
 */
#include "recordui/selection/ZQGlobalMonitor.h"

#include "platform/desktop/X11Displays.h"
#include "platform/desktop/X11WindowList.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QScreen>

namespace ZQGlobalMonitor {

namespace {

QString ownerName(const X11WindowInfo &window)
{
    if (!window.className.isEmpty())
        return window.className;
    if (window.processId <= 0)
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(window.processId));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends this name with a newline, which trimmed() removes. If the process has
    // already gone, opening the file fails and the empty name makes the callers skip the window.
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

} // namespace

QList<QVariantMap> monitorList()
{
    QList<QVariantMap> result;
    for (const X11Displays::Output &output : X11Displays::outputs()) {
        QVariantMap entry{{QStringLiteral("MonitorId"), output.id}, {QStringLiteral("MonitorConnector"), output.name}};
        if (const QScreen *screen = X11Displays::screenForDisplayId(output.id); screen && !screen->model().isEmpty())
            entry.insert(QStringLiteral("MonitorName"), screen->model());
        result.append(entry);
    }
    return result;
}

QList<QVariantMap> applicationList()
{
    QList<QVariantMap> result;
    QList<qint64> seen;
    const qint64 ownProcess = QCoreApplication::applicationPid();
    for (const X11WindowInfo &window : X11WindowList::windows()) {
        // Only the first window of a process counts: windows owned by 7, 9 and 7 give the entries
        // 7 and 9.
        if (window.processId <= 0 || window.processId == ownProcess || seen.contains(window.processId))
            continue;
        const QString name = ownerName(window);
        if (name.isEmpty())
            continue;
        // The process is marked only once a name is found, so a nameless window does not keep out
        // a later named one of the same process.
        seen.append(window.processId);
        QVariantMap entry{{QStringLiteral("AppId"), window.processId}, {QStringLiteral("AppName"), name}};
        if (const QImage icon = X11WindowList::icon(window.windowId); !icon.isNull())
            entry.insert(QStringLiteral("AppIcon"), icon);
        result.append(entry);
    }
    return result;
}

QRectF monitorFrame(quint32 displayId)
{
    if (const QScreen *screen = X11Displays::screenForDisplayId(displayId))
        return QRectF(screen->geometry());
    return {};
}

QList<QVariantMap> windowsForPid(qint64 processId)
{
    QList<QVariantMap> result;
    for (const X11WindowInfo &window : X11WindowList::windowsForProcess(processId)) {
        const QString name = ownerName(window);
        if (name.isEmpty() || window.frame.isEmpty())
            continue;
        // All entries of one call share this number, so it does not tell the windows apart.
        result.append({{QStringLiteral("WinName"), name},
                       {QStringLiteral("WinNumber"), processId},
                       {QStringLiteral("WinFrame"), window.frame}});
    }
    return result;
}

} // namespace ZQGlobalMonitor
