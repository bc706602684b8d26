// Pop windows, popovers, toasts and the system menus on the test display, driven with the
// real pointer and looked at in screenshots, with and without a compositing manager.
#include "display_test_support.h"

#include "uikit/QKMenu.h"
#include "uikit/QKPopover.h"
#include "uikit/QKToast.h"
#include "uikit/QKView.h"
#include "support/stepped_clock.h"
#include "uikit/event_marks.h"

#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <xcb/xcb.h>

using namespace kit_display;
using testing_support::waitFor;
using testing_support::XTestPointer;
using namespace std::chrono_literals;

namespace {

// The tests set this colour on the menus and look for it again in the screenshots, so both sides
// have to use the same constant. kAccent is different: no test here sets it, so it has to equal
// the accent the kit itself draws with.
const QColor kMenuBackground(0x31, 0x31, 0x3E);
const QColor kAccent(0x00, 0x9B, 0xF5);

// The tests rely on this order: row 0 is the one they hover, row 1 is the checked one, and the
// last row is neither. A separator takes an index of its own, so the last index is 2 without it
// and 3 with it.
QList<QKMenuItemPtr> sampleItems(bool withSeparator)
{
    QList<QKMenuItemPtr> items{QKMenuItem::newItemWithTitle(QStringLiteral("First")),
                               QKMenuItem::newItemWithTitle(QStringLiteral("Second"), true)};
    if (withSeparator)
        items << QKMenuItem::separatorItem();
    items << QKMenuItem::newItemWithTitle(QStringLiteral("Third"));
    return items;
}

// A backdrop window with an anchor in it; the pointer rests in a corner.
class BubbleDisplay : public ::testing::Test
{
protected:
    // The pointer is parked before any window appears, so that no window opens under it and sees a
    // hover that the test did not make. A fatal failure here skips the test's body, but TearDown
    // still runs.
    void SetUp() override
    {
        ASSERT_TRUE(pointer.isValid());
        pointer.moveTo(QPoint(5, 5));
        backdrop = std::make_unique<BackdropWindow>(QRect(100, 100, 700, 600));
        anchor = new QWidget(backdrop.get());
        anchor->setGeometry(300, 100, 80, 30);
        backdrop->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.get()));
        backdrop->activateWindow();
        waitFor([&] { return backdrop->isActiveWindow(); }, 10s);
    }
    void TearDown() override
    {
        // The popover is shared by the whole process, so one left open would reach into the next
        // test. The fixture's members, the backdrop among them, are still alive here and go only
        // after this function.
        QKPopover::sharedPopover().close();
        // (The completion may outlive this frame if the dismissal never comes.)
        auto dismissed = std::make_shared<bool>(false);
        QKToast::dismissWithCompletion([dismissed] { *dismissed = true; });
        EXPECT_TRUE(waitFor([&] { return *dismissed; }, 20s));
        EXPECT_TRUE(test_marks::runPosted());
    }

    // Worked out anew at each call, so it stays right after the anchor or the backdrop has moved.
    // QRect's bottom() is the last row inside: an anchor 30 high with its top at 200 has its
    // bottom at 229, which is why the tests add 1 to get the first row under it.
    QRect anchorOnScreen() const { return QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()); }

    XTestPointer pointer;
    std::unique_ptr<BackdropWindow> backdrop;
    // Owned by the backdrop as its child, so it must not be used once the backdrop is reset.
    QWidget *anchor = nullptr;
};

// Another window of the application becomes active: the popover shown closes.
void expectClosedByAnotherWindowActivating(QPointer<QKBubbleWindow> shown)
{
    // Lives only as long as this helper, which is long enough because the popover's closing is
    // waited for below. It stands at x 1200, well to the right of where the fixture first puts the
    // backdrop.
    QWidget other;
    other.setGeometry(1200, 100, 200, 150);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    // The closing may hide the popover's window or delete it as well, so the guarded pointer is
    // asked for null before it is followed.
    EXPECT_TRUE(waitFor([&] { return shown.isNull() || !shown->isVisible(); }, 10s));
    EXPECT_FALSE(QKPopover::sharedPopover().isShown());
}

