/*
 * Checks the toolkit's free helper functions against small tables of worked results: hex colour
 * parsing, widget background and geometry, screen coordinates, image composition and the nib
 * registry. Most tests call a helper and compare its return value directly. Those for widgets
 * build a short parent and child tree first, and one also checks the painted pixel. The registry
 * is shared by the whole process, so its test removes what it registered.
 */
#include "kit_test_support.h"

#include "uikit/QKColor.h"
#include "uikit/QKImage.h"
#include "uikit/QKNibRegistry.h"
#include "uikit/QKScreen.h"
#include "uikit/QKView.h"

#include <QLabel>
#include <QStackedWidget>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Alpha is the last field here but comes first in the text: "#80FF0000" is alpha 128 and red 255.
struct HexCase
{
    const char *text;
    int red, green, blue, alpha; // -1: no colour
};

class HexColorTest : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(HexColorTest, ReadsTheHexTable)
{
    const HexCase c = GetParam();
    const QColor color = qk::colorWithHexString(QString::fromLatin1(c.text));
    // A negative red alone marks text that must be refused; the other three numbers of such a row
    // are not looked at.
    if (c.red < 0) {
        EXPECT_FALSE(color.isValid()) << c.text;
        return;
    }
    ASSERT_TRUE(color.isValid()) << c.text;
    EXPECT_EQ(color.red(), c.red) << c.text;
    EXPECT_EQ(color.green(), c.green) << c.text;
    EXPECT_EQ(color.blue(), c.blue) << c.text;
    EXPECT_EQ(color.alpha(), c.alpha) << c.text;
}

// Three or four digits are doubled, with alpha leading when there are four: "#8F00" gives alpha
// 0x88 = 136 and red 255. A "#" is dropped wherever it stands, so "#22#222D" reads like "#22222D".
// Lengths of 0, 5 and 7 digits give no colour. The cases are named by index because test names
// cannot contain "#".
INSTANTIATE_TEST_SUITE_P(
    Texts, HexColorTest,
    ::testing::Values(HexCase{"#22222D", 34, 34, 45, 255}, HexCase{"#31313E", 49, 49, 62, 255},
                      HexCase{"#009BF5", 0, 155, 245, 255}, HexCase{"177BE5", 23, 123, 229, 255},
                      HexCase{"#FFF", 255, 255, 255, 255}, HexCase{"FFF", 255, 255, 255, 255},
                      HexCase{"#0F00", 255, 0, 0, 0}, HexCase{"#8F00", 255, 0, 0, 136},
                      HexCase{"#80FF0000", 255, 0, 0, 128}, HexCase{"#E6FFFFFF", 255, 255, 255, 230},
                      HexCase{"#FF009BF5", 0, 155, 245, 255}, HexCase{"#22#222D", 34, 34, 45, 255},
                      HexCase{"#22222d", 34, 34, 45, 255}, HexCase{"#12345", -1, 0, 0, 0},
                      HexCase{"#1234567", -1, 0, 0, 0}, HexCase{"", -1, 0, 0, 0}, HexCase{"#", -1, 0, 0, 0}),
    [](const ::testing::TestParamInfo<HexCase> &info) { return "Case" + std::to_string(info.index); });

TEST(HexColor, ComponentOfOneDigitCountsTwiceAndNonDigitsReadAsZero)
{
    // The numbers are the start and the length of the component. A single "F" is read as "FF", so
    // it gives 255 / 255.
    EXPECT_DOUBLE_EQ(qk::colorComponentFrom(QStringLiteral("F"), 0, 1), 1.0);
    EXPECT_DOUBLE_EQ(qk::colorComponentFrom(QStringLiteral("80"), 0, 2), 128 / 255.0);
    EXPECT_DOUBLE_EQ(qk::colorComponentFrom(QStringLiteral("ZZ"), 0, 2), 0.0);
}

TEST(HexColor, PaletteFormsSkipTheFirstCharacter)
{
    EXPECT_EQ(qk::paletteColorWithHexString(QStringLiteral("#00C853")), QColor(0x00, 0xC8, 0x53));
    // The first character is dropped whatever it is, so a text without a prefix would lose its
    // first digit.
    EXPECT_EQ(qk::paletteColorWithHexString(QStringLiteral("x646466")), QColor(0x64, 0x64, 0x66));
    EXPECT_FALSE(qk::paletteColorWithHexString(QString()).isValid());
    EXPECT_EQ(qk::paletteGreenColor(), QColor(0x00, 0xC8, 0x53));
    // QColor stores alpha as an integer, so 0.5 comes back slightly off and needs a tolerance.
    EXPECT_NEAR(qk::paletteColorWithHex(0x646466, 0.5).alphaF(), 0.5, 0.001);
}

