// Camera frames become BGRA samples; the format choice favours
// the largest picture that still reaches the frame rate. Runs without a camera.
#include "platform/capture/CameraInput.h"
#include "platform/capture/CaptureError.h"
#include "support/test_support.h"

#include <QMediaDevices>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Turns a colour into text such as "(250, 20, 90, 255)". The tolerance checks below compare
// differences, so without it a failure would not show the colour that was read.
std::string describe(const QColor &colour)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha()).toStdString();
}

struct FormatCase
{
    // Used both as the printed parameter and as the suffix of the test name, so it must be unique
    // in the suite and hold only letters, digits or underscores.
    const char *name;
    QList<CameraFormatCandidate> formats;
    int framerate;
    // Index into formats, not a frame rate or size; -1 when there is nothing to choose from.
    int expected;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

class CameraFormatChoice : public testing::TestWithParam<FormatCase>
{
};

TEST_P(CameraFormatChoice, PicksTheLargestFormatReachingTheRate)
{
    EXPECT_EQ(chooseCameraFormat(GetParam().formats, GetParam().framerate), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFormatChoice,
    testing::Values(
        FormatCase{"empty", {}, 30, -1},
        FormatCase{"largest_that_reaches", {{QSize(640, 480), 30}, {QSize(1920, 1080), 5}, {QSize(1280, 720), 30}}, 30, 2},
        FormatCase{"ntsc_rate_counts", {{QSize(640, 480), 30}, {QSize(1280, 720), 29.97f}}, 30, 1},
        FormatCase{"lower_rate_asked", {{QSize(640, 480), 30}, {QSize(1920, 1080), 15}}, 15, 1},
        FormatCase{"none_reaches_takes_fastest", {{QSize(1920, 1080), 5}, {QSize(640, 480), 10}, {QSize(320, 240), 10}}, 30, 1},
        FormatCase{"single", {{QSize(320, 240), 60}}, 30, 0}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

// Returns an invalid frame when the memory cannot be mapped, so callers check isValid() first.
QVideoFrame frameOf(const QImage &image)
{
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // An ARGB32 pixel is a 32-bit word whose bytes lie as B, G, R, A on a little-endian machine,
    // which is the frame's own layout, so rows can be copied unconverted.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Copied row by row because the frame may pad its rows: 64 pixels are 256 bytes, but
    // bytesPerLine may be larger.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), source.constScanLine(y), std::size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

TEST(CameraFrames, AFrameBecomesABgraSampleWithItsPixelsAndTime)
{
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(QColor(10, 200, 30));
    // Only the top left quarter differs, so a flipped or mirrored picture would put the wrong
    // colour at (5, 5).
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            picture.setPixelColor(x, y, QColor(250, 20, 90));
    const QVideoFrame frame = frameOf(picture);
    ASSERT_TRUE(frame.isValid());

    const QImage image = imageFromVideoFrame(frame);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(64, 48));
    const MediaTime time = MediaTime::hostTimeNow();
    const SampleBuffer sample = sampleBufferFromImage(image, time);
    ASSERT_FALSE(sample.isNull());
    EXPECT_EQ(sample.pixelFormat(), PixelFormat::BGRA);
    EXPECT_EQ(sample.presentationTime(), time);
    // Addresses the pixel through the plane's stride, since rows may be padded. The bytes are B,
    // G, R, hence red at p[2].
    const auto bgraAt = [&](int x, int y) {
        const uint8_t *p = sample.data() + y * sample.planes()[0].stride + x * 4;
        return QColor(p[2], p[1], p[0]);
    };
    EXPECT_EQ(bgraAt(5, 5), QColor(250, 20, 90));
    EXPECT_EQ(bgraAt(40, 30), QColor(10, 200, 30));

    // Empty input must give a null result on both steps of the conversion.
    EXPECT_TRUE(imageFromVideoFrame(QVideoFrame()).isNull());
    EXPECT_TRUE(sampleBufferFromImage(QImage(), time).isNull());
}

// Every camera format a frame in memory can have is read with its colours: planes in
// their order, chroma not swapped, the matrix and range the frame names.
TEST(CameraFrames, EveryFormatInMemoryIsReadWithItsColours)
{
    struct Case
    {
        const char *name;
        QVideoFrameFormat::PixelFormat format;
        QVideoFrameFormat::ColorSpace space;
        QVideoFrameFormat::ColorRange range;
        // The YUV cases give three values; the fourth is then zero and is not written to the
        // frame.
        std::array<uint8_t, 4> values; // Y U V for YUV formats; B G R A bytes, else R G B A
        QColor expected;
    };
    using F = QVideoFrameFormat;
    const QColor red(255, 0, 0);
    // Red has luma 16 + 0.299 x 219, about 81, in BT.601 video range, 63 in BT.709 (factor 0.2126)
    // and 76 in full range. Reading the BT.709 case with the BT.601 matrix would give a red of
    // about 233, well outside the tolerance.
    const Case cases[] = {
        {"bgra", F::Format_BGRA8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, {20, 120, 220, 255}, QColor(220, 120, 20)},
        {"bgrx", F::Format_BGRX8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, {20, 120, 220, 0}, QColor(220, 120, 20)},
        {"rgba", F::Format_RGBA8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, {20, 120, 220, 255}, QColor(20, 120, 220)},
        {"i420", F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Video, {81, 90, 240}, red},
        {"yv12", F::Format_YV12, F::ColorSpace_BT601, F::ColorRange_Video, {81, 90, 240}, red},
        {"nv12", F::Format_NV12, F::ColorSpace_BT601, F::ColorRange_Video, {81, 90, 240}, red},
        {"nv21", F::Format_NV21, F::ColorSpace_BT601, F::ColorRange_Video, {81, 90, 240}, red},
        {"yuyv", F::Format_YUYV, F::ColorSpace_BT601, F::ColorRange_Video, {81, 90, 240}, red},
        {"uyvy", F::Format_UYVY, F::ColorSpace_BT601, F::ColorRange_Video, {81, 90, 240}, red},
        {"i420_bt709", F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, {63, 102, 240}, red},
        {"i420_full_range", F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Full, {76, 85, 255}, red},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVideoFrameFormat format(QSize(64, 48), c.format);
        format.setColorSpace(c.space);
        format.setColorRange(c.range);
        QVideoFrame frame(format);
        ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
        const auto [y, u, v, a] = c.values;
        switch (c.format) {
        case F::Format_BGRA8888:
        case F::Format_BGRX8888:
        case F::Format_RGBA8888:
            for (int i = 0; i + 3 < frame.mappedBytes(0); i += 4)
                std::memcpy(frame.bits(0) + i, c.values.data(), 4);
            break;
        case F::Format_YUYV:
        case F::Format_UYVY: {
            // Four bytes carry two pixels that share one U and one V: 81, 90, 81, 240 for YUYV and
            // 90, 81, 240, 81 for UYVY.
            const std::array<uint8_t, 4> pair = c.format == F::Format_YUYV ? std::array<uint8_t, 4>{y, u, y, v}
                                                                           : std::array<uint8_t, 4>{u, y, v, y};
            for (int i = 0; i + 3 < frame.mappedBytes(0); i += 4)
                std::memcpy(frame.bits(0) + i, pair.data(), 4);
            break;
        }
        case F::Format_NV12:
        case F::Format_NV21:
            std::memset(frame.bits(0), y, std::size_t(frame.mappedBytes(0)));
            // The second plane interleaves the chroma, and only the order differs: 90, 240 for
            // NV12 and 240, 90 for NV21.
            for (int i = 0; i + 1 < frame.mappedBytes(1); i += 2) {
                frame.bits(1)[i] = c.format == F::Format_NV12 ? u : v;
                frame.bits(1)[i + 1] = c.format == F::Format_NV12 ? v : u;
            }
            break;
        default: // three planes; YV12 keeps V before U
            std::memset(frame.bits(0), y, std::size_t(frame.mappedBytes(0)));
            std::memset(frame.bits(1), c.format == F::Format_YV12 ? v : u, std::size_t(frame.mappedBytes(1)));
            std::memset(frame.bits(2), c.format == F::Format_YV12 ? u : v, std::size_t(frame.mappedBytes(2)));
            break;
        }
        // The write mapping ends here, before the conversion needs to read the frame.
        frame.unmap();

        const QImage image = imageFromVideoFrame(frame);
        ASSERT_EQ(image.format(), QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(64, 48));
        // The two opposite corners catch a short last row or column; (33, 21) has odd coordinates,
        // so in 4:2:0 it shares its chroma sample with its neighbours.
        for (const QPoint at : {QPoint(0, 0), QPoint(33, 21), QPoint(63, 47)}) {
            const QColor seen = image.pixelColor(at);
            // Eight-bit YUV cannot hold the colour exactly, so a few levels of rounding are
            // allowed.
            EXPECT_LE(std::abs(seen.red() - c.expected.red()), 4) << describe(seen);
            EXPECT_LE(std::abs(seen.green() - c.expected.green()), 4) << describe(seen);
            EXPECT_LE(std::abs(seen.blue() - c.expected.blue()), 4) << describe(seen);
            // Alpha is exact: even "bgrx", whose fourth byte is 0, must come out opaque.
            EXPECT_EQ(seen.alpha(), 255);
        }
    }
}

TEST(CameraInput, WithoutACameraStartingReportsAFailure)
{
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "a camera is connected; this test needs a machine without one";
    // Declared before the input because the error handler writes to it by reference and it must
    // outlive that handler.
    Error failure;
    CameraInput input(QCameraDevice(), 30, {}, [&](const Error &error) { failure = error; });
    // The checks follow at once with no event loop run, so the failure has to be reported before
    // start() returns.
    input.start();
    EXPECT_EQ(failure.domain(), CaptureError::kDomain);
    EXPECT_EQ(failure.code(), CaptureError::CameraFailed);
    EXPECT_FALSE(input.isActive());
}

} // namespace
