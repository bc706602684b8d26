// The pop-up menu: its sizes, the check mark, and the delayed selection call.
#include "support/test_support.h"
#include "uikit/event_marks.h"

#include "uikit/QKMenu.h"
#include "uikit/QKPopover.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// Builds items from titles, with "-" standing for a separator. Separators take a row index of
// their own: in {"+1", "-", "+44"} the item "+44" is row 2.
QList<QKMenuItemPtr> titled(const QStringList &titles)
{
    QList<QKMenuItemPtr> items;
    for (const QString &title : titles)
        items << (title == QStringLiteral("-") ? QKMenuItem::separatorItem() : QKMenuItem::newItemWithTitle(title));
    return items;
}

TEST(MenuSize, EmptyMenuIs80By2)
{
    QKMenu menu;
    // With no rows the width stays at its minimum of 80, and the 2 that is added to the rows'
    // height remains.
    EXPECT_EQ(menu.intrinsicItemsSize(), QSizeF(80, 0));
    EXPECT_EQ(menu.intrinsicContentSize(), QSizeF(80, 2));
}

TEST(MenuSize, SeparatorsAreHalfAPixel)
{
    QKMenu menu;
    menu.setItems(titled({"One", "-", "Two", "Three"}));
    // Three titled rows of 30 and a separator of 0.5 make 90.5, and the added 2 gives 92.5.
    // Rounding the separator to a whole pixel would shift the rows after it.
    EXPECT_EQ(menu.intrinsicItemsSize().height(), 90.5);
    EXPECT_EQ(menu.intrinsicContentSize(), QSizeF(80, 92.5));
    EXPECT_EQ(menu.rowRect(1), QRectF(0, 30, menu.listTableView()->width(), 0.5));
    EXPECT_EQ(menu.rowRect(2).top(), 30.5);
}

TEST(MenuSize, HeightCapScrollsTheRows)
{
    QWidget anchor;
    anchor.resize(100, 30);
    QKMenu *menu = QKMenu::createMenu(&anchor);
    QStringList titles;
    for (int i = 0; i < 10; ++i)
        titles << QStringLiteral("Item %1").arg(i);
    menu->setItems(titled(titles));
    // Ten rows need 10 * 30 + 2 = 302, so the cap of 172 takes effect. The list keeps its full
    // height of 300 inside the shorter menu, and that is what calls for the scroller.
    menu->setPreferredHeight(172);
    EXPECT_EQ(menu->intrinsicContentSize().height(), 172);
    menu->popMenuFromView(&anchor, false, 3);
    EXPECT_EQ(menu->height(), 172);
    EXPECT_EQ(menu->listTableView()->height(), 300);
    EXPECT_TRUE(menu->isVerticalScrollerShown());
    menu->popWindow()->dismiss();

    QKMenu small;
    small.setItems(titled({"a", "b"}));
    small.setPreferredHeight(172);
    // Two rows need 2 * 30 + 2 = 62, below the cap, which is a maximum and not a fixed height.
    // This menu is not popped up, so the test sizes it by hand before asking about the scroller.
    small.resize(80, 62);
    EXPECT_EQ(small.intrinsicContentSize().height(), 62);
    EXPECT_FALSE(small.isVerticalScrollerShown());
}

// A preferredWidth of 0 means that no width is set and the titles decide.
struct WidthCase
{
    const char *name;
    qreal preferredWidth;
    bool hasCheckMark;
    QString longest;
};

class MenuWidth : public ::testing::TestWithParam<WidthCase>
{
};

TEST_P(MenuWidth, PreferredOrWidestTitle)
{
    const WidthCase &c = GetParam();
    QKMenu menu;
    menu.setHasCheckMark(c.hasCheckMark);
    menu.setPreferredWidth(c.preferredWidth);
    menu.setItems(titled({"ab", c.longest, "-"}));
    // The row adds 27 to the text width with a check mark and 12 without. The text is measured by
    // the menu's own function, so the test does not depend on the installed font.
    const qreal titleWidth = QKMenu::titleFittingWidth(c.longest) + (c.hasCheckMark ? 27 : 12);
    EXPECT_EQ(menu.itemWidthForTitle(c.longest), titleWidth);
    // A preferred width wins even over a longer title: the "fixed" case stays at 140. Otherwise
    // the widest title counts, but not below 80.
    const qreal expected = c.preferredWidth > 0 ? c.preferredWidth : std::max<qreal>(80, titleWidth);
    EXPECT_EQ(menu.intrinsicContentSize().width(), expected) << c.name;
}

