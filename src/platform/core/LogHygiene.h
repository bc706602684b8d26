#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// What reaches the application's log besides its own lines, and in what form.
//
// A line is always one line: Log::formatLine() writes the control characters of a text (a
// server's message or close reason, a file name) escaped, so no text can start a line of
// its own or move a terminal's cursor. Callers pass texts as they came.
namespace Log {

// `text` with its control characters written out: "\n", "\r", "\t", and "\xHH" or
// "\uHHHH" for the others (C0, DEL, C1, and the Unicode line, paragraph and direction
// marks that reorder or break what a terminal shows). Everything else stays as it is.
QString escaped(const QString &text);

// Routes Qt's own messages (warnings of its widgets, network and plug-ins) into the log's
// lines: debug and info messages as Info, warnings as Warn, critical and fatal ones as
// Error, named by Qt's category. Once per process; later calls change nothing.
void installQtMessageHandler();

// `watcher` sees each of Qt's messages the handler above routes, on the thread that raised
// it, before the line is written: for the few messages after which Qt itself ends the
// process. One watcher per process, set before the threads that may raise messages start.
void watchQtMessages(std::function<void(QtMsgType, const QString &)> watcher);

} // namespace Log