TEST_F(BubbleDisplay, PopWindowClosesOnAClickOutsideAndStaysOnAClickInside)
{
    auto *view = new QWidget;
    view->resize(120, 60);
    // Held in a guarded pointer because the window may be deleted when it closes, and the waits
    // below still look at it after that.
    QPointer<QKMenuPopWindow> window = QKMenuPopWindow::initWithView(view, QRectF(anchor->rect()), anchor, 3, 10);
    window->setBackgroundColor(kMenuBackground);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    const QRect viewOnScreen(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_GE(viewOnScreen.top(), anchorOnScreen().bottom());
    // The centres can be compared exactly because both widths are even and so round the same way:
    // an anchor from 400 to 479 and a view from 380 to 499 both give 439.
    EXPECT_EQ(viewOnScreen.center().x(), anchorOnScreen().center().x());

    pointer.moveTo(viewOnScreen.center());
    // Set up before the press, so that the release cannot arrive before anything is counting.
    test_marks::InputArrivals releases(QEvent::MouseButtonRelease);
    pointer.press(1);
    pointer.release(1);
    // That the window stays proves nothing until the click has arrived. The test therefore waits
    // for the release and then for the display, and only after that looks at the window.
    ASSERT_TRUE(releases.waitForCount(1)) << "the click never reached the window";
    ASSERT_TRUE(test_marks::syncWithDisplay());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());

    // Inside the 700 by 600 backdrop but far right of and below the anchor and the view, so the
    // click lands in the application's own window and outside the pop window.
    pointer.moveTo(backdrop->mapToGlobal(QPoint(600, 500)));
    pointer.press(1);
    pointer.release(1);
    EXPECT_TRUE(waitFor([&] { return window.isNull() || !window->isVisible(); }, 10s));
    EXPECT_TRUE(waitFor([&] { return view == nullptr || window.isNull(); }, 10s));
}

TEST_F(BubbleDisplay, PopoverSitsUnderItsAnchorOrAboveWithoutRoomAndClosesWhenAnotherWindowActivates)
{
    auto *content = new QLabel(QStringLiteral("popover"));
    content->resize(160, 80);
    QKPopover::sharedPopover().showContentView(content, QRectF(anchor->rect()), anchor, 3);
    QKBubbleWindow *popover = QKPopover::sharedPopover().popover();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    EXPECT_EQ(popover->effectiveSide(), qk::bubble::Side::Below);
    const QRect frame = popover->geometry();
    // The first row under the anchor is bottom() + 1, and the popover's window may start one pixel
    // to either side of it. The horizontal centre has no such tolerance.
    EXPECT_NEAR(frame.top(), anchorOnScreen().bottom() + 1, 1);
    EXPECT_EQ(frame.center().x(), anchorOnScreen().center().x());

    // A second popover closes the first.
    QPointer<QKBubbleWindow> first = popover;
    auto *second = new QLabel(QStringLiteral("second"));
    second->resize(160, 80);
    // The two moves add up: 560 inside a backdrop at 420 puts the anchor's top at about 980 and
    // the first row under it at about 1010. Content 80 high then fits below only on a screen at
    // least 1090 high.
    anchor->move(300, 560); // near the bottom of the screen: no room below
    backdrop->move(100, 420);
    // The wait asks for the place the display reports, not the one Qt was told. The popover picks
    // its side from where the anchor is on the screen, so showing it before the move has landed
    // could still find room below.
    ASSERT_TRUE(waitFor([&] { return test_marks::windowOnDisplay(backdrop.get()) == QPoint(100, 420); }, 20s));
    ASSERT_TRUE(test_marks::syncWithDisplay());
    QKPopover::sharedPopover().showContentView(second, QRectF(anchor->rect()), anchor, 3);
    EXPECT_TRUE(waitFor([&] { return first.isNull() || !first->isVisible(); }, 10s));
    // Asked for again, since the old pointer names the first popover, which may be deleted by now.
    popover = QKPopover::sharedPopover().popover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    EXPECT_EQ(popover->effectiveSide(), qk::bubble::Side::Above);
    // The mirror of the check below the anchor: bottom() + 1 is the first row past the popover,
    // and that row should be the anchor's top.
    EXPECT_NEAR(popover->geometry().bottom() + 1, anchorOnScreen().top(), 1);

    expectClosedByAnotherWindowActivating(popover);
}

