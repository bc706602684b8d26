/*
 * Exercises the X11 layer of the desktop code, from coordinate conversion and the window list to
 * overlay windows, monitors and work areas. Conversion and work areas are checked largely with
 * tables of plain arithmetic, while the rest talks to an X server and, for most of it, a window
 * manager. Those act asynchronously, so the tests make a request, poll with waitFor until the
 * effect shows and then compare details. The window tests share one display with other tests and
 * judge their own windows by id; the monitor test starts a private server because it rearranges
 * the screen.
 */
#include "platform/desktop/X11Connection.h"
#include "platform/desktop/X11DesktopWatcher.h"
#include "platform/desktop/X11Displays.h"
#include "platform/desktop/X11OverlayWindow.h"
#include "platform/desktop/X11ScreenMapping.h"
#include "platform/desktop/X11WindowList.h"
#include "platform/desktop/X11WorkArea.h"
#include "support/x11_client_window.h"
#include "support/x11_test_support.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QWidget>

#include <xcb/shape.h>
#include <xcb/xcb_icccm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace {

using testing_support::ClientWindow;
using X11ScreenMapping::Screen;
using testing_support::waitFor;

// ---- native pixels <-> logical coordinates ----------------------------------------

struct ConversionCase
{
    const char *name;
    QList<Screen> screens;
    // The input in device pixels; the field after it is the expected result.
    QRect native;
    QRectF logical;
};

TEST(X11ScreenMapping, NativeRectanglesBecomeLogicalOnTheScreenThatHoldsThem)
{
    const Screen plain = X11ScreenMapping::screenFromLogical("A", QRect(0, 0, 1920, 1080), 1.0);
    const Screen retina = X11ScreenMapping::screenFromLogical("A", QRect(0, 0, 1440, 900), 2.0);
    // A second screen left of the primary (negative x) and one above it (negative y).
    const Screen leftOfPrimary = X11ScreenMapping::screenFromLogical("L", QRect(-1280, 0, 1280, 1024), 1.0);
    // A screen's origin is the same in both systems and the ratio scales just the offset from it.
    // Here native (100, -1080) is 100 pixels right of the origin and level with it, so it becomes
    // (0 + 100 / 2, -1080) = (50, -1080).
    const Screen aboveAtTwo = X11ScreenMapping::screenFromLogical("U", QRect(0, -1080, 960, 540), 2.0);
    // At ratio 1.5 this screen covers 1920x1080 native pixels from x 1920 on. The rectangle from
    // 1800 to 2200 has its centre at 2000, so this screen converts all of it: x becomes 1920 - 120
    // / 1.5 = 1840, left of the screen's own origin.
    const Screen fractional = X11ScreenMapping::screenFromLogical("F", QRect(1920, 0, 1280, 720), 1.5);
    const ConversionCase cases[] = {
        {"ratio 1 is unchanged", {plain}, QRect(100, 200, 300, 400), QRectF(100, 200, 300, 400)},
        {"ratio 2 halves offsets and sizes", {retina}, QRect(100, 200, 300, 400), QRectF(50, 100, 150, 200)},
        {"odd pixels give half points", {retina}, QRect(101, 1, 3, 5), QRectF(50.5, 0.5, 1.5, 2.5)},
        {"screen left of the primary", {plain, leftOfPrimary}, QRect(-1000, 10, 200, 100), QRectF(-1000, 10, 200, 100)},
        {"screen above at ratio 2 keeps its native origin", {plain, aboveAtTwo}, QRect(100, -1080, 400, 200),
         QRectF(50, -1080, 200, 100)},
        {"the screen holding the centre decides", {plain, fractional}, QRect(1800, 0, 400, 300),
         QRectF(1920 + (1800 - 1920) / 1.5, 0, 400 / 1.5, 200)},
        {"off every screen stays as it is", {plain}, QRect(3000, 3000, 10, 10), QRectF(3000, 3000, 10, 10)},
    };
    for (const ConversionCase &c : cases) {
        const QRectF logical = X11ScreenMapping::nativeToLogical(c.native, c.screens);
        // Ratio 1.5 gives values such as 400 / 1.5 that a double can't hold exactly, hence a
        // tolerance instead of equality.
        EXPECT_NEAR(logical.x(), c.logical.x(), 1e-9) << c.name;
        EXPECT_NEAR(logical.y(), c.logical.y(), 1e-9) << c.name;
        EXPECT_NEAR(logical.width(), c.logical.width(), 1e-9) << c.name;
        EXPECT_NEAR(logical.height(), c.logical.height(), 1e-9) << c.name;
    }
}

