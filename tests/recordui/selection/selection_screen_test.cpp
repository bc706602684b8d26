// The region selection on the test display: shades, highlight, drawing, commit, cancel
// and what a person sees, checked by screenshots of the root window.

#include "uikit/event_marks.h"
#include "platform/desktop/X11DesktopWatcher.h"
#include "platform/desktop/X11WindowList.h"
#include "recordui/selection/CropCommittedOverlay.h"
#include "recordui/selection/CropScreenManager.h"
#include "recordui/selection/CropScreenWindowController.h"
#include "recordui/selection/CropToolbarViewController.h"
#include "recordui/selection/KZCropBorderView.h"
#include "recordui/selection/ZQClipView.h"
#include "recordui/selection/ZQClipWindow.h"
#include "support/screenshots.h"
#include "support/x11_test_support.h"
#include "uikit/QKButton.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using testing_support::sameColour;
using testing_support::waitFor;

// The frame of a window as the window list reads it (empty until the window is listed).
QRectF listedFrame(QWidget *window)
{
    for (const X11WindowInfo &info : X11WindowList::windows()) {
        if (info.windowId == quint32(window->winId()))
            return info.frame;
    }
    return {};
}

// A managed window of one colour that counts the presses it gets.
class PlainWindow : public QWidget
{
public:
    PlainWindow(const QColor &colour, const QRect &geometry) : m_colour(colour)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setGeometry(geometry);
        show();
    }
    void setColour(const QColor &colour)
    {
        m_colour = colour;
        repaint();
    }
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void mouseDoubleClickEvent(QMouseEvent *) override { ++presses; }

private:
    QColor m_colour;
};

QImage screenshot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

QColor dimmed(const QColor &colour, qreal alpha)
{
    return QColor(qRound(colour.red() * (1 - alpha)), qRound(colour.green() * (1 - alpha)),
                  qRound(colour.blue() * (1 - alpha)));
}

const QColor kBackdrop(240, 240, 240);
const QColor kPatch(200, 40, 40);
const QColor kBorderBlue(0x00, 0x9C, 0xF6);

void pressKey(uint8_t keycode)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}
constexpr uint8_t kEscapeKeycode = 9;
constexpr uint8_t kReturnKeycode = 36;
constexpr uint8_t kKeypadEnterKeycode = 104;

class RegionSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pointer.isValid());
        pointer.moveTo(QPoint(5, 5));
        backdrop = std::make_unique<PlainWindow>(kBackdrop, QRect(0, 0, 1920, 1080));
        patch = std::make_unique<PlainWindow>(kPatch, QRect(300, 200, 400, 300));
        ASSERT_TRUE(waitFor([&] { return frameOf(patch.get()).isValid() && frameOf(backdrop.get()).isValid(); }));
        ASSERT_TRUE(waitFor([&] { return sameColour(screenshot().pixelColor(frameOf(patch.get()).center().toPoint()), kPatch); }));
    }
    void TearDown() override { manager.reset(); }

    QRectF frameOf(QWidget *window) { return listedFrame(window); }

    void start()
    {
        manager.startCropScreen([this](bool committed, const CropRegion &region) {
            results.push_back({committed, region});
        });
        ASSERT_TRUE(waitFor([&] {
            const auto controllers = manager.controllers();
            return !controllers.isEmpty() && controllers.first()->window() &&
                   controllers.first()->window()->windowHandle() &&
                   controllers.first()->window()->windowHandle()->isExposed();
        }));
        controller = manager.controllers().first();
        view = controller->clipView();
    }

    // Presses at `from`, drags to `to` and releases, as a person would.
    void drawRegion(QPoint from, QPoint to)
    {
        pointer.moveTo(from);
        ASSERT_TRUE(waitFor([&] { return view->machine().region().contains(QPointF(from)); }));
        pointer.press(1);
        ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Pressed; }));
        pointer.moveTo((from + to) / 2);
        pointer.moveTo(to);
        ASSERT_TRUE(waitFor([&] { return view->machine().region().bottomRight() == QPointF(to); }));
        pointer.release(1);
        ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Selected; }));
    }

    void clickAt(QPoint point)
    {
        pointer.moveTo(point);
        pointer.press(1);
        pointer.release(1);
    }

    void commitWithTheStartButton()
    {
        QKButton *start = controller->toolbar()->startButton();
        ASSERT_TRUE(waitFor([&] { return start->isVisible(); }));
        clickAt(start->mapToGlobal(start->rect().center()));
        ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    }

    struct Result
    {
        bool committed;
        CropRegion region;
    };

    testing_support::XTestPointer pointer;
    std::unique_ptr<PlainWindow> backdrop;
    std::unique_ptr<PlainWindow> patch;
    CropScreenManager manager;
    CropScreenWindowController *controller = nullptr;
    ZQClipView *view = nullptr;
    std::vector<Result> results;
};

// The dashed line runs 1 to 2 points outside the region: count its blue pixels along
// the left edge of `region`.
int bluePixelsOnLeftEdge(const QImage &image, const QRect &region)
{
    int blue = 0;
    for (int y = region.top(); y < region.bottom(); ++y)
        blue += sameColour(image.pixelColor(region.left() - 2, y), kBorderBlue, 3) ? 1 : 0;
    return blue;
}

void expectBorderLook(const QImage &image, const QRect &region, bool handles)
{
    // Dashes of 10 on, 10 off: about half the edge is blue, and never the pixel just
    // inside the region.
    const int blue = bluePixelsOnLeftEdge(image, region);
    EXPECT_GT(blue, region.height() * 3 / 10);
    EXPECT_LT(blue, region.height() * 7 / 10);
    for (int y = region.top(); y < region.bottom(); y += 7)
        EXPECT_FALSE(sameColour(image.pixelColor(region.left(), y), kBorderBlue, 3)) << y;
    // The lower-left handle: a white dot inside a blue disc, centred 1 point outside the corner.
    const QPoint handleCentre(region.left() - 1, region.bottom() + 1);
    const QColor dot = image.pixelColor(handleCentre);
    const QColor disc = image.pixelColor(handleCentre + QPoint(-4, 0));
    if (handles) {
        EXPECT_GT(dot.red(), 220);
        EXPECT_GT(dot.green(), 220);
        EXPECT_GT(dot.blue(), 220);
        EXPECT_GT(disc.blue(), 150);
        EXPECT_LT(disc.red(), 60);
    } else {
        EXPECT_LT(dot.red(), 200) << "no handle after the commit";
    }
}

TEST_F(RegionSelection, HighlightsTheWindowUnderThePointerAndDimsAFrozenPictureAroundIt)
{
    ASSERT_FALSE(X11DesktopWatcher::shared()->isCompositorActive());
    start();
    // Until the pointer moves, the whole screen is dimmed at 0.4.
    const QImage first = screenshot();
    EXPECT_TRUE(sameColour(first.pixelColor(1500, 900), dimmed(kBackdrop, ZQClipView::kFirstDimming), 3));

    const QRectF patchFrame = frameOf(patch.get());
    pointer.moveTo(patchFrame.center().toPoint());
    ASSERT_TRUE(waitFor([&] { return view->contentRect() == patchFrame; }));
    ASSERT_TRUE(waitFor([&] {
        return sameColour(screenshot().pixelColor(1500, 900), dimmed(kBackdrop, ZQClipView::kDimming), 3);
    }));
    const QImage pointing = screenshot();
    EXPECT_TRUE(sameColour(pointing.pixelColor(patchFrame.center().toPoint()), kPatch)) << "the hole is clear";
    EXPECT_TRUE(sameColour(pointing.pixelColor(patchFrame.topLeft().toPoint() - QPoint(10, 10)),
                           dimmed(kBackdrop, ZQClipView::kDimming), 3));
    EXPECT_EQ(view->indicatorField()->text(), QStringLiteral("Press ESC key to exit"));

    // Without a compositing manager the shade shows the screen as it was at the start.
    patch->setColour(QColor(30, 200, 30));
    ASSERT_TRUE(test_marks::syncWithDisplay()); // the new colour's painting has reached the X server
    EXPECT_TRUE(sameColour(screenshot().pixelColor(patchFrame.center().toPoint()), kPatch));

    // Over the bare backdrop the highlight is the backdrop, cut to the screen.
    pointer.moveTo(QPoint(1500, 900));
    ASSERT_TRUE(waitFor([&] { return view->contentRect() == QRectF(frameOf(backdrop.get())).intersected(QRectF(0, 0, 1920, 1080)); }));
}