// Another client's grab of the keyboard, as a pop window's: the window with the focus loses
// it while the grab lasts and gets it back when it ends.
class KeyboardGrab
{
public:
    // Opens a connection of its own, so the X server sees a client other than the application.
    // Waiting for the reply means that the grab is in force, or known to have failed, when the
    // constructor returns; a missing reply counts as not grabbed.
    KeyboardGrab() : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_grab_keyboard_reply_t *reply = xcb_grab_keyboard_reply(
            m_connection,
            xcb_grab_keyboard(m_connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        m_grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
    }
    // A test may end the grab early and the destructor still runs afterwards. That works because
    // end() clears the connection and returns at once when there is none.
    ~KeyboardGrab() { end(); }
    bool grabbed() const { return m_grabbed; }
    void end()
    {
        if (!m_connection)
            return;
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        // The answer itself is not used. Asking for it sends the buffered ungrab and waits until
        // the server has handled it, so the grab is over when end() returns. XCB replies are
        // allocated with malloc, hence the free.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }

private:
    xcb_connection_t *m_connection;
    bool m_grabbed = false;
};

// The focus is nowhere for a moment as a pop window closes or a grab ends, and comes back
// to the window that had it after the next popover opened: that is no other window
// activating, and the popover stays. Its anchor is in a window that never takes the focus,
// as a floating toolbar's.
TEST_F(BubbleDisplay, PopoverStaysWhenTheFocusComesBackToTheWindowThatHadIt)
{
    // Bypassing the window manager keeps the focus from being given to the toolbar when it shows.
    // Were it to take the focus, the backdrop would no longer be the window that had it last.
    QWidget toolbar(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    toolbar.setGeometry(900, 100, 80, 30);
    toolbar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toolbar));
    ASSERT_TRUE(QGuiApplication::focusWindow() == backdrop->windowHandle());

    KeyboardGrab grab;
    ASSERT_TRUE(grab.grabbed());
    // The popover has to open while no window of the application has the focus. Without this wait
    // it could open with the backdrop still focused, and the case under test would not arise.
    ASSERT_TRUE(waitFor([] { return QGuiApplication::focusWindow() == nullptr; }, 20s));
    auto *content = new QLabel(QStringLiteral("stays"));
    content->resize(120, 60);
    QKPopover::sharedPopover().showContentView(content, QRectF(toolbar.rect()), &toolbar, 3);
    QPointer<QKBubbleWindow> popover = QKPopover::sharedPopover().popover();
    ASSERT_TRUE(popover);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.data()));

    grab.end();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == backdrop->windowHandle(); }, 20s));
    // A close caused by the returning focus could come a little later than the focus itself.
    // Posted work is run first, so that such a close would show in the checks below.
    ASSERT_TRUE(test_marks::runPosted());
    ASSERT_TRUE(popover);
    EXPECT_TRUE(QKPopover::sharedPopover().isShown());

    // Another window activating still closes it.
    expectClosedByAnotherWindowActivating(popover);
}

