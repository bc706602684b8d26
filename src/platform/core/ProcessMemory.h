#pragma once

// How the process's allocator keeps and gives back memory.
//
// Pictures are large (a 1080p frame is 3-8 MB) and are allocated and freed on many threads
// (decoders, the player, the export's stages, x264's frame threads). With glibc's default
// settings the first such buffer freed raises the allocator's mmap threshold (and its trim
// threshold with it) to the buffer's size, so that every later picture is carved from the
// heap of the thread's arena instead of a mapping of its own; the free space at the top of
// a thread's arena is then kept up to twice that size, and malloc_trim() never gives back
// the top of a thread's arena. Every export left some tens of megabytes behind this way.
namespace ProcessMemory {

// Fixed thresholds: buffers of a megabyte or more get mappings of their own, unmapped when
// freed, and free space above a megabyte at the top of any arena goes back to the system.
// Called once at the start of the process, before its threads.
void configureAllocator();

// Hands the free memory the allocator still holds back to the system. Any thread; it may take
// a moment with a large heap, so the thread that has just freed much calls it, not the GUI's.
void giveBackFreeMemory();

} // namespace ProcessMemory
