/*
 * Drives QKButton through hover, press, drag, release and disabling, and checks its state, its
 * signals, the values it uses in each state and the pixels it paints. The fixture's tests send
 * events straight to one button in a host window, except for one test that uses QTest's mouse
 * functions. Clicks reach a spy only after the event loop has turned, so the tests run the loop
 * before they count them. The fallback table and the styled buttons are checked on separate
 * buttons that are never shown in a window.
 */
#include "kit_test_support.h"

#include "uikit/QKButton.h"
#include "uikit/QKStyledButtons.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One flat colour makes a painted image recognisable from a single pixel. The small default size
// leaves room on a 100 by 40 button to see what lies around it.
QPixmap solid(QColor color, QSize size = {10, 10})
{
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

// The button covers 100 by 40 pixels, so in its own coordinates (50, 20) is the middle and x = 150
// is outside. Googletest builds a new fixture for each test, so state, selection and colours never
// carry over.
class ButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.resize(200, 100);
        // The host is the parent and deletes the button when the fixture goes away, so no test may
        // delete it.
        button = new QKButton(&host);
        button->setGeometry(10, 10, 100, 40);
        host.show();
    }

    void enter()
    {
        // The second point is in window coordinates: the button's offset (10, 10) plus (50, 20)
        // gives (60, 30). The event is handled before sendEvent returns, so the state can be
        // checked on the next line. The real pointer is not moved.
        QEnterEvent event(QPointF(50, 20), QPointF(60, 30), button->mapToGlobal(QPointF(50, 20)));
        QApplication::sendEvent(button, &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(button, &event);
    }
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
    {
        // Qt separates the button that caused an event from the buttons held after it. A move has
        // no cause but keeps the left button held, and a release names the left button as cause
        // while nothing is held any more.
        QMouseEvent event(type, QPointF(pos), button->mapToGlobal(QPointF(pos)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }
    void press() { mouse(QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton); }
    void release(QPoint at = {50, 20}) { mouse(QEvent::MouseButtonRelease, at, Qt::NoButton); }
    void dragTo(QPoint pos) { mouse(QEvent::MouseMove, pos, Qt::LeftButton); }
    // The count is the total since the spy was made, not the clicks since the last call, so later
    // checks in a test compare with a running total.
    int clicksAfterEventLoop(QSignalSpy &spy)
    {
        QCoreApplication::processEvents();
        return int(spy.count());
    }

    QWidget host;
    QKButton *button = nullptr;
};

TEST_F(ButtonTest, HoverPressAndDragFollowTheStateTable)
{
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    EXPECT_EQ(button->buttonState(), QKButton::Normal);
    enter();
    EXPECT_EQ(button->buttonState(), QKButton::Hover);
    press();
    EXPECT_EQ(button->buttonState(), QKButton::Highlight);

    // Dragged out and released outside: back to normal, no action.
    dragTo({150, 20});
    EXPECT_EQ(button->buttonState(), QKButton::Normal);
    release({150, 20});
    EXPECT_EQ(button->buttonState(), QKButton::Normal);
    EXPECT_EQ(clicksAfterEventLoop(clicks), 0);

    // Dragged out and back in: hover again, and the release fires.
    enter();
    press();
    dragTo({150, 20});
    dragTo({50, 20});
    // The left button is still held here, yet coming back in gives Hover and not Highlight. A
    // release in this state still counts as a click.
    EXPECT_EQ(button->buttonState(), QKButton::Hover);
    release();
    EXPECT_EQ(button->buttonState(), QKButton::Hover);
    // This check has to stay before clicksAfterEventLoop, which delivers the pending click and
    // would raise the count to 1.
    EXPECT_EQ(clicks.count(), 0) << "the action runs after the release handler has returned";
    EXPECT_EQ(clicksAfterEventLoop(clicks), 1);

    leave();
    EXPECT_EQ(button->buttonState(), QKButton::Normal);
    EXPECT_EQ(clicksAfterEventLoop(clicks), 1);
}

TEST_F(ButtonTest, ClicksThroughTheWindowSystemSendTheActionOnce)
{
    // Without an exposed window the mouse steps below would prove nothing, so the test stops here
    // if the host does not appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    // Parks the pointer on the host below the button, which ends at y = 50, so that the next move
    // crosses into the button and makes it hover.
    QTest::mouseMove(&host, {5, 80});
    QTest::mouseMove(button, {50, 20});
    EXPECT_EQ(button->buttonState(), QKButton::Hover);
    QTest::mousePress(button, Qt::LeftButton, {}, {50, 20});
    EXPECT_EQ(button->buttonState(), QKButton::Highlight);
    QTest::mouseRelease(button, Qt::LeftButton, {}, {50, 20});
    EXPECT_EQ(clicksAfterEventLoop(clicks), 1);

    // Held and dragged out of the button, then released outside: nothing is sent.
    QTest::mousePress(button, Qt::LeftButton, {}, {50, 20});
    // In host coordinates this is (160, 80): still over the host, but past the button's right and
    // bottom edges.
    QTest::mouseMove(button, {150, 70});
    EXPECT_EQ(button->buttonState(), QKButton::Normal);
    QTest::mouseRelease(button, Qt::LeftButton, {}, {150, 70});
    // The total stays at 1, which is the click from the first press and release.
    EXPECT_EQ(clicksAfterEventLoop(clicks), 1);
}

TEST_F(ButtonTest, SelectableButtonTogglesAndKeepsItsLookOnEnterAndLeave)
{
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QSignalSpy selection(button, &QKButton::selectedChanged);
    button->setCanSelected(true);
    enter();
    press();
    release();
    // The selection changes inside the release handler, so it can be read at once, while the click
    // still waits for the event loop.
    EXPECT_TRUE(button->isSelected());
    EXPECT_EQ(button->buttonState(), QKButton::Selected);
    EXPECT_EQ(clicksAfterEventLoop(clicks), 1);

    leave();
    EXPECT_EQ(button->buttonState(), QKButton::Selected);
    // A selected button looks the same with or without the pointer over it, so the state cannot
    // tell the two apart. The hover flag is kept separately, and the deselection below depends on
    // it.
    EXPECT_FALSE(button->isHover());
    enter();
    EXPECT_EQ(button->buttonState(), QKButton::Selected);
    press();
    // Pressing a selected button does not show the pressed look. The look changes on release, when
    // the selection is toggled.
    EXPECT_EQ(button->buttonState(), QKButton::Selected);
    release();
    EXPECT_FALSE(button->isSelected());
    // The pointer has not left, so losing the selection leads to Hover and not to Normal.
    EXPECT_EQ(button->buttonState(), QKButton::Hover);
    EXPECT_EQ(clicksAfterEventLoop(clicks), 2);
    // One signal for switching on and one for switching off; the enter, leave and press events add
    // none.
    EXPECT_EQ(selection.count(), 2);
}

TEST_F(ButtonTest, DisabledButtonTakesTheMouseButChangesAndSendsNothing)
{
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    button->setEnabled(false);
    EXPECT_EQ(button->buttonState(), QKButton::Disabled);
    EXPECT_FALSE(button->isEnabled());
    // The qualified call reads QWidget's own flag, which stays on although the button calls itself
    // disabled. Qt therefore keeps delivering mouse events to the button, and its handlers have to
    // ignore them.
    EXPECT_TRUE(button->QWidget::isEnabled());
    enter();
    press();
    release();
    leave();
    EXPECT_EQ(button->buttonState(), QKButton::Disabled);
    EXPECT_EQ(clicksAfterEventLoop(clicks), 0);

    // The selection is stored while the button is disabled, but the Disabled look takes precedence
    // over it.
    button->setSelected(true);
    EXPECT_EQ(button->buttonState(), QKButton::Disabled);
    EXPECT_TRUE(button->isSelected());
    // Enabled again, a selected button shows the normal look until the next click.
    button->setEnabled(true);
    EXPECT_EQ(button->buttonState(), QKButton::Normal);
}

// Clearing the selection picks the look from the pointer: Normal while it is outside, Hover once
// enter() has run. That is why the same pair of calls is tried before and after entering.
TEST_F(ButtonTest, SetSelectedPicksSelectedHoverOrNormal)
{
    button->setSelected(true);
    EXPECT_EQ(button->buttonState(), QKButton::Selected);
    button->setSelected(false);
    EXPECT_EQ(button->buttonState(), QKButton::Normal);
    enter();
    button->setSelected(true);
    button->setSelected(false);
    EXPECT_EQ(button->buttonState(), QKButton::Hover);
}

// Applies the setters of one row to a new button and reads the value for states 0 to 4, in the
// order normal, hover, pressed, selected, disabled. With red for normal and green for pressed,
// hover takes red, selected takes green, and disabled goes straight back to red.
TEST(ButtonFallback, UnsetValuesFollowTheChain)
{
    // hover -> normal, pressed -> hover, selected -> pressed, disabled -> normal
    struct Case
    {
        const char *what;
        std::function<void(QKButton &)> set;
        // Takes a plain number and not the enum, because the loop below also asks for states that
        // do not exist.
        std::function<QVariant(QKButton &, quint64)> read;
        QList<QVariant> expected; // states 0..4
    };
    const QColor red(Qt::red), green(Qt::green), blue(Qt::blue);
    // For widths, -1 means unset and 0 is a real value. Normal 2 with hover 0 reads 2, 0, 0, 0, 2,
    // since pressed and selected inherit the 0. A normal width of -1 has nothing left to fall back
    // to and reads 0. Colours never set end at white for the title and transparent for the border.
    const Case cases[] = {
        {"radius normal only", [](QKButton &b) { b.setCornerNormalRadius(4); },
         [](QKButton &b, quint64 s) { return QVariant(b.cornerRadius(s)); }, {4.0, 4.0, 4.0, 4.0, 4.0}},
        {"radius hover set", [](QKButton &b) { b.setCornerNormalRadius(4); b.setCornerHoverRadius(6); },
         [](QKButton &b, quint64 s) { return QVariant(b.cornerRadius(s)); }, {4.0, 6.0, 6.0, 6.0, 4.0}},
        {"normal width -1 reads 0", [](QKButton &b) { b.setBorderNormalWidth(-1); },
         [](QKButton &b, quint64 s) { return QVariant(b.borderWidth(s)); }, {0.0, 0.0, 0.0, 0.0, 0.0}},
        {"hover width 0 is used", [](QKButton &b) { b.setBorderNormalWidth(2); b.setBorderHoverWidth(0); },
         [](QKButton &b, quint64 s) { return QVariant(b.borderWidth(s)); }, {2.0, 0.0, 0.0, 0.0, 2.0}},
        {"background pressed set",
         [=](QKButton &b) { b.setBackgroundNormalColor(red); b.setBackgroundHighlightColor(green); },
         [](QKButton &b, quint64 s) { return QVariant(b.backgroundColor(s)); },
         {QColor(red), QColor(red), QColor(green), QColor(green), QColor(red)}},
        {"title colours", [=](QKButton &b) { b.setHoverColor(blue); b.setDisabledColor(green); },
         [](QKButton &b, quint64 s) { return QVariant(b.titleColor(s)); },
         {QColor(Qt::white), QColor(blue), QColor(blue), QColor(blue), QColor(green)}},
        {"border colour selected", [=](QKButton &b) { b.setBorderSelectedColor(blue); },
         [](QKButton &b, quint64 s) { return QVariant(b.borderColor(s)); },
         {QColor(Qt::transparent), QColor(Qt::transparent), QColor(Qt::transparent), QColor(blue),
          QColor(Qt::transparent)}},
    };
    for (const Case &c : cases) {
        // A new button for each row keeps the values of one case out of the next.
        QKButton button;
        c.set(button);
        for (quint64 state = 0; state < 5; ++state)
            EXPECT_EQ(c.read(button, state), c.expected.at(int(state))) << c.what << " state " << state;
        // The two results are compared with each other because the value for "none" differs
        // between radius, width and colour.
        EXPECT_EQ(c.read(button, 7), c.read(button, 99)) << "a state outside the table has no values";
    }
    QKButton images;
    images.setNormalImage(solid(red));
    images.setHoverImage(solid(green));
    // Pixmaps have no comparison by content, so both sides are turned into images first.
    EXPECT_EQ(images.image(QKButton::Highlight).toImage(), solid(green).toImage());
    EXPECT_EQ(images.image(QKButton::Disabled).toImage(), solid(red).toImage());
    EXPECT_TRUE(images.image(9).isNull());
}

TEST_F(ButtonTest, EachStateShowsItsBackgroundAndBorder)
{
    button->setBackgroundNormalColor(Qt::red);
    button->setBackgroundHoverColor(Qt::green);
    button->setHasBorder(true);
    button->setBorderNormalWidth(2);
    button->setBorderNormalColor(Qt::blue);
    button->setBorderHoverWidth(0);

    // The edge point is in the leftmost column, inside a border 2 pixels wide, and the other point
    // is far from all four sides. Together they tell the border from the background.
    const QPoint inside(50, 20);
    const QPoint edge(0, 20);
    EXPECT_TRUE(sameRgb(pixelOf(button, inside), Qt::red));
    EXPECT_TRUE(sameRgb(pixelOf(button, edge), Qt::blue));
    enter();
    EXPECT_TRUE(sameRgb(pixelOf(button, inside), Qt::green));
    EXPECT_TRUE(sameRgb(pixelOf(button, edge), Qt::green)) << "a hover width of 0 draws no border";
    press();
    EXPECT_TRUE(sameRgb(pixelOf(button, inside), Qt::green)) << "pressed falls back to hover";
    EXPECT_TRUE(sameRgb(pixelOf(button, edge), Qt::green));

    // The button is still pressed, so the width is looked up from pressed to hover to normal and
    // ends at 2. The border colour takes the same path and ends at blue.
    button->setBorderHoverWidth(-1);
    EXPECT_TRUE(sameRgb(pixelOf(button, edge), Qt::blue)) << "an unset hover width uses the normal width";
    button->setHasBorder(false);
    EXPECT_TRUE(sameRgb(pixelOf(button, edge), Qt::green)) << "no border without hasBorder";
}

TEST_F(ButtonTest, CornerRadiusAppliesWithoutABorder)
{
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, Qt::black);
    host.setPalette(palette);
    button->setBackgroundNormalColor(Qt::red);
    button->setCornerNormalRadius(12);
    // Grabs the host and not the button, so that the black behind a cut corner is visible. Host
    // pixel (10, 10) is the button's top left corner, about 17 pixels from the arc's centre at
    // (22, 22) and so outside a radius of 12.
    const QImage shot = host.grab().toImage();
    EXPECT_TRUE(sameRgb(shot.pixelColor(10, 10), Qt::black)) << "the corner is cut";
    EXPECT_TRUE(sameRgb(shot.pixelColor(60, 30), Qt::red));
}

TEST_F(ButtonTest, AStateWithoutAnImageKeepsTheLastImageShown)
{
    button->setImagePosition(QKButton::ImageOnly);
    // A black background shows whether an image was drawn, as the images used here are green and
    // red.
    button->setBackgroundNormalColor(Qt::black);
    const QPoint middle(50, 20);
    EXPECT_TRUE(button->defaultImage().isNull());
    EXPECT_TRUE(sameRgb(pixelOf(button, middle), Qt::black)) << "no image at all shows none";

    button->setHoverImage(solid(Qt::green));
    enter();
    EXPECT_TRUE(sameRgb(pixelOf(button, middle), Qt::green));
    leave();
    EXPECT_EQ(button->buttonState(), QKButton::Normal);
    EXPECT_TRUE(sameRgb(pixelOf(button, middle), Qt::green)) << "normal has no image: the hover image stays";

    // Setting the image of the current state replaces the leftover hover image at once, without a
    // new event.
    button->setNormalImage(solid(Qt::red));
    EXPECT_TRUE(sameRgb(pixelOf(button, middle), Qt::red));
    enter();
    press();
    EXPECT_TRUE(sameRgb(pixelOf(button, middle), Qt::green)) << "pressed falls back to the hover image";
}

TEST_F(ButtonTest, TitleTakesTheStateColour)
{
    button->setTitle(QStringLiteral("Record"));
    button->setHoverColor(Qt::blue);
    EXPECT_EQ(button->currentTitleColor(), QColor(Qt::white));
    enter();
    EXPECT_EQ(button->currentTitleColor(), QColor(Qt::blue));
    QKButton untitled;
    untitled.setHoverColor(Qt::blue);
    // Sets the state directly, since this button has no window and gets no events. The hover
    // colour is set, but without a title there is nothing to apply it to.
    untitled.setButtonState(QKButton::Hover);
    EXPECT_FALSE(untitled.currentTitleColor().isValid()) << "an empty title is left untouched";
}

TEST(StyledButtons, CommitButtonLooks)
{
    QVCommitButton button;
    EXPECT_EQ(button.backgroundColor(QKButton::Normal), QColor(QStringLiteral("#009BF5")));
    EXPECT_EQ(button.backgroundColor(QKButton::Hover), QColor(QStringLiteral("#0177BB")));
    EXPECT_EQ(button.backgroundColor(QKButton::Highlight), QColor(QStringLiteral("#4CBEFF")));
    EXPECT_DOUBLE_EQ(button.cornerRadius(QKButton::Selected), 3.5);
    // Disabled, it cannot pass for the live button: no accent, a dimmer title.
    EXPECT_NE(button.backgroundColor(QKButton::Disabled), button.backgroundColor(QKButton::Normal));
    EXPECT_LT(button.titleColor(QKButton::Disabled).alphaF(), 0.5);
    button.setTitle(QStringLiteral("Export All"));
    button.resize(110, 30);
    // As drawn on the editor's dark body.
    auto drawn = [&button] {
        QImage image(button.size(), QImage::Format_RGB32);
        image.fill(QColor(QStringLiteral("#22222D")));
        // Over the body as it is, without the window background of a widget drawn alone.
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(4, 15);
    };
    const QColor live = drawn();
    button.setEnabled(false);
    const QColor dead = drawn();
    EXPECT_EQ(live, QColor(QStringLiteral("#009BF5")));
    EXPECT_LT(dead.blue(), 120) << dead.name().toStdString(); // a dim grey, far from the accent's blue
    // Red and blue lie close together in a grey: the backdrop has 34 and 45, while the accent has
    // 0 and 245.
    EXPECT_LT(std::abs(dead.red() - dead.blue()), 30) << dead.name().toStdString();

    QVBorderedPlainButton bordered;
    EXPECT_TRUE(bordered.hasBorder());
    EXPECT_DOUBLE_EQ(bordered.borderWidth(QKButton::Hover), 1);
    EXPECT_DOUBLE_EQ(bordered.borderWidth(QKButton::Disabled), 0);
}

TEST(StyledButtons, CheckAndRadioButtonsShowTheSelectedImageOnlyWhenSelected)
{
    QKCheckButton check;
    QKRadioButton radio;
    // The casts give the list a single element type, so both classes go through the same checks.
    for (QKButton *button : {static_cast<QKButton *>(&check), static_cast<QKButton *>(&radio)}) {
        EXPECT_TRUE(button->canSelected());
        EXPECT_EQ(button->imagePosition(), QKButton::ImageLeft);
        const QImage normal = button->normalImage().toImage();
        // Two null images compare equal, so without this the checks in the inner loop would pass
        // with no image loaded at all.
        ASSERT_FALSE(normal.isNull());
        for (quint64 state : {QKButton::Normal, QKButton::Hover, QKButton::Highlight})
            EXPECT_EQ(button->image(state).toImage(), normal);
        EXPECT_NE(button->image(QKButton::Selected).toImage(), normal);
    }
}

} // namespace
