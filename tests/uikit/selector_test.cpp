// The drop-down selectors, the slider's bar and the hover cells' colours.
#include "support/test_support.h"
#include "uikit/event_marks.h"

#include "uikit/BaseHoverTableViewCell.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/QKPopover.h"
#include "uikit/QVComboBox.h"
#include "uikit/QVSlider.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using testing_support::waitFor;
using namespace std::chrono_literals;
using Frame = QKDropDownSelector::DropButtonFrame;

namespace {

// One row of the table at the end of the suite. Each test body runs once per row and reads it
// through GetParam(), so a new selector kind needs only a new row.
struct SelectorCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char *name;
    // A maker instead of a widget: widgets need a running QApplication, and every test gets a
    // fresh selector of its own.
    std::function<QKDropDownSelector *()> make;
    QString arrowImage;
    QRectF dropButton; // for a 120 x 26 selector
    bool hoverBorder;
    bool opensWhenDisabled;
};

class Selectors : public ::testing::TestWithParam<SelectorCase>
{
protected:
    // The selector gets its parent and geometry before the window is shown, so it appears together
    // with the window. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        window.resize(300, 200);
        selector.reset(GetParam().make());
        selector->setParent(&window);
        selector->setGeometry(20, 20, 120, 26);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // An open menu is closed first and the posted events are run next, while the selector and
        // its window still exist to receive them.
        if (selector->menu() && selector->menu()->popWindow())
            selector->menu()->popWindow()->dismiss();
        EXPECT_TRUE(test_marks::runPosted());
    }
    // Declared before the selector and so destroyed after it. The selector then leaves its parent
    // by itself; in the other order the window would delete its child and the unique_ptr would
    // delete it again.
    QWidget window;
    std::unique_ptr<QKDropDownSelector> selector;
};

TEST_P(Selectors, ConfigurationTable)
{
    const SelectorCase &c = GetParam();
    EXPECT_EQ(selector->configuration().arrowImage, c.arrowImage);
    // A correct name is not enough: the image must also load under that name.
    EXPECT_FALSE(QKKitSettings::imageNamed(c.arrowImage).isNull()) << "missing image " << c.arrowImage.toStdString();
    EXPECT_EQ(QKDropDownSelector::dropButtonRect(selector->configuration().dropButtonFrame, QSizeF(120, 26)),
              c.dropButton);
    // Same for every row: 5 off the left and right of 120 leaves 110, and the height is one less
    // than 26.
    EXPECT_EQ(QKDropDownSelector::titleRect(QSizeF(120, 26)), QRectF(5, 0, 110, 25));
    EXPECT_EQ(selector->configuration().hoverBorder, c.hoverBorder);
}

TEST_P(Selectors, FilledShowsTheFirstTitleAndIgnoresIndexesOutOfRange)
{
    EXPECT_EQ(selector->indexOfSelectedItem(), 0);
    // With no items even index 0 is out of range, so the title stays empty.
    selector->selectItemAtIndex(0); // empty: ignored
    selector->selectItemAtIndex(-1);
    EXPECT_EQ(selector->shownTitle(), QString());
    selector->addItemsWithTitles({"720p", "1080p", "4K"});
    EXPECT_EQ(selector->shownTitle(), QStringLiteral("720p"));
    selector->selectItemAtIndex(2);
    EXPECT_EQ(selector->shownTitle(), QStringLiteral("4K"));
    // Three items make 0 to 2 the valid range, so 3 is the first index past it. Both bad calls
    // leave index and title as they were.
    selector->selectItemAtIndex(3);
    selector->selectItemAtIndex(-1);
    EXPECT_EQ(selector->indexOfSelectedItem(), 2);
    EXPECT_EQ(selector->shownTitle(), QStringLiteral("4K"));
    // The new title is appended: the first one is still 720p, and the selection falls from 2 back
    // to 0.
    selector->addItemsWithTitles({"8K"}); // any filling goes back to the first title
    EXPECT_EQ(selector->indexOfSelectedItem(), 0);
    EXPECT_EQ(selector->shownTitle(), QStringLiteral("720p"));
}

