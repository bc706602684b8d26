#pragma once

#include <cstddef>
#include <cstdint>

// Memory blocks with a chosen alignment, and small value functions.
namespace corvel {

// Null when the block can't be had (also when size + alignment would overflow).
// An alignment of 0 counts as 1.
void *aligned_malloc(size_t size, size_t alignment);
// Takes a pointer from aligned_malloc or aligned_realloc, or null.
void aligned_free(void *pointer);
// A new block holding the old one's first bytes; the old block is freed on success
// and kept (still valid) when the new one can't be had, which returns null.
void *aligned_realloc(void *pointer, size_t size, size_t alignment);

struct CRectF
{
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

uint32_t make_word(uint32_t low, uint32_t high);
uint32_t make_long(uint32_t low, uint32_t high);
uint32_t hi_word(uint32_t value);
uint32_t hi_byte(uint32_t value);
uint32_t lo_word(uint32_t value);
uint32_t lo_byte(uint32_t value);
CRectF make_rect_f(int32_t left, int32_t top, int32_t right, int32_t bottom);
double deg_to_rad(double degrees);
bool int_in_array(int32_t value, const int32_t *array, int32_t count);
// Fits a picture of width:height into `rect` with bars above and below or left and
// right; the bars are written when their pointers are not null.
CRectF fit_aspect_rect(uint32_t width, uint32_t height, const CRectF &rect, CRectF *firstBar, CRectF *secondBar);

} // namespace corvel