// A menu without an arrow and a popover, opened from an anchor at each edge and corner of
// the screen: the whole window lies on the screen, and its body shows at all four corners.
TEST_F(BubbleDisplay, WindowsOpenedAtEachScreenEdgeLieOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget edgeWindow(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    edgeWindow.setAutoFillBackground(true);
    // The 60 and 26 here are used again, as plain numbers, in the positions worked out below, so a
    // change of size has to be made in both places.
    edgeWindow.resize(60, 26);
    edgeWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edgeWindow));
    struct Edge
    {
        const char *name;
        QPoint at;
    };
    // right() is the last column inside, so 1 is added before the width is taken off. On a screen
    // from 0 to 1919 this gives 1860, and the window covers 1860 to 1919, flush with the edge.
    const int right = screen.right() + 1 - 60;
    const int bottom = screen.bottom() + 1 - 26;
    const int middleX = screen.center().x() - 30;
    const int middleY = screen.center().y() - 13;
    const Edge edges[] = {{"left", {screen.left(), middleY}},     {"right", {right, middleY}},
                          {"top", {middleX, screen.top()}},       {"bottom", {middleX, bottom}},
                          {"top-left", screen.topLeft()},         {"bottom-right", {right, bottom}}};
    // Six places, four preferred edges and two kinds of window make 48 openings. Each round closes
    // and deletes what it opened, so that the next starts with the anchor alone.
    for (const Edge &edge : edges) {
        edgeWindow.move(edge.at);
        // The menu is placed from the anchor's position, so the move has to be known to Qt before
        // anything is opened from it.
        ASSERT_TRUE(waitFor([&] { return edgeWindow.geometry().topLeft() == edge.at; }, 10s));
        for (int preferred = 0; preferred < 4; ++preferred) {
            for (bool popover : {false, true}) {
                SCOPED_TRACE(testing::Message() << edge.name << " edge " << preferred << (popover ? " popover" : " menu"));
                QPointer<QKMenu> menu = QKMenu::createMenu(&edgeWindow);
                menu->setBackgroundColor(kMenuBackground);
                menu->setPreferredWidth(150);
                menu->setItems(sampleItems(false));
                menu->popMenuFromView(&edgeWindow, popover, preferred);
                QPointer<QWidget> window = menu->window();
                // window() gives the top-level widget that the menu is in. If that were still the
                // anchor's own window, the checks below would measure the anchor instead of a
                // menu.
                ASSERT_NE(window.data(), &edgeWindow);
                // Waited for through the guarded pointer: a window that closes itself while it
                // opens is a failure to see, not a dangling pointer to wait on.
                ASSERT_TRUE(waitFor([&] { return window && window->windowHandle() && window->windowHandle()->isExposed(); }, 10s))
                    << (window ? "the window was not shown" : "the window closed itself as it opened");
                const QRect frame = window->geometry();
                EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                    << frame.height();
                // The body at the list's corners, on the screen's pixels.
                const QRect list(menu->listTableView()->mapToGlobal(QPoint(0, 0)), menu->listTableView()->size());
                // Three pixels in from each corner of the list, near enough to the ends to notice
                // a body that is cut off or covered there.
                const QPoint corners[] = {list.topLeft() + QPoint(3, 3), list.topRight() + QPoint(-3, 3),
                                          list.bottomLeft() + QPoint(3, -3), list.bottomRight() + QPoint(-3, -3)};
                // The condition lets the screenshot wait until all four corners are painted. They
                // are checked again below on the image that came back, so that a failure names the
                // corner and the colour found there. The image starts at the screen's top left,
                // which is therefore taken off each point.
                const QImage shot = screenshot(screen, [&](const QImage &image) {
                    return std::all_of(std::begin(corners), std::end(corners), [&](QPoint corner) {
                        return near(image.pixelColor(corner - screen.topLeft()), kMenuBackground, 20);
                    });
                });
                // Cut down to the window with a margin of 10. At a screen edge that margin would
                // reach past the image, so it is clipped to the screen first.
                keep(shot.copy(frame.adjusted(-10, -10, 10, 10).intersected(screen)),
                     QStringLiteral("edge-%1-%2-%3").arg(QLatin1StringView(edge.name)).arg(preferred).arg(popover));
                for (const QPoint corner : corners) {
                    ASSERT_TRUE(screen.contains(corner));
                    EXPECT_TRUE(near(shot.pixelColor(corner - screen.topLeft()), kMenuBackground, 20))
                        << corner.x() << "," << corner.y() << " " << shot.pixelColor(corner - screen.topLeft()).name().toStdString();
                }
                // The rounds open the menu in a popover or in a pop window, and this clean-up
                // serves both. The menu may be gone once the popover has closed, so it is checked
                // before it is asked for its pop window.
                QKPopover::sharedPopover().close();
                if (menu && menu->popWindow())
                    menu->popWindow()->dismiss();
                EXPECT_TRUE(waitFor([&] { return window.isNull() || !window->isVisible(); }, 20s));
                EXPECT_TRUE(test_marks::runPosted());
                // Deleting through the guarded pointer does nothing if the menu already went with
                // its window.
                delete menu.data();
            }
        }
    }
}

