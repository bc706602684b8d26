/*
 * Composites a capture's extras into 32-bit frames in place, without keeping any picture of its
 * own. The grabber first passes the pixels it read through makeOpaque, then draws the click disc
 * and last the cursor, so the cursor stays on top. Both drawing functions clip to the frame, blend
 * through the same premultiplied formula and force alpha back to 255.
 */
#include "platform/capture/FrameOverlay.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace FrameOverlay {

namespace {

// Premultiplied source over destination, one 32-bit pixel.
std::uint32_t over(std::uint32_t source, std::uint32_t destination)
{
    const std::uint32_t alpha = source >> 24;
    if (alpha == 0xff)
        return source;
    // Zero alpha alone is not enough to skip: a premultiplied pixel with colour but no alpha adds
    // light to the destination.
    if (alpha == 0 && (source & 0x00ffffffU) == 0)
        return destination;
    const std::uint32_t inverse = 255 - alpha;
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t s = (source >> shift) & 0xff;
        const std::uint32_t d = (destination >> shift) & 0xff;
        // Adding 127 rounds the division to nearest. The click colour 0x80202020 over white gives
        // 32 + (255 * 127 + 127) / 255 = 159 per colour channel. The clamp matters when a colour
        // exceeds its alpha, where the sum could spill into the next channel.
        const std::uint32_t value = std::min<std::uint32_t>(255, s + (d * inverse + 127) / 255);
        result |= value << shift;
    }
    return result;
}

// The stride counts bytes, so the offset is applied before the cast. Callers clip first, as a
// negative y would wrap in std::size_t.
std::uint32_t *row(const Frame &frame, int y)
{
    return reinterpret_cast<std::uint32_t *>(frame.pixels + std::size_t(y) * std::size_t(frame.stride));
}

} // namespace

void blendCursor(Frame frame, const CursorImage &cursor, QPoint position)
{
    if (!frame.pixels || cursor.isEmpty())
        return;
    const int originX = position.x() - cursor.hotSpot.x();
    const int originY = position.y() - cursor.hotSpot.y();
    // Bounds are in cursor coordinates, with exclusive ends. An origin of (-3, -5) starts at
    // column 3, row 5; a cursor wholly outside leaves an empty range.
    const int firstY = std::max(0, -originY);
    const int lastY = std::min(cursor.height, frame.height - originY);
    const int firstX = std::max(0, -originX);
    const int lastX = std::min(cursor.width, frame.width - originX);
    for (int y = firstY; y < lastY; ++y) {
        std::uint32_t *target = row(frame, originY + y) + originX;
        const std::uint32_t *source = cursor.pixels.data() + std::size_t(y) * std::size_t(cursor.width);
        for (int x = firstX; x < lastX; ++x) {
            // The grabbed pixels are opaque; keep them so after blending.
            target[x] = over(source[x], target[x]) | 0xff000000U;
        }
    }
}

void drawClickHighlight(Frame frame, QPoint position)
{
    if (!frame.pixels)
        return;
    const int radius = kClickHighlightRadius;
    const int firstY = std::max(0, position.y() - radius);
    // Ends are inclusive here, so the disc spans 2 * 18 + 1 = 37 pixels, the square the grabber
    // saves and later restores. Drawing beyond it would leave marks in the kept picture.
    const int lastY = std::min(frame.height - 1, position.y() + radius);
    for (int y = firstY; y <= lastY; ++y) {
        const int dy = y - position.y();
        const int firstX = std::max(0, position.x() - radius);
        const int lastX = std::min(frame.width - 1, position.x() + radius);
        std::uint32_t *target = row(frame, y);
        for (int x = firstX; x <= lastX; ++x) {
            const int dx = x - position.x();
            if (dx * dx + dy * dy <= radius * radius)
                target[x] = over(kClickHighlightColor, target[x]) | 0xff000000U;
        }
    }
}

namespace {

constexpr std::uint32_t kOpaque = 0xff000000U;

void makeOpaqueScalar(std::uint8_t *pixels, std::size_t bytes)
{
    // A tail shorter than one pixel stays untouched; memcpy allows any alignment.
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, pixels + i, 4);
        word |= kOpaque;
        std::memcpy(pixels + i, &word, 4);
    }
}

void makeOpaqueSse2(std::uint8_t *pixels, std::size_t bytes)
{
    const __m128i alpha = _mm_set1_epi32(int(kOpaque));
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        auto *at = reinterpret_cast<__m128i *>(pixels + i);
        _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), alpha));
    }
    makeOpaqueScalar(pixels + i, bytes - i);
}

__attribute__((target("avx2"))) void makeOpaqueAvx2(std::uint8_t *pixels, std::size_t bytes)
{
    const __m256i alpha = _mm256_set1_epi32(int(kOpaque));
    std::size_t i = 0;
    // Four vectors per step, then single ones, then scalar: 300 bytes take two steps of 128, one
    // of 32 and three single pixels.
    for (; i + 128 <= bytes; i += 128) {
        auto *at = reinterpret_cast<__m256i *>(pixels + i);
        const __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1);
        const __m256i c = _mm256_loadu_si256(at + 2), d = _mm256_loadu_si256(at + 3);
        _mm256_storeu_si256(at, _mm256_or_si256(a, alpha));
        _mm256_storeu_si256(at + 1, _mm256_or_si256(b, alpha));
        _mm256_storeu_si256(at + 2, _mm256_or_si256(c, alpha));
        _mm256_storeu_si256(at + 3, _mm256_or_si256(d, alpha));
    }
    for (; i + 32 <= bytes; i += 32) {
        auto *at = reinterpret_cast<__m256i *>(pixels + i);
        _mm256_storeu_si256(at, _mm256_or_si256(_mm256_loadu_si256(at), alpha));
    }
    makeOpaqueScalar(pixels + i, bytes - i);
}

} // namespace

void makeOpaque(std::uint8_t *pixels, std::size_t bytes)
{
    // Checked once per process; the AVX2 variant would fault on a processor lacking those
    // instructions.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        makeOpaqueAvx2(pixels, bytes);
    else
        makeOpaqueSse2(pixels, bytes);
}

} // namespace FrameOverlay