TEST(ViewHelpers, WidgetColouredThroughTheHelperReadsBackAndPaintsTheColour)
{
    QWidget view;
    view.resize(20, 20);
    const QColor body = qk::colorWithHexString(QStringLiteral("#22222D"));
    qk::setQk_backgroundColor(&view, body);
    EXPECT_EQ(qk::qk_backgroundColor(&view), body);
    EXPECT_TRUE(sameRgb(pixelOf(&view, {10, 10}), body, 0));

    // An invalid colour removes the background: the widget stops filling itself and reads back as
    // having no colour.
    qk::setQk_backgroundColor(&view, QColor());
    EXPECT_FALSE(qk::qk_backgroundColor(&view).isValid());
    EXPECT_FALSE(view.autoFillBackground());
}

struct CenterCase
{
    QRectF frame;
    QPointF point;
    QRectF expected;
};

// The frame's old origin plays no part in the result. A 20 by 60 frame centred on (100, 100)
// starts at 100 - 10 = 90 and 100 - 30 = 70.
TEST(ViewHelpers, FrameCentredOnAPointKeepsItsSize)
{
    const CenterCase cases[] = {
        {{10, 20, 100, 50}, {0, 0}, {-50, -25, 100, 50}},
        {{0, 0, 10, 10}, {5, 5}, {0, 0, 10, 10}},
        {{-30, 40, 20, 60}, {100, 100}, {90, 70, 20, 60}},
    };
    for (const CenterCase &c : cases)
        EXPECT_EQ(qk::frameCenteredOn(c.frame, c.point), c.expected);

    QWidget parent;
    auto *child = new QWidget(&parent);
    child->setGeometry(10, 20, 100, 50);
    // Half the size is added to the origin: 10 + 50 = 60 and 20 + 25 = 45.
    EXPECT_EQ(qk::qk_center(child), QPointF(60, 45));
    qk::setQk_Center(child, {0, 0});
    EXPECT_EQ(child->geometry(), QRect(-50, -25, 100, 50));
}

TEST(ViewHelpers, RemoveAllSubviewsLeavesNone)
{
    QWidget view;
    for (int i = 0; i < 3; ++i)
        new QLabel(&view);
    qk::qk_removeAllSubViews(&view);
    // Looked up without a turn of the event loop, so the labels must have left the view by the
    // time the helper returns.
    EXPECT_TRUE(view.findChildren<QWidget *>().isEmpty());
}

TEST(ViewHelpers, WalkUpTheViewTreeEndsWhateverTheTarget)
{
    QWidget window;
    auto *content = new QWidget(&window);
    content->setGeometry(5, 30, 200, 200);
    auto *panel = new QWidget(content);
    panel->setGeometry(10, 20, 100, 100);
    auto *anchor = new QWidget(panel);
    anchor->setGeometry(1, 2, 10, 10);
    QWidget elsewhere;

    const QRectF rect(0, 0, 10, 10);
    // Adds the offsets of the views below the target: (1, 2) for the anchor and (10, 20) for the
    // panel give (11, 22). Walking on to the window also adds the content's (5, 30), which gives
    // (16, 52).
    EXPECT_EQ(qk::convertRectToAncestor(anchor, rect, content), QRectF(11, 22, 10, 10));
    EXPECT_EQ(qk::convertRectToAncestor(anchor, rect, anchor), rect);
    // Targets that are not above the view: the walk stops at the window.
    EXPECT_EQ(qk::convertRectToAncestor(anchor, rect, &elsewhere), QRectF(16, 52, 10, 10));
    EXPECT_EQ(qk::convertRectToAncestor(anchor, rect, nullptr), QRectF(16, 52, 10, 10));
}

TEST(ViewHelpers, StackTitleIsItsTopControllersTitle)
{
    QStackedWidget stack;
    EXPECT_TRUE(qk::title(&stack).isNull());
    auto *first = new QWidget;
    first->setWindowTitle(QStringLiteral("First"));
    stack.addWidget(first);
    auto *second = new QWidget;
    second->setWindowTitle(QStringLiteral("Second"));
    stack.addWidget(second);
    // A stack keeps its first page current when more are added, so the second page has to be
    // brought to the top explicitly.
    stack.setCurrentWidget(second);
    EXPECT_EQ(qk::title(&stack), QStringLiteral("Second"));
}

struct CenteredCase
{
    QSize size;
    QRect area;
    QPoint origin;
};