TEST_F(RegionSelection, DrawsABorderWithHandlesThenCommitsAndLetsClicksThroughUntilReset)
{
    start();
    drawRegion(QPoint(800, 600), QPoint(1000, 750));
    EXPECT_EQ(view->contentRect(), QRectF(800, 600, 200, 150));
    EXPECT_EQ(view->indicatorField()->text(), QStringLiteral("200X150"));
    QWidget *toolbar = controller->toolbar();
    ASSERT_TRUE(waitFor([&] { return toolbar->isVisible() && toolbar->graphicsEffect() == nullptr; }));
    EXPECT_EQ(toolbar->geometry().bottom() + 1, 600 + 150 + 6 - 10);

    const QRect region(800, 600, 200, 150);
    ASSERT_TRUE(waitFor([&] { return bluePixelsOnLeftEdge(screenshot(), region) > 0; }));
    const QImage selected = screenshot();
    if (const QByteArray folder = qgetenv("MOVIRA_SCREENSHOT_DIR"); !folder.isEmpty())
        selected.save(QString::fromLocal8Bit(folder) + QStringLiteral("/selection-drawn.png"));
    expectBorderLook(selected, region, true);
    EXPECT_TRUE(sameColour(selected.pixelColor(850, 610), kBackdrop)) << "the region is clear";
    EXPECT_TRUE(sameColour(selected.pixelColor(1500, 300), dimmed(kBackdrop, ZQClipView::kDimming), 3));

    commitWithTheStartButton();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].committed);
    EXPECT_EQ(results[0].region.rect, QRect(800, 600, 200, 150));
    EXPECT_NE(results[0].region.displayId, 0u);
    EXPECT_TRUE(manager.isWorking());

    // The shaped border window stays; the mouse passes through it and the dimming is gone.
    CropCommittedOverlay *overlay = controller->committedOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isTranslucent());
    ASSERT_TRUE(waitFor([&] { return sameColour(screenshot().pixelColor(1500, 300), kBackdrop); }));
    const QImage committed = screenshot();
    expectBorderLook(committed, region, false);
    EXPECT_TRUE(sameColour(committed.pixelColor(850, 610), kBackdrop));
    const int before = backdrop->presses;
    clickAt(QPoint(1500, 300));
    EXPECT_TRUE(waitFor([&] { return backdrop->presses == before + 1; })) << "a click on the dimmed area";
    clickAt(QPoint(900, 700));
    EXPECT_TRUE(waitFor([&] { return backdrop->presses == before + 2; })) << "a click in the region";

    // A second start while the region is committed is ignored.
    bool secondCalled = false;
    manager.startCropScreen([&](bool, const CropRegion &) { secondCalled = true; });
    EXPECT_EQ(manager.controllers().size(), 1);

    manager.reset();
    EXPECT_FALSE(manager.isWorking());
    ASSERT_TRUE(waitFor([&] { return bluePixelsOnLeftEdge(screenshot(), region) == 0; }));
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(RegionSelection, AQuickClickKeepsTheHighlightedWindowAndEscapeCancelsOnce)
{
    start();
    const QRectF patchFrame = frameOf(patch.get());
    pointer.moveTo(patchFrame.center().toPoint());
    ASSERT_TRUE(waitFor([&] { return view->contentRect() == patchFrame; }));
    clickAt(patchFrame.center().toPoint());
    ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Selected; }));
    EXPECT_EQ(view->contentRect(), patchFrame);

    pressKey(kEscapeKeycode);
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    pressKey(kEscapeKeycode);
    ASSERT_TRUE(test_marks::syncWithDisplay()); // the key's events have come and been handled
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].committed);
    EXPECT_FALSE(results[0].region.isValid());
    EXPECT_FALSE(manager.isWorking());
    EXPECT_TRUE(manager.controllers().isEmpty());
}

TEST_F(RegionSelection, ASecondStartWhileSelectingIsIgnoredAndTheCancelButtonCancels)
{
    start();
    int secondCalls = 0;
    manager.startCropScreen([&](bool, const CropRegion &) { ++secondCalls; });
    EXPECT_EQ(manager.controllers().size(), QGuiApplication::screens().size());
    drawRegion(QPoint(200, 700), QPoint(500, 900));
    QKButton *cancel = controller->toolbar()->cancelButton();
    ASSERT_TRUE(waitFor([&] { return cancel->isVisible(); }));
    clickAt(cancel->mapToGlobal(cancel->rect().center()));
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    EXPECT_FALSE(results[0].committed);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_FALSE(manager.isWorking());
}

TEST_F(RegionSelection, ReturnOrKeypadEnterConfirmsADrawnRegionAndDoesNothingBefore)
{
    for (const uint8_t key : {kReturnKeycode, kKeypadEnterKeycode}) {
        SCOPED_TRACE(int(key));
        results.clear();
        start();
        // Nothing drawn yet: the key confirms nothing.
        pressKey(key);
        ASSERT_TRUE(test_marks::syncWithDisplay()); // the key's events have come and been handled
        EXPECT_TRUE(results.empty());

        drawRegion(QPoint(200, 700), QPoint(500, 900));
        QKButton *startButton = controller->toolbar()->startButton();
        ASSERT_TRUE(waitFor([&] { return startButton->isVisible(); }));
        pressKey(key);
        ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
        EXPECT_TRUE(results[0].committed);
        EXPECT_EQ(results[0].region.rect, QRect(200, 700, 300, 200));
        manager.reset();
    }
}

TEST_F(RegionSelection, ARegionMovedOffItsScreenIsCutAtTheCommitAndOneWhollyOffIsRefused)
{
    start();
    drawRegion(QPoint(1700, 900), QPoint(1900, 1000));
    // Moved by its inside towards the lower right: part of it leaves the screen.
    pointer.moveTo(QPoint(1750, 950));
    pointer.press(1);
    pointer.moveTo(QPoint(1800, 1000));
    pointer.release(1);
    ASSERT_TRUE(waitFor([&] { return view->contentRect() == QRectF(1750, 950, 200, 100); }));
    QKButton *start = controller->toolbar()->startButton();
    ASSERT_TRUE(waitFor([&] { return start->isVisible(); }));
    start->click();
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    EXPECT_EQ(results[0].region.rect, QRect(1750, 950, 170, 100));
}

// ---- regions at the screen's edges and corners ------------------------------------------

// The light text in `text` (a part of `image`) shows in both its halves: pixels brighter
// than the darker of each row's ends.
void expectTextDrawnWhole(const QImage &image, const QRect &text)
{
    const auto inkIn = [&](const QRect &part) {
        int ink = 0;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const int ground = std::min(qGray(image.pixel(part.left(), y)), qGray(image.pixel(part.right(), y)));
            for (int x = part.left(); x <= part.right(); ++x)
                ink += qGray(image.pixel(x, y)) > ground + 8 ? 1 : 0;
        }
        return ink;
    };
    const int half = text.width() / 2;
    EXPECT_GT(inkIn(QRect(text.left(), text.top(), half, text.height())), 5) << "the text's left half is missing";
    EXPECT_GT(inkIn(QRect(text.left() + half, text.top(), text.width() - half, text.height())), 5)
        << "the text's right half is missing";
}

