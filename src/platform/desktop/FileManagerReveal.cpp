/*
 * Asks the session bus for a file manager to show the given files, and falls back to opening the
 * first file's folder when there is no bus or the call fails. The reply comes to a watcher that
 * lives until its finished signal and passes one outcome to the callback. With an empty list or no
 * bus the callback runs before showItems() returns; otherwise it runs from the event loop.
 */
#include "platform/desktop/FileManagerReveal.h"

#include "platform/core/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace FileManagerReveal {

namespace {

Outcome openFolderOf(const QString &path)
{
    // The parent is taken even when the path is itself a folder: "/a/b" opens "/a".
    const QString folder = QFileInfo(path).absolutePath();
    // Asked first: a handler of the application's own for file addresses answers without
    // the desktop's opener (Qt's complaint when there is none goes to the log).
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return Outcome::FolderOpened;
    // The desktop hands folders to xdg-open: without it nothing can open them.
    const bool opener = !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
    LOG_WARN(QStringLiteral("cannot open folder %1: %2")
                 .arg(folder, opener ? QStringLiteral("the opener did not start") : QStringLiteral("no xdg-open")));
    return opener ? Outcome::FolderOpenFailed : Outcome::NoFolderOpener;
}

} // namespace

void showItems(const QStringList &paths, std::function<void(Outcome outcome)> done)
{
    if (paths.isEmpty()) {
        if (done)
            done(Outcome::FolderOpenFailed);
        return;
    }
    QStringList uris;
    for (const QString &path : paths)
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const Outcome outcome = openFolderOf(paths.first());
        if (done)
            done(outcome);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes the list of URIs and a startup id, in this order.
    call << uris << QString();
    // Waits at most 5000 ms; a timeout arrives as an error like any other, so it leads to the
    // folder too.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    const QString first = paths.first();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, first, done = std::move(done)]() {
                         // Deferred, because the watcher is still emitting the signal and its
                         // error is read below.
                         watcher->deleteLater();
                         Outcome outcome = Outcome::Selected;
                         if (watcher->isError()) {
                             LOG_INFO(QStringLiteral("file manager did not answer (%1), opening the folder")
                                          .arg(watcher->error().message()));
                             outcome = openFolderOf(first);
                         }
                         if (done)
                             done(outcome);
                     });
}

} // namespace FileManagerReveal
