// The cursor and the click mark are drawn into grabbed frames where the pointer is.
#include "platform/capture/FrameOverlay.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kGround = 0xff336699;

struct TestFrame
{
    int width;
    int height;
    std::vector<std::uint32_t> pixels;

    TestFrame(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h, kGround) {}
    FrameOverlay::Frame frame() { return {reinterpret_cast<std::uint8_t *>(pixels.data()), width, height, width * 4}; }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    int changed() const { return int(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != kGround; })); }
};

// A 4x4 cursor: opaque white, except a transparent column 3 and a half-transparent black pixel at (0, 3).
FrameOverlay::CursorImage testCursor()
{
    FrameOverlay::CursorImage cursor;
    cursor.width = 4;
    cursor.height = 4;
    cursor.hotSpot = QPoint(1, 1);
    cursor.pixels.assign(16, 0xffffffffU);
    for (int y = 0; y < 4; ++y)
        cursor.pixels[y * 4 + 3] = 0;
    cursor.pixels[3 * 4 + 0] = 0x80000000U;
    return cursor;
}

TEST(FrameOverlay, CursorLandsWithItsHotSpotOnThePointerAndBlends)
{
    TestFrame target(20, 20);
    FrameOverlay::blendCursor(target.frame(), testCursor(), QPoint(10, 10));
    EXPECT_EQ(target.at(9, 9), 0xffffffffU);   // the image's top-left is the hot spot minus (1, 1)
    EXPECT_EQ(target.at(11, 11), 0xffffffffU);
    EXPECT_EQ(target.at(12, 10), kGround);     // transparent column
    const std::uint32_t half = target.at(9, 12); // half-transparent black over the ground: half as bright
    EXPECT_NEAR(int(half & 0xff), 0x99 / 2, 1);
    EXPECT_NEAR(int((half >> 8) & 0xff), 0x66 / 2, 1);
    EXPECT_EQ(half >> 24, 0xffU); // frames stay opaque
    EXPECT_EQ(target.at(8, 8), kGround);
    EXPECT_EQ(target.changed(), 12);
}

TEST(FrameOverlay, CursorAtTheEdgesIsCutOffNotWrittenOutside)
{
    for (QPoint position : {QPoint(0, 0), QPoint(19, 19), QPoint(-1, 5), QPoint(25, 25)}) {
        TestFrame target(20, 20);
        std::vector<std::uint32_t> guard(8, 0x12345678U); // what follows the frame in memory
        target.pixels.insert(target.pixels.end(), guard.begin(), guard.end());
        FrameOverlay::blendCursor(target.frame(), testCursor(), position);
        EXPECT_TRUE(std::equal(guard.begin(), guard.end(), target.pixels.end() - 8)) << position.x() << "," << position.y();
    }
    TestFrame target(20, 20);
    FrameOverlay::blendCursor(target.frame(), testCursor(), QPoint(0, 0));
    EXPECT_EQ(target.at(0, 0), 0xffffffffU);
    EXPECT_EQ(target.at(1, 1), 0xffffffffU);
    EXPECT_EQ(target.at(2, 2), kGround); // the transparent column
}

TEST(FrameOverlay, ClickMarkIsADiscAroundThePointer)
{
    TestFrame target(100, 100);
    FrameOverlay::drawClickHighlight(target.frame(), QPoint(50, 50));
    const int r = FrameOverlay::kClickHighlightRadius;
    EXPECT_NE(target.at(50, 50), kGround);
    EXPECT_NE(target.at(50 + r - 1, 50), kGround);
    EXPECT_EQ(target.at(50 + r + 1, 50), kGround);
    EXPECT_EQ(target.at(50 + r, 50 + r), kGround); // a disc, not a square
    EXPECT_LT(target.at(50, 50) & 0xff, kGround & 0xff); // darker than the ground
    EXPECT_EQ(target.at(50, 50) >> 24, 0xffU);

    TestFrame corner(10, 10);
    FrameOverlay::drawClickHighlight(corner.frame(), QPoint(0, 0)); // clipped, no write outside
    EXPECT_NE(corner.at(0, 0), kGround);
}

} // namespace

// A whole read is made opaque in one pass: every pixel of the range gets alpha 255 and
// keeps its colour, whatever the range's length and alignment (the vector loop's tail
// and an unaligned start included), and nothing beyond the range is touched.
TEST(FrameOverlay, MakeOpaqueSetsEveryAlphaInTheRangeAndNothingElse)
{
    struct Case
    {
        std::size_t offset; // bytes from an aligned start
        std::size_t pixels;
    };
    for (const Case c : {Case{0, 0}, Case{0, 1}, Case{0, 7}, Case{0, 8}, Case{0, 31}, Case{0, 32}, Case{0, 33},
                         Case{4, 40}, Case{12, 97}, Case{0, 1920 * 3}, Case{20, 1920 * 3 + 5}}) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", pixels " << c.pixels);
        alignas(64) static std::uint8_t buffer[64 + 4 * (1920 * 3 + 5) + 64];
        const std::size_t end = c.offset + 4 * c.pixels;
        for (std::size_t i = 0; i < sizeof buffer; ++i)
            buffer[i] = std::uint8_t(i * 7 + 1) & 0x7f; // no alpha byte starts at 255
        FrameOverlay::makeOpaque(buffer + c.offset, 4 * c.pixels);
        int wrong = 0;
        for (std::size_t i = 0; i < sizeof buffer; ++i) {
            const std::uint8_t before = std::uint8_t(i * 7 + 1) & 0x7f;
            const bool alphaByte = i >= c.offset && i < end && (i - c.offset) % 4 == 3;
            wrong += buffer[i] != (alphaByte ? 0xff : before);
        }
        EXPECT_EQ(wrong, 0);
    }
}
