#pragma once

#include <functional>

// Qt ends the process with exit() when its connection to the X server breaks (the server
// went away with the desktop session, or crashed). exit() would run the static destructors
// while the application's threads still work, a crash in the making; the application gets
// its say first.
namespace X11DisplayLoss {

// `lost` runs once, on the thread where Qt noticed the break, just before Qt ends the
// process; it is expected not to return. Routes Qt's messages into the log, which is where
// the break is told. Call once, before the threads that use the display start.
void whenLost(std::function<void()> lost);

} // namespace X11DisplayLoss
