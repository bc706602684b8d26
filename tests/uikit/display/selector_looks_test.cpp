// The selectors, the slider and the list cells on the test display, looked at in screenshots.
#include "display_test_support.h"

#include "uikit/BaseHoverTableViewCell.h"
#include "uikit/QKMenu.h"
#include "uikit/QKPopover.h"
#include "uikit/QKPalette.h"
#include "uikit/QVComboBox.h"
#include "uikit/QVSlider.h"

#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kit_display;
using testing_support::waitFor;
using testing_support::XTestPointer;
using namespace std::chrono_literals;

namespace {

// `colour` at `alpha` over the window's body colour.
QColor overBody(const QColor &colour, qreal alpha)
{
    // Each channel takes alpha of the colour and the rest of the body, so the result is opaque and
    // can be held against a screenshot pixel. White at 0.37 over a body channel of 0.2 gives 0.37
    // + 0.2 * 0.63 = 0.496.
    const QColor body = qk::palette::windowBody();
    return QColor::fromRgbF(colour.redF() * alpha + body.redF() * (1 - alpha),
                            colour.greenF() * alpha + body.greenF() * (1 - alpha),
                            colour.blueF() * alpha + body.blueF() * (1 - alpha));
}

// A frameless window filled with the body colour that overBody() mixes against. The expected
// border and track colours hold because translucent strokes are blended over exactly this fill.
class DarkWindow : public QWidget
{
public:
    DarkWindow()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        // The automatic fill paints the palette's Window role, so the body colour has to be set
        // under that role.
        palette.setColor(QPalette::Window, qk::palette::windowBody());
        setPalette(palette);
    }
};

// The selectors, slider and list made by the tests are children of `window`, so they are deleted
// with the fixture and the tests delete nothing themselves.
class KitLooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pointer.isValid());
        // Parks the pointer clear of the window, which starts at (200, 150), so that no widget is
        // hovered when it first appears.
        pointer.moveTo(QPoint(5, 5));
        window.setGeometry(200, 150, 600, 400);
    }
    void showWindow()
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QImage shotOf(QWidget *widget) { return widgetShot(widget); }
    // Moves the pointer onto `at` and polls `seen`, trying up to ten times for 300 ms each, about
    // 3 s in all. When the time runs out it returns without failing the test, so a caller that
    // depends on the hover has to check for it.
    void hover(QWidget *widget, QPoint at, const std::function<bool()> &seen)
    {
        for (int step = 0; step < 10; ++step) {
            // The x offset runs 0, 1, 2, 0 and so on, because a move to the place where the
            // pointer already is would cause no new motion event.
            pointer.moveTo(widget->mapToGlobal(at + QPoint(step % 3, 0)));
            if (waitFor(seen, 300ms))
                return;
        }
    }

    XTestPointer pointer;
    DarkWindow window;
};

TEST_F(KitLooks, SelectorsInNormalHoverAndDisabledStates)
{
    QList<QKDropDownSelector *> selectors{new QVComboBox(&window), new QVModeComboBox(&window),
                                          new QVSettingsComboBox(&window), new QKComboBox(&window)};
    for (int i = 0; i < selectors.size(); ++i) {
        // The tops lie at 20, 60, 100 and 140 with a height of 26, which leaves 14 pixels of plain
        // body between neighbours.
        selectors[i]->setGeometry(20, 20 + i * 40, 140, 26);
        selectors[i]->addItemsWithTitles({QStringLiteral("1080p"), QStringLiteral("720p")});
    }
    showWindow();
    const QColor normalBorder = overBody(Qt::white, 0.37);
    // The two borders must differ by more than the tolerance of 8 used below. Over a body channel
    // of 30 they come to about 113 and 143.
    const QColor hoverBorder = overBody(Qt::white, 0.5);
    for (QKDropDownSelector *selector : selectors) {
        SCOPED_TRACE(selector->metaObject()->className());
        // The previous round left the pointer on the selector above, and the normal look needs it
        // off the window.
        pointer.moveTo(QPoint(5, 5));
        ASSERT_TRUE(waitFor([&] { return !selector->isHovered(); }, 2s));
        QImage shot = shotOf(selector);
        keep(shot, QStringLiteral("selector-%1-normal").arg(QString::fromLatin1(selector->metaObject()->className())));
        // Halfway along the top edge of a selector 140 wide, so the sample hits the border line
        // well away from the corners.
        EXPECT_TRUE(near(shot.pixelColor(70, 0), normalBorder, 8)) << shot.pixelColor(70, 0).name().toStdString();
        // The title is drawn (light pixels in the title's area) and so is the arrow.
        EXPECT_GT(countNear(shot, QRect(5, 4, 40, 18), QColor(230, 230, 230), 60), 5);
        // The arrow may be drawn light or in the accent colour, so pixels of both kinds in the
        // right-hand end are added together.
        EXPECT_GT(countNear(shot, QRect(100, 4, 38, 18), QColor(230, 230, 230), 90) +
                      countNear(shot, QRect(100, 4, 38, 18), qk::palette::accent(), 60),
                  3);

        hover(selector, QPoint(70, 13), [&] { return selector->isHovered(); });
        shot = shotOf(selector);
        keep(shot, QStringLiteral("selector-%1-hover").arg(QString::fromLatin1(selector->metaObject()->className())));
        // Whether hovering brightens the border is a setting of each selector; one without it must
        // keep its normal border under the pointer.
        const bool lights = selector->configuration().hoverBorder;
        EXPECT_TRUE(near(shot.pixelColor(70, 0), lights ? hoverBorder : normalBorder, 8))
            << shot.pixelColor(70, 0).name().toStdString();

        // The pointer is still over the selector, so this also shows that a disabled selector
        // drops the brighter border while the pointer rests on it.
        selector->setEnabled(false);
        shot = shotOf(selector);
        keep(shot, QStringLiteral("selector-%1-disabled").arg(QString::fromLatin1(selector->metaObject()->className())));
        EXPECT_TRUE(near(shot.pixelColor(70, 0), normalBorder, 8)) << shot.pixelColor(70, 0).name().toStdString();
        selector->setEnabled(true);
    }
}

