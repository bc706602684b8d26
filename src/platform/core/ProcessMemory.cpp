/*
 * Sets both of glibc's malloc thresholds to one fixed size, which ends glibc's own adjustment of
 * them, and trims the heap on request.
 */
#include "platform/core/ProcessMemory.h"

#include <malloc.h>

namespace ProcessMemory {

namespace {
constexpr int kLargeBufferBytes = 1024 * 1024;
}

void configureAllocator()
{
    mallopt(M_MMAP_THRESHOLD, kLargeBufferBytes);
    mallopt(M_TRIM_THRESHOLD, kLargeBufferBytes);
}

void giveBackFreeMemory()
{
    malloc_trim(0);
}

} // namespace ProcessMemory
