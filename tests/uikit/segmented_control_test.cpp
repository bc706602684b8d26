// The segmented control: layout tables, the click path, insertions and removals, the
// scroll following; and the flat button.
#include "support/test_support.h"
#include "uikit/stepped_animations.h"

#include "uikit/QKSegmentedControl.h"
#include "uikit/RZFlatButton.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace qk::segmented;
using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// The natural widths add up to 150 of the 300 available, so the modes have room to distribute.
// `fixed` maps an item's index to a width that replaces its natural one.
LayoutInput threeItems(int mode, QMap<int, qreal> fixed = {})
{
    LayoutInput input;
    input.bounds = QSizeF(300, 40);
    input.lineHidden = true; // 0.5 kept for the line
    input.permutationWay = mode;
    input.contentWidths = {40, 60, 50};
    input.fixedWidths = fixed;
    return input;
}

// One row of the layout table: the mode and fixed widths go in, the other fields are the expected
// frames and total width.
struct ModeCase
{
    int mode;
    QMap<int, qreal> fixed;
    QList<qreal> xs;
    QList<qreal> widths;
    qreal contentWidth;
};

class SegmentedLayout : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(SegmentedLayout, ItemFramesPerMode)
{
    const ModeCase &c = GetParam();
    const Layout result = layout(threeItems(c.mode, c.fixed));
    // Has to stop the test on a mismatch, since the loop indexes three items.
    ASSERT_EQ(result.items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(result.items[i].x(), c.xs[i]) << "mode " << c.mode << " item " << i;
        EXPECT_DOUBLE_EQ(result.items[i].width(), c.widths[i]) << "mode " << c.mode << " item " << i;
        // 40 minus the 0.5 kept for the hidden line.
        EXPECT_DOUBLE_EQ(result.items[i].height(), 39.5);
    }
    EXPECT_DOUBLE_EQ(result.contentWidth, c.contentWidth);
}

// Modes 0 and 1 put 30 between items and 15 at both ends. Mode 0 keeps natural widths: 15 + 40 +
// 30 = 85, then 85 + 60 + 30 = 175, ending at 240. Mode 1 shares the rest equally, (300 - 90) / 3
// = 70, or (300 - 90 - 80) / 2 = 65 beside a fixed 80. Mode 2 keeps the widths and shares the free
// 150 as gaps of 50, with 25 at the ends.
INSTANTIATE_TEST_SUITE_P(
    Modes, SegmentedLayout,
    ::testing::Values(ModeCase{0, {}, {15, 85, 175}, {40, 60, 50}, 240},
                      ModeCase{1, {}, {15, 115, 215}, {70, 70, 70}, 300},
                      ModeCase{2, {}, {25, 115, 225}, {40, 60, 50}, 300},
                      // A fixed width keeps its width in every mode; 0 counts as none.
                      ModeCase{0, {{1, 80}}, {15, 85, 195}, {40, 80, 50}, 260},
                      ModeCase{1, {{1, 80}}, {15, 110, 220}, {65, 80, 65}, 300},
                      // Every item fixed in mode 1: no division by zero.
                      ModeCase{1, {{0, 50}, {1, 50}, {2, 50}}, {15, 95, 175}, {50, 50, 50}, 240}),
    [](const auto &info) { return std::to_string(info.index); });

TEST(SegmentedLayoutFrames, SpreadModeWithAFixedWidth)
{
    // Item 2 has a fixed width of 0, which counts as none, so its natural 50 goes into the sum.
    const Layout result = layout(threeItems(2, {{1, 80}, {2, 0}}));
    // Free width 300 - (40 + 80 + 50) = 130 over three items.
    const qreal gap = 130.0 / 3;
    EXPECT_DOUBLE_EQ(result.itemPadding, gap);
    EXPECT_DOUBLE_EQ(result.items[0].x(), gap / 2);
    EXPECT_DOUBLE_EQ(result.items[1].x(), gap / 2 + 40 + gap);
    EXPECT_DOUBLE_EQ(result.items[1].width(), 80);
}

