/*
 * Checks the progress bar from its plain geometry up to painted pixels and timed animations. The
 * geometry cases pass numbers to a static function and need no widget, while the look cases grab
 * the widget into an image and sample pixels. The animation cases count the running stripe
 * animations under the bar as it is shown, hidden or switched. Where the moment within a fade
 * matters, a stepped driver is created before the bar and moves the time by hand; elsewhere
 * waitFor polls until a condition holds.
 */
#include "kit_test_support.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "uikit/stepped_animations.h"

#include "uikit/QKProgressBar.h"
#include "uikit/QKProgressHUDContentViewControllers.h"

#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using testing_support::LogCapture;
using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// Returns a count rather than a yes or no, so that a second slide started on top of the first
// shows up as 2. It finds the animations by object name among the bar's descendants, so it depends
// on both the name and the parenting.
int runningStripeAnimations(const QKProgressBar &bar)
{
    int count = 0;
    for (const auto *animation : bar.findChildren<QVariantAnimation *>(QStringLiteral("x")))
        count += animation->state() == QAbstractAnimation::Running ? 1 : 0;
    return count;
}

struct GeometryCase
{
    double value;
    double borderWidth;
    // Expected fill for bounds of 100 by 20: the border is taken off both sides, then the width is
    // scaled by the value.
    QRectF inner;
};

class ProgressBarGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

// With value 0.5 and border 1, the inner width is 100 - 2 = 98 and the fill takes 49 of it. Its
// radius is 18 / 2 = 9, and the shadow rectangle grows by the border on all four sides to (0, 0,
// 51, 20). The outer radius stays 10, half the full height, whatever the border.
TEST_P(ProgressBarGeometry, FillCoversTheValuesShareOfTheInnerWidth)
{
    const GeometryCase c = GetParam();
    const QKProgressBarGeometry g = QKProgressBar::geometryForBounds(QRectF(0, 0, 100, 20), c.borderWidth, c.value, 30);
    EXPECT_EQ(g.innerClipRect, c.inner);
    EXPECT_DOUBLE_EQ(g.innerClipRadius, c.inner.height() / 2);
    EXPECT_EQ(g.innerShadowRect, c.inner.adjusted(-c.borderWidth, -c.borderWidth, c.borderWidth, c.borderWidth));
    EXPECT_DOUBLE_EQ(g.clipRadius, 10);
}

// In the last case the width is 100 - 24 = 76, but the height would be 20 - 24 = -4 and is
// expected as 0, not as a negative size.
INSTANTIATE_TEST_SUITE_P(Values, ProgressBarGeometry,
                         ::testing::Values(GeometryCase{0.0, 1, QRectF(1, 1, 0, 18)},
                                           GeometryCase{1.0, 1, QRectF(1, 1, 98, 18)},
                                           GeometryCase{0.5, 1, QRectF(1, 1, 49, 18)},
                                           GeometryCase{0.25, 0, QRectF(0, 0, 25, 20)},
                                           // A border thicker than half the bar leaves no inner area.
                                           GeometryCase{1.0, 12, QRectF(12, 12, 76, 0)}),
                         [](const ::testing::TestParamInfo<GeometryCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the value is written in percent: 0.25 with border 0
                             // becomes value25_border0. The border must be part of the name
                             // because the value 1.0 occurs twice.
                             return "value" + std::to_string(int(info.param.value * 100)) + "_border"
                                    + std::to_string(int(info.param.borderWidth));
                         });

TEST(ProgressBar, StripesReachOneTileBeyondTheLeftEdgeAndPastTheRight)
{
    const QKProgressBarGeometry g = QKProgressBar::geometryForBounds(QRectF(0, 0, 100, 20), 1, 0.4, 30);
    // The fill starts at x = 1, so the band runs from -29 to 121 and overshoots the bar's right
    // edge at 100. Its width is five whole tiles of 30.
    EXPECT_DOUBLE_EQ(g.stripesRect.x() - g.innerClipRect.x(), -30);
    EXPECT_DOUBLE_EQ(g.stripesRect.width(), 150);
    EXPECT_DOUBLE_EQ(g.stripesRect.height(), 20);

    // A tile without width leaves no stripes rather than an endless band.
    const QKProgressBarGeometry none = QKProgressBar::geometryForBounds(QRectF(0, 0, 100, 20), 1, 0.4, 0);
    EXPECT_TRUE(none.stripesRect.isEmpty());
}

