/*
 * Hands out malloc blocks with a caller-chosen alignment by keeping a small header directly in
 * front of the pointer it returns, and adds stateless helpers for integers, angles and rectangles.
 * The allocator writes that header, and freeing or reallocating reads it back to find the real
 * start and size. A pointer from plain malloc therefore must not be passed to them, nor one of
 * these pointers to plain free.
 */
#include "shell/base/MemoryFunctions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace corvel {

namespace {
// Stored just before the caller's bytes: the gap in front of the header, and the size.
struct AlignedHeader
{
    uint64_t gap;
    uint64_t size;
};
static_assert(sizeof(AlignedHeader) == 16);

AlignedHeader *header_of(void *pointer)
{
    return reinterpret_cast<AlignedHeader *>(static_cast<char *>(pointer) - sizeof(AlignedHeader));
}
} // namespace

void *aligned_malloc(size_t size, size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    if (size > std::numeric_limits<size_t>::max() - alignment - sizeof(AlignedHeader))
        return nullptr;
    char *start = static_cast<char *>(std::malloc(size + alignment + sizeof(AlignedHeader)));
    if (!start)
        return nullptr;
    // Where the caller's bytes would start without a gap. With alignment 64 and malloc giving
    // 4112, this is 4128; 4128 % 64 is 32, so the gap is 32 and the caller gets 4160. The outer %
    // turns a full step into 0 when the address already fits.
    const auto address = reinterpret_cast<uintptr_t>(start) + sizeof(AlignedHeader);
    const size_t gap = (alignment - address % alignment) % alignment;
    AlignedHeader header{gap, size};
    // Copied bytewise because an alignment such as 3 can put the header at an address unfit for a
    // uint64_t.
    std::memcpy(start + gap, &header, sizeof header);
    return start + gap + sizeof(AlignedHeader);
}

void aligned_free(void *pointer)
{
    if (!pointer)
        return;
    AlignedHeader header;
    std::memcpy(&header, header_of(pointer), sizeof header);
    std::free(static_cast<char *>(pointer) - sizeof(AlignedHeader) - header.gap);
}

void *aligned_realloc(void *pointer, size_t size, size_t alignment)
{
    // Allocated before the old block is touched, so a failure leaves that block intact.
    void *fresh = aligned_malloc(size, alignment);
    if (!pointer || !fresh)
        return fresh;
    AlignedHeader header;
    std::memcpy(&header, header_of(pointer), sizeof header);
    // When the block grows, the bytes past the old size stay uninitialised.
    std::memcpy(fresh, pointer, std::min<size_t>(header.size, size));
    aligned_free(pointer);
    return fresh;
}

uint32_t make_word(uint32_t low, uint32_t high)
{
    return high * 256u + low;
}

uint32_t make_long(uint32_t low, uint32_t high)
{
    return high * 65536u + low;
}

uint32_t hi_word(uint32_t value)
{
    return value >> 16;
}

uint32_t hi_byte(uint32_t value)
{
    return value >> 8;
}

uint32_t lo_word(uint32_t value)
{
    return value & 0xFFFFu;
}

uint32_t lo_byte(uint32_t value)
{
    return value & 0xFFu;
}

CRectF make_rect_f(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)};
}

double deg_to_rad(double degrees)
{
    return degrees * 0.017453292519943295;
}

bool int_in_array(int32_t value, const int32_t *array, int32_t count)
{
    if (!array || count <= 0)
        return false;
    return std::find(array, array + count, value) != array + count;
}

CRectF fit_aspect_rect(uint32_t width, uint32_t height, const CRectF &rect, CRectF *firstBar, CRectF *secondBar)
{
    if (width == 0 || height == 0)
        return rect;
    const float dx = rect.right - rect.left;
    const float dy = rect.bottom - rect.top;
    // The picture's height at the full width of rect. For 1920 by 1080 in a 1000 by 1000 rect at
    // the origin it is 562.5, which fits: top is 218.75 cut to 218, bottom 781.25 cut to 781.
    const float h = dx * static_cast<float>(height) / static_cast<float>(width);
    auto whole = [](float value) { return static_cast<float>(static_cast<int64_t>(value)); };
    if (h <= dy) {
        const float centre = rect.top + dy * 0.5f;
        const float top = whole(centre - h * 0.5f);
        const float bottom = whole(h * 0.5f + centre);
        if (firstBar)
            *firstBar = {rect.left, rect.top, rect.right, top};
        if (secondBar)
            *secondBar = {rect.left, bottom, rect.right, rect.bottom};
        return {rect.left, top, rect.right, bottom};
    }
    const float w = dy * static_cast<float>(width) / static_cast<float>(height);
    const float centre = rect.left + dx * 0.5f;
    const float left = whole(centre - w * 0.5f);
    const float right = whole(w * 0.5f + centre);
    if (firstBar)
        *firstBar = {rect.left, rect.top, left, rect.bottom};
    if (secondBar)
        *secondBar = {right, rect.top, rect.right, rect.bottom};
    return {left, rect.top, right, rect.bottom};
}

} // namespace corvel