TEST_F(BubbleDisplay, PopoverFollowsItsWindow)
{
    auto *content = new QLabel(QStringLiteral("follows"));
    content->resize(120, 60);
    QKPopover::sharedPopover().showContentView(content, QRectF(anchor->rect()), anchor, 3);
    QKBubbleWindow *popover = QKPopover::sharedPopover().popover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    // The popover is compared with its own earlier place, so the test does not depend on where it
    // first opened. The two offsets differ, so a mix-up of x and y would be noticed.
    const QPoint before = popover->pos();
    backdrop->move(backdrop->pos() + QPoint(40, 30));
    EXPECT_TRUE(waitFor([&] { return popover->pos() == before + QPoint(40, 30); }, 10s))
        << popover->pos().x() << "," << popover->pos().y();
}

TEST_F(BubbleDisplay, ToastShowsUnderItsViewForOneSecond)
{
    auto *label = new QLabel(QStringLiteral("Copied"));
    label->resize(80, 30);
    QKToast toast;
    auto clock = std::make_shared<testing_support::SteppedClock>();
    // Given to the toast before it shows, so that its second is counted on this clock. The waits
    // in real time below then use up none of it.
    toast.setClock(clock);
    toast.showWithView(label, anchor, 1.0);
    ASSERT_TRUE(waitFor([&] { return toast.window() && toast.window()->isVisible(); }, 10s));
    const QRect frame = toast.window()->geometry();
    EXPECT_EQ(frame.center().x(), anchorOnScreen().center().x());
    // Body top 2 below the anchor's bottom edge: window top 14 above it.
    EXPECT_EQ(frame.top(), anchorOnScreen().bottom() + 1 - 14);
    EXPECT_FALSE(toast.window()->isActiveWindow());
    // The two steps, 999 and 1 milliseconds, meet exactly at the second: the toast must outlast
    // the first and end with the second, however slow the machine is.
    clock->step(999ms);
    ASSERT_TRUE(test_marks::runPosted()); // a dismissal, had one been asked, would have come
    // A fatal check, because the next line follows the pointer.
    ASSERT_NE(toast.window(), nullptr) << "gone before its second";
    EXPECT_TRUE(toast.window()->isVisible());
    clock->step(1ms);
    EXPECT_TRUE(waitFor([&] { return toast.window() == nullptr; }, 5s)) << "still shown after its second";
}