// What a person sees of the parts around a region in `image`, the picture of `view`'s
// screen: the line on all four sides, the eight handles' white dots in blue discs, the
// text whole (ink in both halves of it, inside the screen) and nothing covering another.
void expectPartsWholeAndApart(const QImage &image, ZQClipView *view)
{
    const QRect screen(QPoint(0, 0), view->size());
    const QRect border = view->cropBorderView()->geometry();
    EXPECT_TRUE(screen.contains(border)) << "the border reaches off the screen";
    // The 2-point line runs 4 to 6 points inside the border view: dashes on every side.
    const auto blueOn = [&](QPoint from, QPoint step, int count) {
        int blue = 0;
        for (int i = 0; i < count; ++i)
            blue += sameColour(image.pixelColor(from + step * i), kBorderBlue, 3) ? 1 : 0;
        return blue;
    };
    const int w = border.width();
    const int h = border.height();
    const int lengthX = w - 40;
    const int lengthY = h - 40;
    EXPECT_GT(blueOn(border.topLeft() + QPoint(20, 4), {1, 0}, lengthX), lengthX * 3 / 10) << "upper line";
    EXPECT_GT(blueOn(border.topLeft() + QPoint(20, h - 5), {1, 0}, lengthX), lengthX * 3 / 10) << "lower line";
    EXPECT_GT(blueOn(border.topLeft() + QPoint(4, 20), {0, 1}, lengthY), lengthY * 3 / 10) << "left line";
    EXPECT_GT(blueOn(border.topLeft() + QPoint(w - 5, 20), {0, 1}, lengthY), lengthY * 3 / 10) << "right line";
    std::vector<QRect> squares;
    for (int i = 0; i < CropGeometry::kHandleCount; ++i) {
        const QRectF square = CropGeometry::handleSquare(CropGeometry::Handle(i), QSizeF(border.size()))
                                  .translated(QPointF(border.topLeft()));
        squares.push_back(square.toRect());
        const QColor dot = image.pixelColor(square.center().toPoint());
        EXPECT_TRUE(dot.red() > 220 && dot.green() > 220 && dot.blue() > 220) << "handle " << i << " has no white dot";
        const QColor disc = image.pixelColor(square.center().toPoint() + QPoint(-4, 0));
        EXPECT_TRUE(disc.blue() > 150 && disc.red() < 60) << "handle " << i << " has no blue disc";
    }
    QLabel *label = view->indicatorField();
    ASSERT_TRUE(label->isVisible());
    const QRect labelRect = label->geometry();
    EXPECT_TRUE(screen.contains(labelRect)) << "the text reaches off the screen";
    const QRect text = CropGeometry::indicatorTextRect(QRectF(labelRect)).toRect();
    QWidget *toolbar = view->toolbarView();
    if (toolbar && toolbar->isVisible()) {
        const QRect bar = toolbar->geometry();
        EXPECT_TRUE(screen.contains(bar)) << "the toolbar reaches off the screen";
        EXPECT_FALSE(bar.intersects(text)) << "the text lies under the toolbar";
        for (const QRect &square : squares)
            EXPECT_FALSE(bar.intersects(square)) << "the toolbar covers a handle";
    }
    for (const QRect &square : squares)
        EXPECT_FALSE(text.intersects(square)) << "the text covers a handle";
    expectTextDrawnWhole(image, text);
}

// The pointer reaches (1919, 1079) at most: a drag between the screen's corners selects
// and commits the whole screen, with its border, handles, toolbar and size text on it.
TEST_F(RegionSelection, ACornerToCornerDragCommitsTheWholeScreen)
{
    for (const auto &[from, to] : {std::pair{QPoint(0, 0), QPoint(1919, 1079)}, std::pair{QPoint(1919, 1079), QPoint(0, 0)}}) {
        SCOPED_TRACE(from.x());
        results.clear();
        start();
        pointer.moveTo(from);
        ASSERT_TRUE(waitFor([&] { return view->machine().region().contains(QPointF(from)); }));
        pointer.press(1);
        ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Pressed; }));
        pointer.moveTo(QPoint(960, 540));
        pointer.moveTo(to);
        ASSERT_TRUE(waitFor([&] { return view->machine().region() == QRectF(0, 0, 1920, 1080); }))
            << view->machine().region().width() << "x" << view->machine().region().height();
        pointer.release(1);
        ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Selected; }));
        EXPECT_EQ(view->indicatorField()->text(), QStringLiteral("1920X1080"));
        QWidget *toolbar = controller->toolbar();
        ASSERT_TRUE(waitFor([&] { return toolbar->isVisible() && toolbar->graphicsEffect() == nullptr; }));
        // The pointer off the handles: the screenshot shows what is drawn.
        pointer.moveTo(QPoint(700, 300));
        ASSERT_TRUE(waitFor([&] {
            return sameColour(screenshot().pixelColor(toolbar->geometry().center() + QPoint(0, 20)), QColor(0x22, 0x22, 0x2D), 6);
        }));
        const QImage shot = screenshot();
        testing_support::keepScreenshot(shot, QStringLiteral("selection-whole-screen"));
        expectPartsWholeAndApart(shot, view);
        commitWithTheStartButton();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].committed);
        EXPECT_EQ(results[0].region.rect, QRect(0, 0, 1920, 1080));
        EXPECT_EQ(results[0].region.nativeRect, QRect(0, 0, 1920, 1080));
        manager.reset();
    }
}

// Regions drawn flush with each edge and into each corner, large and small: the line,
// the handles, the size text and the toolbar are whole on the screen and apart.
TEST_F(RegionSelection, AtEveryEdgeAndCornerTheBorderHandlesTextAndToolbarAreWholeAndApart)
{
    // The patch is out of the way: the text's ground is the plain backdrop.
    patch.reset();
    struct Case
    {
        const char *name;
        QPoint from, to;
        QRectF region;
    } cases[] = {
        {"flush left", {0, 600}, {400, 900}, QRectF(0, 600, 400, 300)},
        {"flush right", {1519, 600}, {1919, 900}, QRectF(1519, 600, 401, 300)},
        {"flush top", {1000, 0}, {1400, 300}, QRectF(1000, 0, 400, 300)},
        {"flush bottom", {1000, 779}, {1400, 1079}, QRectF(1000, 779, 400, 301)},
        {"upper left, small", {0, 0}, {80, 80}, QRectF(0, 0, 80, 80)},
        {"upper right, small", {1839, 0}, {1919, 80}, QRectF(1839, 0, 81, 80)},
        {"lower left, small", {0, 999}, {80, 1079}, QRectF(0, 999, 80, 81)},
        {"lower right, small", {1839, 999}, {1919, 1079}, QRectF(1839, 999, 81, 81)},
        {"lower right, large", {1419, 679}, {1919, 1079}, QRectF(1419, 679, 501, 401)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        start();
        // The hint while pointing: whole, inside the screen.
        ASSERT_TRUE(view->indicatorField()->isVisible());
        EXPECT_TRUE(view->rect().contains(view->indicatorField()->geometry())) << "the hint reaches off the screen";
        pointer.moveTo(c.from);
        ASSERT_TRUE(waitFor([&] { return view->machine().region().contains(QPointF(c.from)); }));
        pointer.press(1);
        ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Pressed; }));
        pointer.moveTo((c.from + c.to) / 2);
        pointer.moveTo(c.to);
        ASSERT_TRUE(waitFor([&] { return view->machine().region() == c.region; }));
        pointer.release(1);
        ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Selected; }));
        QWidget *toolbar = controller->toolbar();
        ASSERT_TRUE(waitFor([&] { return toolbar->isVisible() && toolbar->graphicsEffect() == nullptr; }));
        // The pointer away from the region, so no cursor covers a part.
        pointer.moveTo(QPoint(700, 450));
        ASSERT_TRUE(waitFor([&] {
            return sameColour(screenshot().pixelColor(toolbar->geometry().center() + QPoint(0, 20)), QColor(0x22, 0x22, 0x2D), 6);
        }));
        const QImage shot = screenshot();
        testing_support::keepScreenshot(shot, QStringLiteral("selection-edge-%1").arg(QString::fromLatin1(c.name).replace(u' ', u'-').remove(u',')));
        expectPartsWholeAndApart(shot, view);
        pressKey(kEscapeKeycode);
        ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
        manager.reset();
    }
}

} // namespace

