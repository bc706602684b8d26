// The countdown: its timeline on an injected clock, the single completion, and both
// looks (translucent with a compositing manager, an opaque panel without).

#include "controls_test_support.h"
#include "support/x11_test_support.h"

#include "recordui/controls/CountdownWindowController.h"

#include <gtest/gtest.h>

using namespace controls_test;
using testing_support::waitFor;

TEST(CountdownFrameTest, ShowsThreeTwoOneAndFadesOnTime)
{
    struct Case
    {
        qint64 ms;
        int digit;
        qreal opacity;
        bool finished;
    };
    const Case cases[] = {
        {0, 3, 1.0, false},    {999, 3, 1.0, false},  {1000, 2, 1.0, false}, {1999, 2, 1.0, false},
        {2000, 1, 1.0, false}, {2599, 1, 1.0, false}, {2800, 1, 0.5, false}, {2999, 1, 0.0025, false},
        {3000, 1, 0.0, true},  {4200, 1, 0.0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        const CountdownFrame frame = CountdownFrame::at(c.ms);
        EXPECT_EQ(frame.digit, c.digit);
        EXPECT_NEAR(frame.opacity, c.opacity, 1e-6);
        EXPECT_EQ(frame.finished, c.finished);
    }
    // Each digit pops in: 0.55 -> 1.1 in 0.2 s, back to 1.0 by 0.35 s.
    EXPECT_NEAR(CountdownFrame::at(1000).digitScale, 0.55, 1e-9);
    EXPECT_NEAR(CountdownFrame::at(1200).digitScale, 1.1, 1e-9);
    EXPECT_NEAR(CountdownFrame::at(1350).digitScale, 1.0, 1e-9);
    EXPECT_NEAR(CountdownFrame::at(1600).digitScale, 1.0, 1e-9);
    EXPECT_NEAR(CountdownFrame::at(250).ringAngle, 90.0, 1e-9);
}

class CountdownWindowTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(CountdownWindowTest, HidesItsWindowAndCallsTheCompletionOnce)
{
    const bool compositing = GetParam();
    std::unique_ptr<CompositorScope> compositor;
    if (compositing) {
        compositor = std::make_unique<CompositorScope>();
        ASSERT_TRUE(compositor->started()) << "xcompmgr did not take the compositing selection";
    }
    // A known ground behind the countdown.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    testing_support::ColourPatchWindow ground(area);
    ASSERT_TRUE(waitFor([&] { return ground.isVisible(); }));
    // The display shows it: each quarter in its colour.
    ASSERT_TRUE(waitFor([&] {
        const QImage shot = grabScreen(area);
        for (const QPoint at : {QPoint(area.width() / 4, area.height() / 4), QPoint(3 * area.width() / 4, area.height() / 4),
                                QPoint(area.width() / 4, 3 * area.height() / 4), QPoint(3 * area.width() / 4, 3 * area.height() / 4)})
            if (!near(shot.pixelColor(at), ground.colourAt(at), 4))
                return false;
        return true;
    }, std::chrono::seconds(30))) << "the ground does not show";

    ManualClock clock;
    int completions = 0;
    bool hiddenAtCompletion = false;
    CountdownWindowController *self = nullptr;
    CountdownWindowController countdown(
        [&] {
            ++completions;
            hiddenAtCompletion = self && !self->isVisible();
        },
        compositing, clock.function());
    self = &countdown;
    countdown.showWindow();
    ASSERT_TRUE(waitFor([&] { return countdown.isVisible() && countdown.windowHandle()->isExposed(); }));
    EXPECT_FALSE(countdown.isActiveWindow());
    EXPECT_EQ(countdown.geometry(), countdown.frameInArea(area));

    for (const auto &[ms, digit] : std::vector<std::pair<qint64, int>>{{0, 3}, {1000, 2}, {2000, 1}, {2700, 1}}) {
        clock.set(ms);
        countdown.step();
        EXPECT_EQ(countdown.currentFrame().digit, digit) << ms;
        EXPECT_TRUE(countdown.isVisible());
    }
    // What a person sees at 2 s: the ring and the digit over the ground.
    clock.set(2400);
    countdown.step();
    countdown.repaint();
    const QRect frame = countdown.geometry();
    const QPoint centre(frame.width() / 2, frame.height() / 2);
    QImage shot;
    // (Once the digit and the ring show.)
    const bool digitShown = waitFor([&] {
        shot = grabScreen(frame);
        return countColour(shot, QRect(frame.width() / 2 - 30, frame.height() / 2 - 40, 60, 80), Qt::white, 40) > 100 &&
               countColour(shot, QRect(centre.x() - 95, centre.y() - 95, 190, 190), QColor(QStringLiteral("#009BF5")), 50) > 50;
    }, std::chrono::seconds(30));
    saveScreenshot(shot, QStringLiteral("countdown-%1").arg(compositing ? "compositor" : "no-compositor"));
    ASSERT_TRUE(digitShown);
    // The ring's accent arc is drawn.
    EXPECT_GT(countColour(shot, QRect(centre.x() - 95, centre.y() - 95, 190, 190), QColor(QStringLiteral("#009BF5")), 50), 50);
    if (compositing) {
        // Transparent away from the disc: the ground shows through unchanged.
        EXPECT_TRUE(near(shot.pixelColor(20, 20), ground.colourAt(QPoint(20, 20) + frame.topLeft() - area.topLeft()), 4));
        // Inside the disc the ground is darkened, not replaced.
        const QColor behind = ground.colourAt(centre + QPoint(-60, 0) + frame.topLeft() - area.topLeft());
        const QColor inside = shot.pixelColor(centre + QPoint(-60, 0));
        EXPECT_LT(inside.value(), behind.value());
        EXPECT_FALSE(near(inside, QColor(QStringLiteral("#22222D")), 3));
    } else {
        EXPECT_EQ(frame.size(), CountdownWindowController::kPanelSize);
        EXPECT_TRUE(near(shot.pixelColor(12, frame.height() / 2), QColor(QStringLiteral("#22222D")), 2));
        // The rounded corner is cut out: the ground shows there.
        EXPECT_FALSE(near(shot.pixelColor(1, 1), QColor(QStringLiteral("#22222D")), 2));
    }

    clock.set(2999);
    countdown.step();
    EXPECT_EQ(completions, 0);
    clock.set(3000);
    countdown.step();
    EXPECT_FALSE(countdown.isVisible());
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(hiddenAtCompletion);
    clock.set(4000);
    countdown.step();
    ASSERT_TRUE(test_marks::runPosted()); // a completion posted by the step would have come
    EXPECT_EQ(completions, 1);
}

INSTANTIATE_TEST_SUITE_P(Compositing, CountdownWindowTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "WithCompositor" : "WithoutCompositor"; });

TEST(CountdownRealTimeTest, RunsOnItsOwnClockAndCompletesOnce)
{
    int completions = 0;
    std::unique_ptr<CountdownWindowController> countdown =
        CountdownWindowController::showCountdownWindowWithCompetition([&] { ++completions; });
    EXPECT_TRUE(countdown->isVisible());
    EXPECT_FALSE(countdown->isCompositing()); // no compositing state installed: the opaque panel
    EXPECT_TRUE(waitFor([&] { return completions == 1; }, std::chrono::seconds(30))); // three seconds of its own clock
    EXPECT_FALSE(countdown->isVisible());
    // Its frame timer, had it gone on, would have ticked again (it ticks far more often than that).
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(100)));
    EXPECT_EQ(completions, 1);
}