// Cases are named by index because GoogleTest does not accept names with spaces or commas, which
// the descriptive names contain.
INSTANTIATE_TEST_SUITE_P(Cases, MenuWidth,
                         ::testing::Values(WidthCase{"fixed", 140, true, "A rather long country name"},
                                           WidthCase{"widest title, check", 0, true, "A rather long country name"},
                                           WidthCase{"widest title, plain", 0, false, "A rather long country name"},
                                           WidthCase{"short titles keep 80", 0, true, "ab"}),
                         [](const auto &info) { return std::to_string(info.index); });

struct SystemMenuCase
{
    QKSystemMenu which;
    bool check;
    qreal width;
    qreal cap;
    Qt::Alignment alignment;
};

class SystemMenus : public ::testing::TestWithParam<SystemMenuCase>
{
};

TEST_P(SystemMenus, HaveTheirWidthsCapsAndColours)
{
    const SystemMenuCase &c = GetParam();
    // Created without an owner and not popped up, so the test itself has to delete the menu.
    std::unique_ptr<QKMenu> menu(QKMenu::createSystemMenu(c.which));
    EXPECT_EQ(menu->hasCheckMark(), c.check);
    EXPECT_EQ(menu->preferredWidth(), c.width);
    EXPECT_EQ(menu->preferredHeight(), c.cap);
    EXPECT_EQ(menu->textAlignment(), c.alignment);
    EXPECT_EQ(menu->backgroundColor(), QColor(QStringLiteral("#31313E")));
    // The value is in alpha, red, green, blue order: white with an alpha of 0xE6, which is 230 of
    // 255 or about 90 percent.
    EXPECT_EQ(menu->itemTitleColor(), QColor::fromRgba(0xE6FFFFFF));
    EXPECT_EQ(menu->hoverItemTitleColor(), QColor(QStringLiteral("#009BF5")));
    // Only the alpha matters here: a hovered row changes its title colour and gets no visible
    // background.
    EXPECT_EQ(menu->hoverItemBackgroundColor().alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SystemMenus,
                         ::testing::Values(SystemMenuCase{QKSystemMenu::CountryCodes, true, 140, 172, Qt::AlignLeft},
                                           SystemMenuCase{QKSystemMenu::Camera, true, 187, 0, Qt::AlignLeft},
                                           SystemMenuCase{QKSystemMenu::More, false, 90, 0, Qt::AlignHCenter},
                                           SystemMenuCase{QKSystemMenu::UploadSites, false, 90, 0, Qt::AlignHCenter}));

// A menu popped from an anchor in a window, with a recording selection block.
class MenuSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(300, 200);
        anchor = new QWidget(&window);
        anchor->setGeometry(20, 20, 80, 30);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        menu = QKMenu::createSystemMenu(QKSystemMenu::CountryCodes, anchor);
        items = titled({"+1", "-", "+44", "+86"});
        // The check is set on the item itself before the menu receives it, and selectedItem() must
        // find it there.
        items[0]->selected = true;
        menu->setItems(items);
        menu->setSelctItemBlock([this](const QKMenuItemPtr &item) {
            calls << item;
            callTimes << clock.elapsed();
        });
        menu->popFromView(anchor);
        ASSERT_NE(menu->popWindow(), nullptr);
        // Started before any row is chosen, so a recorded time cannot be shorter than the delay it
        // measures.
        clock.start();
    }

    QWidget window;
    QWidget *anchor = nullptr;
    // A guarded pointer, because the menu may be deleted during a test; it then reads as null
    // instead of dangling.
    QPointer<QKMenu> menu;
    QList<QKMenuItemPtr> items;
    QList<QKMenuItemPtr> calls;
    QList<qint64> callTimes;
    QElapsedTimer clock;
};