// Half of the free space is added to the area's own origin. For 400 by 300 in the area at (100,
// 40), that is 100 + 1420 / 2 = 810 and 40 + 740 / 2 = 410.
TEST(ScreenHelpers, CentredRectSitsInTheMiddleOfAnAreaWhereverItStarts)
{
    const CenteredCase cases[] = {
        {{400, 300}, {0, 0, 1920, 1080}, {760, 390}},
        // An area that starts below a top panel and right of a side dock.
        {{400, 300}, {100, 40, 1820, 1040}, {810, 410}},
        {{400, 300}, {1920, 0, 1280, 1024}, {2360, 362}},
        {{400, 300}, {-1280, 0, 1280, 1024}, {-840, 362}},
    };
    for (const CenteredCase &c : cases)
        EXPECT_EQ(qk::centeredRect(c.size, c.area), QRect(c.origin, c.size)) << c.area.x() << "," << c.area.y();
}

TEST(ScreenHelpers, PointConversions)
{
    // Turns y around within the frame's height: 900 - 10 = 890. The next conversion subtracts the
    // screen's origin instead: 2000 - 1920 = 80.
    EXPECT_EQ(qk::flipPoint(QRectF(0, 0, 1440, 900), {5, 10}), QPointF(5, 890));
    EXPECT_EQ(qk::convertPointToScreenCoordinates(QRectF(1920, 0, 1280, 1024), {2000, 300}), QPointF(80, 300));
    const QList<QRect> frames{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    EXPECT_EQ(qk::indexOfFrameContaining(frames, {2000, 10}), 1);
    // The point is right of the first frame and below the second, which is only 1024 high, so no
    // frame contains it.
    EXPECT_EQ(qk::indexOfFrameContaining(frames, {2000, 1050}), -1);
}

QImage filled(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TEST(ImageHelpers, IconDrawnInTheMiddleOfTheBase)
{
    const QImage result = qk::addIcon(filled({10, 10}, Qt::white), filled({4, 4}, Qt::red));
    ASSERT_EQ(result.size(), QSize(10, 10));
    // A 4 pixel icon on a 10 pixel base starts at (10 - 4) / 2 = 3 and covers 3 to 6. The pixels
    // at 2 and 7 lie just outside it.
    EXPECT_EQ(result.pixelColor(2, 2), QColor(Qt::white));
    EXPECT_EQ(result.pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(result.pixelColor(6, 6), QColor(Qt::red));
    EXPECT_EQ(result.pixelColor(7, 7), QColor(Qt::white));
    EXPECT_TRUE(qk::addIcon(QImage(), filled({4, 4}, Qt::red)).isNull());
}

TEST(ImageHelpers, PointIsMeasuredFromTheBottomLeft)
{
    // QImage counts rows from the top, so a 2 by 2 image placed at (0, 0) from the bottom fills
    // rows 8 and 9.
    const QImage result = qk::drawImageToImage(filled({2, 2}, Qt::blue), filled({10, 10}, Qt::white), {0, 0});
    EXPECT_EQ(result.pixelColor(0, 9), QColor(Qt::blue));
    EXPECT_EQ(result.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(qk::pixelsSize(result), QSize(10, 10));
    EXPECT_EQ(qk::pixelsSize(QImage()), QSize(0, 0));
    // The square image takes exactly the requested 5 by 4, so its proportions are not kept.
    EXPECT_EQ(qk::resizedImageWithNewSize(result, {5, 4}).size(), QSize(5, 4));
}

// Q_OBJECT gives the class its own meta object, by which the registry can tell it from a plain
// QWidget. As the class is declared in a source file, its moc output has to be included at the
// end.
class NibView : public QWidget
{
    Q_OBJECT
};

TEST(NibRegistry, FirstTopLevelObjectOfTheTypeIsLoaded)
{
    QKNibRegistry::registerNib(QStringLiteral("NibView"), [](QObject *) {
        // The plain QObject comes first on purpose: a loader that took the first object without
        // checking its type would fail the class name check.
        return QList<QObject *>{new QObject, new NibView, new NibView};
    });
    QObject *loaded = qk::qk_loadWithNibNamed(QStringLiteral("NibView"), NibView::staticMetaObject, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->metaObject()->className(), "NibView");
    // The factory made the view without a parent, so the test has to delete it.
    delete loaded;
    EXPECT_EQ(qk::qk_loadWithClass<QLabel>(nullptr), nullptr);
    EXPECT_EQ(qk::qk_loadWithNibNamed(QStringLiteral("Missing"), QWidget::staticMetaObject, nullptr), nullptr);
    // Registrations are static and would otherwise still be there for later tests in the same
    // process.
    QKNibRegistry::unregisterNib(QStringLiteral("NibView"));
}

} // namespace

#include "color_and_view_helpers_test.moc"
