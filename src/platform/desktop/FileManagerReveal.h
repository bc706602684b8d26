#pragma once

#include <QStringList>

#include <functional>

// Shows files selected in the desktop's file manager through its
// org.freedesktop.FileManager1 D-Bus interface; when no file manager answers, opens
// the folder of the first file instead. Never runs a shell. Main thread; returns at
// once, the answer comes through the event loop.
namespace FileManagerReveal {

// `done` (optional) learns whether the file manager selected the items (true) or the
// folder was opened instead (false).
void showItems(const QStringList &paths, std::function<void(bool selected)> done = {});

} // namespace FileManagerReveal