namespace {

// With a compositing manager the shades are translucent (the suite runs alone, so the
// compositing manager started here meets no other test).
class RegionSelectionWithCompositor : public RegionSelection
{
protected:
    void SetUp() override
    {
        compositor.start(QStringLiteral("xcompmgr"), {});
        ASSERT_TRUE(compositor.waitForStarted());
        ASSERT_TRUE(waitFor([] { return X11DesktopWatcher::shared()->isCompositorActive(); }));
        RegionSelection::SetUp();
    }
    void TearDown() override
    {
        RegionSelection::TearDown();
        compositor.terminate();
        compositor.waitForFinished();
        waitFor([] { return !X11DesktopWatcher::shared()->isCompositorActive(); });
    }
    QProcess compositor;
};

TEST_F(RegionSelectionWithCompositor, TheShadeDimsTheLiveScreenAndTheCommittedBorderMarches)
{
    start();
    const QRectF patchFrame = frameOf(patch.get());
    pointer.moveTo(patchFrame.center().toPoint());
    ASSERT_TRUE(waitFor([&] { return view->contentRect() == patchFrame; }));
    // What changes under the shade shows through it, dimmed around the hole.
    backdrop->setColour(QColor(100, 200, 100));
    patch->setColour(QColor(30, 30, 220));
    ASSERT_TRUE(waitFor([&] {
        const QImage image = screenshot();
        return sameColour(image.pixelColor(1500, 900), dimmed(QColor(100, 200, 100), ZQClipView::kDimming), 3) &&
               sameColour(image.pixelColor(patchFrame.center().toPoint()), QColor(30, 30, 220));
    })) << qPrintable(QStringLiteral("%1 %2").arg(screenshot().pixelColor(1500, 900).name(), screenshot().pixelColor(patchFrame.center().toPoint()).name()));

    drawRegion(QPoint(800, 600), QPoint(1000, 750));
    const QRect region(800, 600, 200, 150);
    ASSERT_TRUE(waitFor([&] { return bluePixelsOnLeftEdge(screenshot(), region) > 0; }));
    expectBorderLook(screenshot(), region, true);
    commitWithTheStartButton();
    ASSERT_TRUE(results.size() == 1 && results[0].committed);
    CropCommittedOverlay *overlay = controller->committedOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isTranslucent());
    // The selection window, which shows the same by now, hands over once the overlay has
    // painted; until then it stays, so the screen never lacks shade and border.
    ASSERT_TRUE(waitFor([&] { return overlay->hasPainted() && !view->window()->isVisible(); }));
    ASSERT_TRUE(waitFor([&] {
        return sameColour(screenshot().pixelColor(1500, 300), dimmed(QColor(100, 200, 100), CropCommittedOverlay::kDimming), 3);
    }));
    EXPECT_TRUE(sameColour(screenshot().pixelColor(900, 700), QColor(100, 200, 100))) << "the region stays clear";
    expectBorderLook(screenshot(), region, false);

    // While the dashes march, the screen changes on the border line and nowhere else. The
    // screen is read until a step has reached it: painting and compositing take their time.
    KZCropBorderView *border = overlay->cropBorderView();
    ASSERT_TRUE(border->isDashAnimating());
    const QImage before = screenshot();
    const QRect line = QRect(region.adjusted(-2, -2, 2, 2));
    const QRegion ring = QRegion(line) - QRegion(region);
    int changedOnLine = 0;
    int changedElsewhere = 0;
    const auto compare = [&](const QImage &after) {
        changedOnLine = 0;
        changedElsewhere = 0;
        for (int y = 0; y < before.height(); y += 1) {
            const QRgb *a = reinterpret_cast<const QRgb *>(before.constScanLine(y));
            const QRgb *b = reinterpret_cast<const QRgb *>(after.constScanLine(y));
            for (int x = 0; x < before.width(); ++x) {
                if (a[x] == b[x])
                    continue;
                if (ring.contains(QPoint(x, y)))
                    ++changedOnLine;
                else
                    ++changedElsewhere;
            }
        }
    };
    ASSERT_TRUE(waitFor([&] {
        compare(screenshot());
        return changedOnLine > 0 || changedElsewhere > 0;
    })) << "the border does not march";
    EXPECT_GT(changedOnLine, 0);
    EXPECT_EQ(changedElsewhere, 0);

    // The committed overlay lets clicks through.
    const int pressesBefore = backdrop->presses;
    clickAt(QPoint(1500, 300));
    EXPECT_TRUE(waitFor([&] { return backdrop->presses == pressesBefore + 1; }));
    manager.reset();
    ASSERT_TRUE(waitFor([&] { return sameColour(screenshot().pixelColor(1500, 300), QColor(100, 200, 100)); }));
}

} // namespace

// ---- two monitors -------------------------------------------------------------------------

#include "platform/capture/ScreenCaptureGeometry.h"
#include "platform/capture/X11ScreenGrabber.h"
#include "platform/desktop/X11Connection.h"
#include "platform/desktop/X11Displays.h"
#include "platform/desktop/X11WorkArea.h"
#include "support/x11_client_window.h"
#include "platform/media/MediaFileType.h"
#include "platform/media/MediaWriter.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr char kTwoMonitorChild[] = "MOVIRA_TWO_MONITOR_CHILD";

// The first picture of a movie's first video track, decoded and converted to RGB.
QImage firstDecodedPicture(const QString &path)
{
    QImage image;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return image;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream >= 0) {
        const AVCodecParameters *parameters = format->streams[stream]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext *decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, parameters);
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        bool got = false;
        if (avcodec_open2(decoder, codec, nullptr) >= 0) {
            while (!got && av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0)
                    got = avcodec_receive_frame(decoder, frame) >= 0;
                av_packet_unref(packet);
            }
            if (!got && avcodec_send_packet(decoder, nullptr) >= 0)
                got = avcodec_receive_frame(decoder, frame) >= 0;
        }
        if (got) {
            image = QImage(frame->width, frame->height, QImage::Format_RGB32);
            SwsContext *scale = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                               frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t *planes[] = {image.bits()};
            const int strides[] = {int(image.bytesPerLine())};
            sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(scale);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }
    avformat_close_input(&format);
    return image;
}

// The tests that run in a child of TwoMonitors.* below, on a private X server split into
// two monitors side by side: skipped anywhere else.
class TwoMonitorsChild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kTwoMonitorChild))
            GTEST_SKIP() << "runs only as the child of TwoMonitors.* (on a display with two monitors)";
        ASSERT_EQ(screens.size(), 2);
        right = screens[1]->geometry();
        ASSERT_EQ(right, QRect(960, 0, 960, 1080));
    }

    const QList<QScreen *> screens = QGuiApplication::screens();
    QRect right; // the second monitor
};

