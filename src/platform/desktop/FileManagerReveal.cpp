#include "platform/desktop/FileManagerReveal.h"

#include "platform/core/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace FileManagerReveal {

namespace {

void openFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        LOG_WARN(QStringLiteral("cannot open folder %1").arg(folder));
}

} // namespace

void showItems(const QStringList &paths, std::function<void(bool selected)> done)
{
    if (paths.isEmpty()) {
        if (done)
            done(false);
        return;
    }
    QStringList uris;
    for (const QString &path : paths)
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(paths.first());
        if (done)
            done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    const QString first = paths.first();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, first, done = std::move(done)]() {
                         watcher->deleteLater();
                         const bool selected = !watcher->isError();
                         if (!selected) {
                             LOG_INFO(QStringLiteral("file manager did not answer (%1), opening the folder")
                                          .arg(watcher->error().message()));
                             openFolderOf(first);
                         }
                         if (done)
                             done(selected);
                     });
}

} // namespace FileManagerReveal