TEST(ProgressBar, ValuesAreClampedIntoZeroToOne)
{
    QKProgressBar bar;
    // A new bar starts full, which the default look test below relies on.
    EXPECT_DOUBLE_EQ(bar.floatValue(), 1.0);
    for (const auto &[given, stored] : {std::pair{-0.5, 0.0}, {1.7, 1.0}, {0.3, 0.3}}) {
        bar.setFloatValue(given);
        EXPECT_DOUBLE_EQ(bar.floatValue(), stored) << given;
    }
}

TEST(ProgressBar, ShadowWiderThanTheBorderIsRefusedWithAWarning)
{
    // Must exist before the setter runs, or the warning would be missed.
    LogCapture log;
    QKProgressBar bar;
    bar.setShadowWidth(2);
    // The refused width is dropped, not cut down to fit: the earlier value of 1 stays.
    EXPECT_DOUBLE_EQ(bar.shadowWidth(), 1);
    EXPECT_TRUE(log.text().contains(QStringLiteral("Warning: Line width must be at least as large as shadow width")))
        << log.text().toStdString();

    // Narrowing the border pulls the shadow down with it, so the shadow stays no wider than the
    // border from this side too.
    bar.setBorderWidth(0);
    EXPECT_DOUBLE_EQ(bar.shadowWidth(), 0);
    // The border has to grow first; 2.5 would be refused against a border of 0.
    bar.setBorderWidth(3);
    bar.setShadowWidth(2.5);
    EXPECT_DOUBLE_EQ(bar.shadowWidth(), 2.5);
}

TEST(ProgressBar, HudLookShowsTheTintOverTheFilledShareAndTheBackgroundElsewhere)
{
    QKProgressBar bar;
    // Applies the same look that the HUD gives its bar, so the colours checked here are the ones
    // its progress panel shows.
    QKProgressHUDProgressViewController::setupProgressBar(&bar);
    bar.resize(200, 10);
    const QColor tint(QStringLiteral("#177BE5"));
    const QColor background(QStringLiteral("#404048"));
    for (const double value : {0.25, 0.5, 0.9}) {
        bar.setFloatValue(value);
        const QImage image = bar.grab().toImage();
        // At 0.25 the edge is at x = 50 and the samples are at 42 and 58. Eight pixels keep clear
        // of smoothing and of a rounded end, whose radius on a bar 10 high is at most 5. Image and
        // widget coordinates agree only at a device pixel ratio of 1.
        const int edge = int(200 * value);
        for (const int y : {0, 5, 9}) {
            // The top and bottom rows too: no border line runs along the bar.
            EXPECT_TRUE(sameRgb(image.pixelColor(edge - 8, y), tint)) << value << " y " << y;
            EXPECT_TRUE(sameRgb(image.pixelColor(edge + 8, y), background)) << value << " y " << y;
        }
    }
    bar.setFloatValue(0);
    EXPECT_TRUE(sameRgb(bar.grab().toImage().pixelColor(6, 5), background));
}

TEST(ProgressBar, DefaultLookDrawsTheBorderAndTheFill)
{
    QKProgressBar bar;
    bar.resize(200, 20);
    // The stripe tile has dark bands that could fall on the sampled point and darken the fill.
    bar.setAnimates(false);
    const QImage image = bar.grab().toImage();
    // The top row of the straight part is the border line; the middle of the fill is light.
    EXPECT_TRUE(sameRgb(image.pixelColor(100, 0), QColor::fromRgbF(0.291f, 0.291f, 0.291f), 6));
    EXPECT_GT(image.pixelColor(100, 10).red(), 180);
}