TEST(SegmentedLayoutFrames, LineFunctionButtonAndStrip)
{
    LayoutInput input;
    input.bounds = QSizeF(200, 40);
    input.showFunctionButton = true;
    Layout result = layout(input);
    EXPECT_EQ(result.line, QRectF(0, 39, 200, 1));
    // The function button is a square as high as the area above the line, 39, and the strip gets
    // the remaining 200 - 39 = 161.
    EXPECT_EQ(result.strip, QRectF(0, 0, 161, 39));
    EXPECT_EQ(result.functionButton, QRectF(161, 0, 39, 39));
    input.lineHidden = true;
    EXPECT_EQ(layout(input).line.height(), 0.5);
    input.lineHidden = false;
    input.lineAlpha = 0;
    EXPECT_EQ(layout(input).line.height(), 0.5) << "a clear line counts as hidden";
    input.contentInset = QMarginsF(10, 5, 10, 5);
    input.showFunctionButton = false;
    result = layout(input);
    EXPECT_EQ(result.background, QRectF(10, 5, 180, 30));
    // The line is still clear here, so 0.5 comes off the inset height of 30. The strip starts at
    // 0,0 although the background starts at 10,5: its frame is relative to the background.
    EXPECT_EQ(result.strip, QRectF(0, 0, 180, 29.5));
}

TEST(SegmentedLayoutFrames, StripScrollsTheItemToTheMiddleWithinTheEnds)
{
    EXPECT_EQ(stripOffset(100, 300, 240, 300), 0) << "content narrower than the strip";
    // The item's centre goes to the middle of the strip: 400 - 150 = 250. For 950 that gives 800,
    // which is held at 1000 - 300 = 700, and for 120 it gives -30, held at 0.
    EXPECT_EQ(stripOffset(400, 300, 1000, 300), 250);
    EXPECT_EQ(stripOffset(950, 300, 1000, 300), 700) << "never past the end";
    EXPECT_EQ(stripOffset(120, 300, 1000, 300), 0);
}

TEST(SegmentedLayoutFrames, TrackerStyles)
{
    const QRectF item(85, 0, 60, 39);
    struct Case
    {
        TrackerStyle style;
        QRectF frame;
    };
    // The pill's height, 17. Its width is 60 + 8.5 = 68.5, centred on the item's middle at 115,
    // and its top is (39 - 17) / 2 = 11.
    const qreal e = 7 + 10; // x-height 7
    // The line styles sit on the item's bottom edge, at 39 - 3 = 36. The padded line and the block
    // reach 15 beyond the item on both sides, half of the padding of 30, and the short line is 13
    // wide around 115.
    for (const Case &c : {Case{TrackerStyle::Line, {85, 36, 60, 3}}, Case{TrackerStyle::PaddedLine, {70, 36, 90, 3}},
                          Case{TrackerStyle::ShortLine, {108.5, 36, 13, 3}},
                          Case{TrackerStyle::Pill, {115 - (60 + e / 2) / 2, (39 - e) / 2, 60 + e / 2, e}},
                          Case{TrackerStyle::Block, {70, 0, 90, 39}}})
        EXPECT_EQ(trackerFrame(c.style, item, 3, 30, 13, 7), c.frame) << int(c.style);
    // Zoom has no tracker shape of its own, which is reported as an invalid rectangle.
    EXPECT_FALSE(trackerFrame(TrackerStyle::Zoom, item, 3, 30, 13, 7).isValid());
}

TEST(SegmentedLayoutFrames, ShortLineStretchesLikeAWorm)
{
    struct Case
    {
        qreal p;
        bool forward;
        qreal x;
        qreal width;
    };
    // Moving forward, the front edge travels during the first half and the back edge catches up in
    // the second: at 0.25 the width is 13 + 50, at 0.5 it is 13 + 100, at 0.75 the start has moved
    // by 50. Moving backward, the start leads and the distance is subtracted from the width, so
    // the positive distance of 100 used here gives -37.
    for (const Case &c : {Case{0.25, true, 0, 63}, Case{0.5, true, 0, 113}, Case{0.75, true, 50, 63}, Case{1, true, 100, 13},
                          Case{0.25, false, 50, 13 - 50}, Case{0.75, false, 100, 13 - 100 + 50}}) {
        const Span span = wormSpan(0, 13, 100, c.p, c.forward);
        EXPECT_DOUBLE_EQ(span.x, c.x) << c.p << c.forward;
        EXPECT_DOUBLE_EQ(span.width, c.width) << c.p << c.forward;
    }
}