// The way back has to land on whole pixels, so the edges move outwards and no part of the logical
// rectangle is lost. At ratio 1, x from 10.5 to 40.5 becomes 10 to 41, a width of 31, and y from
// 20.25 to 60.25 becomes 20 to 61, a height of 41. An empty rectangle gives an empty QRect.
TEST(X11ScreenMapping, LogicalRectanglesBecomeWholeDevicePixels)
{
    struct Case
    {
        const char *name;
        Screen screen;
        QRectF logical;
        QRect native;
    } cases[] = {
        {"ratio 1", X11ScreenMapping::screenFromLogical("A", QRect(0, 0, 1920, 1080), 1.0), QRectF(10, 20, 30, 40),
         QRect(10, 20, 30, 40)},
        {"ratio 2", X11ScreenMapping::screenFromLogical("A", QRect(0, 0, 1440, 900), 2.0), QRectF(10, 20, 30, 40),
         QRect(20, 40, 60, 80)},
        {"fractions round outwards", X11ScreenMapping::screenFromLogical("A", QRect(0, 0, 1920, 1080), 1.0),
         QRectF(10.5, 20.25, 30, 40), QRect(10, 20, 31, 41)},
        {"second screen at ratio 2", X11ScreenMapping::screenFromLogical("B", QRect(1920, 0, 960, 540), 2.0),
         QRectF(1930, 10, 100, 50), QRect(1940, 20, 200, 100)},
        {"screen above", X11ScreenMapping::screenFromLogical("U", QRect(0, -540, 960, 540), 2.0),
         QRectF(0, -540, 10, 10), QRect(0, -540, 20, 20)},
        {"empty", X11ScreenMapping::screenFromLogical("A", QRect(0, 0, 100, 100), 1.0), QRectF(5, 5, 0, 10), QRect()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(X11ScreenMapping::logicalToNative(c.logical, c.screen), c.native) << c.name;
        // The native rectangle equals its logical one at ratio 1 alone, and the empty case has no
        // rectangle to convert back. The comparison uses the rounded native values, since the
        // fractions of the input are gone by then.
        if (!c.native.isEmpty() && c.screen.devicePixelRatio == 1.0) {
            EXPECT_EQ(X11ScreenMapping::nativeToLogical(c.native, c.screen), QRectF(c.native)) << c.name;
        }
    }
    // Ratio 2 round trip.
    const Screen retina = X11ScreenMapping::screenFromLogical("A", QRect(0, 0, 1440, 900), 2.0);
    // Odd values become halves, such as 7 / 2 = 3.5, which a double holds exactly. Doubling them
    // gives whole numbers again, so the outward rounding has nothing to widen.
    EXPECT_EQ(X11ScreenMapping::logicalToNative(X11ScreenMapping::nativeToLogical(QRect(7, 9, 11, 13), retina), retina),
              QRect(7, 9, 11, 13));
}

TEST(X11ScreenMapping, TheTestDisplayMapsOneToOne)
{
    const QList<Screen> screens = X11ScreenMapping::screens();
    ASSERT_FALSE(screens.isEmpty());
    EXPECT_EQ(screens.first().native, screens.first().logical);
    EXPECT_EQ(X11ScreenMapping::screenIndexForLogicalPoint(screens, QPointF(5, 5)), 0);
    // A point outside the screens yields -1 and isn't moved to the nearest one, so a caller must
    // check the index before using it.
    EXPECT_EQ(X11ScreenMapping::screenIndexForLogicalPoint(screens, QPointF(-5, 5)), -1);
}

// Keeps the order of the list, because the tests compare the positions of two ids to tell which
// window is in front.
QList<quint32> idsOf(const QList<X11WindowInfo> &windows)
{
    QList<quint32> ids;
    for (const X11WindowInfo &info : windows)
        ids.append(info.windowId);
    return ids;
}

// The result points into `windows`, so it is valid just as long as that list lives unchanged;
// nullptr means that the id isn't in it.
const X11WindowInfo *find(const QList<X11WindowInfo> &windows, quint32 id)
{
    for (const X11WindowInfo &info : windows) {
        if (info.windowId == id)
            return &info;
    }
    return nullptr;
}

class X11WindowListTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so the tests don't run on a dead
    // connection.
    void SetUp() override { ASSERT_TRUE(x.isValid()); }

    // Waits until the window manager lists `id` (or stops listing it).
    bool waitListed(quint32 id, bool listed = true)
    {
        return waitFor([&] { return listedInStacking(id) == listed; });
    }
    bool listedInStacking(quint32 id)
    {
        // Asks for the stacking list that the window manager keeps on the root window of screen 0.
        // If the property can't be read, the window counts as not listed.
        xcb_get_property_cookie_t cookie = xcb_ewmh_get_client_list_stacking(x.ewmh(), 0);
        xcb_ewmh_get_windows_reply_t list{};
        if (!xcb_ewmh_get_client_list_stacking_reply(x.ewmh(), cookie, &list, nullptr))
            return false;
        // The search has to finish before the wipe below, which frees the reply that list.windows
        // points into.
        bool found = std::find(list.windows, list.windows + list.windows_len, id) != list.windows + list.windows_len;
        xcb_ewmh_get_windows_reply_wipe(&list);
        return found;
    }

    // The client windows of a test are built on this connection. They are locals of the test body,
    // so they are destroyed before the fixture and its connection.
    X11Connection x;
};