// A choice from the menu: the menu held the pointer while open, and the pointer has ended
// below the selector, so the selector's border is the normal one again.
TEST_F(KitLooks, HoverBorderGoesAfterAChoiceFromTheMenu)
{
    auto *selector = new QVComboBox(&window);
    selector->setGeometry(20, 20, 140, 26);
    selector->addItemsWithTitles({QStringLiteral("1080p"), QStringLiteral("720p"), QStringLiteral("480p")});
    int actions = 0;
    QObject::connect(selector, &QKDropDownSelector::action, selector, [&] { ++actions; });
    showWindow();
    const QColor normalBorder = overBody(Qt::white, 0.37);
    const QColor hoverBorder = overBody(Qt::white, 0.5);
    // The second round starts with row 2 selected, so choosing row 1 is a change of selection
    // again.
    for (int choice : {2, 1}) {
        SCOPED_TRACE(choice);
        hover(selector, QPoint(70, 13), [&] { return selector->isHovered(); });
        ASSERT_TRUE(selector->isHovered());
        EXPECT_TRUE(near(shotOf(selector).pixelColor(70, 0), hoverBorder, 8));
        pointer.press(1);
        pointer.release(1);
        ASSERT_TRUE(waitFor([&] { return selector->menu() && selector->menu()->popWindow() &&
                                         selector->menu()->popWindow()->isVisible(); }, 3s));
        // Guarded, because the menu may be deleted while it closes; the wait for closing below
        // counts a null pointer as closed.
        QPointer<QKMenu> menu = selector->menu();
        const QPoint row = menu->listTableView()->mapToGlobal(menu->rowRect(choice).center().toPoint());
        // The chosen row must lie outside the selector. Otherwise the pointer would end on the
        // selector and its border would rightly stay bright.
        ASSERT_FALSE(QRect(selector->mapToGlobal(QPoint(0, 0)), selector->size()).contains(row));
        // Clicks only after the menu reports the row as hovered, nudging the pointer as hover()
        // does, so that the press lands on the intended row.
        for (int step = 0; step < 10 && menu->hoveredRow() != choice; ++step) {
            pointer.moveTo(row + QPoint(step % 3, 0));
            waitFor([&] { return menu->hoveredRow() == choice; }, 300ms);
        }
        pointer.press(1);
        pointer.release(1);
        ASSERT_TRUE(waitFor([&] { return selector->indexOfSelectedItem() == choice && actions > 0; }, 3s));
        ASSERT_TRUE(waitFor([&] { return !menu || !menu->popWindow() || !menu->popWindow()->isVisible(); }, 3s));
        // The pointer is off the selector once the menu lets it go.
        EXPECT_TRUE(waitFor([&] { return !selector->isHovered(); }, 20s));
        const QImage shot = shotOf(selector);
        keep(shot, QStringLiteral("selector-after-choice-%1").arg(choice));
        EXPECT_TRUE(near(shot.pixelColor(70, 0), normalBorder, 8)) << shot.pixelColor(70, 0).name().toStdString();
        // Without this reset the next round's wait would accept the action counted in this one.
        actions = 0;
    }
}

