/*
 * Checks how a region of the screen is chosen: where its border, handles, toolbar and size text
 * lie, how the pointer changes it, and which whole-pixel rectangle is taken in the end. Geometry
 * functions are called directly, with y growing downwards and the border lying 6 points outside
 * the region before the screen cuts it. The state machine is driven by press, drag and release in
 * that order, on a clock moved by hand, because the time between press and release can decide
 * whether a small drawing counts. The last tests send mouse events to the overlay widget, which
 * exposes the same machine and uses the same layout.
 */
#include "recordui/selection/ClipStateMachine.h"
#include "recordui/selection/CropGeometry.h"
#include "recordui/selection/CropRegion.h"

#include <gtest/gtest.h>

namespace {

using namespace CropGeometry;
using State = ClipStateMachine::State;
using DragMode = ClipStateMachine::DragMode;
using IndicatorText = ClipStateMachine::IndicatorText;

// A clock the test moves by hand.
struct ManualClock
{
    std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
    // The returned function holds a pointer to this object, so the clock must outlive the machine
    // and stay where it is; the tests declare the clock first.
    ClipStateMachine::Clock function()
    {
        return [this] { return now; };
    }
    void advance(std::chrono::milliseconds by) { now += by; }
};

const QSizeF kScreen(1440, 900);

// ---- geometry ------------------------------------------------------------------------

TEST(CropGeometry, HandleSquaresDotsAndTheHandleUnderAPoint)
{
    // This is the size of the border, not of the region. The 10-point squares lie flush inside it,
    // so a middle one starts at 100 - 5 = 95 across or 50 - 5 = 45 down.
    const QSizeF size(200, 100);
    const struct
    {
        Handle handle;
        QRectF square;
    } squares[] = {
        {Handle::LowerLeft, QRectF(0, 90, 10, 10)},    {Handle::LowerMiddle, QRectF(95, 90, 10, 10)},
        {Handle::LowerRight, QRectF(190, 90, 10, 10)}, {Handle::RightMiddle, QRectF(190, 45, 10, 10)},
        {Handle::UpperRight, QRectF(190, 0, 10, 10)},  {Handle::UpperMiddle, QRectF(95, 0, 10, 10)},
        {Handle::UpperLeft, QRectF(0, 0, 10, 10)},     {Handle::LeftMiddle, QRectF(0, 45, 10, 10)},
    };
    for (const auto &c : squares) {
        EXPECT_EQ(handleSquare(c.handle, size), c.square) << int(c.handle);
        // The visible dot is the square less 2 points on each side, 6 x 6, so the area that reacts
        // is larger than what is drawn.
        EXPECT_EQ(handleDot(c.handle, size), c.square.adjusted(2, 2, -2, -2)) << int(c.handle);
        EXPECT_EQ(handleAt(c.square.center(), size), c.handle) << int(c.handle);
    }
    // The 4-point band where a corner square reaches into the region counts as the handle.
    EXPECT_EQ(handleAt(QPointF(8, 8), size), Handle::UpperLeft);
    // The square's far edge is not part of it: 8 still hits, 10 does not.
    EXPECT_FALSE(handleAt(QPointF(10, 10), size).has_value());
    EXPECT_FALSE(handleAt(QPointF(100, 50), size).has_value());
}

// Unlike handleAt(), this gives a handle for a point far from all of them. At (0, 75) two handles
// are 25 points away, and the one later in the order wins.
TEST(CropGeometry, TheNearestHandleTakesTiesToTheLaterOne)
{
    const QSizeF size(200, 100);
    EXPECT_EQ(nearestHandle(QPointF(2, 98), size), Handle::LowerLeft);
    EXPECT_EQ(nearestHandle(QPointF(199, 51), size), Handle::RightMiddle);
    EXPECT_EQ(nearestHandle(QPointF(100, 1), size), Handle::UpperMiddle);
    // Equally far from the lower-left (0, 100) and the left-middle (0, 50) handles.
    EXPECT_EQ(nearestHandle(QPointF(0, 75), size), Handle::LeftMiddle);
    // Nothing within 3000 points: the lower-left handle.
    EXPECT_EQ(nearestHandle(QPointF(9000, 9000), size), Handle::LowerLeft);
}

TEST(CropGeometry, CursorsPerHandleAndNoneWhileTheHandlesAreHidden)
{
    // With y growing downwards the lower-left and upper-right corners share one diagonal and the
    // other two corners share the other. (40, 4) lies in the 6-point margin between two handles,
    // neither on a handle nor inside the region, so it has no cursor of its own.
    const QSizeF size(200, 100);
    const struct
    {
        QPointF point;
        std::optional<Qt::CursorShape> cursor;
    } cases[] = {
        {{5, 95}, Qt::SizeBDiagCursor},  {{195, 5}, Qt::SizeBDiagCursor},  {{195, 95}, Qt::SizeFDiagCursor},
        {{5, 5}, Qt::SizeFDiagCursor},   {{100, 95}, Qt::SizeVerCursor},   {{100, 5}, Qt::SizeVerCursor},
        {{195, 50}, Qt::SizeHorCursor},  {{5, 50}, Qt::SizeHorCursor},     {{100, 50}, Qt::OpenHandCursor},
        {{40, 4}, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cursorAt(c.point, size, false, false), c.cursor) << c.point.x() << "," << c.point.y();
        // The first flag overrides the position: no point gives a cursor, not even one on a
        // handle.
        EXPECT_EQ(cursorAt(c.point, size, true, false), std::nullopt);
    }
    // The second flag turns the open hand of the inside into a closed one.
    EXPECT_EQ(cursorAt(QPointF(100, 50), size, false, true), Qt::ClosedHandCursor);
}

TEST(CropGeometry, ToolbarAndIndicatorPlacement)
{
    // The region grows by 6 points on each side: 100 - 6 = 94 and 300 + 12 = 312.
    const QRectF border = borderFrameFor(QRectF(100, 100, 300, 200)); // (94, 94, 312, 212)
    EXPECT_EQ(border, QRectF(94, 94, 312, 212));
    // Centred, lower edge 10 points above the border's lower edge (4 inside the region).
    EXPECT_EQ(toolbarOrigin(border, QSizeF(92, 44)), QPointF(94 + 156 - 46, 306 - 10 - 44));
    // Right-aligned, hanging below the border's lower edge with a 5-point overlap.
    EXPECT_EQ(indicatorFrame(border, QSizeF(50, 15)), QRectF(406 - 60, 301, 60, 15));
    // Narrower than text + 10: no indicator.
    EXPECT_FALSE(indicatorFrame(QRectF(0, 0, 59, 80), QSizeF(50, 15)).has_value());
    // The limit itself still fits: 50 + 10 = 60.
    EXPECT_TRUE(indicatorFrame(QRectF(0, 0, 60, 80), QSizeF(50, 15)).has_value());
}

// A border reaching past the screen of a 960 x 1080 overlay: the toolbar and the size text
// are placed by the part of the border on the screen and stay whole on it.
TEST(CropGeometry, ToolbarAndIndicatorStayOnTheScreenOfTheRegion)
{
    // Positions follow the visible part of the border. Past the left edge the border runs from -66
    // to 346, so the toolbar is centred on 0..346, at 173, and not on the border's true middle,
    // 140.
    const QSizeF bounds(960, 1080);
    const QSizeF toolbar(92, 44);
    const QSizeF text(50, 15);
    // In the short case the border ends at y 26, too low for a toolbar 44 high, which moves to 26
    // + 4. At the sliver the visible part is 944..960: centring would push the toolbar to 998, so
    // it is moved back to end at 960, and 16 points cannot hold a text frame of 60.
    struct Case
    {
        const char *name;
        QRectF region;
        QPointF toolbarAt;
        std::optional<QRectF> indicator;
    } cases[] = {
        {"inside: as without bounds", QRectF(100, 100, 300, 200), QPointF(204, 252), QRectF(346, 301, 60, 15)},
        {"past the left edge", QRectF(-60, 600, 400, 200), QPointF(173 - 46, 806 - 54), QRectF(346 - 60, 801, 60, 15)},
        {"past the right edge", QRectF(800, 300, 400, 200), QPointF(794 + 83 - 46, 506 - 54), QRectF(900, 501, 60, 15)},
        // The text cannot hang below the screen: it goes above the border.
        {"past the lower edge", QRectF(300, 1000, 200, 300), QPointF(400 - 46, 1080 - 54), QRectF(446, 979, 60, 15)},
        {"past the upper edge, short on screen", QRectF(300, -100, 200, 120), QPointF(400 - 46, 26 + 4),
         QRectF(446, 21, 60, 15)},
        // Too thin to hold the toolbar: it goes below the border.
        {"a sliver at the right edge", QRectF(950, 300, 200, 200), QPointF(960 - 92, 506 + 4), std::nullopt},
    };
    for (const Case &c : cases) {
        // The area equals the bounds here, meaning that no panel takes space from the toolbar and
        // the text.
        const PartsLayout layout = partsLayout({.border = borderFrameFor(c.region), .bounds = bounds,
                                                .area = QRectF(QPointF(0, 0), bounds), .toolbarSize = toolbar,
                                                .toolbarShown = true, .textSize = text});
        EXPECT_EQ(layout.toolbar.topLeft(), c.toolbarAt) << c.name;
        EXPECT_TRUE(QRectF(QPointF(0, 0), bounds).contains(layout.toolbar)) << c.name;
        EXPECT_EQ(layout.indicator, c.indicator) << c.name;
        if (layout.indicator) {
            EXPECT_TRUE(QRectF(QPointF(0, 0), bounds).contains(*layout.indicator)) << c.name;
        }
    }
}

// A drag that reaches the last pixel row or column of the screen takes it in, from
// whichever corner it starts; a point short of it or past the screen stays as it is.
TEST(CropGeometry, ADragToTheLastPixelReachesTheScreensEdge)
{
    const QSizeF bounds(1920, 1080);
    struct Case
    {
        // The axes are judged separately: 1919 and 1919.5 become 1920, while 1918 and 2500 stay. A
        // pointer gets no further than pixel 1919, so without this a region drawn to the edge
        // would be one point short.
        QPointF point, drawn;
    } cases[] = {
        {{1919, 1079}, {1920, 1080}}, {{1919.5, 500}, {1920, 500}}, {{500, 1079}, {500, 1080}},
        {{1918, 1078}, {1918, 1078}}, {{0, 0}, {0, 0}},               {{1920, 1080}, {1920, 1080}},
        {{2500, 1079}, {2500, 1080}}, {{-40, 1200}, {-40, 1200}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(drawnPoint(c.point, bounds), c.drawn) << c.point.x() << "," << c.point.y();
}

// At every edge and corner of the screen, for large and small regions, with and without a
// panel: the border's line and handles, the toolbar and the text lie whole in the overlay
// (the text and the toolbar clear of the panel) and none covers another.
TEST(CropGeometry, BorderHandlesToolbarAndTextStayWholeAndApartAtEveryEdgeAndCorner)
{
    // The bounds are the whole overlay and the area is what a panel leaves free. The border is cut
    // by the bounds alone: above the panel that ends the area at 1054 it still reaches 984 + 76 =
    // 1060.
    const QSizeF bounds(1920, 1080);
    const QRectF screen(QPointF(0, 0), bounds);
    const QSizeF toolbar(92, 44);
    struct Case
    {
        const char *name;
        QRectF region;
        QRectF area;
        QSizeF text;
        // A region flush left at 0 would have its border at -6; it is cut to 0, and the width
        // drops from 412 to 406. This keeps the handles on the screen.
        QRectF border;                     // expected where given
        std::optional<QRectF> indicator;   // expected where given
    } cases[] = {
        {"the whole screen", screen, screen, {75, 15}, screen, QRectF(1920 - 85, 1080 - 10 - 15, 85, 15)},
        {"the whole screen above a bottom panel", screen, QRectF(0, 0, 1920, 1040), {75, 15}, screen,
         QRectF(1920 - 85, 1040 - 10 - 15, 85, 15)},
        {"the whole screen beside a right panel", screen, QRectF(0, 0, 1880, 1080), {75, 15}, screen,
         QRectF(1880 - 85, 1080 - 10 - 15, 85, 15)},
        {"flush left", QRectF(0, 300, 400, 300), screen, {50, 15}, QRectF(0, 294, 406, 312), {}},
        {"flush right", QRectF(1520, 300, 400, 300), screen, {50, 15}, QRectF(1514, 294, 406, 312),
         QRectF(1860, 601, 60, 15)},
        {"flush top", QRectF(700, 0, 400, 300), screen, {50, 15}, QRectF(694, 0, 412, 306), {}},
        {"flush bottom", QRectF(700, 780, 400, 300), screen, {50, 15}, QRectF(694, 774, 412, 306), {}},
        {"upper left corner, small", QRectF(0, 0, 64, 64), screen, {40, 15}, QRectF(0, 0, 70, 70), {}},
        {"upper right corner, small", QRectF(1856, 0, 64, 64), screen, {40, 15}, QRectF(1850, 0, 70, 70), {}},
        {"lower left corner, small", QRectF(0, 1016, 64, 64), screen, {40, 15}, QRectF(0, 1010, 70, 70), {}},
        {"lower right corner, small", QRectF(1856, 1016, 64, 64), screen, {40, 15}, QRectF(1850, 1010, 70, 70),
         QRectF(1870, 1055, 50, 15)},
        {"lower right corner, small, above a panel", QRectF(1856, 990, 64, 64), QRectF(0, 0, 1920, 1054), {40, 15},
         QRectF(1850, 984, 70, 76), {}},
        {"lower right corner, large", QRectF(1520, 780, 400, 300), screen, {50, 15}, QRectF(1514, 774, 406, 306), {}},
        {"small, in the middle", QRectF(900, 500, 64, 64), screen, {40, 15}, QRectF(894, 494, 76, 76), {}},
        {"moved half off the lower right corner", QRectF(1800, 1000, 300, 300), screen, {50, 15},
         QRectF(1794, 994, 126, 86), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PartsLayout layout = partsLayout({.border = borderFrameFor(c.region), .bounds = bounds, .area = c.area,
                                                .toolbarSize = toolbar, .toolbarShown = true, .textSize = c.text});
        EXPECT_EQ(layout.border, c.border);
        // Measured from the cut border, so at a screen edge this is smaller than the region: flush
        // left it starts at x 6, although the region starts at 0.
        const QRectF inside = layout.border.adjusted(6, 6, -6, -6);
        std::vector<QRectF> handles;
        // Handle squares are relative to the border and are moved to overlay coordinates before
        // they are compared. Each pair is checked once. The narrowest border, 70 points, still
        // leaves gaps: 0..10, 30..40 and 60..70.
        for (int i = 0; i < kHandleCount; ++i) {
            handles.push_back(handleSquare(Handle(i), layout.border.size()).translated(layout.border.topLeft()));
            EXPECT_TRUE(screen.contains(handles.back())) << "handle " << i;
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(handles[j].intersects(handles.back())) << "handles " << j << " and " << i;
        }
        EXPECT_TRUE(c.area.contains(layout.toolbar));
        // The toolbar must lie wholly within the line or wholly off the border; anything between
        // would cross the line. A 70-point border has 58 points inside, so a toolbar of 92 has to
        // go outside.
        EXPECT_TRUE(inside.contains(layout.toolbar) || !layout.toolbar.intersects(layout.border))
            << "the toolbar covers the line";
        for (const QRectF &handle : handles)
            EXPECT_FALSE(layout.toolbar.intersects(handle)) << "the toolbar covers a handle";
        // Stops here if there is no text, because the lines below dereference it.
        ASSERT_TRUE(layout.indicator.has_value());
        if (c.indicator) {
            EXPECT_EQ(*layout.indicator, *c.indicator);
        }
        // The text is tested here, not its frame, because the frame may overlap a handle: flush
        // right it covers 1860..1920 by 601..616, while the lower-right handle covers 1910..1920
        // by 596..606.
        const QRectF text = indicatorTextRect(*layout.indicator);
        EXPECT_TRUE(c.area.contains(*layout.indicator));
        EXPECT_FALSE(text.intersects(layout.toolbar)) << "the text lies under the toolbar";
        for (const QRectF &handle : handles)
            EXPECT_FALSE(text.intersects(handle)) << "the text covers a handle";
    }
}

// What the size text shows is what the commit takes: the part on the screen, whole
// points, even device pixels.
TEST(CropGeometry, TheCommittedRectIsThePartOnTheScreenInWholeEvenSizes)
{
    // The order is cut, round the origin, then shrink the size. Past the right edge 800..1201 is
    // cut to 160 wide, and the height of 201 drops to 200. In the fractions case the origin 20.6
    // rounds to 21, but the height 480.9 falls to 480.
    const QRectF screen(0, 0, 960, 1080);
    struct Case
    {
        const char *name;
        QRectF region;
        // At ratio 1.5 a width of 103 gives 154.5, taken as 155 pixels, and 102 gives 153, both
        // odd; 101 gives 151.5, taken as 152, which is even. A part one point wide has no even
        // size left, so the result is empty.
        qreal ratio;
        QRect committed;
    } cases[] = {
        {"inside, even", QRectF(100, 100, 300, 200), 1, QRect(100, 100, 300, 200)},
        {"past the left edge", QRectF(-60, 600, 400, 200), 1, QRect(0, 600, 340, 200)},
        {"past the right edge, odd remainder", QRectF(800, 300, 401, 201), 1, QRect(800, 300, 160, 200)},
        {"fractions", QRectF(10.4, 20.6, 640.7, 480.9), 1, QRect(10, 21, 640, 480)},
        {"ratio 1.5: sizes shrink until the pixels are even", QRectF(0, 0, 103, 51), 1.5, QRect(0, 0, 101, 49)},
        {"nothing on the screen", QRectF(1000, 0, 100, 100), 1, QRect()},
        {"thinner than two pixels", QRectF(959, 0, 100, 100), 1, QRect()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(committedRect(c.region, screen, c.ratio), c.committed) << c.name;
}

TEST(CropGeometry, SizeTexts)
{
    // Rounding may show one point more than is taken. The truncated text agrees with
    // committedRect(), which makes 640 x 480 of the same 640.7 x 480.9.
    EXPECT_EQ(roundedSizeText(QSizeF(640.7, 480.4)), QStringLiteral("641X480"));
    EXPECT_EQ(truncatedSizeText(QSizeF(640.7, 480.9)), QStringLiteral("640X480"));
}

// ---- state machine -------------------------------------------------------------------

TEST(ClipStateMachine, PointingPressedDrawingSelectedWithTheIndicatorTexts)
{
    ManualClock clock;
    ClipStateMachine machine(kScreen, clock.function());
    // Before anything is highlighted the region is the whole screen, so a plain click takes all of
    // it.
    EXPECT_EQ(machine.state(), State::Pointing);
    EXPECT_EQ(machine.region(), QRectF(QPointF(), kScreen));
    EXPECT_FALSE(machine.borderShown());
    EXPECT_EQ(machine.indicatorKind(), IndicatorText::Hint);

    machine.setHighlightedRegion(QRectF(10, 20, 300, 200));
    EXPECT_EQ(machine.region(), QRectF(10, 20, 300, 200));

    // A press alone draws nothing: it freezes the highlighted region, shows its border and changes
    // the hint to the size.
    machine.press(QPointF(500, 400));
    EXPECT_EQ(machine.state(), State::Pressed);
    EXPECT_TRUE(machine.borderShown());
    EXPECT_EQ(machine.indicatorKind(), IndicatorText::RoundedSize);
    EXPECT_EQ(machine.sizeText(), QStringLiteral("300X200"));
    // The highlight no longer follows the pointer.
    machine.setHighlightedRegion(QRectF(0, 0, 10, 10));
    EXPECT_EQ(machine.region(), QRectF(10, 20, 300, 200));

    clock.advance(std::chrono::milliseconds(800));
    // The region spans the press point and the pointer, whichever way the drag goes: 500..700.6 by
    // 350.2..400, so 200.6 x 49.8 reads 200X49.
    machine.drag(QPointF(700.6, 350.2));
    EXPECT_EQ(machine.state(), State::Drawing);
    EXPECT_EQ(machine.region(), QRectF(QPointF(500, 350.2), QPointF(700.6, 400)));
    EXPECT_EQ(machine.indicatorKind(), IndicatorText::TruncatedSize);
    EXPECT_EQ(machine.sizeText(), QStringLiteral("200X49"));

    // Each drag starts again from the press point; the earlier upward drag leaves no trace.
    machine.drag(QPointF(300, 600));
    EXPECT_EQ(machine.region(), QRectF(300, 400, 200, 200));
    const ClipStateMachine::ReleaseResult release = machine.release();
    EXPECT_TRUE(release.toolbarFirstShown);
    EXPECT_FALSE(release.fullScreen);
    EXPECT_EQ(machine.state(), State::Selected);
    EXPECT_TRUE(machine.toolbarShown());

    // Only the first release fades the toolbar in; a new drawing cannot start.
    machine.press(QPointF(2, 2));
    // (2, 2) is outside the border, so this press grips nothing and the drag is ignored.
    machine.drag(QPointF(50, 50));
    EXPECT_EQ(machine.region(), QRectF(300, 400, 200, 200));
    EXPECT_FALSE(machine.release().toolbarFirstShown);
}

TEST(ClipStateMachine, AQuickClickKeepsTheHighlightedWindow)
{
    // Two conditions must meet for the highlight to return: a short hold and a small drawing. The
    // flick from (500, 400) has its lower-left corner at (500, 410), so when it grows instead, its
    // top goes to 410 - 64 = 346.
    struct Case
    {
        const char *name;
        std::chrono::milliseconds held;
        QPointF dragTo;
        QRectF expected;
    } cases[] = {
        // A press and release within 0.5 s with a flick of 10 x 10 points.
        {"quick flick", std::chrono::milliseconds(200), QPointF(510, 410), QRectF(40, 50, 600, 400)},
        // The same flick held longer grows to 64 x 64 with the lower-left corner fixed.
        {"slow flick", std::chrono::milliseconds(600), QPointF(510, 410), QRectF(500, 410 - 64, 64, 64)},
        // A quick but large drawing stays.
        {"quick large drawing", std::chrono::milliseconds(200), QPointF(700, 410), QRectF(500, 410 - 64, 200, 64)},
    };
    for (const Case &c : cases) {
        ManualClock clock;
        ClipStateMachine machine(kScreen, clock.function());
        machine.setHighlightedRegion(QRectF(40, 50, 600, 400));
        machine.press(QPointF(500, 400));
        machine.drag(c.dragTo);
        // The time passes after the drag, which shows that the hold is measured up to the release
        // and not up to the last movement.
        clock.advance(c.held);
        machine.release();
        EXPECT_EQ(machine.region(), c.expected) << c.name;
    }

    // A click without a drag keeps the highlighted window, however small it is.
    ManualClock clock;
    ClipStateMachine machine(kScreen, clock.function());
    machine.setHighlightedRegion(QRectF(40, 50, 30, 20));
    machine.press(QPointF(50, 60));
    // Two seconds are well past the limit, yet nothing changes: the limit and the 64-point minimum
    // concern drawings, and nothing was drawn.
    clock.advance(std::chrono::seconds(2));
    machine.release();
    EXPECT_EQ(machine.region(), QRectF(40, 50, 30, 20));
}

TEST(ClipStateMachine, SmallDrawingsGrowTo64WithTheLowerLeftCornerFixedOnScreen)
{
    struct Case
    {
        QPointF from, to;
        QRectF expected;
        // A drawing that had to grow shows the hint in place of its size; one that was large
        // enough keeps the size text.
        IndicatorText indicator;
    } cases[] = {
        // 20 x 30: both sides grow; the lower-left corner (100, 230) stays on screen.
        {{100, 200}, {120, 230}, QRectF(100, 230 - 64, 64, 64), IndicatorText::Hint},
        // Drawn upwards to the left: the same corner rule.
        {{120, 230}, {100, 200}, QRectF(100, 230 - 64, 64, 64), IndicatorText::Hint},
        // 200 x 20 becomes 200 x 64.
        {{100, 200}, {300, 220}, QRectF(100, 220 - 64, 200, 64), IndicatorText::Hint},
        // 20 x 200 becomes 64 x 200.
        {{100, 200}, {120, 400}, QRectF(100, 200, 64, 200), IndicatorText::Hint},
        // Large enough: unchanged, the size text stays.
        {{100, 200}, {300, 400}, QRectF(100, 200, 200, 200), IndicatorText::TruncatedSize},
    };
    for (const Case &c : cases) {
        ManualClock clock;
        ClipStateMachine machine(kScreen, clock.function());
        machine.press(c.from);
        // Past the half second, so a small drawing grows at the release and does not fall back to
        // the highlighted region.
        clock.advance(std::chrono::seconds(1));
        machine.drag(c.to);
        machine.release();
        EXPECT_EQ(machine.region(), c.expected) << c.to.x() << "," << c.to.y();
        EXPECT_EQ(machine.indicatorKind(), c.indicator) << c.to.x() << "," << c.to.y();
    }
}

// The pointer reaches at most the last pixel (1439, 899): a drag to it takes the whole
// screen, from either corner; the handles of such a region are where they are drawn, on
// the screen, and resize it.
TEST(ClipStateMachine, ACornerToCornerDragTakesTheWholeScreenAndItsHandlesStayUsable)
{
    // The third drag starts on the last column and ends on the last row, so the press point has to
    // be carried to the screen's edge just as the drag point is.
    const struct
    {
        QPointF from, to;
    } drags[] = {{{0, 0}, {1439, 899}}, {{1439, 899}, {0, 0}}, {{1439, 0}, {0, 899}}};
    for (const auto &d : drags) {
        ManualClock clock;
        ClipStateMachine machine(kScreen, clock.function());
        machine.press(d.from);
        clock.advance(std::chrono::seconds(1));
        machine.drag(d.to);
        EXPECT_EQ(machine.region(), QRectF(QPointF(), kScreen)) << d.from.x() << "," << d.from.y();
        EXPECT_EQ(machine.sizeText(), QStringLiteral("1440X900"));
        EXPECT_TRUE(machine.release().fullScreen);
        // The full size must survive the commit as well, with no row or column lost to rounding.
        EXPECT_EQ(committedRect(machine.region(), QRectF(QPointF(), kScreen), 1), QRect(0, 0, 1440, 900));
    }

    // The lower-right handle is drawn in the screen's corner (1430..1440, 890..900).
    ManualClock clock;
    ClipStateMachine machine(kScreen, clock.function());
    machine.press(QPointF(0, 0));
    clock.advance(std::chrono::seconds(1));
    machine.drag(QPointF(1439, 899));
    machine.release();
    machine.press(QPointF(1435, 895));
    // A border 6 points outside this region would put the handle off the screen; the press hits
    // because the border is cut to the screen first.
    ASSERT_EQ(machine.dragMode(), DragMode::Resize);
    EXPECT_EQ(machine.anchor(), Handle::LowerRight);
    // The press counts as (1428, 888), so the edges move by 293 and 193 points and leave 1147 x
    // 707.
    machine.drag(QPointF(1435 - 300, 895 - 200));
    // The press was inside the 12-point clamp: the edges follow the pointer from the clamp.
    EXPECT_EQ(machine.region(), QRectF(0, 0, 1440 - (1428 - 1135), 900 - (888 - 695)));
}

TEST(ClipStateMachine, DrawingFollowsThePointerOffTheScreen)
{
    // A drawing is not held at the 12-point clamp that applies to resizing. The part beyond 1440 x
    // 900 stays in the region and is cut off at the commit, by committedRect().
    ManualClock clock;
    ClipStateMachine machine(kScreen, clock.function());
    machine.press(QPointF(1400, 800));
    clock.advance(std::chrono::seconds(1));
    machine.drag(QPointF(1600, 1000));
    EXPECT_EQ(machine.region(), QRectF(1400, 800, 200, 200));
}

// A machine in the selected state with the region (400, 300, 300, 200): border (394, 294, 312, 212).
ClipStateMachine selectedMachine(ManualClock &clock)
{
    ClipStateMachine machine(kScreen, clock.function());
    machine.press(QPointF(400, 300));
    clock.advance(std::chrono::seconds(1));
    machine.drag(QPointF(700, 500));
    machine.release();
    // Returning the machine by value is fine for its clock function, which points to the caller's
    // clock and not to the machine.
    return machine;
}

TEST(ClipStateMachine, ResizeByEachHandleMovesItsEdgesWithinTheClamps)
{
    // Edges move by the distance the pointer covers, not to the pointer. From (396, 504) to (446,
    // 474) is 50 right and 30 up, so the left edge goes from 394 to 444 and the bottom from 506 to
    // 476. A middle handle ignores the other axis.
    const QRectF border(394, 294, 312, 212); // right 706, bottom 506
    struct Case
    {
        const char *name;
        QPointF press, to;
        // A side that would fall under 64 is not stopped at 64; its change is dropped. Moving the
        // left edge by 304 would leave 8 points, so the width stays 312, while the height still
        // follows to 182. At the left clamp the pointer stops at 12, a movement of -383, and 394 -
        // 383 = 11.
        QRectF expected;
    } cases[] = {
        {"lower left right and up", {396, 504}, {446, 474}, QRectF(444, 294, 262, 182)},
        {"lower middle down", {550, 505}, {550, 545}, QRectF(394, 294, 312, 252)},
        {"lower right out", {705, 505}, {725, 535}, QRectF(394, 294, 332, 242)},
        {"right middle in", {705, 400}, {655, 420}, QRectF(394, 294, 262, 212)},
        {"upper right up", {705, 295}, {735, 265}, QRectF(394, 264, 342, 242)},
        {"upper middle down", {550, 295}, {550, 325}, QRectF(394, 324, 312, 182)},
        {"upper left out", {395, 295}, {365, 255}, QRectF(364, 254, 342, 252)},
        {"left middle out", {395, 400}, {345, 380}, QRectF(344, 294, 362, 212)},
        // The border keeps at least 64 points per side: the width stays, the height follows.
        {"too narrow keeps width", {396, 504}, {700, 474}, QRectF(394, 294, 312, 182)},
        {"too low keeps height", {550, 505}, {550, 320}, border},
        // The pointer is held 12 points inside the screen.
        // The press was 1 point inside the left edge, so the edge stops 1 point short of the clamp.
        {"clamped at the left", {395, 400}, {-50, 400}, QRectF(11, 294, 706 - 11, 212)},
        {"clamped at the bottom", {550, 505}, {550, 2000}, QRectF(394, 294, 312, 900 - 12 - 294 + 1)},
    };
    for (const Case &c : cases) {
        // A new machine for each case, since a resize would otherwise change the border the next
        // press relies on.
        ManualClock clock;
        ClipStateMachine machine = selectedMachine(clock);
        ASSERT_EQ(machine.borderFrame(), border);
        machine.press(c.press);
        ASSERT_EQ(machine.dragMode(), DragMode::Resize) << c.name;
        machine.drag(c.to);
        EXPECT_EQ(machine.borderFrame(), c.expected) << c.name;
        // Resizing works on the border, and the region follows 6 points inside it; the 64-point
        // minimum therefore applies to the border.
        EXPECT_EQ(machine.region(), c.expected.adjusted(6, 6, -6, -6)) << c.name;
        EXPECT_EQ(machine.indicatorKind(), IndicatorText::TruncatedSize) << c.name;
    }
}

TEST(ClipStateMachine, MoveHasNoLimitAndAPressOutsideDoesNothing)
{
    ManualClock clock;
    ClipStateMachine machine = selectedMachine(clock);
    machine.press(QPointF(550, 400));
    EXPECT_EQ(machine.dragMode(), DragMode::Move);
    EXPECT_EQ(machine.sizeText(), QStringLiteral("300X200"));
    machine.drag(QPointF(560, 380));
    // Measured from the press point, not added to the drag before: 1500 - 550 = 950 gives 400 +
    // 950 = 1350, and 380 - 400 = -20 gives 280.
    machine.drag(QPointF(1500, 380));
    EXPECT_EQ(machine.region(), QRectF(1350, 280, 300, 200)); // partly off the screen
    machine.release();

    // The border has moved away to x 1344, so this point is outside and the press starts no drag.
    machine.press(QPointF(50, 50));
    EXPECT_EQ(machine.dragMode(), DragMode::None);
    machine.drag(QPointF(80, 90));
    EXPECT_EQ(machine.region(), QRectF(1350, 280, 300, 200));
}

TEST(ClipStateMachine, AReleaseOfTheWholeScreenSaysSo)
{
    ManualClock clock;
    ClipStateMachine machine(kScreen, clock.function());
    // Nothing was highlighted or drawn, so the region is still the whole screen when the button is
    // released.
    machine.press(QPointF(10, 10));
    EXPECT_TRUE(machine.release().fullScreen);
}

// ---- the committed region ---------------------------------------------------------------

TEST(CropRegion, IsCutToItsScreenRoundedToWholePointsAndEvenPixels)
{
    const X11ScreenMapping::Screen plain = X11ScreenMapping::screenFromLogical("A", QRect(0, 0, 1920, 1080), 1.0);
    // Native positions keep the screen's origin and scale the distance from it: x 1931 is 11
    // points into this screen, so 1920 + 11 * 2 = 1942. The 101 x 51 points stay odd because they
    // make 202 x 102 pixels.
    const X11ScreenMapping::Screen retina = X11ScreenMapping::screenFromLogical("B", QRect(1920, 0, 1440, 900), 2.0);
    const X11ScreenMapping::Screen left = X11ScreenMapping::screenFromLogical("L", QRect(-1280, 0, 1280, 1024), 1.0);
    struct Case
    {
        const char *name;
        // Selections use coordinates common to all screens, so they may be negative: on the left
        // screen -1300..-800 is cut to start at -1280, which leaves 480.
        QRectF selection;
        X11ScreenMapping::Screen screen;
        // No value when nothing usable is left. Otherwise the cut comes before the evening: from
        // -50 a width of 201 leaves 151 on the screen, and 151 becomes 150.
        std::optional<QRect> rect;
        QRect native;
    } cases[] = {
        {"whole points and even sizes stay", QRectF(100, 200, 640, 480), plain, QRect(100, 200, 640, 480),
         QRect(100, 200, 640, 480)},
        {"640.7 x 480.9 at a fractional origin", QRectF(10.4, 20.6, 640.7, 480.9), plain, QRect(10, 21, 640, 480),
         QRect(10, 21, 640, 480)},
        {"odd sizes become even", QRectF(0, 0, 641, 481), plain, QRect(0, 0, 640, 480), QRect(0, 0, 640, 480)},
        {"cut at the right edge", QRectF(1800, 1000, 300, 300), plain, QRect(1800, 1000, 120, 80),
         QRect(1800, 1000, 120, 80)},
        {"pushed past the top left", QRectF(-50, -30, 201, 101), plain, QRect(0, 0, 150, 70), QRect(0, 0, 150, 70)},
        {"ratio 2: odd points are even pixels", QRectF(1930.5, 10, 101, 51), retina, QRect(1931, 10, 101, 51),
         QRect(1942, 20, 202, 102)},
        {"screen left of the primary", QRectF(-1300, 10, 500, 300), left, QRect(-1280, 10, 480, 300),
         QRect(-1280, 10, 480, 300)},
        {"wholly off its screen", QRectF(2000, 100, 100, 100), plain, std::nullopt, QRect()},
        {"a sliver thinner than two pixels", QRectF(1919, 100, 100, 100), plain, std::nullopt, QRect()},
    };
    for (const Case &c : cases) {
        const std::optional<CropRegion> region = committedRegion(c.selection, c.screen, 77);
        // Stops at a mismatch, because the lines below read the region; where both are empty there
        // is nothing more to compare.
        ASSERT_EQ(region.has_value(), c.rect.has_value()) << c.name;
        if (!region)
            continue;
        EXPECT_EQ(region->rect, *c.rect) << c.name;
        EXPECT_EQ(region->nativeRect, c.native) << c.name;
        EXPECT_EQ(region->nativeRect.width() % 2, 0) << c.name;
        EXPECT_EQ(region->nativeRect.height() % 2, 0) << c.name;
        // The display id is passed through unchanged, and the screen's name and ratio go along
        // with the rectangle.
        EXPECT_EQ(region->displayId, 77u);
        EXPECT_EQ(region->screenName, c.screen.name);
        EXPECT_EQ(region->scaleFactor, c.screen.devicePixelRatio);
    }
}

} // namespace

// ---- the resizable crop overlay ---------------------------------------------------------

#include "recordui/selection/KZCropBorderView.h"
#include "recordui/selection/KZResizeableCropOverlayView.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

TEST(KZResizeableCropOverlayView, WithoutAWindowOfTheProcessNothingIsBuilt)
{
    // The qint64 selects the constructor that looks for a window of a process. When it finds none
    // the views stay null, so a caller has to ask hasContent() before using them.
    KZResizeableCropOverlayView empty(QSize(800, 600), qint64(999999999), QPointF());
    EXPECT_FALSE(empty.hasContent());
    EXPECT_EQ(empty.cropBorderView(), nullptr);
    EXPECT_EQ(empty.indicatorField(), nullptr);
    EXPECT_EQ(empty.toolbarView(), nullptr);
}

TEST(KZResizeableCropOverlayView, MovesAndResizesFromAGivenRectangleWithTheHintOnly)
{
    KZResizeableCropOverlayView view(QSize(800, 600), QRectF(100, 100, 300, 200));
    // Declared after the view and so destroyed before it: a widget that has become a child leaves
    // its parent when it goes, and the parent does not delete it a second time.
    QWidget toolbar;
    toolbar.resize(92, 44);
    view.showCropOverlayWithFrame(QRectF(100, 100, 300, 200), &toolbar);
    view.show();
    EXPECT_EQ(view.overlayAlpha(), 0) << "not dimmed until the owner says so";
    ASSERT_TRUE(view.hasContent());
    EXPECT_TRUE(view.cropBorderView()->isVisible()) << "the handles show from the start";
    EXPECT_EQ(view.cropBorderView()->geometry(), QRect(94, 94, 312, 212));
    EXPECT_EQ(toolbar.pos(), CropGeometry::toolbarOrigin(QRectF(94, 94, 312, 212), QSizeF(92, 44)).toPoint());
    // Kept for comparison after each step: the overlay goes on showing the hint even while its
    // machine resizes.
    const QString hint = view.indicatorField()->text();

    // The steps build on each other. The move by (20, -50) leads to (120, 50), and the lower-right
    // handle then adds 30 x 50. At the left clamp the border stops at 11, so the region starts at
    // 17 and is 450 - 17 = 433 wide.
    struct Step
    {
        const char *name;
        // The last press, (300, 45), is on the line but on no handle square; it resizes by the
        // nearest handle, the upper middle one at x 233.5. Moving down by 245 would leave 17 of
        // 262 points, so the height is kept.
        QPoint press, to;
        QRectF region;
        ClipStateMachine::DragMode mode;
    } steps[] = {
        {"outside: nothing", {20, 20}, {60, 80}, QRectF(100, 100, 300, 200), ClipStateMachine::DragMode::None},
        {"move by the inside", {250, 200}, {270, 150}, QRectF(120, 50, 300, 200), ClipStateMachine::DragMode::Move},
        {"lower right handle out", {425, 255}, {455, 305}, QRectF(120, 50, 330, 250), ClipStateMachine::DragMode::Resize},
        {"left handle past the clamp", {115, 175}, {-40, 175}, QRectF(17, 50, 433, 250), ClipStateMachine::DragMode::Resize},
        {"upper handle too far down keeps the height", {300, 45}, {300, 290}, QRectF(17, 50, 433, 250),
         ClipStateMachine::DragMode::Resize},
    };
    for (const Step &step : steps) {
        QTest::mousePress(&view, Qt::LeftButton, {}, step.press);
        EXPECT_EQ(view.machine().dragMode(), step.mode) << step.name;
        // Built by hand so that the event carries the left button as held and no button as its
        // cause, as a movement during a drag does.
        QMouseEvent move(QEvent::MouseMove, QPointF(step.to), view.mapToGlobal(QPointF(step.to)), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view, &move);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, step.to);
        EXPECT_EQ(view.contentRect(), step.region) << step.name;
        EXPECT_EQ(view.indicatorField()->text(), hint) << step.name;
    }

    QSignalSpy cancels(&view, &KZResizeableCropOverlayView::resizeableCropOverlayViewCancleSelected);
    // A click is a press and a release; together they must cancel once.
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(cancels.count(), 1);

    view.showOrHiddenProgressIndicator(true);
    ASSERT_NE(view.progressIndicator(), nullptr);
    const QPointF spinnerCentre = QRectF(view.progressIndicator()->geometry()).center();
    const QPointF borderCentre = CropGeometry::borderFrameFor(view.contentRect()).center();
    // Widget geometry is in whole pixels, while the border, 445 wide from x 11, has its centre at
    // 233.5, hence the half-pixel tolerance.
    EXPECT_NEAR(spinnerCentre.x(), borderCentre.x(), 0.5); // whole pixels
    EXPECT_NEAR(spinnerCentre.y(), borderCentre.y(), 0.5);
    view.showOrHiddenProgressIndicator(false);
    // Hiding drops the indicator, so a pointer fetched earlier must not be used after this.
    EXPECT_EQ(view.progressIndicator(), nullptr);
}

} // namespace