TEST(ProgressBar, StripesSlideWhileAnimatingAndStopOnceFadedOut)
{
    QKProgressBar bar;
    bar.resize(200, 20);
    bar.show();
    // The slide must already run when show() returns, so nothing is waited for here.
    ASSERT_EQ(runningStripeAnimations(bar), 1);
    QList<double> offsets;
    // The polled condition also collects: it stores an offset when it differs from the last one,
    // and three entries prove that the stripes move.
    ASSERT_TRUE(waitFor([&] {
        if (offsets.isEmpty() || offsets.last() != bar.stripesOffset())
            offsets << bar.stripesOffset();
        return offsets.size() >= 3;
    }));
    for (const double offset : offsets) {
        // The slide covers one tile width of 30, after which the pattern lines up with itself and
        // can start over without a jump.
        EXPECT_GE(offset, -30);
        EXPECT_LE(offset, 0);
    }
    EXPECT_DOUBLE_EQ(bar.stripesOpacity(), QKProgressBar::kStripesOpacity);

    bar.setAnimates(false);
    EXPECT_EQ(runningStripeAnimations(bar), 1); // still sliding while it fades
    // The slide has to stop after the fade, not with it; the opacity of 0 is checked once the
    // count has dropped.
    ASSERT_TRUE(waitFor([&] { return runningStripeAnimations(bar) == 0; }));
    EXPECT_DOUBLE_EQ(bar.stripesOpacity(), 0);
}

TEST(ProgressBar, TurningTheStripesOffAndOnQuicklyLeavesOneAnimation)
{
    test_marks::SteppedAnimationDriver animations;
    QKProgressBar bar;
    bar.resize(200, 20);
    bar.show();
    for (int i = 0; i < 3; ++i) {
        // Each round interrupts a fade out part of the way. Its late completion must not remove
        // the stripes that were just switched on again, nor may a second slide be left running.
        bar.setAnimates(false);
        animations.step(30ms); // the fade out under way
        bar.setAnimates(true);
    }
    ASSERT_TRUE(animations.stepUntil([&] { return bar.stripesOpacity() == QKProgressBar::kStripesOpacity; },
                                     std::chrono::milliseconds(2 * QKProgressBar::kImplicitFadeMs)));
    EXPECT_EQ(runningStripeAnimations(bar), 1);

    // A new duration restarts the slide with it, still as one animation.
    bar.setAnimationDuration(0.6);
    // The running animation may be null while it is being replaced, hence the check before its
    // duration is read. The setter takes seconds, the animation milliseconds: 0.6 gives 600.
    ASSERT_TRUE(waitFor([&] {
        return bar.stripesRunningAnimation() && bar.stripesRunningAnimation()->duration() == 600;
    }));
    EXPECT_EQ(runningStripeAnimations(bar), 1);
}

TEST(ProgressBar, HidingFadesOutAndOnlyThenHides)
{
    QKProgressBar bar;
    bar.resize(200, 20);
    bar.show();
    bar.hide();
    // During the fade the two answers differ: the widget is still shown so that the fade can be
    // seen, while it_isHidden() already reports the requested state.
    EXPECT_FALSE(bar.isHidden());
    EXPECT_TRUE(bar.it_isHidden());
    // Hidden only once the fade has reached full transparency.
    double alphaWhenHidden = -1;
    ASSERT_TRUE(waitFor([&] {
        // Records the opacity at the first poll that finds the widget hidden; the -1 marks that
        // nothing has been recorded yet.
        if (bar.isHidden() && alphaWhenHidden < 0)
            alphaWhenHidden = bar.alphaValue();
        return bar.isHidden();
    }));
    EXPECT_DOUBLE_EQ(alphaWhenHidden, 0);
    EXPECT_DOUBLE_EQ(bar.alphaValue(), 0);
    EXPECT_EQ(runningStripeAnimations(bar), 0);

    // Hiding again starts no new fade; showing comes back at full opacity with the stripes.
    bar.hide();
    EXPECT_DOUBLE_EQ(bar.alphaValue(), 0);
    bar.show();
    EXPECT_FALSE(bar.isHidden());
    EXPECT_EQ(runningStripeAnimations(bar), 1);
    // The stripes run at once, but the opacity may still need time to return, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return bar.alphaValue() == 1; }));
}