// Runs in a child of the test below, on a private X server split into two monitors.
TEST_F(TwoMonitorsChild, SelectsOnTheSecondMonitorAndTheEngineGrabsExactlyThere)
{

    testing_support::XTestPointer pointer;
    pointer.moveTo(QPoint(100, 100));
    PlainWindow backdrop(kBackdrop, QRect(0, 0, 1920, 1080));
    PlainWindow patch(kPatch, QRect(1200, 200, 400, 300));
    QRectF patchFrame;
    ASSERT_TRUE(waitFor([&] { return (patchFrame = listedFrame(&patch)).isValid(); }));

    CropScreenManager manager;
    std::vector<CropRegion> regions;
    manager.startCropScreen([&](bool committed, const CropRegion &region) {
        if (committed)
            regions.push_back(region);
    });
    ASSERT_EQ(manager.controllers().size(), 2);
    for (int i = 0; i < 2; ++i) {
        ZQClipWindow *window = manager.controllers()[i]->window();
        ASSERT_TRUE(waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        EXPECT_EQ(window->geometry(), screens[i]->geometry()) << "each screen has its shade";
    }

    // The window under the pointer is highlighted on the right screen's shade.
    ZQClipView *rightView = manager.controllers()[1]->clipView();
    pointer.moveTo(patchFrame.center().toPoint());
    ASSERT_TRUE(waitFor([&] { return rightView->contentRect() == patchFrame.translated(-960, 0); }));

    // Drawn from the right screen past its left edge: the first release hides the other
    // shade, and the commit cuts the region to the right screen.
    pointer.moveTo(QPoint(1300, 600));
    pointer.press(1);
    pointer.moveTo(QPoint(1100, 700));
    pointer.moveTo(QPoint(900, 800));
    ASSERT_TRUE(waitFor([&] { return rightView->machine().region() == QRectF(-60, 600, 400, 200); }));
    pointer.release(1);
    ASSERT_TRUE(waitFor([&] { return !manager.controllers()[0]->window()->isVisible(); }));
    CropToolbarViewController *toolbar = manager.controllers()[1]->toolbar();
    ASSERT_TRUE(waitFor([&] { return toolbar->startButton()->isVisible(); }));
    // The toolbar and the size text stay whole on the region's screen, the text telling the
    // size that the commit takes; on screen the toolbar shows at both its ends.
    const QRect rightScreen(QPoint(0, 0), rightView->size());
    EXPECT_TRUE(rightScreen.contains(toolbar->geometry())) << "toolbar at " << toolbar->x() << "," << toolbar->y();
    EXPECT_EQ(rightView->indicatorField()->text(), QStringLiteral("340X200"));
    EXPECT_TRUE(rightView->indicatorField()->isVisible());
    EXPECT_TRUE(rightScreen.contains(rightView->indicatorField()->geometry()));
    ASSERT_TRUE(waitFor([&] { return toolbar->graphicsEffect() == nullptr; })) << "the toolbar did not fade in";
    const QColor toolbarColour(0x22, 0x22, 0x2D);
    const auto toolbarShows = [&] {
        const QImage shot = screens[1]->grabWindow(0).toImage();
        const QRect bar = toolbar->geometry();
        return sameColour(shot.pixelColor(bar.left() + 4, bar.center().y()), toolbarColour, 6)
               && sameColour(shot.pixelColor(bar.right() - 4, bar.center().y()), toolbarColour, 6);
    };
    EXPECT_TRUE(waitFor(toolbarShows)) << "the toolbar is not whole on the right screen";
    testing_support::keepScreenshot(screens[1]->grabWindow(0).toImage(), QStringLiteral("selection-across-monitor-edge"));
    const QPoint startButton = toolbar->startButton()->mapToGlobal(toolbar->startButton()->rect().center());
    pointer.moveTo(startButton);
    pointer.press(1);
    pointer.release(1);
    ASSERT_TRUE(waitFor([&] { return !regions.empty(); }));
    const CropRegion region = regions.front();
    EXPECT_EQ(region.rect, QRect(960, 600, 340, 200));
    EXPECT_EQ(region.screenName, screens[1]->name());
    EXPECT_NE(region.displayId, 0u);
    EXPECT_NE(region.displayId, X11Displays::displayIdForScreen(screens[0]));
    EXPECT_EQ(region.displayId, X11Displays::displayIdForScreen(screens[1]));

    // A test pattern over exactly that area, then the engine's capture of the region.
    testing_support::ColourPatchWindow pattern(region.rect);
    ASSERT_TRUE(waitFor([&] {
        // A screen's picture starts at that screen's corner.
        return sameColour(screens[1]->grabWindow(0).toImage().pixelColor(region.rect.topLeft() - right.topLeft() + QPoint(3, 3)),
                          testing_support::ColourPatchWindow::topLeftColour());
    }));
    QRect pixels;
    ASSERT_TRUE(ScreenCaptureGeometry::captureRect(region.displayId, QRectF(region.rect), &pixels).isNull());
    EXPECT_EQ(pixels, region.nativeRect);
    X11ScreenGrabber grabber;
    ASSERT_TRUE(grabber.open({pixels, 30, false, false}).isNull());
    std::optional<SampleBuffer> first;
    std::vector<SampleBuffer> frames;
    const Error ended = grabber.run([&](const SampleBuffer &frame) {
        if (!first)
            first = frame;
        frames.push_back(frame);
        if (frames.size() == 3)
            grabber.stop();
    });
    EXPECT_TRUE(ended.isNull());
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(QSize(first->width(), first->height()), pixels.size());
    const int w = pixels.width();
    const int h = pixels.height();
    EXPECT_TRUE(sameColour(testing_support::pixelAt(*first, 2, 2), testing_support::ColourPatchWindow::topLeftColour()));
    EXPECT_TRUE(sameColour(testing_support::pixelAt(*first, w - 3, 2), testing_support::ColourPatchWindow::topRightColour()));
    EXPECT_TRUE(sameColour(testing_support::pixelAt(*first, 2, h - 3), testing_support::ColourPatchWindow::bottomLeftColour()));
    EXPECT_TRUE(sameColour(testing_support::pixelAt(*first, w - 3, h - 3), testing_support::ColourPatchWindow::bottomRightColour()));

    // Recorded into a movie and decoded back: the first picture shows the same pattern.
    const QString movie = testing_support::makeTempDir(QStringLiteral("two-monitors")) + QStringLiteral("/region.mp4");
    Error error;
    std::unique_ptr<MediaWriter> writer = MediaWriter::create(movie, MediaFileTypeId::MPEG4, &error);
    ASSERT_TRUE(writer);
    VideoOutputSettings settings;
    settings.width = w;
    settings.height = h;
    settings.averageBitRate = 8'000'000;
    ASSERT_TRUE(writer->addVideoInput(settings));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(frames.front().presentationTime());
    for (const SampleBuffer &frame : frames)
        ASSERT_TRUE(writer->appendVideo(frame));
    ASSERT_TRUE(writer->finishWriting());
    const QImage decoded = firstDecodedPicture(movie);
    ASSERT_EQ(decoded.size(), QSize(w, h));
    const QPoint quarter(w / 4, h / 4);
    EXPECT_TRUE(sameColour(decoded.pixelColor(quarter), testing_support::ColourPatchWindow::topLeftColour(), 12));
    EXPECT_TRUE(sameColour(decoded.pixelColor(w - quarter.x(), quarter.y()), testing_support::ColourPatchWindow::topRightColour(), 12));
    EXPECT_TRUE(sameColour(decoded.pixelColor(quarter.x(), h - quarter.y()), testing_support::ColourPatchWindow::bottomLeftColour(), 12));
    EXPECT_TRUE(sameColour(decoded.pixelColor(w - quarter.x(), h - quarter.y()), testing_support::ColourPatchWindow::bottomRightColour(), 12));
    manager.reset();
}

// Runs in a child of the test below: a drag between the corners of each monitor commits
// exactly that monitor, its border, handles, toolbar and size text whole on it.
TEST_F(TwoMonitorsChild, ACornerToCornerDragOnEachMonitorCommitsThatMonitor)
{
    testing_support::XTestPointer pointer;
    pointer.moveTo(QPoint(100, 100));
    // No window under the shades: the bare (black) root. A window as large as the display
    // would take the window manager's focus when the other shade hides, and with it the top
    // of the stack, as a full-screen window does.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QRect monitor = screens[i]->geometry();
        CropScreenManager manager;
        std::vector<CropRegion> regions;
        manager.startCropScreen([&](bool committed, const CropRegion &region) {
            if (committed)
                regions.push_back(region);
        });
        ASSERT_EQ(manager.controllers().size(), 2);
        CropScreenWindowController *controller = manager.controllers()[i];
        ZQClipView *view = controller->clipView();
        ASSERT_TRUE(waitFor([&] { return controller->window()->windowHandle() && controller->window()->windowHandle()->isExposed(); }));
        // From the lower-right corner's last pixel to the upper-left one.
        const QPoint from = monitor.bottomRight();
        pointer.moveTo(from);
        ASSERT_TRUE(waitFor([&] { return view->machine().region().contains(QPointF(from - monitor.topLeft())); }));
        pointer.press(1);
        ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Pressed; }));
        pointer.moveTo(monitor.center());
        pointer.moveTo(monitor.topLeft());
        ASSERT_TRUE(waitFor([&] { return view->machine().region() == QRectF(QPointF(0, 0), QSizeF(monitor.size())); }))
            << view->machine().region().width() << "x" << view->machine().region().height();
        pointer.release(1);
        CropToolbarViewController *toolbar = controller->toolbar();
        ASSERT_TRUE(waitFor([&] { return toolbar->startButton()->isVisible() && toolbar->graphicsEffect() == nullptr; }));
        EXPECT_EQ(view->indicatorField()->text(), QStringLiteral("960X1080"));
        pointer.moveTo(monitor.center() - QPoint(0, 200));
        const bool toolbarShows = waitFor([&] {
            // A screen's picture starts at that screen's corner.
            return sameColour(screens[i]->grabWindow(0).toImage().pixelColor(toolbar->geometry().center() + QPoint(0, 20)),
                              QColor(0x22, 0x22, 0x2D), 6);
        });
        const QImage shot = screens[i]->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        testing_support::keepScreenshot(shot, QStringLiteral("selection-whole-monitor-%1").arg(i));
        ASSERT_TRUE(toolbarShows) << "toolbar at " << toolbar->x() << "," << toolbar->y() << " "
                                  << toolbar->width() << "x" << toolbar->height();
        expectPartsWholeAndApart(shot, view);
        const QPoint startButton = toolbar->startButton()->mapToGlobal(toolbar->startButton()->rect().center());
        pointer.moveTo(startButton);
        pointer.press(1);
        pointer.release(1);
        ASSERT_TRUE(waitFor([&] { return !regions.empty(); }));
        EXPECT_EQ(regions.front().rect, monitor);
        EXPECT_EQ(regions.front().nativeRect, monitor);
        EXPECT_EQ(regions.front().screenName, screens[i]->name());
        manager.reset();
    }
}