TEST_F(BubbleDisplay, ToastThatStaysAndDismissDuringGraceTime)
{
    QKToast toast;
    auto clock = std::make_shared<testing_support::SteppedClock>();
    toast.setClock(clock);
    toast.showWithView(new QLabel(QStringLiteral("Stays")), anchor, QKToast::kForever);
    ASSERT_TRUE(waitFor([&] { return toast.window() != nullptr; }, 10s));
    clock->step(24h);
    ASSERT_TRUE(test_marks::runPosted()); // a dismissal, had one been asked, would have come
    EXPECT_NE(toast.window(), nullptr);
    bool completed = false;
    // The completion records more than that it ran: the flag turns true only if the window was
    // already gone at that moment, so a completion that came too early would fail the wait.
    toast.dismissWithDelay(0, [&] { completed = toast.window() == nullptr; });
    ASSERT_TRUE(waitFor([&] { return completed; }, 10s));

    // The clock is not stepped again after this, so the half second never runs out and the second
    // show stays pending until it is dismissed.
    toast.setGraceTimeInterval(0.5);
    // This label is never put on screen, and the guarded pointer tells whether the toast deleted
    // it. The delete at the end works either way.
    QPointer<QLabel> late = new QLabel(QStringLiteral("Late"));
    toast.showWithView(late, anchor, 1.0);
    ASSERT_TRUE(waitFor([&] { return toast.isWaiting(); }, 10s));
    auto dismissed = std::make_shared<bool>(false);
    toast.dismissWithDelay(0, [dismissed] { *dismissed = true; });
    ASSERT_TRUE(waitFor([&] { return *dismissed; }, 20s));
    ASSERT_TRUE(test_marks::runPosted());
    // The show waits on its grace time alone: with that stopped, it never comes.
    EXPECT_FALSE(toast.isWaiting()) << "the pending show was not cancelled";
    EXPECT_EQ(toast.window(), nullptr) << "the pending show was not cancelled";
    delete late.data();
}

// Screenshots, with and without a compositing manager.
class BubbleLooks : public BubbleDisplay, public ::testing::WithParamInterface<bool>
{
protected:
    // The compositing manager is started, or left out, before the first window is made, since the
    // tests expect a bubble's translucency to match it.
    void SetUp() override
    {
        compositor = std::make_unique<Compositor>(GetParam());
        if (GetParam()) {
            ASSERT_TRUE(compositor->started()) << "xcompmgr did not start";
        }
        BubbleDisplay::SetUp();
    }
    // Runs in the reverse order of SetUp: bubbles are dismissed while the backdrop is there, then
    // the backdrop goes, and the compositing manager stops last, with the windows it was drawing
    // gone.
    void TearDown() override
    {
        BubbleDisplay::TearDown();
        backdrop.reset();
        compositor.reset();
    }
    QString suffix() const { return GetParam() ? QStringLiteral("-composited") : QStringLiteral("-plain"); }

    std::unique_ptr<Compositor> compositor;
};

struct MenuLook
{
    QKSystemMenu which;
    const char *name;
};