TEST_F(X11WindowListTest, ListsVisibleWindowsFrontMostFirstWithTheirFramesAndOwners)
{
    ClientWindow back(x, {QRect(100, 120, 300, 200), QStringLiteral("Back window"), 4242});
    // Waiting for the first window before opening the second settles the order in which the window
    // manager meets them, so the second is expected on top.
    ASSERT_TRUE(waitListed(back.id()));
    ClientWindow front(x, {QRect(250, 200, 320, 240), QStringLiteral("Front — 前"), 4243});
    ASSERT_TRUE(waitListed(front.id()));

    ASSERT_TRUE(waitFor([&] {
        const QList<quint32> ids = idsOf(X11WindowList::windows());
        // indexOf gives -1 for a missing window. Without the first test, a list that holds the
        // back window but not yet the front one would pass, since its index is greater than -1.
        return ids.indexOf(front.id()) >= 0 && ids.indexOf(back.id()) > ids.indexOf(front.id());
    }));
    const QList<X11WindowInfo> all = X11WindowList::windows();
    // Points into `all`, which therefore has to stay in place until the last use of f.
    const X11WindowInfo *f = find(all, front.id());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->title, QStringLiteral("Front — 前"));
    EXPECT_EQ(f->processId, 4243);
    // The frame holds the client area and the window manager's decorations.
    EXPECT_TRUE(f->nativeFrame.contains(QRect(f->nativeFrame.topLeft(), QSize(320, 240))));
    EXPECT_GE(f->nativeFrame.height(), 240);
    EXPECT_EQ(f->frame, QRectF(f->nativeFrame)); // ratio 1 on the test display

    // The point inside both windows belongs to the front one; the other one's own area to it.
    // Judged among this test's two windows: other tests' windows on the shared display may
    // stand over the point.
    QList<X11WindowInfo> ours;
    // copy_if keeps the front-most-first order of the full list.
    std::copy_if(all.begin(), all.end(), std::back_inserter(ours),
                 [&](const X11WindowInfo &info) { return info.windowId == front.id() || info.windowId == back.id(); });
    // Five units inside the left edge of the front frame and halfway down it, where the back
    // window is expected to lie underneath.
    const QPointF shared = f->frame.topLeft() + QPointF(5, f->frame.height() / 2);
    const X11WindowInfo *under = X11WindowList::windowAt(ours, shared);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->windowId, front.id());
    // Just two windows are in the list, so any window found that isn't the excluded front one must
    // be the back one.
    const X11WindowInfo *afterExcluding = X11WindowList::windowAt(ours, shared, {front.id()});
    ASSERT_NE(afterExcluding, nullptr);
    EXPECT_NE(afterExcluding->windowId, front.id());

    const QList<X11WindowInfo> ofProcess = X11WindowList::windowsForProcess(4242);
    // The two test windows carry different process ids, so a filter that let the front one through
    // would give two entries.
    ASSERT_EQ(ofProcess.size(), 1);
    EXPECT_EQ(ofProcess.first().windowId, back.id());
    EXPECT_TRUE(X11WindowList::windowsForProcess(987654).isEmpty());

    // Raising the back window puts it first.
    back.raise();
    EXPECT_TRUE(waitFor([&] {
        const QList<quint32> ids = idsOf(X11WindowList::windows());
        // The check for 0 or more matters here: a back window missing from the list has index -1,
        // which is less than the front one's index and would pass as being in front.
        return ids.indexOf(back.id()) >= 0 && ids.indexOf(back.id()) < ids.indexOf(front.id());
    }));
}

