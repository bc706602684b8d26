// Camera frames become BGRA samples and preview pictures; the format choice favours
// the largest picture that still reaches the frame rate. Runs without a camera.
#include "platform/capture/CameraInput.h"
#include "platform/capture/CameraPreviewWidget.h"
#include "platform/capture/CaptureError.h"
#include "support/test_support.h"

#include <QMediaDevices>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

namespace {

struct FormatCase
{
    const char *name;
    QList<CameraFormatCandidate> formats;
    int framerate;
    int expected;
};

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

QVideoFrame frameOf(const QImage &image)
{
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), source.constScanLine(y), std::size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

TEST(CameraFrames, AFrameBecomesABgraSampleWithItsPixelsAndTime)
{
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(QColor(10, 200, 30));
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
    const auto bgraAt = [&](int x, int y) {
        const uint8_t *p = sample.data() + y * sample.planes()[0].stride + x * 4;
        return QColor(p[2], p[1], p[0]);
    };
    EXPECT_EQ(bgraAt(5, 5), QColor(250, 20, 90));
    EXPECT_EQ(bgraAt(40, 30), QColor(10, 200, 30));

    EXPECT_TRUE(imageFromVideoFrame(QVideoFrame()).isNull());
    EXPECT_TRUE(sampleBufferFromImage(QImage(), time).isNull());
}

TEST(CameraPreview, FillsTheWidgetKeepingTheAspectOnTheGreyGround)
{
    EXPECT_EQ(CameraPreviewWidget::aspectFillRect(QSize(640, 480), QSize(320, 120)), QRectF(0, -60, 320, 240));
    EXPECT_EQ(CameraPreviewWidget::aspectFillRect(QSize(1280, 720), QSize(100, 100)).size(), QSizeF(1280.0 / 7.2, 100));
    EXPECT_TRUE(CameraPreviewWidget::aspectFillRect(QSize(), QSize(100, 100)).isNull());

    CameraPreviewWidget preview;
    preview.resize(200, 100);
    QImage empty = preview.grab().toImage();
    EXPECT_EQ(empty.pixelColor(100, 50), CameraPreviewWidget::backgroundColor());

    // A square frame, left half red, right half blue: filling 200 x 100 shows it 200 x 200, cut top and bottom.
    QImage frame(100, 100, QImage::Format_ARGB32);
    frame.fill(Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 50; ++x)
            frame.setPixelColor(x, y, Qt::red);
    preview.setFrame(frame);
    const QImage shown = preview.grab().toImage();
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(197, 97), QColor(Qt::blue));
}

TEST(CameraInput, WithoutACameraStartingReportsAFailure)
{
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "a camera is connected; this test needs a machine without one";
    Error failure;
    CameraInput input(QCameraDevice(), 30, {}, [&](const Error &error) { failure = error; });
    input.start();
    EXPECT_EQ(failure.domain(), CaptureError::kDomain);
    EXPECT_EQ(failure.code(), CaptureError::CameraFailed);
    EXPECT_FALSE(input.isActive());
}

} // namespace
