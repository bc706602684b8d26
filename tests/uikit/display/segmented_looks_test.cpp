// The segmented control and the flat button on the test display, looked at in screenshots.
#include "display_test_support.h"

#include "uikit/QKPalette.h"
#include "uikit/QKSegmentedControl.h"
#include "uikit/RZFlatButton.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace kit_display;
using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// Stands behind the controls under test, which are its children and are deleted with it at the end
// of a test. What a control leaves clear shows windowBody(), so a probe can tell painted from
// unpainted places.
class DarkBackdrop : public QWidget
{
public:
    DarkBackdrop()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        // The Window role is the colour that the automatic background fill paints.
        palette.setColor(QPalette::Window, qk::palette::windowBody());
        setPalette(palette);
        setGeometry(200, 150, 700, 400);
    }
};

// The image starts at the widget's top-left corner, so pixel positions in it are the widget's own
// coordinates. No pixel condition is passed: the shot is taken once the window is in place and the
// display is synchronised.
QImage shotOf(QWidget *widget) { return widgetShot(widget); }

// The tracker's colour under the selected item, nothing of it under the others.
void expectTrackerUnder(const QImage &shot, QKSegmentedControl *control, const QColor &colour)
{
    for (int i = 0; i < control->count(); ++i) {
        const QPointF centre = control->itemCentreInControl(i);
        // Probes low in the strip, where even a tracker one pixel high is met and the titles are
        // out of the way: a bottom of 40 gives row 39.
        const int y = int(control->currentLayout().strip.bottom() - 1);
        const QColor pixel = shot.pixelColor(int(centre.x()), y);
        if (i == control->selectedItemIndex()) {
            EXPECT_TRUE(near(pixel, colour, 20)) << "item " << i << " " << pixel.name().toStdString();
        } else {
            // Checked as well as the match above, since a tracker drawn across the whole strip
            // would pass that one.
            EXPECT_FALSE(near(pixel, colour, 20)) << "item " << i;
        }
    }
}

TEST(SegmentedLooks, EachModeAndTheLogInConfiguration)
{
    DarkBackdrop window;
    QList<QKSegmentedControl *> controls;
    // The controls stand at y 20, 80 and 140, each 40 high, which leaves the log-in control its
    // place at 220.
    for (int mode = 0; mode < 3; ++mode) {
        auto *control = new QKSegmentedControl(&window);
        control->setGeometry(20, 20 + mode * 60, 400, 40);
        control->setSelectedItemTitleColor(qk::palette::accent());
        control->setUnSelectedItemTitleColor(QColor::fromRgbF(1, 1, 1, 0.6f));
        control->setPermutationWay(mode);
        // Item 1 starts selected, so there is an unselected item on either side of the tracker.
        control->setItems(QStringList{"Recent", "Favourites", "Shared"}, 1);
        controls << control;
    }
    // The log-in window's: style 0, two titles, mode 1, 13 px, white and white at 60 %,
    // tracker 1 high, a clear dividing line, a gap of 25.
    auto *login = new QKSegmentedControl(&window);
    login->setGeometry(20, 220, 300, 40);
    login->setTrackerStyle(0);
    // The items are set before the arrangement, font and padding here, the reverse of the loop
    // above, so those setters have to take effect on items already present.
    login->setItems(QStringList{"Password", "Phone code"}, 0);
    login->setPermutationWay(1);
    QFont font = login->font();
    font.setPixelSize(13);
    login->setItemTitleFont(font);
    login->setSelectedItemTitleColor(Qt::white);
    login->setUnSelectedItemTitleColor(QColor::fromRgbF(1, 1, 1, 0.6f));
    login->setTrackerHeight(1);
    login->setDividingLineColor(Qt::transparent);
    login->setItemPadding(25);
    controls << login;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (int i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(i);
        QKSegmentedControl *control = controls[i];
        const QImage shot = shotOf(control);
        keep(shot, i < 3 ? QStringLiteral("segmented-mode-%1").arg(i) : QStringLiteral("segmented-login"));
        // The tracker is expected in the colour given to the selected title: the accent for the
        // three modes, white for the log-in control.
        expectTrackerUnder(shot, control, i < 3 ? qk::palette::accent() : QColor(Qt::white));
        // Titles are drawn: light pixels in every item.
        for (int item = 0; item < control->count(); ++item) {
            // Item frames are in the strip's scrolled content, so the scroll offset is taken off
            // to find them in the image.
            const QRectF frame = control->itemFrame(item).translated(-control->stripScrollOffset(), 0);
            // Taking 8 pixels off the top and bottom keeps the tracker's line out of the count;
            // otherwise it could pass for a title. Two colours are added up because the selected
            // title is in the accent colour in the first three controls and the others are light.
            EXPECT_GT(countNear(shot, frame.toRect().adjusted(0, 8, 0, -8), QColor(230, 230, 230), 80) +
                          countNear(shot, frame.toRect().adjusted(0, 8, 0, -8), qk::palette::accent(), 60),
                      5)
                << "item " << item;
        }
    }
    // Mode 1 fills the strip: the last item ends half a gap before the right edge.
    EXPECT_DOUBLE_EQ(controls[1]->itemFrame(2).right(), 400 - 15);
    // The log-in control's clear line leaves the backdrop at the bottom edge.
    const QImage loginShot = shotOf(login);
    // Row 39 is the last of the control's 40, where a visible dividing line would change the
    // colour.
    EXPECT_TRUE(near(loginShot.pixelColor(5, 39), qk::palette::windowBody(), 6));

    // A click moves the tracker to the clicked item.
    QTest::mouseClick(controls[0], Qt::LeftButton, {}, controls[0]->itemCentreInControl(2).toPoint());
    // The tracker slides to its new place, so a shot taken before it stops could catch it between
    // two items.
    ASSERT_TRUE(waitFor([&] { return !controls[0]->isTrackerMoving(); }, 2s));
    const QImage moved = shotOf(controls[0]);
    keep(moved, QStringLiteral("segmented-mode-0-clicked"));
    expectTrackerUnder(moved, controls[0], qk::palette::accent());
}