TEST_F(MenuSelection, ChoosingARowMovesTheCheckClosesAndCallsOnceLater)
{
    EXPECT_EQ(menu->selectedItem(), items[0]);
    // Closing may delete the pop-up window, so it is watched through a guarded pointer. Either a
    // null pointer or a dismissed window counts as closed.
    QPointer<QKMenuPopWindow> popWindow = menu->popWindow();
    const QPoint row = menu->rowRect(2).center().toPoint();
    QTest::mouseClick(menu->listTableView(), Qt::LeftButton, {}, row);
    EXPECT_FALSE(items[0]->selected);
    EXPECT_TRUE(items[2]->selected);
    EXPECT_EQ(menu->selectedItem(), items[2]);
    EXPECT_TRUE(!popWindow || popWindow->isDismissed());
    EXPECT_TRUE(calls.isEmpty()) << "the selection is called only after the menu closed";
    ASSERT_TRUE(waitFor([&] { return !calls.isEmpty(); }, 2s));
    // Only a lower bound is checked, since a busy machine may run the timer late.
    EXPECT_GE(callTimes.first(), 280);
    // Lets another full delay pass, so that a second call, had one been scheduled, would be
    // counted below.
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKMenu::kSelectionDelayMs)));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first(), items[2]);
    // The menu went back to its owner.
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->parentWidget(), anchor);
}

TEST_F(MenuSelection, SeparatorDoesNothing)
{
    // Row 1 is the separator: the menu stays open, the check stays on the first item and no call
    // is scheduled.
    menu->selectRowAtIndex(1);
    EXPECT_FALSE(menu->popWindow()->isDismissed());
    EXPECT_EQ(menu->selectedItem(), items[0]);
    menu->selectRowAtIndex(17); // out of range: nothing either
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKMenu::kSelectionDelayMs)));
    EXPECT_TRUE(calls.isEmpty());
    // Nothing was chosen, so the menu is still open and has to be closed by hand.
    menu->popWindow()->dismiss();
}

TEST_F(MenuSelection, ChoosingTheCheckedItemAgainStillClosesAndCalls)
{
    menu->selectRowAtIndex(0);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 1; }, 2s));
    EXPECT_EQ(calls.first(), items[0]);
    EXPECT_TRUE(items[0]->selected);
    // The same menu can be popped up again after a selection. The first call was awaited
    // beforehand, so the second one is counted on its own.
    menu->popFromView(anchor);
    menu->selectRowAtIndex(0);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; }, 2s));
    EXPECT_EQ(calls.last(), items[0]);
}

TEST_F(MenuSelection, ABlockClearedOrAMenuGoneWithinTheDelayIsNotCalled)
{
    menu->selectRowAtIndex(2);
    // The block is cleared after the choice but before the delay ends. A copy of it kept from the
    // moment of choosing would still be called and fail the test.
    menu->setSelctItemBlock(nullptr);
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKMenu::kSelectionDelayMs)));
    EXPECT_TRUE(calls.isEmpty());

    menu->setSelctItemBlock([this](const QKMenuItemPtr &item) { calls << item; });
    menu->popFromView(anchor);
    menu->selectRowAtIndex(3);
    // Deletes the menu while its selection is pending; the delayed call must not reach the block
    // through the deleted menu.
    delete menu.data();
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKMenu::kSelectionDelayMs)));
    EXPECT_TRUE(calls.isEmpty());
}

TEST(MenuOwnership, AMenuWithoutOwnerLivesUntilItsSelectionRan)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // No owner is given, so the menu has to delete itself, but not before the delayed selection
    // has run. The guarded pointer makes both moments visible.
    QPointer<QKMenu> menu = QKMenu::createMenu();
    menu->setItems(titled({"a", "b"}));
    int calls = 0;
    menu->setSelctItemBlock([&calls](const QKMenuItemPtr &) { ++calls; });
    menu->popMenuFromView(&window, false, 3);
    menu->selectRowAtIndex(1);
    // The pop-up window cleans up before the selection delay is over, and it must not take the
    // menu with it.
    ASSERT_TRUE(test_marks::runPosted()); // the closed window's own clean-up has run
    ASSERT_TRUE(menu) << "deleted before its selection ran";
    ASSERT_TRUE(waitFor([&] { return calls == 1; }, 2s));
    ASSERT_TRUE(waitFor([&] { return menu.isNull(); }, 2s)) << "an ownerless menu is deleted after its selection";
}