TEST_P(BubbleLooks, SystemMenus)
{
    for (const MenuLook &look : {MenuLook{QKSystemMenu::CountryCodes, "country-codes"}, MenuLook{QKSystemMenu::Camera, "camera"},
                                 MenuLook{QKSystemMenu::More, "more"}, MenuLook{QKSystemMenu::UploadSites, "upload-sites"}}) {
        SCOPED_TRACE(look.name);
        pointer.moveTo(QPoint(5, 5));
        QKMenu *menu = QKMenu::createSystemMenu(look.which, anchor);
        // Only this one menu gets the separator, which moves its last row from index 2 to 3;
        // lastRow below is taken from the items for that reason.
        menu->setItems(sampleItems(look.which == QKSystemMenu::More));
        menu->popFromView(anchor);
        QPointer<QWidget> window = menu->window();
        ASSERT_NE(window.data(), backdrop.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        auto *bubble = qobject_cast<QKBubbleWindow *>(window);
        ASSERT_NE(bubble, nullptr);
        // The same code runs in both cases, so this ties the bubble's choice to whether a
        // compositing manager is running.
        EXPECT_EQ(bubble->isTranslucent(), GetParam());

        // Hover the first row.
        const QRect list(menu->listTableView()->mapToGlobal(QPoint(0, 0)), menu->listTableView()->size());
        const QRectF first = menu->rowRect(0);
        // (The pointer moves a little until the menu sees it, as a hand would.)
        bool hovered = false;
        // Ten tries of up to 300 milliseconds give the menu about three seconds in all. The target
        // shifts by 0, 1 or 2 pixels, so each try really moves the pointer and produces a new
        // event.
        for (int step = 0; step < 10 && !hovered; ++step) {
            pointer.moveTo(list.topLeft() + first.center().toPoint() + QPoint(step % 3, 1));
            hovered = waitFor([&] { return menu->hoveredRow() == 0; }, 300ms);
        }
        ASSERT_TRUE(hovered);
        // The screenshot starts at the window's top left, while row rectangles start at the
        // list's. This offset turns the second into the first.
        const QPoint listInShot = list.topLeft() - window->geometry().topLeft();
        const int lastRow = int(menu->items().size()) - 1;
        const QPoint background = listInShot + QPoint(list.width() - 3, int(menu->rowRect(lastRow).center().y()));
        // Starts 20 pixels in, past the 18 that the check column takes, and stops 6 short of the
        // right end. In a list 150 wide that is x 20 to 143, so a check mark's accent pixels are
        // not counted as title.
        const auto titleArea = [&](int row) {
            return QRect(listInShot + menu->rowRect(row).toRect().topLeft() + QPoint(20, 0),
                         QSize(list.width() - 26, 30));
        };
        // (Once the body and the hovered row show.)
        const QImage shot = screenshot(window->geometry(), [&](const QImage &image) {
            return near(image.pixelColor(background), kMenuBackground) && countNear(image, titleArea(0), kAccent) > 4;
        });
        keep(shot, QStringLiteral("menu-%1%2").arg(QString::fromLatin1(look.name), suffix()));

        // The body: the menu's colour at the right end of a row.
        EXPECT_TRUE(near(shot.pixelColor(background), kMenuBackground)) << shot.pixelColor(background).name().toStdString();
        // The hovered title is drawn in the accent; an unhovered, unchecked one is not.
        EXPECT_GT(countNear(shot, titleArea(0), kAccent), 4);
        EXPECT_EQ(countNear(shot, titleArea(lastRow), kAccent), 0);
        // The check mark only in the menus with a check column, beside the checked row.
        const QRect checkColumn(listInShot + menu->rowRect(1).toRect().topLeft(), QSize(18, 30));
        const int checkPixels = countNear(shot, checkColumn, kAccent, 60);
        if (menu->hasCheckMark()) {
            EXPECT_GT(checkPixels, 3);
        } else {
            EXPECT_EQ(checkPixels, 0);
        }

        // The pointer leaves before the menu closes, so that the next menu does not open under it
        // with a row already hovered.
        pointer.moveTo(QPoint(5, 5));
        QKPopover::sharedPopover().close();
        if (menu->popWindow())
            menu->popWindow()->dismiss();
        EXPECT_TRUE(waitFor([&] { return window.isNull() || !window->isVisible(); }, 20s));
        EXPECT_TRUE(test_marks::runPosted());
        delete menu;
    }
}

TEST_P(BubbleLooks, PopoverWithItsArrow)
{
    auto *content = new QLabel(QStringLiteral("  Signed in as someone"));
    content->resize(180, 70);
    // The colour is set on the content alone, yet it is looked for in the arrow too, so the test
    // also covers the bubble taking its colour from its content.
    qk::setQk_backgroundColor(content, kMenuBackground);
    QKPopover::sharedPopover().showContentView(content, QRectF(anchor->rect()), anchor, 3);
    QKBubbleWindow *popover = QKPopover::sharedPopover().popover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    EXPECT_EQ(popover->isTranslucent(), GetParam());
    const QRect area = popover->geometry().united(anchorOnScreen()).adjusted(-10, -10, 10, 10);
    // The first pixel under the middle of the anchor, in the screenshot's coordinates. The arrow
    // and the backdrop beside it are both looked up from this point.
    const QPoint anchorBottom = QPoint(anchorOnScreen().center().x(), anchorOnScreen().bottom() + 1) - area.topLeft();
    // (Once the arrow and the body show.)
    const QImage shot = screenshot(area, [&](const QImage &image) {
        // The second point is 80 right of the popover's middle. The content is 180 wide and
        // reaches 90 to that side, so the point lies inside it, near the end and away from the
        // start of the text.
        return near(image.pixelColor(anchorBottom + QPoint(0, 5)), kMenuBackground, 20) &&
               near(image.pixelColor(popover->geometry().center() - area.topLeft() + QPoint(80, 0)), kMenuBackground, 20);
    });
    keep(shot, QStringLiteral("popover%1").arg(suffix()));
    // The arrow: the bubble's colour right under the anchor's middle, the backdrop beside it.
    EXPECT_TRUE(near(shot.pixelColor(anchorBottom + QPoint(0, 5)), kMenuBackground, 20))
        << shot.pixelColor(anchorBottom + QPoint(0, 5)).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(anchorBottom + QPoint(30, 3)), BackdropWindow::colour(), 20))
        << shot.pixelColor(anchorBottom + QPoint(30, 3)).name().toStdString();
    // The body under the arrow, and the backdrop at the window's rounded corner.
    const QPoint body = popover->geometry().center() - area.topLeft();
    EXPECT_TRUE(near(shot.pixelColor(body + QPoint(80, 0)), kMenuBackground, 20));
    // This pixel belongs to the window's rectangle but lies outside its rounded body, so the
    // backdrop has to show through here with and without a compositing manager.
    const QPoint corner = popover->geometry().bottomLeft() - area.topLeft();
    EXPECT_TRUE(near(shot.pixelColor(corner), BackdropWindow::colour(), 20))
        << shot.pixelColor(corner).name().toStdString();
}