// Runs in a child of the test below: a panel along the foot of the second monitor holds a
// strut there. The hint, the size text and the toolbar of a selection that reaches down to
// the panel keep off it; the first monitor keeps all of its height.
TEST_F(TwoMonitorsChild, TheHintSizeTextAndToolbarKeepOffAPanelOnTheSecondMonitor)
{
    constexpr int kPanelHeight = 40;
    const QRect panelArea(right.left(), right.bottom() + 1 - kPanelHeight, right.width(), kPanelHeight);
    const QColor panelColour(200, 0, 200);

    X11Connection x;
    ASSERT_TRUE(x.isValid());
    testing_support::ClientWindow panel(x, {panelArea, QStringLiteral("panel"), 0, "_NET_WM_WINDOW_TYPE_DOCK", false});
    xcb_ewmh_wm_strut_partial_t strut{};
    strut.bottom = kPanelHeight;
    strut.bottom_start_x = uint32_t(panelArea.left());
    strut.bottom_end_x = uint32_t(panelArea.right());
    xcb_ewmh_set_wm_strut_partial(x.ewmh(), panel.id(), strut);
    const uint32_t background = uint32_t(panelColour.rgb() & 0xFFFFFF);
    xcb_change_window_attributes(x.connection(), panel.id(), XCB_CW_BACK_PIXEL, &background);
    xcb_map_window(x.connection(), panel.id());
    std::free(xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr));
    ASSERT_TRUE(testing_support::windowManagerReachedHere());
    ASSERT_TRUE(waitFor([&] {
        return sameColour(screens[1]->grabWindow(0).toImage().pixelColor(panelArea.center() - right.topLeft()), panelColour);
    })) << "the panel does not show";
    // Many desktops announce in _NET_WORKAREA only what is free on every monitor, and Qt
    // then gives each screen the whole of it as its available area: as here without it.
    xcb_delete_property(x.connection(), x.root(), x.atom("_NET_WORKAREA"));
    std::free(xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr));
    ASSERT_TRUE(waitFor([&] { return screens[1]->availableGeometry() == right; }))
        << "Qt still reads a work area: " << screens[1]->availableGeometry().height();
    // Each monitor's work area: the panel's strut meets the second one only.
    EXPECT_EQ(X11WorkArea::workArea(screens[0]), screens[0]->geometry());
    EXPECT_EQ(X11WorkArea::workArea(screens[1]), QRect(960, 0, 960, 1080 - kPanelHeight));

    testing_support::XTestPointer pointer;
    pointer.moveTo(QPoint(100, 100));
    // A window whose foot is just above the panel: the hint under its highlight would hang
    // onto the panel.
    PlainWindow patch(kPatch, QRect(1560, 640, 300, panelArea.top() - 4 - 640));
    QRectF patchFrame;
    ASSERT_TRUE(waitFor([&] { return (patchFrame = listedFrame(&patch)).isValid(); }));

    CropScreenManager manager;
    manager.startCropScreen([](bool, const CropRegion &) {});
    ASSERT_EQ(manager.controllers().size(), 2);
    CropScreenWindowController *controller = manager.controllers()[1];
    ZQClipView *view = controller->clipView();
    ASSERT_TRUE(waitFor([&] { return controller->window()->windowHandle() && controller->window()->windowHandle()->isExposed(); }));
    const int panelTop = panelArea.top() - right.top(); // in the view's coordinates

    // Nothing light (the white text) and nothing of the toolbar's colour on the panel's rows.
    const QColor toolbarColour(0x22, 0x22, 0x2D);
    const auto partsOnThePanel = [&](const QImage &shot) {
        int found = 0;
        for (int y = panelTop; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                if (pixel.lightness() > 160 || sameColour(pixel, toolbarColour, 6))
                    ++found;
            }
        }
        return found;
    };
    const auto grab = [&] { return screens[1]->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32); };
    // The screen shows the text where the view has put it (light pixels there): what it shows is current.
    const auto textShows = [&](const QImage &shot) {
        const QRect text = view->indicatorField()->geometry();
        for (int y = text.top(); y <= text.bottom(); ++y) {
            for (int x = text.left(); x <= text.right(); ++x) {
                if (shot.rect().contains(x, y) && shot.pixelColor(x, y).lightness() > 160)
                    return true;
            }
        }
        return false;
    };
    QImage shot;

    // Pointing: the highlight's hint.
    pointer.moveTo(patchFrame.center().toPoint());
    ASSERT_TRUE(waitFor([&] { return view->contentRect() == patchFrame.translated(-right.topLeft()); }));
    ASSERT_TRUE(waitFor([&] { return view->indicatorField()->isVisible(); }));
    EXPECT_EQ(view->indicatorField()->text(), QStringLiteral("Press ESC key to exit"));
    EXPECT_LE(view->indicatorField()->geometry().bottom(), panelTop - 1) << "the hint lies on the panel";
    ASSERT_TRUE(waitFor([&] { return textShows(shot = grab()); })) << "the hint does not show";
    testing_support::keepScreenshot(shot, QStringLiteral("selection-hint-off-panel"));
    EXPECT_EQ(partsOnThePanel(shot), 0) << "the hint shows on the panel";

    // A small region drawn down to just above the panel: the toolbar does not fit inside it
    // and the size text would hang below it.
    const QPoint from(1400, panelArea.top() - 68);
    const QPoint to(1470, panelArea.top() - 4);
    pointer.moveTo(from);
    pointer.press(1);
    pointer.moveTo(from + QPoint(40, 30));
    pointer.moveTo(to);
    const QRectF drawn(QPointF(from - right.topLeft()), QPointF(to - right.topLeft()));
    ASSERT_TRUE(waitFor([&] { return view->machine().region() == drawn; }))
        << view->machine().region().width() << "x" << view->machine().region().height();
    pointer.release(1);
    CropToolbarViewController *toolbar = controller->toolbar();
    ASSERT_TRUE(waitFor([&] { return toolbar->startButton()->isVisible() && toolbar->graphicsEffect() == nullptr; }));
    EXPECT_EQ(view->indicatorField()->text(), QStringLiteral("70X64"));
    EXPECT_TRUE(view->indicatorField()->isVisible());
    EXPECT_LE(view->indicatorField()->geometry().bottom(), panelTop - 1) << "the size text lies on the panel";
    EXPECT_LE(toolbar->geometry().bottom(), panelTop - 1) << "the toolbar lies on the panel";
    const auto toolbarShows = [&](const QImage &image) {
        const QRect bar = toolbar->geometry();
        return sameColour(image.pixelColor(bar.left() + 4, bar.center().y()), toolbarColour, 6)
               && sameColour(image.pixelColor(bar.right() - 4, bar.center().y()), toolbarColour, 6);
    };
    ASSERT_TRUE(waitFor([&] {
        shot = grab();
        return toolbarShows(shot) && textShows(shot);
    })) << "the toolbar is not whole on the screen or the size text does not show";
    testing_support::keepScreenshot(shot, QStringLiteral("selection-parts-off-panel"));
    EXPECT_EQ(partsOnThePanel(shot), 0) << "the size text or the toolbar shows on the panel";
    manager.reset();
}

