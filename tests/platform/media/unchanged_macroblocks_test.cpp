// The list of unchanged macroblocks the writer hands x264 comes from the rectangles a
// screen grab says changed. A macroblock marked unchanged that did change is a picture
// the recording loses, so the marks are checked against what the colour conversion
// really changes, at picture edges and sizes that are not whole macroblocks.
#include "platform/media/VideoFrameConverter.h"
#include "platform/media/X264Encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

struct MaskCase
{
    const char *name;
    int width;
    int height;
    std::vector<ChangedArea> areas;
    std::set<std::pair<int, int>> changed; // (column, row) of the macroblocks expected changed
};

void PrintTo(const MaskCase &c, std::ostream *out)
{
    *out << c.name;
}

class UnchangedMacroblocks : public testing::TestWithParam<MaskCase>
{
};

TEST_P(UnchangedMacroblocks, MarkEveryMacroblockAChangeOrItsConversionReaches)
{
    const MaskCase &c = GetParam();
    const X264Encoder::MacroblockMask mask = X264Encoder::unchangedMacroblocks(c.width, c.height, c.areas);
    const int columns = X264Encoder::macroblockColumns(c.width), rows = X264Encoder::macroblockRows(c.height);
    ASSERT_EQ(mask.size(), std::size_t(columns * rows));
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const bool expectedChanged = c.changed.count({column, row}) > 0;
            EXPECT_EQ(mask[std::size_t(row * columns + column)], expectedChanged ? 0 : 1)
                << "macroblock " << column << "," << row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnchangedMacroblocks,
    testing::Values(
        MaskCase{"NothingChanged", 64, 48, {}, {}},
        MaskCase{"InsideOneMacroblock", 64, 48, {{20, 20, 8, 8}}, {{1, 1}}},
        // The conversion reads two pixels around a change: a pixel one or two from an
        // edge reaches the neighbour, three from it does not.
        MaskCase{"ReachesTheNeighbourAcrossTheEdge", 64, 48, {{17, 20, 1, 1}}, {{0, 1}, {1, 1}}},
        MaskCase{"StaysInsideThreeFromTheEdge", 64, 48, {{19, 19, 10, 10}}, {{1, 1}}},
        MaskCase{"ReachesBelowAndRight", 64, 48, {{20, 20, 11, 11}}, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
        MaskCase{"StraddlesFourMacroblocks", 64, 48, {{15, 15, 2, 2}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        // 50x38: four columns and three rows, the last ones partly outside the picture.
        MaskCase{"LastPartialColumnAndRow", 50, 38, {{49, 37, 1, 1}}, {{2, 2}, {3, 2}}},
        MaskCase{"ClippedToThePicture",
                 50,
                 38,
                 {{-10, -10, 12, 12}, {45, 30, 40, 40}},
                 {{0, 0}, {2, 1}, {3, 1}, {2, 2}, {3, 2}}},
        MaskCase{"OutsideThePicture", 50, 38, {{60, 0, 10, 10}, {0, 50, 10, 10}}, {}},
        MaskCase{"EmptyAreasChangeNothing", 64, 48, {{20, 20, 0, 10}, {20, 20, 10, 0}}, {}},
        MaskCase{"WholePicture",
                 40,
                 20,
                 {{0, 0, 40, 20}},
                 {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        MaskCase{"SeveralAreas", 64, 48, {{0, 0, 4, 4}, {60, 44, 4, 4}}, {{0, 0}, {3, 2}}}),
    [](const testing::TestParamInfo<MaskCase> &info) { return std::string(info.param.name); });

SampleBuffer noise(int width, int height, unsigned seed)
{
    QByteArray bytes(qsizetype(width) * height * 4, '\0');
    std::mt19937 random(seed);
    for (char &byte : bytes)
        byte = char(random() & 0xff);
    return SampleBuffer::packedVideoFrame(PixelFormat::BGRA, width, height, width * 4, bytes, MediaTime(0, 30));
}

// Changes single pixels and small rectangles at and around macroblock edges of noise
// pictures of the sizes recordings use (and one that is not whole macroblocks), converts
// both pictures as the writer does, and finds every macroblock whose converted pixels
// differ among those the list marks changed.
TEST(UnchangedMacroblocks, CoverEveryConvertedPixelThatChanged)
{
    struct Size
    {
        int width;
        int height;
    };
    for (const Size size : {Size{96, 64}, Size{98, 54}, Size{1280, 720}}) {
        const SampleBuffer before = noise(size.width, size.height, 1);
        std::mt19937 random(7);
        for (int round = 0; round < 40; ++round) {
            QByteArray bytes = before.bytes();
            bytes.detach();
            std::vector<ChangedArea> areas;
            for (int n = 0; n < 3; ++n) {
                // Near a macroblock edge most of the time, anywhere else now and then.
                const int edgeX = int(random() % unsigned(size.width / 16 + 1)) * 16;
                const int edgeY = int(random() % unsigned(size.height / 16 + 1)) * 16;
                ChangedArea area{edgeX + int(random() % 7) - 3, edgeY + int(random() % 7) - 3, 1 + int(random() % 3),
                                 1 + int(random() % 3)};
                area.x = std::clamp(area.x, 0, size.width - 1);
                area.y = std::clamp(area.y, 0, size.height - 1);
                area.width = std::min(area.width, size.width - area.x);
                area.height = std::min(area.height, size.height - area.y);
                for (int y = area.y; y < area.y + area.height; ++y)
                    for (int x = area.x; x < area.x + area.width; ++x)
                        for (int b = 0; b < 3; ++b)
                            bytes[(y * size.width + x) * 4 + b] = char(~bytes[(y * size.width + x) * 4 + b]);
                areas.push_back(area);
            }
            const SampleBuffer after =
                SampleBuffer::packedVideoFrame(PixelFormat::BGRA, size.width, size.height, size.width * 4, bytes, MediaTime(1, 30));
            VideoFrameConverter converter(size.width, size.height, AV_PIX_FMT_NV12);
            Error error;
            const ffmpeg::FramePtr a = converter.convert(before, &error);
            const ffmpeg::FramePtr b = converter.convert(after, &error);
            ASSERT_TRUE(a && b) << error.description().toStdString();
            const X264Encoder::MacroblockMask mask = X264Encoder::unchangedMacroblocks(size.width, size.height, areas);
            const int columns = X264Encoder::macroblockColumns(size.width);
            int lost = 0;
            for (int y = 0; y < size.height; ++y) {
                for (int x = 0; x < size.width; ++x) {
                    const bool lumaDiffers = a->data[0][y * a->linesize[0] + x] != b->data[0][y * b->linesize[0] + x];
                    const int chroma = (y / 2) * a->linesize[1] + (x / 2) * 2;
                    const bool chromaDiffers = a->data[1][chroma] != b->data[1][chroma] ||
                                               a->data[1][chroma + 1] != b->data[1][chroma + 1];
                    if ((lumaDiffers || chromaDiffers) && mask[std::size_t((y / 16) * columns + x / 16)] && ++lost <= 3)
                        ADD_FAILURE() << size.width << "x" << size.height << " round " << round << ": pixel " << x << ","
                                      << y << " changed in a macroblock marked unchanged";
                }
            }
        }
    }
}

// Changes of frames set aside on the way fold into the next frame's: the rows and areas
// of both, relative to the frame before the first; a whole read (areas unknown) in
// between leaves the areas unknown.
TEST(ChangedRowsFolding, AddsTheLaterChangesAndSpansBothFrames)
{
    ChangedRows first;
    first.source = 5;
    first.sequence = 10;
    first.bands = {{0, 4}, {20, 30}};
    first.areasKnown = true;
    first.areas = {{0, 0, 8, 4}, {2, 20, 4, 10}};
    ChangedRows second;
    second.source = 5;
    second.sequence = 11;
    second.bands = {{3, 8}, {40, 42}};
    second.areasKnown = true;
    second.areas = {{1, 3, 2, 5}, {0, 40, 1, 2}};

    ChangedRows folded = first;
    folded.foldIn(second);
    EXPECT_EQ(folded.sequence, 11u);
    EXPECT_EQ(folded.basis(), 9u) << "relative to the frame before the first";
    EXPECT_EQ(folded.bands, (std::vector<std::pair<int, int>>{{0, 8}, {20, 30}, {40, 42}}));
    ASSERT_TRUE(folded.areasKnown);
    EXPECT_EQ(folded.areas.size(), 4u);

    ChangedRows whole = second;
    whole.sequence = 12;
    whole.areasKnown = false;
    whole.areas.clear();
    whole.bands = {{0, 64}};
    folded.foldIn(whole);
    EXPECT_EQ(folded.basis(), 9u);
    EXPECT_FALSE(folded.areasKnown);
    EXPECT_TRUE(folded.areas.empty());
    EXPECT_EQ(folded.bands, (std::vector<std::pair<int, int>>{{0, 64}}));
}

} // namespace
