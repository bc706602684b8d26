#pragma once

#include "platform/core/DispatchQueue.h"

// The one serial queue for requests to the sound server that are not part of a
// recording: they wait for the server one after the other, off the main thread and off
// the shared pool. It lives as long as the process; the application's shutdown sequence
// lets the work queued on it run, within a deadline (see drainQueueAtShutdown in ShutdownSequence.h).
DispatchQueue &soundServerQueue();
