#pragma once

#include <QStringList>

#include <functional>

// Shows files selected in the desktop's file manager through its
// org.freedesktop.FileManager1 D-Bus interface; when no file manager answers, opens
// the folder of the first file instead. Never runs a shell. Main thread; returns at
// once, the answer comes through the event loop.
namespace FileManagerReveal {

enum class Outcome {
    Selected,         // the file manager selected the items
    FolderOpened,     // no file manager answered; the folder was handed to the desktop's opener
    NoFolderOpener,   // no file manager answered and no program to open folders (xdg-open) is installed
    FolderOpenFailed, // no file manager answered and the opener could not be started for the folder
};

// `done` (optional) learns how it went.
void showItems(const QStringList &paths, std::function<void(Outcome outcome)> done = {});

} // namespace FileManagerReveal
