#pragma once

#include <QString>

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

// The crash reports left by an earlier run.
namespace CrashReports {

// Every file below `crashFolder` at any depth, in the order of a walk of the folder.
QStringList collect(const QString &crashFolder);

} // namespace CrashReports
