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
//
// An event loop turned while `lost` runs may meet the broken connection again: Qt then
// tells the break past the message handler (it is busy with the first report) and calls
// exit() at once, amid the end `lost` is making. `cutShort` runs first within that exit()
// and must end the process without the static destructors.
void whenLost(std::function<void()> lost, void (*cutShort)());

} // namespace X11DisplayLoss