// A control 300 wide with three titles, and the signals it sends.
class SegmentedControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control.resize(300, 40);
        control.setSelectedItemTitleColor(QColor(255, 0, 0));
        control.setUnSelectedItemTitleColor(QColor(0, 0, 255, 128));
        // Connected before any item exists, so the selection made while items are being set is
        // recorded too.
        QObject::connect(&control, &QKSegmentedControl::itemSelectedFromIndexToIndex, &control,
                         [this](QKSegmentedControl *, int from, int to) { moves << QPair<int, int>(from, to); });
    }
    QKSegmentedControl control;
    QList<QPair<int, int>> moves;
};

TEST_F(SegmentedControl, ClickSelectsTellsAndMovesTheTracker)
{
    control.setItems(QStringList{"One", "Two", "Three"}, 0);
    // Setting the items reports the initial selection, with the same index as origin and target.
    ASSERT_EQ(moves, (QList<QPair<int, int>>{{0, 0}}));
    EXPECT_TRUE(control.isTrackerVisible());
    EXPECT_EQ(control.trackerFrame().center().x(), control.itemFrame(0).center().x());
    control.show();
    // The signal, the index and the title colours change within the click itself; only the tracker
    // takes time, which is why just its final frame is waited for.
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.itemCentreInControl(2).toPoint());
    EXPECT_EQ(moves.last(), qMakePair(0, 2));
    EXPECT_EQ(control.selectedItemIndex(), 2);
    EXPECT_EQ(control.itemTitleColor(2), QColor(255, 0, 0));
    EXPECT_EQ(control.itemTitleColor(0), QColor(0, 0, 255, 128));
    EXPECT_TRUE(control.isTrackerMoving());
    ASSERT_TRUE(waitFor([&] { return !control.isTrackerMoving(); }, 2s));
    EXPECT_EQ(control.trackerFrame().center().x(), control.itemFrame(2).center().x());
    EXPECT_EQ(control.trackerFrame().width(), control.itemFrame(2).width());

    QTest::mouseClick(&control, Qt::LeftButton, {}, control.itemCentreInControl(2).toPoint());
    // Clicking the selected item still sends the signal, but there is no distance to cover and no
    // animation starts.
    EXPECT_EQ(moves.last(), qMakePair(2, 2));
    EXPECT_FALSE(control.isTrackerMoving());
}

TEST_F(SegmentedControl, CentresTheSelectedItemInAWideStrip)
{
    QStringList titles;
    // Twelve titles make the content wider than the 300 wide strip; with less content the offset
    // would stay 0 and the test would show nothing.
    for (int i = 0; i < 12; ++i)
        titles << QStringLiteral("Title %1").arg(i);
    control.setItems(titles, 0);
    EXPECT_EQ(control.stripScrollOffset(), 0);
    control.setSelectedItemIndex(6);
    // Item frames are in content coordinates, so the scroll offset is taken off to get the
    // position within the strip, whose middle is 150.
    const qreal centre = control.itemFrame(6).center().x() - control.stripScrollOffset();
    EXPECT_NEAR(centre, 150, 0.5);
    control.setSelectedItemIndex(11);
    // The last item cannot reach the middle: scrolling ends where the content's right edge meets
    // the strip's.
    EXPECT_DOUBLE_EQ(control.stripScrollOffset(), control.currentLayout().contentWidth - 300);
    control.setSelectedItemIndex(40); // past the end: nothing
    EXPECT_EQ(control.selectedItemIndex(), 11);
}