TEST_P(BubbleLooks, Toast)
{
    auto *label = new QLabel(QStringLiteral("Link copied"));
    label->resize(110, 30);
    QKToast toast;
    toast.showWithView(label, anchor, QKToast::kForever);
    ASSERT_TRUE(waitFor([&] { return toast.window() && toast.window()->isVisible(); }, 10s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toast.window()));
    const QRect frame = toast.window()->geometry();
    // The top 16 rows of the window are not body. The rest is moved into the screenshot, which
    // starts 4 pixels outside the window: a window top at 216 becomes 4, and the body starts at
    // 20.
    const QRect body = QRect(frame.topLeft() + QPoint(0, 16), QSize(frame.width(), frame.height() - 16))
                           .translated(4 - frame.x(), 4 - frame.y());
    // (Once the body shows.)
    const QImage shot = screenshot(frame.adjusted(-4, -4, 4, 4), [&](const QImage &image) {
        return near(image.pixelColor(body.right() - 6, body.bottom() - 4), Qt::white, 8);
    });
    keep(shot, QStringLiteral("toast%1").arg(suffix()));
    // White body with a light grey border, 2 below the anchor; the backdrop above the body.
    EXPECT_TRUE(near(shot.pixelColor(body.left() + 1, body.center().y() + 10), QColor(214, 214, 214), 30))
        << shot.pixelColor(body.left() + 1, body.center().y() + 10).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(body.right() - 6, body.bottom() - 4), Qt::white, 8));
    // Four rows above the body is still inside the window, in those 16 rows that must let the
    // backdrop through.
    EXPECT_TRUE(near(shot.pixelColor(body.center().x(), body.top() - 4), BackdropWindow::colour(), 20))
        << shot.pixelColor(body.center().x(), body.top() - 4).name().toStdString();
    // A toast shown for ever does not end on its own, so it is dismissed here, while the local
    // object that owns the wait still exists.
    toast.dismissWithDelay(0, {});
    ASSERT_TRUE(waitFor([&] { return toast.window() == nullptr; }, 10s));
}

// The names given here replace the parameter's index in the test's name, so a failure says which
// of the two cases it was.
INSTANTIATE_TEST_SUITE_P(Compositor, BubbleLooks, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Composited" : "Plain"; });

} // namespace