TEST_F(KitLooks, SliderFillsTheValuesShare)
{
    auto *slider = new QVSlider(&window);
    slider->setGeometry(20, 20, 160, 20);
    slider->setRange(0, 100);
    showWindow();
    const QColor track = overBody(Qt::white, 0.14);
    // Where to look for the fill and for the bare track at a value; -1 means there is no such part
    // to sample.
    struct Case
    {
        int value;
        int accentAt;
        int trackAt;
    };
    // The knob's centre runs from 6 to 154 in a slider 160 wide, so the values 0, 50 and 100 put
    // it at 6, 80 and 154. The sample points 40, 120 and 140 stay clear of it.
    for (const Case c : {Case{0, -1, 40}, Case{50, 40, 120}, Case{100, 140, -1}}) {
        slider->setValue(c.value);
        const QImage shot = shotOf(slider);
        keep(shot, QStringLiteral("slider-%1").arg(c.value));
        if (c.accentAt >= 0) {
            EXPECT_TRUE(near(shot.pixelColor(c.accentAt, 10), qk::palette::accent(), 8))
                << c.value << " " << shot.pixelColor(c.accentAt, 10).name().toStdString();
        } else {
            // At value 0 no accent may show anywhere in the middle band, rows 8 to 11, over the
            // full width.
            EXPECT_EQ(countNear(shot, QRect(0, 8, 160, 4), qk::palette::accent(), 40), 0);
        }
        if (c.trackAt >= 0) {
            EXPECT_TRUE(near(shot.pixelColor(c.trackAt, 10), track, 8))
                << c.value << " " << shot.pixelColor(c.trackAt, 10).name().toStdString();
        }
        // The white knob at the value.
        const int knobX = int(6 + QVSlider::fraction(c.value, 0, 100) * (160 - 12));
        EXPECT_TRUE(near(shot.pixelColor(knobX, 10), Qt::white, 8)) << c.value;
    }
}

TEST_F(KitLooks, ListRowsInTheirColoursWithoutTheStockSelectionBand)
{
    auto *list = new QListWidget(&window);
    list->setGeometry(20, 20, 300, 3 * 40 + 4);
    list->setFrameShape(QFrame::NoFrame);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, qk::palette::windowBody());
    palette.setColor(QPalette::Highlight, Qt::red); // a stock band would show red
    list->setPalette(palette);
    list->viewport()->setPalette(palette);
    const QColor hoverColour(60, 60, 80);
    const QColor selected(0x01, 0x77, 0xBB);
    QList<BaseHoverTableViewCell *> cells;
    for (int row = 0; row < 3; ++row) {
        auto *item = new QListWidgetItem(list);
        // Rows 40 high put the middles at y 20, 60 and 100, which are the heights sampled below.
        item->setSizeHint(QSize(300, 40));
        auto *cell = new BaseHoverTableViewCell;
        cell->setHoverBackgroundColor(hoverColour);
        if (row < 2)
            cell->setSelectedBackgroundColor(selected); // the last row has none
        // The list takes ownership of the cell; `cells` merely keeps pointers for the checks.
        list->setItemWidget(item, cell);
        cells << cell;
    }
    ClearTableRowView::install(list);
    showWindow();

    // One screenshot then covers three states: row 0 hovered, row 1 selected and row 2 neither.
    list->setCurrentRow(1);
    hover(cells[0], QPoint(150, 20), [&] { return cells[0]->mouseInside(); });
    QImage shot = shotOf(list);
    keep(shot, QStringLiteral("list-rows"));
    EXPECT_TRUE(near(shot.pixelColor(150, 20), hoverColour)) << shot.pixelColor(150, 20).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(150, 60), selected)) << shot.pixelColor(150, 60).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(150, 100), qk::palette::windowBody()))
        << shot.pixelColor(150, 100).name().toStdString();

    // A selected row whose cell has no selected colour shows its normal (clear) background.
    list->setCurrentRow(2);
    pointer.moveTo(QPoint(5, 5));
    ASSERT_TRUE(waitFor([&] { return !cells[0]->mouseInside(); }, 2s));
    shot = shotOf(list);
    keep(shot, QStringLiteral("list-rows-selected-clear"));
    // Shows that the cell does know it is selected, so the clear background below comes from its
    // missing colour and not from a lost selection.
    EXPECT_EQ(cells[2]->backgroundStyle(), BaseHoverTableViewCell::BackgroundStyle::Emphasized);
    EXPECT_EQ(countNear(shot, shot.rect(), Qt::red, 60), 0) << "a selection band shows";
    EXPECT_TRUE(near(shot.pixelColor(150, 100), qk::palette::windowBody()))
        << shot.pixelColor(150, 100).name().toStdString();
    // The hover colour has gone from row 0 now that the pointer has left it.
    EXPECT_TRUE(near(shot.pixelColor(150, 20), qk::palette::windowBody()));
}

} // namespace