TEST_F(SegmentedControl, InsertionsAndRemovalsKeepTheSelectionRules)
{
    control.insertItemWithTitle(QStringLiteral("First"), 0);
    EXPECT_EQ(moves, (QList<QPair<int, int>>{{0, 0}})) << "the first item selects itself";
    EXPECT_FALSE(control.isTrackerVisible()) << "one item: no tracker";
    control.insertItemWithTitle(QStringLiteral("Second"), 1);
    control.insertItemWithTitle(QStringLiteral("Third"), 2);
    // Index 9 is beyond the end of the three items, so the insertion is dropped rather than
    // appended.
    control.insertItemWithTitle(QStringLiteral("Too far"), 9);
    EXPECT_EQ(control.count(), 3);
    control.setSelectedItemIndex(1);
    moves.clear();
    // The selection follows its item, not its index: "Second" moves from 1 to 2, and since the
    // selected item is the same, no signal is sent.
    control.insertItemWithTitle(QStringLiteral("Before"), 0);
    EXPECT_EQ(control.selectedItemIndex(), 2);
    EXPECT_EQ(control.titleForItemAtIndex(2), QStringLiteral("Second"));
    EXPECT_TRUE(moves.isEmpty());

    // The items are now Before, First, Second, Third. The signal gives the removed index 2 and
    // then 1, the index of the item that takes over.
    control.removeItemAtIndex(2); // the selected one: the item before takes it
    EXPECT_EQ(moves.last(), qMakePair(2, 1));
    EXPECT_EQ(control.titleForItemAtIndex(control.selectedItemIndex()), QStringLiteral("First"));
    control.setSelectedItemIndex(0);
    // Before, First and Third are left. There is no item before index 0, so First moves up and is
    // reported as 0 to 0, even though the index does not change.
    control.removeItemAtIndex(0); // the first, selected: the follower, now first, takes it
    EXPECT_EQ(moves.last(), qMakePair(0, 0));
    EXPECT_EQ(control.titleForItemAtIndex(0), QStringLiteral("First"));
    control.setSelectedItemIndex(1);
    control.removeItemAtIndex(0); // before the selection: it stays on the same item
    EXPECT_EQ(control.selectedItemIndex(), 0);
    EXPECT_EQ(control.titleForItemAtIndex(0), QStringLiteral("Third"));
    // An index past the end is ignored.
    control.removeItemAtIndex(5);
    control.removeAllItems();
    EXPECT_EQ(control.count(), 0);
    // With no items left, reading still answers: an unknown index counts as enabled and has an
    // empty title.
    EXPECT_TRUE(control.enabledForItemAtIndex(3));
    EXPECT_EQ(control.titleForItemAtIndex(0), QString());
}

TEST_F(SegmentedControl, AnimatedInsertionGrowsIntoPlace)
{
    control.setItems(QStringList{"One", "Two"}, 0);
    // Taken before the insertion, as the second item moves on to index 2 and this is where its
    // animation has to begin.
    const qreal secondBefore = control.itemFrame(1).x();
    control.insertItemWithTitle(QStringLiteral("New"), 1, true);
    EXPECT_TRUE(control.isLayoutAnimating());
    EXPECT_EQ(control.itemFrame(1).width(), 0) << "starts from nothing";
    // The new item opens half the usual padding of 30 to the right of its neighbour.
    EXPECT_EQ(control.itemFrame(1).x(), control.itemFrame(0).right() + 15);
    EXPECT_EQ(control.itemFrame(2).x(), secondBefore) << "the others move from where they were";
    ASSERT_TRUE(waitFor([&] { return !control.isLayoutAnimating(); }, 2s));
    // currentLayout() holds the frames the animation is heading for, while itemFrame() gives those
    // shown at the moment. The two agree once the animation has ended.
    const Layout settled = control.currentLayout();
    EXPECT_EQ(control.itemFrame(1), settled.items.at(1));
    EXPECT_GT(control.itemFrame(1).width(), 0);
    control.removeItemAtIndex(1, true);
    EXPECT_TRUE(control.isLayoutAnimating());
    ASSERT_TRUE(waitFor([&] { return !control.isLayoutAnimating(); }, 2s));
    // Index 1 now belongs to the item that used to follow the removed one; it has moved into the
    // free place.
    EXPECT_EQ(control.itemFrame(1), control.currentLayout().items.at(1));
}

TEST_F(SegmentedControl, PerItemSettersIgnoreIndexesOutOfRange)
{
    control.setItems(QStringList{"A", "B"}, 0);
    // With two items, 2 is the first index past the end and -1 lies before the start. Both calls
    // must leave the items alone.
    control.setTitleForItemAtIndex(QStringLiteral("X"), 2);
    control.setEnabledForItemAtIndex(false, -1);
    control.setWidthForItemAtIndex(80, 1);
    EXPECT_EQ(control.widthForItemAtIndex(1), 80);
    // The width takes effect at once, without an animation.
    EXPECT_EQ(control.itemFrame(1).width(), 80);
    control.setWidthForItemAtIndex(0, 1);
    EXPECT_NE(control.itemFrame(1).width(), 80) << "a fixed width of 0 counts as none";
    control.setEnabledForItemAtIndex(false, 1);
    control.show();
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.itemCentreInControl(1).toPoint());
    EXPECT_EQ(control.selectedItemIndex(), 0) << "a disabled item does not select";
}