TEST(ProgressBar, ShowingDuringTheFadeReturnsToFullOpacity)
{
    test_marks::SteppedAnimationDriver animations;
    QKProgressBar bar;
    bar.resize(200, 20);
    bar.show();
    bar.hide();
    animations.step(std::chrono::milliseconds(QKProgressBar::kHideFadeMs / 3));
    // Without this guard the test could pass without having interrupted anything.
    ASSERT_LT(bar.alphaValue(), 1) << "the fade is not under way";
    bar.show();
    EXPECT_FALSE(bar.it_isHidden());
    ASSERT_TRUE(animations.stepUntil([&] { return bar.alphaValue() == 1; },
                                     std::chrono::milliseconds(2 * QKProgressBar::kHideFadeMs)));
    // Long past the end of the fade it interrupted.
    animations.step(std::chrono::milliseconds(QKProgressBar::kHideFadeMs * 2));
    // The interrupted fade must not hide the bar when its original end time passes.
    EXPECT_FALSE(bar.isHidden());
    EXPECT_DOUBLE_EQ(bar.alphaValue(), 1);
    EXPECT_EQ(runningStripeAnimations(bar), 1);
}

TEST(ProgressBar, AHiddenBarGetsNoStripesUntilShown)
{
    test_marks::SteppedAnimationDriver animations;
    QKProgressBar bar;
    bar.resize(200, 20);
    bar.show();
    bar.setAnimates(false);
    bar.hide();
    // Both fades have to be over, the bar's and the stripes', so the limit is twice their combined
    // length.
    ASSERT_TRUE(animations.stepUntil([&] { return bar.isHidden() && runningStripeAnimations(bar) == 0; },
                                     std::chrono::milliseconds(2 * (QKProgressBar::kHideFadeMs + QKProgressBar::kImplicitFadeMs))));
    bar.setAnimates(true);
    // Long past the end of the fade it starts.
    animations.step(std::chrono::milliseconds(QKProgressBar::kImplicitFadeMs * 2));
    EXPECT_EQ(runningStripeAnimations(bar), 0);
    bar.show();
    // The setting made while hidden was kept and takes effect with show().
    EXPECT_EQ(runningStripeAnimations(bar), 1);
}

TEST(ProgressBar, BorderImageIsNullForAnEmptySizeAndTheTileHasDiagonalBands)
{
    QKProgressBar bar;
    EXPECT_TRUE(bar.borderImageForSize(QSizeF(0, 10), false).isNull());
    EXPECT_TRUE(bar.borderImageForSize(QSizeF(10, -1), true).isNull());
    EXPECT_FALSE(bar.borderImageForSize(QSizeF(100, 20), true).isNull());

    const QImage tile = QKProgressBar::stripesImageWithSize(QSize(30, 20));
    ASSERT_EQ(tile.size(), QSize(30, 20));
    EXPECT_EQ(bar.stripesImage().size(), QSize(30, 20));
    // The points lie at x + y = 4, 15, 35 and 46. Modulo the tile width of 30 that is 4, 15, 5 and
    // 16, so the two dark points and the two light ones agree with slanted bands that repeat with
    // the tile.
    for (const auto &[point, black] : {std::pair{QPoint(2, 2), true}, {QPoint(10, 5), false},
                                       {QPoint(20, 15), true}, {QPoint(28, 18), false}}) {
        EXPECT_EQ(tile.pixelColor(point).red() < 50, black) << point.x() << "," << point.y();
    }
}

TEST(ProgressBar, ValueAnimationEndsClampedAtTheTarget)
{
    QKProgressBar bar;
    bar.setFloatValue(0);
    QPropertyAnimation *animation = bar.defaultAnimationForKey("floatValue");
    ASSERT_NE(animation, nullptr);
    // Another animatable property gets no default animation here, so callers must be ready for
    // null.
    EXPECT_EQ(bar.defaultAnimationForKey("alphaValue"), nullptr);
    animation->setEndValue(0.8);
    // The animation deletes itself when it stops, so the pointer must not be used after the wait.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    ASSERT_TRUE(waitFor([&] { return bar.floatValue() == 0.8; }));
}

} // namespace
