#pragma once

#include <cstdint>

// The main thread never waits for the sound server, a disk flush or another thread:
// code that may wait notes it here first. On the main thread such a call is counted and
// logged (once per process); debug builds stop at it, so it is found while developing.
namespace MainThreadCheck {

bool isMainThread();
// `what`: the operation that may wait, for the log line.
void noteMayWait(const char *what);
// How many calls that may wait were made on the main thread so far.
std::uint64_t waitsOnMainThread();
// Debug builds stop at a wait on the main thread unless this is turned off (tests that
// ask the sound server from their own main thread on purpose).
void setStopsInDebugBuilds(bool stops);

} // namespace MainThreadCheck
