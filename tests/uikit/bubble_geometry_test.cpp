// The bubble windows' geometry: sizes, placement against the anchor, the setters' limits
// and where the arrow goes, with the worked examples of the toast and the menu pop window.
#include "uikit/QKBubbleGeometry.h"

#include <gtest/gtest.h>

using namespace qk::bubble;

namespace {

Style popWindowStyle()
{
    Style style; // border 2, margin 2, base 20, arrow 8, radius 4, no arrow, round corners
    return style;
}

Style toastStyle()
{
    Style style;
    style.arrowHeight = 16;
    style.hasArrow = false;
    style.borderWidth = 1;
    style.cornerRadius = 4;
    return style;
}

const QRectF kAnchor(400, 300, 60, 24);

struct PlacementCase
{
    const char *name;
    Side side;
    QSizeF view;
    bool hasArrow;
    qreal distance;
    QRectF window;
    QRectF viewFrame;
};

class BubblePlacement : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(BubblePlacement, WindowAndViewFrames)
{
    const PlacementCase &c = GetParam();
    Style style = popWindowStyle();
    style.hasArrow = c.hasArrow;
    const Frames result = frames(style, c.view, c.side, kAnchor, kAnchor.size(), c.distance);
    EXPECT_EQ(result.window, c.window) << c.name;
    EXPECT_EQ(result.view, c.viewFrame) << c.name;
}

// Anchor: x 400..460 (middle 430), y 300..324. Inset without arrow: 20/2 + 4 = 14.
INSTANTIATE_TEST_SUITE_P(
    Sides, BubblePlacement,
    ::testing::Values(
        // The worked example: 80 x 92.5 below the anchor, 10 away, no arrow: 84 x 104.5,
        // centred, its top 4 above the anchor's bottom edge, the body 4 below it.
        PlacementCase{"below, no arrow", Side::Below, {80, 92.5}, false, 10, {388, 320, 84, 104.5}, {2, 10, 80, 92.5}},
        PlacementCase{"below, arrow", Side::Below, {80, 92.5}, true, 10, {388, 334, 84, 104.5}, {2, 10, 80, 92.5}},
        PlacementCase{"above, arrow", Side::Above, {80, 40}, true, 10, {388, 300 - 10 - 52, 84, 52}, {2, 2, 80, 40}},
        PlacementCase{"above, no arrow", Side::Above, {80, 40}, false, 10, {388, 300 - 10 - 52 + 14, 84, 52}, {2, 2, 80, 40}},
        PlacementCase{"left, arrow", Side::Left, {80, 40}, true, 10, {430 - 92 - 30 - 10, 312 - 22, 92, 44}, {2, 2, 80, 40}},
        PlacementCase{"right, arrow", Side::Right, {80, 40}, true, 10, {430 + 30 + 10, 312 - 22, 92, 44}, {10, 2, 80, 40}},
        PlacementCase{"right, no arrow", Side::Right, {80, 40}, false, 10, {430 + 30 + 10 - 14, 312 - 22, 92, 44}, {10, 2, 80, 40}}),
    [](const auto &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(BubbleGeometry, ToastUnderItsViewKeepsArrowRoomAndSitsTwoBelowTheView)
{
    // Side 1 of the toast is below; no arrow, base 20, radius 4: moved 14 up, 16 of room.
    const Style style = toastStyle();
    const QRectF anchor(100, 100, 30, 30);
    const Frames result = frames(style, {40, 24}, sideFromToastCode(1), anchor, anchor.size(), 0);
    EXPECT_EQ(result.window.top(), anchor.bottom() - 14);
    EXPECT_EQ(result.view.top(), 16 + 2);
    const qreal bodyTop = result.window.top() + result.view.top() - style.viewMargin;
    EXPECT_EQ(bodyTop, anchor.bottom() + 2);
}

TEST(BubbleGeometry, SideCodesMeanWhatAPersonSees)
{
    EXPECT_EQ(sideFromToastCode(0), Side::Left);
    EXPECT_EQ(sideFromToastCode(1), Side::Below);
    EXPECT_EQ(sideFromToastCode(2), Side::Right);
    EXPECT_EQ(sideFromToastCode(3), Side::Above);
    EXPECT_EQ(sideFromEdgeCode(0), Side::Left);
    EXPECT_EQ(sideFromEdgeCode(1), Side::Above);
    EXPECT_EQ(sideFromEdgeCode(2), Side::Right);
    EXPECT_EQ(sideFromEdgeCode(3), Side::Below);
    for (Side side : {Side::Left, Side::Right, Side::Above, Side::Below})
        EXPECT_EQ(sideFromEdgeCode(edgeCodeFromSide(side)), side);
}

struct ClampCase
{
    const char *name;
    Style in;
    QSizeF view;
    qreal borderWidth;
    qreal cornerRadius;
    qreal arrowBaseWidth;
};

class BubbleClamps : public ::testing::TestWithParam<ClampCase>
{
};

TEST_P(BubbleClamps, LimitsKeepTheBodyInsideTheWindow)
{
    const ClampCase &c = GetParam();
    const Style out = clamped(c.in, c.view);
    EXPECT_EQ(out.borderWidth, c.borderWidth) << c.name;
    EXPECT_EQ(out.cornerRadius, c.cornerRadius) << c.name;
    EXPECT_EQ(out.arrowBaseWidth, c.arrowBaseWidth) << c.name;
    EXPECT_LE(out.borderWidth, out.viewMargin);
    EXPECT_GE(out.cornerRadius, 0);
    EXPECT_GE(out.arrowBaseWidth, 0);
}

Style with(qreal border, qreal margin, qreal radius, qreal base, bool round = true)
{
    Style style;
    style.borderWidth = border;
    style.viewMargin = margin;
    style.cornerRadius = radius;
    style.arrowBaseWidth = base;
    style.drawsRoundCornerBesideArrow = round;
    return style;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BubbleClamps,
    ::testing::Values(
        ClampCase{"defaults stay", with(2, 2, 4, 20), {80, 92.5}, 2, 4, 20},
        ClampCase{"border 5 with margin 2 stores 2", with(5, 2, 4, 20), {80, 92.5}, 2, 4, 20},
        ClampCase{"radius 100 on 80x92.5 stores 32", with(2, 2, 100, 20), {80, 92.5}, 2, 32, 20},
        ClampCase{"negative margin and radius become 0", with(1, -3, -5, 20), {80, 92.5}, 0, 0, 20},
        ClampCase{"base wider than the side", with(1, 2, 4, 500), {80, 30}, 1, 0, 34},
        ClampCase{"radius larger than half the view", with(1, 2, 50, 20), {80, 30}, 1, 7, 20},
        ClampCase{"tiny view: nothing negative", with(1, 0, 8, 20), {4, 4}, 0, 0, 4}),
    [](const auto &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

struct ArrowCase
{
    Side side;
    QPointF tip; // in window coordinates
};

class BubbleArrow : public ::testing::TestWithParam<ArrowCase>
{
};

TEST_P(BubbleArrow, TipPointsAtTheAnchorAndStaysInsideTheWindow)
{
    const ArrowCase &c = GetParam();
    Style style = popWindowStyle();
    style.hasArrow = true;
    const Frames result = frames(style, {80, 40}, c.side, kAnchor, kAnchor.size(), 0);
    const QPainterPath path = outline(style, result.view, c.side);
    bool found = false;
    for (int i = 0; i < path.elementCount(); ++i)
        found = found || QPointF(path.elementAt(i)) == c.tip;
    EXPECT_TRUE(found) << "no arrow tip at " << c.tip.x() << "," << c.tip.y();
    const QRectF window(QPointF(0, 0), result.window.size());
    EXPECT_TRUE(window.contains(path.boundingRect())) << "outline leaves the window";
    // The tip, on the screen, lies on the anchor's edge that faces the bubble.
    const QPointF tipOnScreen = result.window.topLeft() + c.tip;
    // (Within the half pixel that puts the outline on whole pixels.)
    switch (c.side) {
    case Side::Below:
        EXPECT_EQ(tipOnScreen.x(), 430);
        EXPECT_NEAR(tipOnScreen.y(), kAnchor.bottom(), 1);
        break;
    case Side::Above:
        EXPECT_EQ(tipOnScreen.x(), 430);
        EXPECT_NEAR(tipOnScreen.y(), kAnchor.top(), 1);
        break;
    case Side::Left:
        EXPECT_EQ(tipOnScreen.y(), 312);
        EXPECT_NEAR(tipOnScreen.x(), kAnchor.left(), 1);
        break;
    case Side::Right:
        EXPECT_EQ(tipOnScreen.y(), 312);
        EXPECT_NEAR(tipOnScreen.x(), kAnchor.right(), 1);
        break;
    }
}

// View 80 x 40, margin 2, arrow 8: the body's straight edges lie at whole pixels half a
// pixel inside the body; the tip lies the arrow's height beyond the edge, at the middle.
INSTANTIATE_TEST_SUITE_P(Sides, BubbleArrow,
                         ::testing::Values(ArrowCase{Side::Below, {42, 1}}, ArrowCase{Side::Above, {42, 43 + 8}},
                                           ArrowCase{Side::Left, {83 + 8, 22}}, ArrowCase{Side::Right, {1, 22}}));

TEST(BubbleGeometry, NoArrowMeansAPlainRoundedBody)
{
    Style style = popWindowStyle();
    const QPainterPath path = outline(style, QRectF(2, 10, 80, 92.5), Side::Below);
    // The body starts 8 below the window's top (the arrow room) and fills the rest.
    EXPECT_EQ(path.boundingRect(), QRectF(1, 9, 82, 95));
}

TEST(BubbleGeometry, FlipsWhenTheScreenHasNoRoomAndKeepsTheArrowOnTheAnchor)
{
    Style style = popWindowStyle();
    style.hasArrow = true;
    const QRectF screen(0, 0, 800, 600);
    const QRectF nearBottom(700, 560, 60, 24);
    EXPECT_EQ(fittingSide(style, {80, 100}, Side::Below, nearBottom, nearBottom.size(), 0, screen), Side::Above);
    EXPECT_EQ(fittingSide(style, {80, 100}, Side::Below, kAnchor, kAnchor.size(), 0, screen), Side::Below);
    // No room on either side: the preferred side stays.
    const QRectF tall(0, 0, 800, 120);
    EXPECT_EQ(fittingSide(style, {80, 100}, Side::Below, QRectF(10, 50, 20, 20), {20, 20}, 0, tall), Side::Below);

    // Near the right edge the window moves in and the arrow moves back to the anchor.
    const QRectF nearRight(770, 100, 20, 20);
    const Frames placed = keptInside(frames(style, {80, 40}, Side::Below, nearRight, nearRight.size(), 0), style,
                                     Side::Below, screen);
    EXPECT_EQ(placed.window.right(), 800);
    EXPECT_EQ(placed.window.left() + placed.view.center().x() + placed.arrowOffset, 780);
}

TEST(BubbleGeometry, ShiftedInsideMovesWithoutResizing)
{
    const QRectF screen(0, 0, 800, 600);
    struct Case
    {
        QRectF rect;
        QRectF expected;
    };
    const Case cases[] = {
        {{100, 100, 200, 150}, {100, 100, 200, 150}}, // inside
        {{-9, 100, 200, 150}, {0, 100, 200, 150}},    // 9 past the left edge
        {{650, 100, 200, 150}, {600, 100, 200, 150}}, // past the right edge
        {{100, -30, 200, 150}, {100, 0, 200, 150}},   // past the top
        {{100, 500, 200, 150}, {100, 450, 200, 150}}, // past the bottom
        {{-5, 590, 200, 150}, {0, 450, 200, 150}},    // past a corner
        {{700, 100, 900, 150}, {0, 100, 900, 150}},   // wider than the screen: its start shows
        {{800, 600, 0, 0}, {800, 600, 0, 0}},         // empty, on the far corner
    };
    for (const Case &c : cases)
        EXPECT_EQ(shiftedInside(c.rect, screen), c.expected) << c.rect.x() << "," << c.rect.y();
    EXPECT_EQ(shiftedInside(QRectF(-50, -50, 10, 10), QRectF()), QRectF(-50, -50, 10, 10));
    // A screen that does not start at 0 (the second of two side by side).
    EXPECT_EQ(shiftedInside(QRectF(795, 10, 100, 50), QRectF(800, 0, 1024, 768)), QRectF(800, 10, 100, 50));
}

// A pop window without an arrow (the menus) and a popover with one, opened from an anchor
// at each edge and corner of the screen and on each side of it: the window lies on the
// screen, and where its side has room it does not cover the anchor.
TEST(BubbleGeometry, WindowsOpenedAtEachScreenEdgeLieOnTheScreen)
{
    const QRectF screen(0, 0, 800, 600);
    const QSizeF view(180, 160);
    Style popover = popWindowStyle();
    popover.hasArrow = true;
    popover.cornerRadius = 6;
    const QList<QRectF> anchors{{0, 290, 60, 20},  {740, 290, 60, 20}, {370, 0, 60, 20},  {370, 580, 60, 20},
                                {0, 0, 60, 20},    {740, 580, 60, 20}, {0, 580, 60, 20}, {740, 0, 60, 20},
                                {-20, 290, 60, 20}};
    for (const Style &style : {popWindowStyle(), popover}) {
        for (const QRectF &anchor : anchors) {
            for (Side preferred : {Side::Left, Side::Right, Side::Above, Side::Below}) {
                SCOPED_TRACE(testing::Message() << "arrow " << style.hasArrow << " anchor " << anchor.x() << ","
                                                << anchor.y() << " side " << int(preferred));
                const Side side = fittingSide(style, view, preferred, anchor, anchor.size(), 10, screen);
                const Frames placed = keptInside(frames(style, view, side, anchor, anchor.size(), 10), style, side, screen);
                EXPECT_TRUE(screen.contains(placed.window))
                    << placed.window.x() << "," << placed.window.y() << " " << placed.window.width() << "x"
                    << placed.window.height();
                const QRectF body = placed.view.translated(placed.window.topLeft());
                if (screen.contains(anchor)) {
                    EXPECT_FALSE(body.intersects(anchor));
                }
            }
        }
    }
    // The country-code menu: 9 past the left edge below its anchor, moved in, still below it.
    const QRectF country(4, 200, 60, 26);
    const Frames before = frames(popWindowStyle(), {150, 200}, Side::Below, country, country.size(), 5);
    ASSERT_LT(before.window.left(), 0);
    const Frames after = keptInside(before, popWindowStyle(), Side::Below, screen);
    EXPECT_EQ(after.window.left(), 0);
    EXPECT_EQ(after.window.top(), before.window.top());
}

TEST(BubbleGeometry, PopoverEdgesPlaceTheWindowAsAPersonSeesIt)
{
    const QSizeF size(100, 50);
    EXPECT_EQ(popoverFrame(size, 3, kAnchor, kAnchor.size(), 10), QRectF(380, 334, 100, 50)); // below
    EXPECT_EQ(popoverFrame(size, 1, kAnchor, kAnchor.size(), 10), QRectF(380, 240, 100, 50)); // above
    EXPECT_EQ(popoverFrame(size, 0, kAnchor, kAnchor.size(), 10), QRectF(290, 287, 100, 50)); // left
    EXPECT_EQ(popoverFrame(size, 2, kAnchor, kAnchor.size(), 10), QRectF(470, 287, 100, 50)); // right
}

} // namespace
