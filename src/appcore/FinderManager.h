#pragma once

#include "platform/desktop/FileManagerReveal.h"

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// File-system helpers shared by the engine and the windows: standard folders, folder
// creation, revealing files in the file manager, sizes and their texts, free disk
// space. Stateless. (The open dialogs are the UI kit's QKOpenPanel.)
class FinderManager
{
public:
    FinderManager() = delete;

    static QString documentPath();
    static QString moviesPath();
    // Where applications keep their data: $XDG_DATA_HOME (default ~/.local/share).
    static QString appSupportPath();

    // YES when a folder is (or now is) at the path; a regular file in its place is
    // an error, since nothing could be written into it.
    static bool createFolderAtPath(const QString &path);

    // Shows the items selected in the file manager (else opens the first one's folder);
    // `done` (optional) learns how it went, on the main thread.
    using RevealDone = std::function<void(FileManagerReveal::Outcome outcome)>;
    static void selectFileInFinderWithPath(const QString &path, RevealDone done = {});
    static void selectFilesInFinderWithURLs(const QList<QUrl> &urls, RevealDone done = {});

    // The item's size in bytes; 0 when it is missing.
    static qint64 byteOfFileAtPath(const QString &path);
    static QString sizeOfFileAtPath(const QString &path);
    // Every item below the folder, recursively.
    static QString sizeOfFolder(const QString &path);

    // Decimal file-style byte count with every space removed: "ZeroKB", "512bytes",
    // "12KB", "1.5MB", "2.25GB".
    static QString fileSizeFromByte(qint64 bytes);
    // The file-style byte count as the formatter writes it, with its spaces.
    static QString fileStyleByteCount(qint64 bytes);
    // Units of 1024 with two decimals: "1023.00 B", "1.50 KB", ... up to TB.
    static QString fileSizeHMString(quint64 bytes);

    // Free bytes on the volume of the output folder (of the home folder when none is
    // given), read anew on every call; 0 when unknown.
    static qint64 freeDiskSpaceInByte(const QString &outputFolder);
    // Free bytes on the volume that holds `path` (or its nearest existing parent).
    static qint64 freeDiskSpaceInByteAtPath(const QString &path);
    static QString freeDiskSpaceInSize(const QString &outputFolder);
};
