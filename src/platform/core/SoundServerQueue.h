#pragma once

#include "platform/core/DispatchQueue.h"

// Qt's shared pool (DispatchQueue::global) is as large as the processors the process may
// use: one under a one-processor affinity. It is for short work of the processor only;
// anything that holds a thread for long, or waits, keeps every other user waiting. Long
// work has a queue of its own, and requests to the sound server go here.
//
// The one serial queue for requests to the sound server that are not part of a
// recording: they wait for the server one after the other, off the main thread and off
// the shared pool. It lives as long as the process; the application's shutdown sequence
// lets the work queued on it run, within a deadline (see drainQueueAtShutdown in ShutdownSequence.h).
DispatchQueue &soundServerQueue();
