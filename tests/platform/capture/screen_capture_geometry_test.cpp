// Regions in Qt's logical coordinates become device-pixel rectangles of their display.
#include "platform/capture/CaptureError.h"
#include "platform/capture/ScreenCaptureGeometry.h"
#include "platform/desktop/X11Displays.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

// One row of the mapping table: a region and its display go in, the expected device-pixel
// rectangle comes out.
struct GeometryCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    QRectF logical;
    QRect screenLogical;
    qreal ratio;
    // The display in device pixels. Its origin is given separately from the logical one, because
    // displays can have different places in the two coordinate systems.
    QRect output;
    QRect expected;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const GeometryCase &c, std::ostream *os)
{
    *os << c.name;
}

class DevicePixelRect : public testing::TestWithParam<GeometryCase>
{
};

TEST_P(DevicePixelRect, MapsAndClampsToTheOutput)
{
    const GeometryCase &c = GetParam();
    EXPECT_EQ(ScreenCaptureGeometry::devicePixelRect(c.logical, c.screenLogical, c.ratio, c.output), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePixelRect,
    testing::Values(
        GeometryCase{"inside", QRectF(100, 50, 300, 200), QRect(0, 0, 1920, 1080), 1.0, QRect(0, 0, 1920, 1080), QRect(100, 50, 300, 200)},
        GeometryCase{"second_display", QRectF(2000, 100, 50, 40), QRect(1920, 0, 1280, 1024), 1.0, QRect(1920, 0, 1280, 1024),
                     QRect(2000, 100, 50, 40)},
        GeometryCase{"ratio_two", QRectF(10, 20, 30, 40), QRect(0, 0, 960, 540), 2.0, QRect(0, 0, 1920, 1080), QRect(20, 40, 60, 80)},
        GeometryCase{"ratio_two_second_display", QRectF(970, 0, 10, 10), QRect(960, 0, 640, 512), 2.0, QRect(1920, 0, 1280, 1024),
                     QRect(1940, 0, 20, 20)},
        GeometryCase{"fractions_round_outwards", QRectF(10.5, 10.5, 10, 10), QRect(0, 0, 1920, 1080), 1.0, QRect(0, 0, 1920, 1080),
                     QRect(10, 10, 11, 11)},
        GeometryCase{"partly_off_is_clamped", QRectF(1800, 1000, 300, 300), QRect(0, 0, 1920, 1080), 1.0, QRect(0, 0, 1920, 1080),
                     QRect(1800, 1000, 120, 80)},
        GeometryCase{"negative_origin_is_clamped", QRectF(-50, -50, 100, 100), QRect(0, 0, 1920, 1080), 1.0, QRect(0, 0, 1920, 1080),
                     QRect(0, 0, 50, 50)},
        GeometryCase{"off_display", QRectF(3000, 3000, 100, 100), QRect(0, 0, 1920, 1080), 1.0, QRect(0, 0, 1920, 1080), QRect()},
        GeometryCase{"on_another_display", QRectF(2000, 0, 100, 100), QRect(0, 0, 1920, 1080), 1.0, QRect(0, 0, 1920, 1080), QRect()},
        GeometryCase{"empty_region", QRectF(10, 10, 0, 10), QRect(0, 0, 1920, 1080), 1.0, QRect(0, 0, 1920, 1080), QRect()}),
    [](const testing::TestParamInfo<GeometryCase> &info) { return std::string(info.param.name); });

TEST(CaptureRect, TheWholeDisplayARegionAndTheErrors)
{
    const quint32 display = X11Displays::mainDisplayId();
    // Fatal on purpose: first() below needs a non-empty list of outputs.
    ASSERT_NE(display, 0u);
    const QRect outputGeometry = X11Displays::outputs().first().geometry;

    QRect rect;
    // A null region selects the whole display. An Error converts to true when it holds a failure,
    // so EXPECT_FALSE means success.
    EXPECT_FALSE(ScreenCaptureGeometry::captureRect(display, QRectF(), &rect));
    EXPECT_EQ(rect, outputGeometry);

    const QScreen *screen = X11Displays::screenForDisplayId(display);
    ASSERT_NE(screen, nullptr);
    // Regions are in global logical coordinates, so the screen's own origin is added to stay on it
    // wherever it is placed.
    const QPointF origin = screen->geometry().topLeft();
    EXPECT_FALSE(ScreenCaptureGeometry::captureRect(display, QRectF(origin + QPointF(10, 20), QSizeF(100, 50)), &rect));
    EXPECT_EQ(rect.size(), QSize(100, 50) * screen->devicePixelRatio());

    const Error unknown = ScreenCaptureGeometry::captureRect(display + 1000, QRectF(), &rect);
    EXPECT_EQ(unknown.domain(), CaptureError::kDomain);
    EXPECT_EQ(unknown.code(), CaptureError::UnknownDisplay);
    // The display is valid here, but the region ends at -4900 on both axes and misses it, which
    // gives a different code from an unknown display.
    const Error offDisplay = ScreenCaptureGeometry::captureRect(display, QRectF(-5000, -5000, 100, 100), &rect);
    EXPECT_EQ(offDisplay.code(), CaptureError::EmptyRegion);
}

} // namespace
