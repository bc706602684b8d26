// Click effects: the effect codes, what motion and clicks do, the small repaints, the
// ripple's life, the focus that stays with the user's window, and the marks on screen
// with the display's real pointer (XTEST).

#include "controls_test_support.h"
#include "support/x11_test_support.h"

#include "recordui/controls/ClickEffects.h"
#include "recordui/controls/RecordControlsHost.h"

#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace controls_test;
using testing_support::waitFor;
using namespace std::chrono_literals;
using Type = ClickEffectEvent::Type;

TEST(ClickEffectsLogicTest, EffectCodesDecideWhatMotionAndClicksDo)
{
    // Highlight counts 1 and animation counts 2, so both together give 3.
    struct Case
    {
        bool highlight;
        bool animation;
        quint64 code;
    };
    for (const Case &c : {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 2}, Case{true, true, 3}})
        EXPECT_EQ(ClickEffectsWindowController::effectCode(c.highlight, c.animation), c.code);

    // Codes 1 and 3 move the disc, 2 and 3 start ripples. Code 4 is none of the four combinations
    // above and must act like 0.
    struct ViewCase
    {
        quint64 type;
        bool movesDisc;
        bool rippleOnLeft;
    };
    for (const ViewCase &c : {ViewCase{0, false, false}, ViewCase{1, true, false}, ViewCase{2, false, true},
                              ViewCase{3, true, true}, ViewCase{4, false, false}}) {
        SCOPED_TRACE(c.type);
        ManualClock clock;
        MouseAnimationView view(QRect(0, 0, 800, 600), c.type, true, clock.function());
        view.handleEvent({Type::Moved, QPoint(100, 120)});
        // Both sides are booleans: where the disc must not move, the point only has to differ from
        // the event's. The view's starting point must therefore not be (100, 120).
        EXPECT_EQ(view.highlightPoint() == QPoint(100, 120), c.movesDisc);
        // A drag arrives as its own event type instead of Moved, and the disc has to follow it as
        // well.
        view.handleEvent({Type::RightDragged, QPoint(140, 130)});
        EXPECT_EQ(view.highlightPoint() == QPoint(140, 130), c.movesDisc);
        // The right press goes first, while the count is still zero, so a ripple it started could
        // not be mistaken for the left button's.
        view.handleEvent({Type::RightDown, QPoint(140, 130)});
        EXPECT_EQ(view.rippleCount(), 0);
        view.handleEvent({Type::LeftDown, QPoint(140, 130)});
        EXPECT_EQ(view.rippleCount(), c.rippleOnLeft ? 1 : 0);
    }
}

TEST(ClickEffectsLogicTest, MotionRepaintsOnlyTheOldAndNewDisc)
{
    ManualClock clock;
    MouseAnimationView view(QRect(0, 0, 1920, 1080), 3, true, clock.function());
    view.setHighlightPoint(QPoint(500, 500));
    // Taking the region empties it. Without this call the marks left by placing the first disc
    // would be counted with those of the move.
    view.takeDirtyRegion();
    view.handleEvent({Type::Moved, QPoint(700, 300)});
    const QRegion dirty = view.takeDirtyRegion();
    // Both places are needed: the old one to wipe the disc, the new one to draw it.
    EXPECT_EQ(dirty, QRegion(MouseAnimationView::rectForHighlightAtPoint({500, 500})) +
                         QRegion(MouseAnimationView::rectForHighlightAtPoint({700, 300})));
    // The squares are centred on the point: 36 wide gives 700 - 18 = 682 and 300 - 18 = 282, and
    // 14 wide gives 693 and 293.
    EXPECT_EQ(MouseAnimationView::rectForHighlightAtPoint({700, 300}), QRect(682, 282, 36, 36));
    EXPECT_EQ(MouseAnimationView::rectForAnimationAtPoint({700, 300}), QRect(693, 293, 14, 14));
}

TEST(ClickEffectsLogicTest, ARippleGrowsFadesAndGoesAfterThreeTenthsOfASecond)
{
    // The scale grows by 1 for each 250 ms at these points. The values at 500 ms lie beyond the
    // life of a ripple, which ends at 300 ms, so they test the formulas alone.
    EXPECT_DOUBLE_EQ(MouseAnimationView::rippleScale(0), 1.0);
    EXPECT_DOUBLE_EQ(MouseAnimationView::rippleScale(250), 2.0);
    EXPECT_DOUBLE_EQ(MouseAnimationView::rippleScale(500), 3.0);
    EXPECT_DOUBLE_EQ(MouseAnimationView::rippleBorderAlpha(0), 1.0);
    EXPECT_NEAR(MouseAnimationView::rippleBorderAlpha(100), 0.8, 1e-9);
    // A steady loss of 0.2 per 100 ms would reach zero here, but 0.06 is expected, so the fade
    // does not keep to that line.
    EXPECT_NEAR(MouseAnimationView::rippleBorderAlpha(500), 0.06, 1e-9);

    ManualClock clock;
    MouseAnimationView view(QRect(0, 0, 800, 600), 2, true, clock.function());
    view.handleEvent({Type::LeftDown, QPoint(50, 50)});
    clock.set(100);
    view.handleEvent({Type::LeftDown, QPoint(60, 60)}); // quick clicks overlap
    EXPECT_EQ(view.rippleCount(), 2);
    // Each ripple ages from its own start. At 299 they are 299 and 199 ms old and both stay; at
    // 300 the first has reached its limit and goes; at 400 the second does. An age of exactly 300
    // ms already counts as over.
    clock.set(299);
    view.advanceRipples();
    EXPECT_EQ(view.rippleCount(), 2);
    clock.set(300);
    view.advanceRipples();
    EXPECT_EQ(view.rippleCount(), 1);
    clock.set(400);
    view.advanceRipples();
    EXPECT_EQ(view.rippleCount(), 0);
}