// Following pages 320 wide.
class SegmentedFollowing : public SegmentedControl
{
protected:
    void SetUp() override
    {
        // The base sets the size, colours and signal recorder that the items depend on. The signal
        // from setItems() is then cleared, so the tests see only moves caused by scrolling.
        SegmentedControl::SetUp();
        control.setItems(QStringList{"One", "Two", "Three"}, 0);
        moves.clear();
    }
    // The content is 960 wide, three pages for three items, so offset 320 * i rests on item i.
    void follow(qreal offset) { control.beginMoveTrackerFollowScroll(offset, 320, 960); }
};

// The tracker takes the selected title's colour; the styles behind the title then draw
// that title white on it, so it shows. A colour set afterwards goes to both.
TEST(SegmentedColours, TrackerTakesTheSelectedTitlesColour)
{
    const QColor accent(0x00, 0x9B, 0xF5);
    struct Case
    {
        int style;
        QColor tracker;
        QColor selectedTitle;
    };
    for (const Case &c : {Case{0, accent, accent}, Case{1, accent, accent}, Case{2, accent, accent},
                          Case{4, accent, Qt::white}, Case{5, accent, Qt::white}}) {
        SCOPED_TRACE(c.style);
        QKSegmentedControl control;
        control.resize(300, 40);
        // The colour is set before the style, so the style has a colour to hand to the tracker
        // before it turns the title white.
        control.setSelectedItemTitleColor(accent);
        control.setUnSelectedItemTitleColor(Qt::gray);
        control.setTrackerStyle(c.style);
        control.setItems(QStringList{"One", "Two"}, 1);
        EXPECT_EQ(control.trackerColor(), c.tracker);
        // Item 1 was chosen in setItems(), after the style, so this also shows that the white
        // title applies to items added later.
        EXPECT_EQ(control.itemTitleColor(1), c.selectedTitle);
        EXPECT_EQ(control.itemTitleColor(0), QColor(Qt::gray));
        control.setSelectedItemTitleColor(Qt::green);
        EXPECT_EQ(control.trackerColor(), QColor(Qt::green));
        EXPECT_EQ(control.itemTitleColor(1), QColor(Qt::green));
    }
    // Zoom and unknown styles leave the tracker's colour alone (the selected title is white
    // after style 4 here).
    for (int style : {3, 9}) {
        QKSegmentedControl other;
        other.setSelectedItemTitleColor(accent);
        // Style 4 makes the selected title white first. If the next style took the title's colour
        // again, the tracker would turn white and the check would fail.
        other.setTrackerStyle(4);
        other.setTrackerStyle(style);
        EXPECT_EQ(other.trackerColor(), accent) << style;
    }
}

TEST_F(SegmentedFollowing, TrackerStretchesBetweenItemsAndTitlesBlend)
{
    // Halfway between pages 0 and 1, where width, centre and colours are all the plain mean of
    // both items.
    follow(160);
    const QRectF a = control.itemFrame(0);
    const QRectF b = control.itemFrame(1);
    EXPECT_DOUBLE_EQ(control.trackerFrame().width(), (a.width() + b.width()) / 2);
    EXPECT_DOUBLE_EQ(control.trackerFrame().center().x(), (a.center().x() + b.center().x()) / 2);
    const QColor half = control.itemTitleColor(0);
    EXPECT_EQ(half, control.itemTitleColor(1));
    EXPECT_NEAR(half.redF(), 0.5, 0.01);
    EXPECT_NEAR(half.blueF(), 0.5, 0.01);
    // The selected colour is opaque and the other has an alpha of 128, so the mean is about 0.75.
    EXPECT_NEAR(half.alphaF(), (1 + 128 / 255.0) / 2, 0.01) << "alpha blends too";

    // Only an offset that rests on a page changes the selection and sends the signal; the stop at
    // 160 did neither.
    follow(320); // rests on page 1
    EXPECT_EQ(moves, (QList<QPair<int, int>>{{0, 1}}));
    EXPECT_EQ(control.selectedItemIndex(), 1);

    // Dragging back from page 1: from 1 towards 0, progress 0.25.
    follow(240);
    // Negative, as item 0 lies to the left of item 1. At offset 240 the scroll has gone 80 of 320
    // back from page 1, a progress of 0.25.
    const qreal dx = a.center().x() - b.center().x();
    EXPECT_DOUBLE_EQ(control.trackerFrame().center().x(), b.center().x() + dx * 0.25);
    EXPECT_EQ(moves.size(), 1);

    // Offsets below 0 or beyond the content width of 960 are ignored, so the tracker has to stay
    // where offset 240 left it.
    const QRectF before = control.trackerFrame();
    follow(-10);
    follow(961);
    EXPECT_EQ(control.trackerFrame(), before);
    // 1600 / 320 makes five pages for three items, and offset 1000 lies past page 3, where there
    // is no item to move to.
    control.beginMoveTrackerFollowScroll(1000, 320, 1600); // more pages than items
    EXPECT_EQ(control.trackerFrame(), before);
}