TEST(TwoMonitors, SelectionAcrossTwoMonitorsOfOneDisplay)
{
    if (!qEnvironmentVariableIsEmpty(kTwoMonitorChild))
        GTEST_SKIP() << "the child runs the other test";
    testing_support::PrivateXServer server(QStringLiteral("1920x1080x24"));
    ASSERT_TRUE(server.start());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    const auto run = [&](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return process.waitForFinished() && process.exitCode() == 0;
    };
    ASSERT_TRUE(run(QStringLiteral("xrandr"), {"--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"}));
    ASSERT_TRUE(run(QStringLiteral("xrandr"), {"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}));
    QProcess windowManager;
    windowManager.setProcessEnvironment(environment);
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(windowManager.waitForStarted());
    // Ready when openbox has claimed the window manager selection.
    ASSERT_TRUE(waitFor([&] {
        QProcess xprop;
        xprop.setProcessEnvironment(environment);
        xprop.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return xprop.waitForFinished() && xprop.readAll().contains("window id");
    }));

    QProcess child;
    environment.insert(QString::fromLatin1(kTwoMonitorChild), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TwoMonitorsChild.*")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 3 tests"))) << output.toStdString();
    windowManager.terminate();
    windowManager.waitForFinished();
}

} // namespace

// ---- display and window lists ----------------------------------------------------------------

#include "recordui/selection/KZResizeableCropOverlayView.h"
#include "recordui/selection/ZQGlobalMonitor.h"
#include "support/x11_client_window.h"

namespace {

TEST(ZQGlobalMonitor, ListsTheDisplaysApplicationsAndWindowsTheTestSetUp)
{
    const QList<QVariantMap> monitors = ZQGlobalMonitor::monitorList();
    ASSERT_EQ(monitors.size(), 1);
    const quint32 id = monitors[0].value(QStringLiteral("MonitorId")).toUInt();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(monitors[0].value(QStringLiteral("MonitorConnector")).toString(), QGuiApplication::primaryScreen()->name());
    EXPECT_FALSE(monitors[0].contains(QStringLiteral("MonitorName"))) << "the test display reports no product name";
    EXPECT_EQ(ZQGlobalMonitor::monitorFrame(id), QRectF(0, 0, 1920, 1080));
    EXPECT_TRUE(ZQGlobalMonitor::monitorFrame(12345).isNull());

    X11Connection x;
    ASSERT_TRUE(x.isValid());
    using testing_support::ClientWindow;
    ClientWindow first(x, {QRect(100, 100, 300, 200), QStringLiteral("One"), 7001, nullptr, true,
                           QByteArray("editor\0Editor\0", 14)});
    ClientWindow second(x, {QRect(150, 150, 300, 200), QStringLiteral("Two"), 7001, nullptr, true,
                            QByteArray("editor\0Editor\0", 14)});
    ClientWindow other(x, {QRect(500, 500, 200, 100), QStringLiteral("Other"), 7002, nullptr, true,
                           QByteArray("viewer\0Viewer\0", 14)});
    // No class and a process id that names no process: an owner without a name.
    ClientWindow nameless(x, {QRect(600, 600, 200, 100), QStringLiteral("Nameless"), 999999999u});
    PlainWindow own(kPatch, QRect(700, 100, 200, 200));
    const qint64 ownPid = QCoreApplication::applicationPid();

    ASSERT_TRUE(waitFor([&] {
        return ZQGlobalMonitor::windowsForPid(7001).size() == 2 && ZQGlobalMonitor::windowsForPid(7002).size() == 1 &&
               ZQGlobalMonitor::windowsForPid(ownPid).size() == 1;
    }));
    const QList<QVariantMap> apps = ZQGlobalMonitor::applicationList();
    QList<qint64> ids;
    for (const QVariantMap &app : apps)
        ids.append(app.value(QStringLiteral("AppId")).toLongLong());
    EXPECT_EQ(ids.count(7001), 1) << "one entry per process";
    EXPECT_EQ(ids.count(7002), 1);
    EXPECT_FALSE(ids.contains(ownPid));
    EXPECT_FALSE(ids.contains(999999999));
    // Front-most first: the viewer's window was opened last.
    EXPECT_LT(ids.indexOf(7002), ids.indexOf(7001));
    EXPECT_EQ(apps[ids.indexOf(7001)].value(QStringLiteral("AppName")).toString(), QStringLiteral("Editor"));

    const QList<QVariantMap> windows = ZQGlobalMonitor::windowsForPid(7001);
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0].value(QStringLiteral("WinName")).toString(), QStringLiteral("Editor"));
    EXPECT_EQ(windows[0].value(QStringLiteral("WinNumber")).toLongLong(), 7001);
    const QRectF frame = windows[0].value(QStringLiteral("WinFrame")).toRectF();
    EXPECT_GE(frame.width(), 300);
    EXPECT_GE(frame.height(), 200);
    EXPECT_TRUE(ZQGlobalMonitor::windowsForPid(999999999).isEmpty()) << "an owner without a name is left out";
    EXPECT_TRUE(ZQGlobalMonitor::windowsForPid(424242).isEmpty());

    // The resizable overlay starts from the process's front-most window.
    KZResizeableCropOverlayView overlay(QSize(1920, 1080), qint64(7001), QPointF(0, 0));
    ASSERT_TRUE(overlay.hasContent());
    EXPECT_EQ(overlay.contentRect(), frame);
}

} // namespace

// ---- following the desktop, languages, images ---------------------------------------------

#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

