#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The modal open dialogs: choosing a folder or an existing file. Main thread; an empty
// URL when the user cancels.
class QKOpenPanel
{
public:
    QKOpenPanel() = delete;

    // A folder, starting in `startPath` (the documents folder when empty).
    static QUrl chooseDirectory(const QString &startPath = QString());
    // An existing file whose name ends in one of `extensions` ("mp4" or ".mp4"; any file
    // when the list is empty), starting in the documents folder.
    static QUrl chooseFileWithExtensions(const QStringList &extensions);
};