// The pill and the block lie behind the selected title: the tracker in the selected title's
// colour, the title white on it; the other titles on the backdrop.
TEST(SegmentedLooks, PillAndBlockShowTheSelectedTitle)
{
    DarkBackdrop window;
    QList<QKSegmentedControl *> controls;
    // Style 4 stands at y 20 and style 5 at y 100, so the 40 high controls do not overlap.
    for (int style : {4, 5}) {
        auto *control = new QKSegmentedControl(&window);
        control->setGeometry(20, 20 + (style - 4) * 80, 420, 40);
        control->setSelectedItemTitleColor(qk::palette::accent());
        control->setUnSelectedItemTitleColor(QColor::fromRgbF(1, 1, 1, 0.6f));
        control->setTrackerStyle(style);
        control->setDividingLineColor(Qt::transparent);
        control->setPermutationWay(1);
        // The loop over items 0 and 2 further down relies on item 1 being the selected one.
        control->setItems(QStringList{"Recent", "Favourites", "Shared"}, 1);
        controls << control;
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (QKSegmentedControl *control : controls) {
        SCOPED_TRACE(control->trackerStyle());
        const QImage shot = shotOf(control);
        keep(shot, QStringLiteral("segmented-style-%1").arg(control->trackerStyle()));
        // Strip content coordinates to the control's.
        const QPointF origin = control->currentLayout().background.topLeft() + control->currentLayout().strip.topLeft() -
                               QPointF(control->stripScrollOffset(), 0);
        // One pixel is taken off each side so that blended edge pixels are not counted: a tracker
        // of 100 by 30 is measured as 98 by 28.
        const QRect tracker = control->trackerFrame().translated(origin).toRect().adjusted(1, 1, -1, -1);
        // With an empty rectangle both counts and the required share would be 0, so the test stops
        // here instead.
        ASSERT_FALSE(tracker.isEmpty());
        const int trackerPixels = countNear(shot, tracker, qk::palette::accent(), 20);
        const int titlePixels = countNear(shot, tracker, Qt::white, 60);
        // A third is enough because the title and any rounded corners take their part of the
        // rectangle: 98 by 28 is 2744 pixels, so more than 914 must have the tracker's colour.
        EXPECT_GT(trackerPixels, tracker.width() * tracker.height() / 3) << "no tracker behind the title";
        EXPECT_GT(titlePixels, 15) << "the selected title does not show on the tracker";
        // The other items: titles on the backdrop, no tracker.
        for (int item : {0, 2}) {
            const QRect frame = control->itemFrame(item).translated(origin).toRect();
            // The count has to be exactly 0, so a tracker reaching into a neighbouring item or a
            // neighbour's title in the accent colour fails.
            EXPECT_EQ(countNear(shot, frame, qk::palette::accent(), 20), 0) << "item " << item;
            // White at 60 % gives 153 plus two fifths of the dark backdrop's value, so these
            // titles come out as a mid grey and would be missed by a search for white.
            EXPECT_GT(countNear(shot, frame, QColor(160, 160, 165), 50), 5) << "item " << item;
        }
    }
}

TEST(FlatButtonLooks, NormalOnAndDisabled)
{
    DarkBackdrop window;
    const RZFlatButton::Colors normal{QColor(Qt::white), QColor(0x3A, 0x3A, 0x48), QColor(Qt::white), QColor(Qt::white)};
    // Differs from the normal set in its second colour alone, so the background is what tells the
    // two states apart.
    const RZFlatButton::Colors on{QColor(Qt::white), qk::palette::accent(), QColor(Qt::white), QColor(Qt::white)};
    const RZFlatButton::Colors disabled{QColor(Qt::gray), QColor(0x2A, 0x2A, 0x33), QColor(Qt::gray), QColor(Qt::gray)};
    QList<RZFlatButton *> buttons;
    // All three buttons get the same three colour sets; the state set after the loop decides which
    // one is drawn.
    for (int i = 0; i < 3; ++i) {
        auto *button = new RZFlatButton(&window);
        button->setGeometry(20 + i * 140, 20, 120, 36);
        button->setText(QStringLiteral("Flat"));
        button->setCornerRadius(6);
        button->setBorderWidth(1);
        button->setNormalColors(normal);
        button->setHighlightColors(on);
        button->setDisabledColors(disabled);
        buttons << button;
    }
    buttons[1]->setOn(true);
    buttons[2]->setEnabled(false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // In the order of the buttons: normal, on, disabled.
    const QColor expected[] = {normal.background, on.background, disabled.background};
    for (int i = 0; i < 3; ++i) {
        const QImage shot = shotOf(buttons[i]);
        keep(shot, QStringLiteral("flat-button-%1").arg(i));
        // The point is halfway down the 36 high button and 10 from its left edge, inside the 1
        // pixel border, clear of the 6 pixel corners and left of the area searched for the title.
        EXPECT_TRUE(near(shot.pixelColor(10, 18), expected[i])) << i << " " << shot.pixelColor(10, 18).name().toStdString();
        // The area is the middle of the 120 by 36 button. It leaves out the border, whose pixels
        // could otherwise be counted as the title's.
        EXPECT_GT(countNear(shot, QRect(40, 8, 40, 20), QColor(i == 2 ? Qt::gray : Qt::white), 60), 5) << "title of " << i;
    }
}

} // namespace