TEST_F(X11WindowListTest, SkipsUnmappedMinimisedOtherDesktopDockAndDesktopWindows)
{
    ClientWindow visible(x, {QRect(40, 40, 200, 150), QStringLiteral("Visible"), 5001});
    // This window isn't mapped, so the window manager has no reason to list it, and the wait below
    // leaves it out.
    ClientWindow unmapped(x, {QRect(60, 60, 200, 150), QStringLiteral("Unmapped"), 5002, nullptr, false});
    ClientWindow minimised(x, {QRect(80, 80, 200, 150), QStringLiteral("Minimised"), 5003});
    ClientWindow elsewhere(x, {QRect(100, 100, 200, 150), QStringLiteral("Elsewhere"), 5004});
    ClientWindow dock(x, {QRect(0, 1000, 1920, 40), QStringLiteral("Dock"), 5005, "_NET_WM_WINDOW_TYPE_DOCK"});
    ClientWindow desktop(x, {QRect(0, 0, 1920, 1080), QStringLiteral("Desktop"), 5006, "_NET_WM_WINDOW_TYPE_DESKTOP"});
    ClientWindow notification(x, {QRect(1500, 40, 300, 80), QStringLiteral("Note"), 5007,
                                  "_NET_WM_WINDOW_TYPE_NOTIFICATION"});
    // Once the window manager lists all of these, a window that X11WindowList leaves out later was
    // filtered by kind or state and wasn't merely late.
    for (const ClientWindow *w : {&visible, &minimised, &elsewhere, &dock, &desktop, &notification})
        ASSERT_TRUE(waitListed(w->id())) << w->id();
    minimised.minimise();
    // Desktops count from 0, so this is the second one. The test needs the first to be the current
    // one.
    elsewhere.moveToDesktop(1);

    ASSERT_TRUE(waitFor([&] {
        const QList<quint32> ids = idsOf(X11WindowList::windows());
        // The visible window must be in the same list that lacks the other two, so an empty list
        // from a failed query doesn't count as success.
        return ids.contains(visible.id()) && !ids.contains(minimised.id()) && !ids.contains(elsewhere.id());
    }));
    const QList<quint32> ids = idsOf(X11WindowList::windows());
    EXPECT_FALSE(ids.contains(unmapped.id()));
    EXPECT_FALSE(ids.contains(dock.id()));
    EXPECT_FALSE(ids.contains(desktop.id()));
    EXPECT_FALSE(ids.contains(notification.id()));
}

TEST_F(X11WindowListTest, ReadsTheWindowIconClosestToTheAskedSize)
{
    ClientWindow window(x, {QRect(300, 300, 100, 100), QStringLiteral("Icon"), 5100});
    // Two images: 2x2 red and 4x4 blue (ARGB).
    std::vector<uint32_t> data = {2, 2};
    // An image in _NET_WM_ICON is its width, its height and then width * height pixels: 4 for the
    // 2x2 image and 16 for the 4x4 one, which makes 2 + 4 + 2 + 16 = 24 values in all.
    data.insert(data.end(), 4, 0xFFFF0000u);
    data.insert(data.end(), {4, 4});
    data.insert(data.end(), 16, 0xFF0000FFu);
    // With format 32 the length counts 32-bit values and not bytes, so data.size() goes in as it
    // is.
    xcb_change_property(x.connection(), XCB_PROP_MODE_REPLACE, window.id(), x.ewmh()->_NET_WM_ICON, XCB_ATOM_CARDINAL,
                        32, uint32_t(data.size()), data.data());
    // A round trip: the server handles the requests of a connection in order, so once this reply
    // is here the icon property is set and other connections can read it. The reply is malloc'ed
    // by xcb and has to be freed.
    std::free(xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr));

    const QImage small = X11WindowList::icon(window.id(), 2);
    ASSERT_EQ(small.size(), QSize(2, 2));
    EXPECT_EQ(small.pixel(1, 1), 0xFFFF0000u);
    // Size 3 is as far from 2 as from 4, and the larger image is expected to win the tie.
    const QImage large = X11WindowList::icon(window.id(), 3);
    ASSERT_EQ(large.size(), QSize(4, 4));
    EXPECT_EQ(large.pixel(3, 3), 0xFF0000FFu);
    // An asked size beyond the largest image returns that image at its own size, not scaled up.
    EXPECT_EQ(X11WindowList::icon(window.id(), 64).size(), QSize(4, 4));
    // Never mapped: the window manager gives the windows it manages a default icon.
    ClientWindow without(x, {QRect(300, 300, 100, 100), QStringLiteral("No icon"), 5101, nullptr, false});
    EXPECT_TRUE(X11WindowList::icon(without.id()).isNull());
}