TEST(MenuPopover, ShownWithAnArrowInTheSharedPopover)
{
    QWidget window;
    window.resize(300, 200);
    auto *anchor = new QWidget(&window);
    anchor->setGeometry(100, 20, 40, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The popover is shared, so one left open by an earlier test would make the wait below pass at
    // once.
    EXPECT_FALSE(QKMenuPopover::isVisible());
    QKMenu *menu = QKMenu::createSystemMenu(QKSystemMenu::Camera, anchor);
    menu->setItems(titled({"Camera A", "Camera B"}));
    menu->popFromView(anchor);
    ASSERT_TRUE(waitFor([] { return QKMenuPopover::isVisible(); }));
    QKBubbleWindow *popover = QKPopover::sharedPopover().popover();
    EXPECT_TRUE(popover->hasArrow());
    EXPECT_EQ(popover->view(), menu);
    EXPECT_EQ(popover->windowBackgroundColor(), QColor(QStringLiteral("#31313E")));
    menu->selectRowAtIndex(1);
    EXPECT_FALSE(QKMenuPopover::isVisible());
    // The popover only borrows the menu: after closing, the menu is back with its anchor and is
    // deleted along with it.
    EXPECT_EQ(menu->parentWidget(), anchor);
}

// The upload menu (left of its button) from buttons in the screen's corners: always whole on
// the screen, beside the button (left of it, or right when there is no room on the left), and
// level with it.
TEST(MenuPopWindow, StaysOnTheScreenBesideItsButton)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize button(40, 24);
    // Six rows make a menu 182 high, while the bottom buttons have about 2 pixels below them, so
    // the menu must move up. The left buttons have 4 pixels beside them, too few for a menu 90
    // wide, so it must go to the right.
    const struct
    {
        const char *name;
        QPoint at; // the button's top-left corner on the screen
    } cases[] = {
        {"bottom right", screen.bottomRight() - QPoint(button.width() + 10, button.height() + 2)},
        {"bottom left", QPoint(screen.left() + 4, screen.bottom() - button.height() - 2)},
        {"top left", screen.topLeft() + QPoint(4, 2)},
        {"middle", screen.center()},
    };
    for (const auto &c : cases) {
        // Without a frame the window's area is the button's area, so no title bar shifts the
        // button away from the chosen corner.
        QWidget window(nullptr, Qt::FramelessWindowHint);
        window.setGeometry(QRect(c.at, button));
        auto *anchor = new QWidget(&window);
        anchor->setGeometry(QRect(QPoint(0, 0), button));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.name;
        QKMenu *menu = QKMenu::createSystemMenu(QKSystemMenu::UploadSites, anchor);
        menu->setItems(titled({"One", "Two", "Three", "Four", "Five", "Six"}));
        menu->popFromView(anchor);
        ASSERT_NE(menu->popWindow(), nullptr) << c.name;
        // The window (with its margins) on the screen; the menu's rows beside the button.
        EXPECT_TRUE(screen.contains(menu->popWindow()->geometry())) << c.name << ": the menu leaves the screen";
        const QRect pop(menu->mapToGlobal(QPoint(0, 0)), menu->size());
        const QRect target(anchor->mapToGlobal(QPoint(0, 0)), button);
        // QRect::right() is the last column inside the rectangle, so the strict comparisons mean
        // that menu and button share no column.
        EXPECT_TRUE(pop.right() < target.left() || pop.left() > target.right()) << c.name << ": beside the button";
        // The left side is demanded only with more than 10 pixels to spare; with less room, either
        // side passes.
        if (target.left() - screen.left() > pop.width() + 10) {
            EXPECT_LT(pop.right(), target.left()) << c.name << ": left of the button where there is room";
        }
        // Level means that the two overlap in height by at least one pixel row; their edges need
        // not line up.
        EXPECT_TRUE(pop.top() <= target.bottom() && pop.bottom() >= target.top()) << c.name << ": level with it";
        menu->popWindow()->close();
        // Runs the closed window's posted clean-up before the button's window is destroyed and the
        // next case begins.
        ASSERT_TRUE(test_marks::runPosted());
    }
}

} // namespace
