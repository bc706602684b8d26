#pragma once

#include <QPoint>

#include <cstddef>
#include <cstdint>
#include <vector>

// What a screen grab draws on top of the pixels it read: the cursor image and the
// mark of a held mouse button. Frames are 32-bit B, G, R, A in memory (little-endian
// 0xAARRGGBB words).
namespace FrameOverlay {

struct Frame
{
    std::uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row
};

// A cursor as XFixes hands it over: premultiplied 0xAARRGGBB, hot spot inside the image.
struct CursorImage
{
    int width = 0;
    int height = 0;
    QPoint hotSpot;
    std::vector<std::uint32_t> pixels;

    bool isEmpty() const { return width <= 0 || height <= 0 || pixels.size() < std::size_t(width) * std::size_t(height); }
};

// Blends the cursor so that its hot spot lands on `position` (frame coordinates);
// parts outside the frame are cut off.
void blendCursor(Frame frame, const CursorImage &cursor, QPoint position);

// The mark of a held button: a translucent dark disc centred on `position`.
inline constexpr int kClickHighlightRadius = 18;
inline constexpr std::uint32_t kClickHighlightColor = 0x80202020; // premultiplied
void drawClickHighlight(Frame frame, QPoint position);

// Sets the alpha byte of every pixel in `bytes` (a multiple of 4, any alignment) to 255:
// the X byte of a 24-bit visual is undefined, and frames are opaque. It runs over every
// pixel of every whole read, so it is vectorised (AVX2 where the processor has it).
void makeOpaque(std::uint8_t *pixels, std::size_t bytes);

} // namespace FrameOverlay