TEST_F(X11WindowListTest, TheWatcherTellsWhenTheStackingChanges)
{
    X11DesktopWatcher *watcher = X11DesktopWatcher::shared();
    // The spy is connected before the window opens, so a signal sent early isn't missed.
    QSignalSpy changes(watcher, &X11DesktopWatcher::windowStackingChanged);
    ClientWindow window(x, {QRect(500, 500, 100, 100), QStringLiteral("New"), 5200});
    EXPECT_TRUE(waitFor([&] { return changes.count() > 0; }));
    // Drops what has been counted so far, so the last check needs a signal sent after this point.
    changes.clear();
    {
        // The inner block ends the life of this window, and its destructor takes it off the
        // display while the spy still counts.
        ClientWindow closing(x, {QRect(520, 520, 100, 100), QStringLiteral("Closing"), 5201});
        ASSERT_TRUE(waitListed(closing.id()));
    }
    EXPECT_TRUE(waitFor([&] { return changes.count() > 0; }));
}

// ---- compositing manager ------------------------------------------------------------

// Starts a compositing manager on the shared test display: runs alone (a *TimingTest).
TEST(X11DesktopWatcherTimingTest, FollowsTheCompositingManagerAtRunTime)
{
    X11DesktopWatcher *watcher = X11DesktopWatcher::shared();
    // The test looks for a change from inactive to active, so a compositing manager that already
    // runs would leave nothing to observe.
    ASSERT_FALSE(watcher->isCompositorActive()) << "the test display starts without a compositing manager";
    QSignalSpy changes(watcher, &X11DesktopWatcher::compositorActiveChanged);
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    // Also fails when the xcompmgr program can't be found.
    ASSERT_TRUE(compositor.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return watcher->isCompositorActive(); }));
    ASSERT_GE(changes.count(), 1);
    // The signal carries the new state. The last one is read because more than one may have come
    // by now.
    EXPECT_TRUE(changes.last().first().toBool());
    compositor.terminate();
    compositor.waitForFinished();
    EXPECT_TRUE(waitFor([&] { return !watcher->isCompositorActive(); }));
    EXPECT_FALSE(changes.last().first().toBool());
}

// ---- overlay windows -------------------------------------------------------------------

struct ServerView
{
    // A connection apart from Qt's, so the tests compare what the server holds and not what Qt
    // believes about its own windows.
    X11Connection x;

