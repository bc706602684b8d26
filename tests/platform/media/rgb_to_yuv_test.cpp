#include "platform/media/RgbToYuv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using RgbToYuv::Kernel;
using RgbToYuv::Layout;
using RgbToYuv::Matrix;

// A converted picture with a guard of bytes around every plane row, so that a kernel
// writing past its row shows.
struct Converted
{
    int width, height;
    Layout layout;
    static constexpr int kGuard = 37;
    std::vector<uint8_t> y, u, v;
    int yStride, uStride, vStride;

    Converted(int w, int h, Layout l) : width(w), height(h), layout(l)
    {
        const int chromaWidth = (w + 1) / 2, chromaHeight = (h + 1) / 2;
        yStride = w + kGuard;
        uStride = (l == Layout::NV12 ? 2 * chromaWidth : chromaWidth) + kGuard;
        vStride = chromaWidth + kGuard;
        y.assign(std::size_t(yStride) * h, 0xa5);
        u.assign(std::size_t(uStride) * chromaHeight, 0xa5);
        v.assign(std::size_t(vStride) * chromaHeight, 0xa5);
    }
    RgbToYuv::Planes planes() { return {y.data(), u.data(), layout == Layout::NV12 ? nullptr : v.data(), yStride, uStride, vStride}; }
};

struct Picture
{
    int width, height, stride;
    std::vector<uint8_t> bytes;
};

Picture noise(int width, int height, int padding, unsigned seed)
{
    Picture picture{width, height, width * 4 + padding, {}};
    picture.bytes.resize(std::size_t(picture.stride) * height);
    std::mt19937 random(seed);
    for (uint8_t &byte : picture.bytes)
        byte = uint8_t(random());
    // Extremes, where rounding and saturation differ most.
    for (int x = 0; x < std::min(width, 6); ++x) {
        const uint8_t value = x % 2 ? 255 : 0;
        for (int c = 0; c < 4; ++c)
            picture.bytes[std::size_t(4 * x + c)] = value;
    }
    return picture;
}

Converted convert(const Picture &picture, bool redFirst, Layout layout, Matrix matrix, Kernel kernel,
                  const std::vector<int> &cuts = {})
{
    Converted out(picture.width, picture.height, layout);
    const RgbToYuv::Source source{picture.bytes.data(), picture.stride, picture.width, picture.height, redFirst};
    std::vector<int> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(picture.height + (picture.height % 2));
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        RgbToYuv::convertRows(source, layout, matrix, out.planes(), bounds[i], bounds[i + 1], kernel);
    return out;
}

struct Case
{
    int width, height, padding;
};

// Every vector kernel gives exactly the bytes of the plain one: widths around the vector
// widths (16 and 32 pixels) and odd, odd heights, rows padded by odd byte counts, both byte
// orders, both layouts, both matrices. The arithmetic is the same integer arithmetic, so
// there is no rounding allowance.
TEST(RgbToYuvKernels, vectorKernelsMatchThePlainOneExactly)
{
    const std::vector<Kernel> kernels = RgbToYuv::availableKernels();
    if (kernels.size() < 2)
        GTEST_SKIP() << "this processor has no SSSE3: only the plain kernel runs";
    const Case cases[] = {{1, 1, 0},   {2, 2, 0},    {3, 5, 1},     {15, 3, 3},  {16, 2, 0},   {17, 7, 5},
                          {31, 4, 4},  {32, 3, 0},   {33, 9, 12},   {47, 6, 1},  {64, 2, 0},   {65, 11, 2},
                          {97, 13, 7}, {130, 8, 16}, {199, 17, 3}, {256, 4, 0}, {641, 5, 9}};
    unsigned seed = 1;
    for (const Case &c : cases) {
        const Picture picture = noise(c.width, c.height, c.padding, seed++);
        for (const bool redFirst : {false, true})
            for (const Layout layout : {Layout::I420, Layout::NV12})
                for (const Matrix matrix : {Matrix::BT601, Matrix::BT709}) {
                    const Converted reference = convert(picture, redFirst, layout, matrix, Kernel::Scalar);
                    for (const Kernel kernel : kernels) {
                        if (kernel == Kernel::Scalar)
                            continue;
                        const Converted vector = convert(picture, redFirst, layout, matrix, kernel);
                        const std::string what = std::string(RgbToYuv::kernelName(kernel)) + " " +
                                                 std::to_string(c.width) + "x" + std::to_string(c.height) + "+" +
                                                 std::to_string(c.padding) + (redFirst ? " rgba" : " bgra") +
                                                 (layout == Layout::NV12 ? " nv12" : " i420") +
                                                 (matrix == Matrix::BT709 ? " bt709" : " bt601");
                        EXPECT_EQ(vector.y, reference.y) << what;
                        EXPECT_EQ(vector.u, reference.u) << what;
                        EXPECT_EQ(vector.v, reference.v) << what;
                    }
                }
    }
}

// Converting in row ranges (slices, or the rows that changed) gives the same picture as
// one pass: each pair reads its neighbours' rows from the source, not from the output.
TEST(RgbToYuvKernels, rowRangesAddUpToTheWholePicture)
{
    const Picture picture = noise(77, 23, 4, 99);
    for (const Kernel kernel : RgbToYuv::availableKernels()) {
        const Converted whole = convert(picture, false, Layout::NV12, Matrix::BT709, kernel);
        const Converted pieces = convert(picture, false, Layout::NV12, Matrix::BT709, kernel, {2, 4, 10, 16, 22});
        EXPECT_EQ(pieces.y, whole.y) << RgbToYuv::kernelName(kernel);
        EXPECT_EQ(pieces.u, whole.u) << RgbToYuv::kernelName(kernel);
    }
}

// Known colours land where the limited-range matrices put them (8-bit studio values).
TEST(RgbToYuvKernels, primariesGetTheirMatrixValues)
{
    struct Expected
    {
        uint32_t bgra;
        Matrix matrix;
        int y, u, v;
    } cases[] = {
        {0xffffffff, Matrix::BT709, 235, 128, 128}, {0xff000000, Matrix::BT709, 16, 128, 128},
        {0xffff0000, Matrix::BT709, 63, 102, 240},  {0xff00ff00, Matrix::BT709, 173, 42, 26},
        {0xff0000ff, Matrix::BT709, 32, 240, 118},  {0xffff0000, Matrix::BT601, 82, 90, 240},
        {0xff00ff00, Matrix::BT601, 145, 54, 34},   {0xff0000ff, Matrix::BT601, 41, 240, 110},
    };
    for (const Expected &e : cases) {
        Picture picture{4, 2, 16, std::vector<uint8_t>(32)};
        for (int i = 0; i < 8; ++i)
            std::memcpy(&picture.bytes[std::size_t(4 * i)], &e.bgra, 4);
        for (const Kernel kernel : RgbToYuv::availableKernels()) {
            const Converted out = convert(picture, false, Layout::I420, e.matrix, kernel);
            EXPECT_NEAR(out.y[0], e.y, 1) << std::hex << e.bgra;
            EXPECT_NEAR(out.u[0], e.u, 1) << std::hex << e.bgra;
            EXPECT_NEAR(out.v[0], e.v, 1) << std::hex << e.bgra;
        }
    }
}

} // namespace