TEST_P(Selectors, ClickOpensTheMenuBelowWithTheCurrentTitleCheckedAndAChoiceSendsTheActionOnce)
{
    selector->addItemsWithTitles({"MP4", "MOV", "GIF"});
    selector->setIndexOfSelectedItem(1); // stored only: the text stays, the check follows it
    EXPECT_EQ(selector->shownTitle(), QStringLiteral("MP4"));
    // The title is recorded inside the slot, which proves that the selector already shows the new
    // choice when the action goes out.
    QStringList shownAtAction;
    QList<QKDropDownSelector *> senders;
    QObject::connect(selector.get(), &QKDropDownSelector::action, selector.get(), [&](QKDropDownSelector *sender) {
        senders << sender;
        shownAtAction << sender->shownTitle();
    });
    QTest::mouseClick(selector.get(), Qt::LeftButton, {}, QPoint(60, 13));
    QKMenu *menu = selector->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->popWindow(), nullptr);
    EXPECT_EQ(menu->selectedItem()->title, QStringLiteral("MOV"));
    const QRect below = menu->popWindow()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so a strictly greater y puts the menu
    // wholly below the selector. Horizontally the pop window is centred on it.
    const QRect selectorOnScreen(selector->mapToGlobal(QPoint(0, 0)), selector->size());
    EXPECT_GT(menu->mapToGlobal(QPoint(0, 0)).y(), selectorOnScreen.bottom());
    EXPECT_EQ(below.center().x(), selectorOnScreen.center().x());

    menu->selectRowAtIndex(2);
    ASSERT_TRUE(waitFor([&] { return !senders.isEmpty(); }, 20s));
    // The wait above ends with the first action. Running the timers due within the selection delay
    // gives a second, unwanted action the chance to arrive before the count is checked.
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKMenu::kSelectionDelayMs)));
    ASSERT_EQ(senders.size(), 1);
    EXPECT_EQ(senders.first(), selector.get());
    EXPECT_EQ(shownAtAction.first(), QStringLiteral("GIF"));
    EXPECT_EQ(selector->indexOfSelectedItem(), 2);
}

TEST_P(Selectors, DisabledSelectorsNeitherLightNorOpenExceptThePlainOne)
{
    const SelectorCase &c = GetParam();
    selector->addItemsWithTitles({"One", "Two"});
    // Sent straight to the widget, so the result does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(30, 30));
    QApplication::sendEvent(selector.get(), &enter);
    EXPECT_EQ(selector->currentBorderColor(), c.hoverBorder ? QKDropDownSelector::hoverBorderColor()
                                                            : QKDropDownSelector::borderColor());
    selector->setEnabled(false);
    // No leave event was sent, so disabling alone must take the hover colour away.
    EXPECT_EQ(selector->currentBorderColor(), QKDropDownSelector::borderColor());
    QTest::mouseClick(selector.get(), Qt::LeftButton, {}, QPoint(60, 13));
    // The menu pointer tells whether the click opened anything: it stays null for the rows that
    // refuse clicks while disabled.
    EXPECT_EQ(selector->menu() != nullptr, c.opensWhenDisabled);
}