    // Reads up to 64 values of a 32-bit property, whatever its type, so it serves for the desktop
    // number too. A missing property has format 0 and gives an empty list, as does a failed
    // request.
    std::vector<uint32_t> atoms(xcb_window_t window, xcb_atom_t property)
    {
        auto reply = x11Reply(xcb_get_property_reply(
            x.connection(), xcb_get_property(x.connection(), 0, window, property, XCB_ATOM_ANY, 0, 64), nullptr));
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
            // The length comes in bytes: three values are 12 bytes, and 12 / 4 = 3.
            values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
        }
        return values;
    }
    // The atoms' names, for a failure's message.
    std::string names(const std::vector<uint32_t> &values)
    {
        std::string text;
        for (const uint32_t value : values) {
            auto reply = x11Reply(xcb_get_atom_name_reply(x.connection(), xcb_get_atom_name(x.connection(), value), nullptr));
            // An atom's name has no terminating zero, so its length goes along. An atom that the
            // server can't name appears as its number.
            text += (text.empty() ? "" : " ") +
                    (reply ? std::string(xcb_get_atom_name_name(reply.get()), std::size_t(xcb_get_atom_name_name_length(reply.get())))
                           : std::to_string(value));
        }
        return text.empty() ? "(none)" : text;
    }
    bool has(const std::vector<uint32_t> &values, uint32_t value)
    {
        return std::find(values.begin(), values.end(), value) != values.end();
    }
    xcb_window_t focus()
    {
        auto reply = x11Reply(xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr));
        // XCB_NONE stands for a failed request as well as for a display where nothing has the
        // focus.
        return reply ? reply->focus : XCB_NONE;
    }
    // An override-redirect window is one that the window manager leaves alone: it gets no frame
    // and isn't managed. A failed request reads as false.
    bool overrideRedirect(xcb_window_t window)
    {
        auto reply = x11Reply(xcb_get_window_attributes_reply(
            x.connection(), xcb_get_window_attributes(x.connection(), window), nullptr));
        return reply && reply->override_redirect;
    }
    // The top-level ancestor of `window` (its frame when the window manager reparented it).
    xcb_window_t topLevel(xcb_window_t window)
    {
        // Climbs one parent at a time until the parent is the root. For a client inside a frame,
        // the first round moves to the frame and the second finds the root above it and returns
        // the frame. If a request fails on the way, the window reached so far is returned.
        for (;;) {
            auto tree = x11Reply(xcb_query_tree_reply(x.connection(), xcb_query_tree(x.connection(), window), nullptr));
            if (!tree || tree->parent == x.root() || tree->parent == XCB_NONE)
                return window;
            window = tree->parent;
        }
    }
    // Position of a top-level window in the root's stacking order (higher is more in front).
    int stackingIndex(xcb_window_t window)
    {
        // The root's children are frames where the window manager reparents, so looking for the
        // client window itself would find nothing.
        const xcb_window_t top = topLevel(window);
        auto tree = x11Reply(xcb_query_tree_reply(x.connection(), xcb_query_tree(x.connection(), x.root()), nullptr));
        if (!tree)
            return -1;
        // The server lists children from bottom to top, which is why a higher index is more in
        // front. The pointer belongs to the reply in `tree`.
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (children[i] == top)
                return i;
        }
        return -1;
    }
    // Counts the rectangles that take pointer input. A window without an input shape of its own
    // reports one, 0 means that clicks pass through everywhere, and -1 means that the request
    // failed.
    int inputRectangles(xcb_window_t window)
    {
        auto reply = x11Reply(xcb_shape_get_rectangles_reply(
            x.connection(), xcb_shape_get_rectangles(x.connection(), window, XCB_SHAPE_SK_INPUT), nullptr));
        return reply ? int(reply->rectangles_len) : -1;
    }
};

// Until `window` has the focus. Another test's window on the shared display may take it
// meanwhile: the window then asks for it again, as a person clicks it again.
bool focusReaches(ServerView &server, QWidget &window)
{
    const xcb_window_t id = xcb_window_t(window.winId());
    // Has already expired, so the first poll asks for the focus at once; later asks are at least a
    // second apart, which leaves the window manager time to act.
    QDeadlineTimer nextAsk(0);
    return waitFor([&] {
        if (server.focus() == id)
            return true;
        if (nextAsk.hasExpired()) {
            window.activateWindow();
            nextAsk.setRemainingTime(std::chrono::seconds(1));
        }
        return false;
    }, std::chrono::seconds(20));
}