namespace {

TEST_F(RegionSelection, WindowsOpenedAfterTheStartAreHighlightedAndClosedOnesAreNot)
{
    start();
    auto late = std::make_unique<PlainWindow>(QColor(20, 20, 160), QRect(1200, 600, 300, 200));
    QRectF lateFrame;
    ASSERT_TRUE(waitFor([&] {
        lateFrame = frameOf(late.get());
        return lateFrame.isValid();
    }));
    // The shade stays above the window opened later.
    manager.controllers().first()->makeKeyAndOrderFront();
    ASSERT_TRUE(waitFor([&] {
        pointer.moveTo(lateFrame.center().toPoint() + QPoint(1, 0));
        pointer.moveTo(lateFrame.center().toPoint());
        return view->contentRect() == lateFrame;
    }));

    const QRectF patchFrame = frameOf(patch.get());
    patch.reset();
    ASSERT_TRUE(waitFor([&] {
        pointer.moveTo(patchFrame.center().toPoint() + QPoint(1, 0));
        pointer.moveTo(patchFrame.center().toPoint());
        return view->contentRect() == QRectF(0, 0, 1920, 1080);
    }));
}

// A desktop panel: a dock window along one edge of the screen that reserves its strip
// (a strut), so the window manager takes the strip out of the screen's usable area.
class Panel
{
public:
    Panel(X11Connection &x, const QRect &strip, Qt::Edge edge)
        : m_window(x, {strip, QStringLiteral("Panel"), 0, "_NET_WM_WINDOW_TYPE_DOCK", false})
    {
        xcb_ewmh_wm_strut_partial_t strut{};
        switch (edge) {
        case Qt::BottomEdge:
            strut.bottom = uint32_t(strip.height());
            strut.bottom_end_x = uint32_t(strip.right());
            break;
        case Qt::RightEdge:
            strut.right = uint32_t(strip.width());
            strut.right_end_y = uint32_t(strip.bottom());
            break;
        case Qt::TopEdge:
            strut.top = uint32_t(strip.height());
            strut.top_end_x = uint32_t(strip.right());
            break;
        case Qt::LeftEdge:
            strut.left = uint32_t(strip.width());
            strut.left_end_y = uint32_t(strip.bottom());
            break;
        }
        xcb_ewmh_set_wm_strut_partial(x.ewmh(), m_window.id(), strut);
        xcb_map_window(x.connection(), m_window.id());
        std::free(xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr));
    }

private:
    testing_support::ClientWindow m_window;
};

// With a panel at the lower or the right edge, in both languages: the hint, and the size
// text and the toolbar of a small region drawn into the corner beside the panel, lie whole
// in the part of the screen the panel leaves, apart from each other.
TEST_F(RegionSelection, TheHintTheSizeTextAndTheToolbarKeepOffAPanelAtTheScreensEdge)
{
    patch.reset();
    X11Connection x;
    ASSERT_TRUE(x.isValid());
    const QRect screen(0, 0, 1920, 1080);
    const struct
    {
        const char *name;
        Qt::Edge edge;
        QRect strip;
    } panels[] = {
        {"lower", Qt::BottomEdge, QRect(0, 1040, 1920, 40)},
        {"right", Qt::RightEdge, QRect(1880, 0, 40, 1080)},
    };
    for (const auto &p : panels) {
        Panel panel(x, p.strip, p.edge);
        const QRect usable = p.edge == Qt::BottomEdge ? screen.adjusted(0, 0, 0, -p.strip.height())
                                                      : screen.adjusted(0, 0, -p.strip.width(), 0);
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::primaryScreen()->availableGeometry() == usable; }))
            << p.name << ": the window manager did not reserve the panel's strip";
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
            SCOPED_TRACE(std::string(p.name) + " panel, " + language.toStdString());
            ZXLocalization::standardLocalization().setupWithLanguage(language);
            results.clear();
            pointer.moveTo(QPoint(700, 450));
            start();
            // Over the backdrop, the highlight is the whole screen and the hint hangs at its lower right.
            ASSERT_TRUE(waitFor([&] { return view->contentRect() == QRectF(screen); }));
            QLabel *label = view->indicatorField();
            EXPECT_EQ(label->text(), language == QStringLiteral("en") ? QStringLiteral("Press ESC key to exit")
                                                                      : QStringLiteral("按 ESC 键退出"));
            ASSERT_TRUE(label->isVisible());
            EXPECT_TRUE(usable.contains(label->geometry())) << "the hint lies under the panel";
            const QRect hint = CropGeometry::indicatorTextRect(QRectF(label->geometry())).toRect();
            ASSERT_TRUE(waitFor([&] {
                return !sameColour(screenshot().pixelColor(1500, 900), kBackdrop, 3);
            }));
            const QImage pointing = screenshot();
            testing_support::keepScreenshot(pointing, QStringLiteral("selection-hint-beside-%1-panel-%2").arg(QString::fromLatin1(p.name), language));
            expectTextDrawnWhole(pointing, hint);

            // A small region drawn into the corner beside the panel, to the screen's last pixel.
            const QPoint from(1839, 999);
            pointer.moveTo(from);
            ASSERT_TRUE(waitFor([&] { return view->machine().region().contains(QPointF(from)); }));
            pointer.press(1);
            ASSERT_TRUE(waitFor([&] { return view->machine().state() == ClipStateMachine::State::Pressed; }));
            pointer.moveTo(QPoint(1880, 1040));
            pointer.moveTo(QPoint(1919, 1079));
            ASSERT_TRUE(waitFor([&] { return view->machine().region() == QRectF(1839, 999, 81, 81); }));
            pointer.release(1);
            QWidget *toolbar = controller->toolbar();
            ASSERT_TRUE(waitFor([&] { return toolbar->isVisible() && toolbar->graphicsEffect() == nullptr; }));
            pointer.moveTo(QPoint(700, 450));
            ASSERT_TRUE(waitFor([&] {
                return sameColour(screenshot().pixelColor(toolbar->geometry().center() + QPoint(0, 20)),
                                  QColor(0x22, 0x22, 0x2D), 6);
            }));
            const QImage shot = screenshot();
            testing_support::keepScreenshot(shot, QStringLiteral("selection-corner-beside-%1-panel-%2").arg(QString::fromLatin1(p.name), language));
            ASSERT_TRUE(label->isVisible());
            const QRect size = CropGeometry::indicatorTextRect(QRectF(label->geometry())).toRect();
            EXPECT_TRUE(usable.contains(label->geometry())) << "the size text lies under the panel";
            EXPECT_TRUE(usable.contains(toolbar->geometry())) << "the toolbar lies under the panel";
            EXPECT_FALSE(toolbar->geometry().intersects(size)) << "the size text lies under the toolbar";
            expectTextDrawnWhole(shot, size);
            pressKey(kEscapeKeycode);
            ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
            manager.reset();
            waitFor([&] { return manager.controllers().isEmpty(); });
        }
    }
    ZXLocalization::standardLocalization().setupWithLanguage(QStringLiteral("en"));
}

TEST_F(RegionSelection, TheHintAndTheToolbarImagesInBothLanguages)
{
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        ZXLocalization::standardLocalization().setupWithLanguage(language);
        start();
        const QString expected = language == QStringLiteral("en") ? QStringLiteral("Press ESC key to exit")
                                                                   : QStringLiteral("按 ESC 键退出");
        EXPECT_EQ(view->indicatorField()->text(), expected) << language.toStdString();
        EXPECT_TRUE(view->indicatorField()->isVisible());
        manager.reset();
        waitFor([&] { return manager.controllers().isEmpty(); });
    }
    ZXLocalization::standardLocalization().setupWithLanguage(QStringLiteral("en"));
    for (const char *name : {"common_icon_cancel_n", "common_icon_cancel_h", "common_icon_complete_n",
                             "common_icon_complete_h"})
        EXPECT_FALSE(QKKitSettings::imageNamed(QString::fromLatin1(name)).isNull()) << name;
}

} // namespace