// The parameter says whether a compositing manager runs during the test and whether the overlay is
// told to use one.
class ClickEffectsOnScreenTest : public ::testing::TestWithParam<bool>
{
};

// Notes each time a window became the active one or took the keyboard focus.
class ActivationWatch : public QObject
{
public:
    explicit ActivationWatch(QObject *watched) { watched->installEventFilter(this); }
    int activations = 0;

protected:
    // Returning false lets each event go on to the watched object, so counting does not change how
    // the overlay behaves.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate || event->type() == QEvent::FocusIn)
            ++activations;
        return false;
    }
};

TEST_P(ClickEffectsOnScreenTest, PointerMovesTheDiscLeftClicksRippleAndTheUsersWindowKeepsTheFocus)
{
    const bool compositing = GetParam();
    // Declared ahead of the overlay, so it is destroyed after it and the manager runs for the
    // overlay's whole life. It stays null in the run without compositing.
    std::unique_ptr<CompositorScope> compositor;
    if (compositing) {
        compositor = std::make_unique<CompositorScope>();
        ASSERT_TRUE(compositor->started()) << "xcompmgr did not take the compositing selection";
    }
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    // The pointer is placed before the overlay starts, which gives the disc's starting point a
    // known value to be checked against.
    pointer.moveTo(QPoint(400, 300));

    // The user's window, focused, over a known ground.
    QLineEdit userWindow;
    // The window covers x 200 to 799 and y 150 to 549. Both pointer positions and the 80 by 80
    // area grabbed later lie inside it, so the colour behind the disc is known.
    userWindow.setGeometry(QRect(200, 150, 600, 400));
    QPalette palette = userWindow.palette();
    palette.setColor(QPalette::Base, QColor(40, 60, 210));
    userWindow.setPalette(palette);
    userWindow.setFrame(false);
    userWindow.show();
    userWindow.activateWindow();
    // The focus has to be settled before the overlay appears; otherwise the later checks could not
    // show that the overlay left it alone.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == &userWindow && userWindow.isActiveWindow(); }));

    // The ripple's life goes by a clock the test steps: a busy machine cannot age it.
    ManualClock clock;
    ClickEffectsWindowController overlay(QGuiApplication::primaryScreen(), true, true, compositing, clock.function());
    overlay.startMouseAnimation();
    MouseAnimationView *view = overlay.animationView();
    // Counting begins once the overlay has started, as the view is fetched from it. The focus
    // checks below cover the state the start left behind.
    ActivationWatch overlayActivations(view);
    ASSERT_TRUE(waitFor([&] { return view->isVisible() && view->windowHandle()->isExposed(); }));
    // The disc starts where the pointer is.
    EXPECT_EQ(view->highlightPoint(), QPoint(400, 300) - view->geometry().topLeft());
    ASSERT_TRUE(test_marks::syncWithDisplay()); // what the map brought back has come
    EXPECT_EQ(QApplication::focusWidget(), &userWindow);
    EXPECT_TRUE(userWindow.isActiveWindow());
    EXPECT_FALSE(view->isActiveWindow());

    // Showing the window may have marked large parts for repainting; those are thrown away so that
    // only the move is measured.
    view->takeDirtyRegion();
    pointer.moveTo(QPoint(600, 400));
    // The view keeps its point in its own coordinates, so the window's corner is subtracted from
    // the screen position.
    ASSERT_TRUE(waitFor([&] { return view->highlightPoint() == QPoint(600, 400) - view->geometry().topLeft(); }));
    const QRegion dirty = view->takeDirtyRegion();
    // The box around discs at (400, 300) and (600, 400) is 236 by 136, or 32096 pixels, well under
    // the limit of 103680.
    EXPECT_LE(dirty.boundingRect().width() * dirty.boundingRect().height(), 2 * 36 * 36 * 40); // never the whole screen
    int dirtyArea = 0;
    for (const QRect &rect : dirty)
        dirtyArea += rect.width() * rect.height();
    // Two discs cover 2 * 36 * 36 = 2592 pixels. The limit is eight times that, 20736, which
    // leaves room for positions reported on the way.
    EXPECT_LE(dirtyArea, 2 * 36 * 36 * 8) << "repainted far more than the discs";

    // The disc is on screen at the pointer.
    const QColor ground(40, 60, 210);
    QImage shot;
    // Pixel (40, 40) of the grab is screen point (600, 400), the middle of the disc. The picture
    // is kept outside the lambda so that the one that passed is also the one saved and checked
    // below.
    ASSERT_TRUE(waitFor([&] {
        shot = grabScreen(QRect(560, 360, 80, 80));
        return !near(shot.pixelColor(40, 40), ground, 8);
    }));
    saveScreenshot(shot, QStringLiteral("click-highlight-%1").arg(compositing ? "compositor" : "no-compositor"));
    // This is screen point (562, 362), 38 pixels from the centre both ways, while the disc's
    // square reaches only 18.
    EXPECT_TRUE(near(shot.pixelColor(2, 2), ground, 8)); // outside the disc

    // A right click shows nothing, a left click a ripple that is gone after 0.3 s. The
    // display hands the presses over in order: once the left one's ripple is there, the
    // right one has been taken, and a ripple of its own would be there beside it.
    clock.set(1000);
    // X numbers the right button 3 and the left one 1.
    pointer.press(3);
    pointer.release(3);
    pointer.press(1);
    pointer.release(1);
    ASSERT_TRUE(waitFor([&] { return view->rippleCount() > 0; }));
    EXPECT_EQ(view->rippleCount(), 1) << "the right click started a ripple";
    QImage rippleShot;
    // The clock stands still at 1000, so the ripple cannot run out however many grabs this takes.
    // The wide colour tolerance allows for the ring being blended with the ground.
    EXPECT_TRUE(waitFor([&] {
        rippleShot = grabScreen(QRect(560, 360, 80, 80));
        return countColour(rippleShot, rippleShot.rect(), QColor(QStringLiteral("#009CF6")), 60) > 10;
    }));
    saveScreenshot(rippleShot, QStringLiteral("click-ripple-%1").arg(compositing ? "compositor" : "no-compositor"));
    clock.set(1000 + MouseAnimationView::kRippleLifeMs - 1);
    view->advanceRipples();
    EXPECT_EQ(view->rippleCount(), 1) << "gone before its time";
    clock.set(1000 + MouseAnimationView::kRippleLifeMs);
    // Only the clock was moved this time, with no call to advanceRipples, so the view has to
    // notice by itself that the ripple is over.
    ASSERT_TRUE(waitFor([&] { return view->rippleCount() == 0; })) << "the overlay's own frames end the ripple";
    EXPECT_TRUE(waitFor([&] {
        rippleShot = grabScreen(QRect(560, 360, 80, 80));
        return countColour(rippleShot, rippleShot.rect(), QColor(QStringLiteral("#009CF6")), 60) == 0;
    })) << "the ring left the screen";

    // The clicks went to the user's window, which still has the keyboard; the overlay never had it.
    EXPECT_EQ(QApplication::focusWidget(), &userWindow);
    EXPECT_TRUE(userWindow.isActiveWindow());
    EXPECT_EQ(overlayActivations.activations, 0) << "the overlay took the focus";
    overlay.removeMouseAnimation();
    // The view is read after the removal, so removeMouseAnimation must hide it and leave the
    // object alive.
    EXPECT_FALSE(view->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Compositing, ClickEffectsOnScreenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "WithCompositor" : "WithoutCompositor"; });