// The last row shares its image and drop button with the first but differs in both flags: no hover
// border, and it opens even when disabled. The lambda at the end names the tests after the rows.
INSTANTIATE_TEST_SUITE_P(
    Table, Selectors,
    ::testing::Values(
        SelectorCase{"QVComboBox", [] { return new QVComboBox; }, "common_icon_pull-down", {5, 0, 110, 26}, true, false},
        SelectorCase{"QVModeComboBox", [] { return new QVModeComboBox; }, "combobox_arrow_n", {0, 0, 120, 26}, true, false},
        SelectorCase{"QVSettingsComboBox", [] { return new QVSettingsComboBox; }, "popup_icon_below", {0, 0, 120, 26}, true, false},
        SelectorCase{"QKComboBox", [] { return new QKComboBox; }, "common_icon_pull-down", {5, 0, 110, 26}, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Slider, FillIsTheValuesShareOfTheWidthLessEight)
{
    struct Case
    {
        int value;
        qreal fillWidth;
    };
    // At width 160 the full fill is 160 - 8 = 152, so the value 50 gives half of that, 76. The y
    // of 8.5 fits a bar 3 high centred on 10.
    for (const Case c : {Case{0, 0}, Case{50, 76}, Case{100, 152}}) {
        const qreal share = QVSlider::fraction(c.value, 0, 100);
        EXPECT_EQ(QVSlider::fillRect(160, 10, share), QRectF(0, 8.5, c.fillWidth, 3)) << c.value;
    }
    // Equal ends would mean dividing by zero, so the share must be 0.
    EXPECT_EQ(QVSlider::fraction(5, 5, 5), 0) << "an empty range";
    // The bar itself keeps the whole 160; only the fill is shortened by 8.
    EXPECT_EQ(QVSlider::barRect(160, 10), QRectF(0, 8.5, 160, 3));
}

TEST(HoverCell, ColourFallsBackToTheNormalColour)
{
    using Style = BaseHoverTableViewCell::BackgroundStyle;
    // A default QColor is invalid and stands here for a colour that was not set.
    const QColor normal(10, 10, 10), hover(20, 20, 20), selected(30, 30, 30), none;
    struct Case
    {
        Style style;
        bool inside;
        QColor hover;
        QColor selected;
        QColor expected;
    };
    // Emphasized looks only at the selected colour: hovering does not change it, and without a
    // selected colour it falls to the normal one, not to the hover one.
    for (const Case &c : {Case{Style::Normal, false, hover, selected, normal}, Case{Style::Normal, true, hover, selected, hover},
                          Case{Style::Normal, true, none, selected, normal}, Case{Style::Emphasized, false, hover, selected, selected},
                          Case{Style::Emphasized, true, hover, selected, selected},
                          Case{Style::Emphasized, true, hover, none, normal}})
        EXPECT_EQ(BaseHoverTableViewCell::backgroundColorFor(c.style, c.inside, normal, c.hover, c.selected), c.expected);

    BaseHoverTableViewCell cell;
    EXPECT_EQ(cell.normalBackgroundColor().alpha(), 0) << "clear by default";
    cell.setMouseInside(true);
    // Counted after the first entry, so that only the repeated one is measured.
    const int requests = cell.repaintRequests();
    cell.setMouseInside(true);
    EXPECT_EQ(cell.repaintRequests(), requests) << "moving inside a hovered cell redraws it";
}

} // namespace

TEST(SelectorMenu, ANarrowSelectorsMenuShowsEveryItemWhole)
{
    // The frame rates of the preset panel in a selector narrower than its longest item.
    const QStringList rates = {"20 fps", "23.976 fps", "24 fps", "25 fps", "29.97 fps", "30 fps", "60 fps"};
    QWidget window;
    window.resize(200, 100);
    // Declared after the window so that it is destroyed first; as a child on the stack it must not
    // be left for its parent to delete.
    QVComboBox selector;
    selector.setParent(&window);
    selector.setGeometry(20, 20, 56, 26);
    selector.addItemsWithTitles(rates);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(&selector, Qt::LeftButton, {}, QPoint(28, 13));
    QKMenu *menu = selector.menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->popWindow(), nullptr);
    ASSERT_TRUE(waitFor([&] { return menu->listTableView()->isVisible(); }, 2s));

    // Looked at: in each row the title's ink ends before the row's right edge, with room to spare.
    QWidget *list = menu->listTableView();
    const QImage picture = list->grab().toImage();
    // The picture is measured in device pixels and the row rectangles in logical ones, so every
    // coordinate is scaled by this ratio.
    const qreal ratio = picture.devicePixelRatio();
    for (int row = 0; row < rates.size(); ++row) {
        const QRect rowRect = menu->rowRect(row).toAlignedRect();
        // Sampled two logical pixels inside the row's corner, so each row is compared with its own
        // background, highlighted or not.
        const QColor background = picture.pixelColor(int(2 * ratio), int((rowRect.top() + 2) * ratio));
        int rightmostInk = -1;
        for (int y = int(rowRect.top() * ratio); y < int(rowRect.bottom() * ratio); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // The absolute difference finds light text on dark and dark on light alike; the
                // threshold of 60 leaves out faint edge pixels.
                if (std::abs(c.lightness() - background.lightness()) > 60)
                    rightmostInk = std::max(rightmostInk, x);
            }
        }
        // A blank row would leave -1 and pass the edge check below without showing anything.
        EXPECT_GE(rightmostInk, 0) << rates.at(row).toStdString();
        EXPECT_LT(rightmostInk, picture.width() - int(3 * ratio)) << rates.at(row).toStdString() << " touches the edge";
        // A shortened title could also end well before the edge, so the menu must be as wide as
        // the full title needs.
        EXPECT_GE(menu->width(), menu->itemWidthForTitle(rates.at(row))) << rates.at(row).toStdString();
    }
    menu->popWindow()->dismiss();
}