TEST(X11OverlayWindow, StaysAboveOnEveryDesktopOutOfTheTaskBarAndNeverTakesTheFocus)
{
    ServerView server;
    ASSERT_TRUE(server.x.isValid());
    xcb_ewmh_connection_t *ewmh = server.x.ewmh();

    QWidget ordinary;
    ordinary.setGeometry(200, 200, 300, 200);
    ordinary.show();
    const xcb_window_t ordinaryId = xcb_window_t(ordinary.winId());
    // The ordinary window holds the focus before the overlay appears, so an overlay that took it
    // would be noticed.
    ASSERT_TRUE(focusReaches(server, ordinary));

    QWidget overlay;
    // Comes before show(), because a window manager reads a window's hints when the window is
    // mapped.
    X11OverlayWindow::prepare(&overlay, {});
    overlay.setGeometry(150, 150, 400, 300);
    overlay.show();
    // Taken after the preparation, since changing a widget's window flags can make Qt create its
    // native window anew.
    const xcb_window_t overlayId = xcb_window_t(overlay.winId());
    // The window manager writes the states it took over in steps. On every desktop is
    // the desktop "all" below: openbox, when it writes the states again, leaves out the
    // sticky one that the window asked for (a fixed place while the desktop scrolls).
    const auto hasStates = [&] {
        const std::vector<uint32_t> states = server.atoms(overlayId, ewmh->_NET_WM_STATE);
        return server.has(states, ewmh->_NET_WM_STATE_ABOVE) && server.has(states, ewmh->_NET_WM_STATE_SKIP_TASKBAR) &&
               server.has(states, ewmh->_NET_WM_STATE_SKIP_PAGER);
    };
    // A busy machine's window manager may take its time: the deadline is only for when it never does.
    EXPECT_TRUE(waitFor(hasStates, std::chrono::seconds(20)))
        << "states: " << server.names(server.atoms(overlayId, ewmh->_NET_WM_STATE))
        << "; in the stacking order at " << server.stackingIndex(overlayId);
    // 0xFFFFFFFF is the value for all desktops. Comparing the whole list also turns down a
    // property that isn't there yet, which reads as empty.
    EXPECT_TRUE(waitFor([&] { return server.atoms(overlayId, ewmh->_NET_WM_DESKTOP) == std::vector<uint32_t>{0xFFFFFFFFu}; },
                        std::chrono::seconds(20)));
    // WM_HINTS input = false: the window manager never gives it the focus.
    xcb_icccm_wm_hints_t hints{};
    ASSERT_TRUE(xcb_icccm_get_wm_hints_reply(server.x.connection(), xcb_icccm_get_wm_hints(server.x.connection(), overlayId),
                                             &hints, nullptr));
    // The flag tells whether the input field was set at all; without it, a zero in that field
    // would say nothing.
    EXPECT_TRUE((hints.flags & XCB_ICCCM_WM_HINT_INPUT) && !hints.input);
    // Other tests open windows on the same display meanwhile: where the focus went is theirs
    // to say, but it is never the overlay's, also once the window manager has done all it
    // was asked before now.
    ASSERT_TRUE(testing_support::windowManagerReachedHere());
    EXPECT_NE(server.focus(), overlayId);
    // The overlay was opened after the ordinary window, so opening order alone could explain this
    // result; the later window below is the harder case.
    EXPECT_GT(server.stackingIndex(overlayId), server.stackingIndex(ordinaryId));

    // A window opened later still stays below the overlay.
    QWidget later;
    // Lies within the overlay's area of 150 to 550 by 150 to 450, so the two really compete for
    // the place in front.
    later.setGeometry(180, 180, 200, 200);
    later.show();
    ASSERT_TRUE(focusReaches(server, later));
    EXPECT_GT(server.stackingIndex(overlayId), server.stackingIndex(xcb_window_t(later.winId())));
}

TEST(X11OverlayWindow, AnInputTransparentOverlayLetsClicksThrough)
{
    ServerView server;
    ASSERT_TRUE(server.x.isValid());
    QWidget overlay;
    X11OverlayWindow::prepare(&overlay, {.transparentForInput = true});
    overlay.setGeometry(100, 100, 300, 300);
    overlay.show();
    const xcb_window_t id = xcb_window_t(overlay.winId());
    // isVisible() reports Qt's side alone; an index of 0 or more shows that the server has the
    // window among the root's children.
    ASSERT_TRUE(waitFor([&] { return overlay.isVisible() && server.stackingIndex(id) >= 0; }));
    EXPECT_TRUE(server.overrideRedirect(id));
    // Exactly 0: a failed request gives -1 and would not pass as an empty input region.
    EXPECT_EQ(server.inputRectangles(id), 0);
    EXPECT_NE(server.focus(), id);
}

} // namespace

namespace {

// Monitors that the user sets up on one output (xrandr --setmonitor) are Qt's screens:
// the display list follows them, each with an id of its own.
TEST(X11DisplaysMonitors, MonitorsSplittingOneOutputAreDisplaysOfTheirOwn)
{
    // A server of its own, because the monitors set up below would change the screen under the
    // other tests.
    testing_support::PrivateXServer server(QStringLiteral("1600x900x24"));
    ASSERT_TRUE(server.start());
    const auto xrandr = [&](const QStringList &arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set for the child process alone, so xrandr talks to the private server whatever DISPLAY
        // this process has.
        environment.insert(QStringLiteral("DISPLAY"), server.display());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xrandr"), arguments);
        // False when xrandr can't be started, doesn't finish in time or exits with an error.
        return process.waitForFinished() && process.exitCode() == 0;
    };
    // Declared after the server, so it is destroyed first, while the server object still exists.
    testing_support::ScopedDisplay display(server.display());
    const QList<X11Displays::Output> single = X11Displays::outputs();
    ASSERT_EQ(single.size(), 1);
    // Kept from before the split, to see which of the two monitors goes on with the output's id.
    const quint32 outputId = single.first().id;

    // The geometry is width in pixels/millimetres x height in pixels/millimetres + x + y. LEFT
    // takes 1000 of the 1600 pixels and RIGHT the other 600 from x 1000 on.
    ASSERT_TRUE(xrandr({"--setmonitor", "LEFT", "1000/264x900/238+0+0", single.first().name}));
    // RIGHT belongs to no output ("none"), so there is no output id to take over; it still needs
    // one that isn't 0 and differs from LEFT's.
    ASSERT_TRUE(xrandr({"--setmonitor", "RIGHT", "600/158x900/238+1000+0", "none"}));
    const QList<X11Displays::Output> split = X11Displays::outputs();
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0].name, QStringLiteral("LEFT"));
    EXPECT_EQ(split[0].id, outputId);
    EXPECT_EQ(split[0].geometry, QRect(0, 0, 1000, 900));
    EXPECT_EQ(split[1].name, QStringLiteral("RIGHT"));
    EXPECT_NE(split[1].id, 0u);
    EXPECT_NE(split[1].id, outputId);
    EXPECT_EQ(split[1].geometry, QRect(1000, 0, 600, 900));
    EXPECT_EQ(X11Displays::outputs()[1].id, split[1].id) << "the id stays while the monitor does";
}

} // namespace