TEST_F(SegmentedFollowing, ZoomStyleScalesTheTitlesAndClosedModeOnlySelects)
{
    control.setTrackerStyle(3);
    follow(160);
    // At the halfway point the item being left and the one being approached have the same scale.
    EXPECT_DOUBLE_EQ(control.itemScale(0), 1.15);
    EXPECT_DOUBLE_EQ(control.itemScale(1), 1.15);

    QKSegmentedControl other;
    other.resize(300, 40);
    other.setItems(QStringList{"One", "Two", "Three"}, 0);
    other.setCloseTrackerFollowingMode(true);
    const QRectF before = other.trackerFrame();
    // Offset 100 is between pages, so in this mode nothing moves. 640 is exactly page 2 and
    // selects it.
    other.beginMoveTrackerFollowScroll(100, 320, 960);
    EXPECT_EQ(other.trackerFrame(), before);
    other.beginMoveTrackerFollowScroll(640, 320, 960);
    EXPECT_EQ(other.selectedItemIndex(), 2);
}

TEST_F(SegmentedFollowing, TwoBridgedControlsFollowTheirOwnScrollAreas)
{
    const auto makePages = [](QScrollArea &area) {
        area.resize(320, 100);
        // Without scroll bars and frame the viewport is as wide as the area. The bars still have a
        // range and can be set from code.
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setFrameShape(QFrame::NoFrame);
        auto *pages = new QWidget;
        pages->resize(960, 100);
        // The scroll area takes ownership of the pages, so they are not deleted here.
        area.setWidget(pages);
        area.show();
    };
    QScrollArea first;
    QScrollArea second;
    makePages(first);
    makePages(second);
    // The viewport width is the page width, and the offsets 100, 320 and 640 below mean what they
    // should only if it is 320.
    ASSERT_EQ(first.viewport()->width(), 320);
    QKSegmentedControl other;
    other.resize(300, 40);
    other.setItems(QStringList{"One", "Two", "Three"}, 0);
    control.setBridgeScrollView(&first);
    other.setBridgeScrollView(&second);
    const QRectF otherBefore = other.trackerFrame();

    first.horizontalScrollBar()->setValue(100);
    // Both controls have the same size and titles, so they start with the same tracker frame and
    // the other's can serve as the reference.
    EXPECT_NE(control.trackerFrame(), otherBefore);
    EXPECT_EQ(other.trackerFrame(), otherBefore);
    second.horizontalScrollBar()->setValue(640);
    EXPECT_EQ(other.selectedItemIndex(), 2);
    first.horizontalScrollBar()->setValue(320);
    EXPECT_EQ(control.selectedItemIndex(), 1);
}

// Only the background differs between the sets, so comparing it is enough to tell which set is
// shown.
RZFlatButton::Colors colours(QColor background)
{
    return {QColor(Qt::white), background, QColor(Qt::white), QColor(Qt::white)};
}

// A flat button in a window, over a widget that fills the window.
class FlatButton : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(200, 100);
        // Created before the button, so it lies below it. The window is the parent of both and
        // deletes them, which is why plain pointers are enough.
        behind = new QWidget(&window);
        behind->setGeometry(0, 0, 200, 100);
        button = new RZFlatButton(&window);
        button->setGeometry(10, 10, 100, 30);
        window.show();
    }
    QWidget window;
    QWidget *behind = nullptr;
    RZFlatButton *button = nullptr;
};

TEST_F(FlatButton, TogglesOrActsMomentarily)
{
    button->setText(QStringLiteral("Flat"));
    button->setNormalColors(colours(Qt::gray));
    button->setHighlightColors(colours(Qt::blue));
    QSignalSpy actions(button, &RZFlatButton::action);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_TRUE(button->isOn());
    EXPECT_EQ(actions.size(), 1);
    EXPECT_EQ(button->shownColors().background, QColor(Qt::blue));
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_FALSE(button->isOn());

    // In momentary mode the button is on only while held down, and a press with its release adds a
    // single action: two from the clicks above and one here make three.
    button->setMomentary(true);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_TRUE(button->isOn());
    EXPECT_EQ(button->shownColors().background, QColor(Qt::blue));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_FALSE(button->isOn());
    EXPECT_EQ(actions.size(), 3);
}

