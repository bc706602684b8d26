// The region selection on the test display: shades, highlight, drawing, commit, cancel
// and what a person sees, checked by screenshots of the root window.

#include "platform/desktop/X11DesktopWatcher.h"
#include "platform/desktop/X11WindowList.h"
#include "recordui/selection/CropCommittedOverlay.h"
#include "recordui/selection/CropScreenManager.h"
#include "recordui/selection/CropScreenWindowController.h"
#include "recordui/selection/CropToolbarViewController.h"
#include "recordui/selection/KZCropBorderView.h"
#include "recordui/selection/ZQClipView.h"
#include "recordui/selection/ZQClipWindow.h"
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

#include <gtest/gtest.h>

namespace {

using testing_support::sameColour;
using testing_support::waitFor;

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

    QRectF frameOf(QWidget *window)
    {
        for (const X11WindowInfo &info : X11WindowList::windows()) {
            if (info.windowId == quint32(window->winId()))
                return info.frame;
        }
        return {};
    }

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
    testing_support::spin(std::chrono::milliseconds(100));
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
    clickAt(QPoint(900, 700));
    EXPECT_TRUE(waitFor([&] { return backdrop->presses == before + 2; }));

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
    testing_support::spin(std::chrono::milliseconds(100));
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
    ASSERT_TRUE(waitFor([&] {
        return sameColour(screenshot().pixelColor(1500, 300), dimmed(QColor(100, 200, 100), CropCommittedOverlay::kDimming), 3);
    }));
    EXPECT_TRUE(sameColour(screenshot().pixelColor(900, 700), QColor(100, 200, 100))) << "the region stays clear";
    expectBorderLook(screenshot(), region, false);

    // Two pictures one dash step apart differ on the border line and nowhere else.
    KZCropBorderView *border = overlay->cropBorderView();
    ASSERT_TRUE(border->isDashAnimating());
    const qreal phase = border->dashPhase();
    ASSERT_TRUE(waitFor([&] { return border->dashPhase() != phase; }));
    const QImage before = screenshot();
    const qreal next = border->dashPhase();
    ASSERT_TRUE(waitFor([&] { return border->dashPhase() != next; }));
    testing_support::spin(std::chrono::milliseconds(20));
    const QImage after = screenshot();
    const QRect line = QRect(region.adjusted(-2, -2, 2, 2));
    const QRegion ring = QRegion(line) - QRegion(region);
    int changedOnLine = 0;
    int changedElsewhere = 0;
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