TEST(ClickEffectsCompositorTest, TheOverlayFollowsACompositingManagerThatComesAndGoes)
{
    // The test needs a display without a manager, both for the first state it checks and so that
    // its own manager can take over.
    ASSERT_FALSE(compositorRunning());
    RecordControlsHost host;
    std::unique_ptr<MouseAnimationWindowController> made =
        host.makeMouseAnimationWindow(QGuiApplication::primaryScreen(), true, true);
    // The host returns the general interface, so the cast is needed to reach the view and the
    // compositing state. The unique_ptr above remains the owner.
    auto *overlay = dynamic_cast<ClickEffectsWindowController *>(made.get());
    ASSERT_NE(overlay, nullptr);
    // With both effects off the host makes no window at all, so its callers have to expect null.
    EXPECT_EQ(host.makeMouseAnimationWindow(QGuiApplication::primaryScreen(), false, false), nullptr);
    overlay->startMouseAnimation();
    EXPECT_FALSE(overlay->isCompositing());
    // The point is remembered to show that switching modes does not put the disc somewhere else;
    // the pointer is not moved in this test.
    const QPoint disc = overlay->animationView()->highlightPoint();
    {
        // The manager lives only as long as this block, and leaving it is what makes the overlay
        // switch back. The view is asked for again at each check, so none relies on a pointer
        // taken before the switch.
        CompositorScope compositor;
        ASSERT_TRUE(compositor.started());
        EXPECT_TRUE(waitFor([&] { return overlay->isCompositing(); }));
        EXPECT_TRUE(overlay->animationView()->isVisible());
        EXPECT_TRUE(overlay->animationView()->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(overlay->animationView()->highlightPoint(), disc);
    }
    EXPECT_TRUE(waitFor([&] { return !overlay->isCompositing(); }));
    EXPECT_TRUE(overlay->animationView()->isVisible());
    overlay->removeMouseAnimation();
}
