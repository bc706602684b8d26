#pragma once

#include <QString>
#include <QStringList>

// Catches the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) of the process and
// leaves a crash report in "<data folder>/crashLog/": a crash file (signal, code, fault
// address, time, backtrace, memory map) and copies of the "*.log" files of the data folder
// and of its "Logs" folder. Then the signal's default action runs, so the process ends as
// it would have.
//
// The handler runs on an alternate stack and uses only async-signal-safe calls on paths
// and buffers prepared by install(); it never allocates or takes a lock.
namespace CrashCapture {

// Installs the handler for `dataFolder` (once per process; a later call changes the
// folder). False when the folder is empty or its paths are too long.
bool install(const QString &dataFolder);

// The crash folder of a data folder: "<data folder>/crashLog".
QString crashFolder(const QString &dataFolder);

} // namespace CrashCapture

// The crash reports left by an earlier run, read and removed with the base library's
// folder walk and file operations (the handler above cannot use them: they allocate).
namespace CrashReports {

// Every file below `crashFolder` at any depth, in the order of a walk of the folder;
// none when the folder is missing or empty.
QStringList collect(const QString &crashFolder);
// Whether the crash folder is there.
bool exists(const QString &crashFolder);
// Removes the folder with everything in it; true when nothing is left at its path.
bool remove(const QString &crashFolder);

} // namespace CrashReports