namespace {

// ---- the work area of each monitor -------------------------------------------------

// Two monitors side by side on a 1920x1080 root (each 960 wide), and docks reserving room
// as the desktop's panels do: the struts cut only the monitors they meet.
TEST(X11WorkArea, EachMonitorLosesOnlyTheStrutsThatMeetIt)
{
    const QSize root(1920, 1080);
    // The last column of this monitor is 959, so a span that starts at 960 misses it by one pixel.
    const QRect left(0, 0, 960, 1080);
    const QRect right(960, 0, 960, 1080);
    using Values = QList<quint32>;
    struct Case
    {
        const char *what;
        // The four widths come in the order left, right, top, bottom, followed by a start and an
        // end for each edge, both inclusive. A 40 in fourth place with 960 and 1919 at the end
        // takes 40 rows off the foot of the right monitor: 1080 - 40 = 1040.
        QList<Values> docks; // the struts' values, partial (12) or plain (4)
        QRect left;
        QRect right;
    };
    // Struts on one edge don't add up: with 40 and 60 at the foot, the right monitor keeps 1080 -
    // 60 = 1020 rows. The 60 spans just x 1200 to 1300, yet it shortens the monitor over its whole
    // width, because the work area stays a rectangle.
    const Case cases[] = {
        {"no dock", {}, left, right},
        {"a panel along the foot of the right monitor",
         {{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 960, 1919}}, left, QRect(960, 0, 960, 1040)},
        {"a panel along the top of the left monitor",
         {{0, 0, 30, 0, 0, 0, 0, 0, 0, 959, 0, 0}}, QRect(0, 30, 960, 1050), right},
        {"a dock at the left edge and one at the right edge",
         {{48, 0, 0, 0, 100, 900, 0, 0, 0, 0, 0, 0}, {0, 64, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0}},
         QRect(48, 0, 912, 1080), QRect(960, 0, 896, 1080)},
        {"a plain strut reserves the whole edge: the foot of both monitors",
         {{0, 0, 0, 40}}, QRect(0, 0, 960, 1040), QRect(960, 0, 960, 1040)},
        {"the larger of two panels on one edge", {{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 960, 1919},
                                                   {0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 1200, 1300}},
         left, QRect(960, 0, 960, 1020)},
        // Hostile values: a band thicker than the root, spans past it or reversed, too few values.
        {"a strut thicker than the monitor leaves the monitor as it is",
         {{0, 0, 0, 5000, 0, 0, 0, 0, 0, 0, 960, 1919}}, left, right},
        {"a span past the root's end", {{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1500, 99999}}, left, QRect(960, 0, 960, 1040)},
        {"a reversed span reserves nothing", {{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1919, 960}}, left, right},
        {"too few values", {{0, 0, 40}}, left, right},
        {"a huge value", {{0xFFFFFFFFu, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0}}, left, right},
    };
    for (const Case &c : cases) {
        // Each dock's values are parsed on their own, since their number tells a plain strut from
        // a partial one; the struts of all docks are then applied together.
        QList<X11WorkArea::Strut> struts;
        for (const Values &dock : c.docks)
            struts += X11WorkArea::strutsFromValues(dock, root);
        // Both monitors get the same struts, so the cut itself has to sort out which of them meet
        // the monitor.
        EXPECT_EQ(X11WorkArea::cut(left, struts), c.left) << c.what;
        EXPECT_EQ(X11WorkArea::cut(right, struts), c.right) << c.what;
    }
}

} // namespace