TEST_F(FlatButton, DraggedOffWhilePressedRevertsWithoutActing)
{
    QSignalSpy actions(button, &RZFlatButton::action);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_TRUE(button->isOn());
    // x = 150 is outside the 100 wide button. Leaving cancels the press for good: coming back in
    // and releasing there neither switches the button on nor sends the action.
    QTest::mouseMove(button, QPoint(150, 15));
    EXPECT_FALSE(button->isOn());
    QTest::mouseMove(button, QPoint(50, 15));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_FALSE(button->isOn());
    EXPECT_EQ(actions.size(), 0);
}

TEST_F(FlatButton, DisabledLetsClicksThroughAndShowsItsDisabledColours)
{
    button->setDisabledColors(colours(Qt::darkGray));
    // In window coordinates, a point within the button's 10,10 to 110,40. childAt() skips widgets
    // that are transparent to the mouse, so it shows where a click would land without sending one.
    EXPECT_EQ(window.childAt(50, 20), button);
    button->setEnabled(false);
    EXPECT_EQ(window.childAt(50, 20), behind);
    EXPECT_EQ(button->shownColors().background, QColor(Qt::darkGray));
}

TEST(FlatButtonColours, ReachTheirEndsAfterTheDurations)
{
    RZFlatButton button;
    button.setNormalColors(colours(QColor(0, 0, 0)));
    button.setHighlightColors(colours(QColor(200, 100, 0)));
    button.setOnAnimateDuration(0.3);
    button.setOffAnimateDuration(0.1);
    // Set up before setOn(), so that the animation advances by the steps below and the checks do
    // not depend on how fast the test runs.
    test_marks::SteppedAnimationDriver animations;
    button.setOn(true);
    EXPECT_TRUE(button.isAnimating());
    animations.step(120ms);
    EXPECT_NE(button.shownColors().background, QColor(200, 100, 0)) << "reached the end early";
    // 120 + 170 = 290 ms, just short of the 300 ms set for switching on. Switching off is checked
    // the same way at 80 of 100 ms.
    animations.step(170ms);
    EXPECT_TRUE(button.isAnimating()) << "ended before its 0.3 s";
    ASSERT_TRUE(animations.stepUntil([&] { return !button.isAnimating(); }, 2s));
    EXPECT_EQ(button.shownColors().background, QColor(200, 100, 0));
    button.setOn(false);
    animations.step(80ms);
    EXPECT_TRUE(button.isAnimating()) << "ended before its 0.1 s";
    ASSERT_TRUE(animations.stepUntil([&] { return !button.isAnimating(); }, 1s));
    EXPECT_EQ(button.shownColors().background, QColor(0, 0, 0));
}

TEST(FlatButtonPlaces, ImageAndTitle)
{
    const QSizeF size(100, 40), image(16, 16), title(30, 14);
    // With the image at the left, image and title keep 6 from opposite edges: the image starts at
    // 6 and the title at 100 - 30 - 6 = 64. Alone, either one is centred, at (100 - 16) / 2 = 42
    // or (100 - 30) / 2 = 35. Vertically both are centred in every case, at 12 and 13.
    EXPECT_EQ(RZFlatButton::imageOrigin(RZFlatButton::ImageLeft, size, image, title, 6), QPointF(6, 12));
    EXPECT_EQ(RZFlatButton::titleOrigin(RZFlatButton::ImageLeft, size, image, title, 6), QPointF(64, 13));
    EXPECT_EQ(RZFlatButton::imageOrigin(RZFlatButton::ImageOnly, size, image, title, 6), QPointF(42, 12));
    EXPECT_EQ(RZFlatButton::titleOrigin(RZFlatButton::NoImage, size, image, title, 6), QPointF(35, 13));
    // The correction depends on the font family's name; a family without an entry of its own gets
    // 0.
    EXPECT_EQ(RZFlatButton::titleHeightCorrection(QStringLiteral("Titillium Web")), -4);
    EXPECT_EQ(RZFlatButton::titleHeightCorrection(QStringLiteral("Noto Sans")), 0);
}

} // namespace
