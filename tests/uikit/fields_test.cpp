/*
 * Checks text fields, labels, click and track views, nested scrolling, flow layout and placeholder
 * views with events made inside the process, without a real pointer. The colour tests render a
 * field over black and count the pixels close to a colour, so they judge what is drawn and not
 * just what a getter returns. Outcomes that come later are awaited with waitFor(), while a click
 * that must not come is ruled out by letting timers longer than its delay run first. The caret's
 * flash time and the URL opener are application-wide settings, so changing them reaches beyond a
 * single widget.
 */
#include "kit_test_support.h"

#include "support/test_support.h"
#include "uikit/event_marks.h"
#include "uikit/LeftAlignmentFlowLayout.h"
#include "uikit/LoadingTipView.h"
#include "uikit/NetworkErrorView.h"
#include "uikit/QKClickImageView.h"
#include "uikit/QKLabel.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/QKTrackView.h"
#include "uikit/QVScrollView.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QEnterEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using testing_support::waitFor;

namespace {

// ---------- text fields ----------

// How many pixels of the field, drawn over black, lie close to `color`.
int pixelsNear(QWidget *widget, const QColor &color, const QRect &area = QRect())
{
    // The flags passed to render() leave out the window background, so the black fill stays
    // visible wherever the field paints nothing. A null `area` means the whole widget; any other
    // must lie within it, since the loops read pixels without clipping.
    QImage image(widget->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect box = area.isNull() ? image.rect() : area;
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive bounds: QRect(0, 0, 10, 40) covers columns 0 to 9 and rows 0 to 39.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            count += sameRgb(image.pixelColor(x, y), color, 40);
    return count;
}

// Prepares a field for pixelsNear(). Big bold glyphs have strokes wide enough to hold pixels of
// the pure text colour, where small text would be mostly blended edges.
void makeLarge(QLineEdit &field)
{
    QFont font = field.font();
    font.setPixelSize(28);
    font.setBold(true);
    field.setFont(font);
    field.setFrame(false);
    QPalette palette = field.palette();
    // A transparent base lets the black of the image show through behind the text, so the field's
    // own background adds nothing to a count.
    palette.setColor(QPalette::Base, Qt::transparent);
    field.setPalette(palette);
    field.resize(240, 40);
}

TEST(TextField, PlaceholderTakesThePlaceholderColour)
{
    // Set before the placeholder text, and after it.
    for (bool colourFirst : {true, false}) {
        QKTextField field;
        makeLarge(field);
        // Green stands for the wrong answer: a placeholder that fell back to the text colour would
        // show up in the second count.
        field.setTextColor(Qt::green);
        if (colourFirst)
            field.setPlaceholderStringColor(Qt::red);
        field.setPlaceholderString(QStringLiteral("MMMM"));
        if (!colourFirst)
            field.setPlaceholderStringColor(Qt::red);
        EXPECT_GT(pixelsNear(&field, Qt::red), 30) << colourFirst;
        EXPECT_EQ(pixelsNear(&field, Qt::green), 0) << colourFirst;
    }
}

TEST(TextField, PlaceholderWithoutItsOwnColourTakesTheTextColour)
{
    QKTextField field;
    makeLarge(field);
    field.setPlaceholderString(QStringLiteral("MMMM"));
    // Set after the placeholder text, so a placeholder already in place has to pick up the new
    // colour.
    field.setTextColor(Qt::green);
    EXPECT_GT(pixelsNear(&field, Qt::green), 30);
    // Typed text replaces the placeholder, in the same colour.
    field.setText(QStringLiteral("WW"));
    EXPECT_GT(pixelsNear(&field, Qt::green), 30);
}

TEST(TextField, InsertionPointFollowsTheTextColour)
{
    QApplication::setCursorFlashTime(0); // a caret that does not blink
    // The caret is drawn in a field that has the focus, which needs a shown and active window; the
    // tests above can render a hidden field.
    QWidget window;
    window.resize(260, 60);
    auto *field = new QKTextField(&window);
    makeLarge(*field);
    field->move(10, 10);
    field->setTextColor(Qt::red);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    // An empty field shows nothing but its caret, near its left edge.
    EXPECT_GT(pixelsNear(field, Qt::red, QRect(0, 0, 10, 40)), 10);
    field->setTextColor(Qt::blue);
    // The old colour must be gone altogether, which rules out a second caret drawn beside the
    // first.
    EXPECT_EQ(pixelsNear(field, Qt::red, QRect(0, 0, 10, 40)), 0);
    EXPECT_GT(pixelsNear(field, Qt::blue, QRect(0, 0, 10, 40)), 10);
    // After typed text it stands right of the text, and a selection hides it.
    QTest::keyClicks(field, QStringLiteral("WW"));
    // The caret's place is worked out from the field's own font, so the strip of 8 pixels fits
    // whatever font is installed.
    const int textWidth = QFontMetrics(field->font()).horizontalAdvance(QStringLiteral("WW"));
    EXPECT_GT(pixelsNear(field, Qt::blue, QRect(textWidth, 0, 8, 40)), 10);
    field->selectAll();
    EXPECT_EQ(pixelsNear(field, Qt::blue, QRect(textWidth, 0, 8, 40)), 0);
}

TEST(TextField, SecureFieldHidesItsText)
{
    QKSecureTextField field;
    field.setText(QStringLiteral("secret"));
    EXPECT_EQ(field.text(), QStringLiteral("secret"));
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field.displayText().contains(QStringLiteral("secret")));
    // One mask character for each of the six typed, so the length still shows although the text
    // does not.
    EXPECT_EQ(field.displayText().size(), 6);
    field.setPlaceholderStringColor(Qt::red);
    EXPECT_EQ(field.placeholderDrawColor(), QColor(Qt::red));
}

TEST(CenteredTextFieldCell, InsetOfTheWorkedExample)
{
    // Ascender plus descender 9.25 in a 30-point frame: 4 across, 5 down.
    const QRectF inner = QKCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 100, 30), 12, -2.75);
    // Half the height less that sum is 15 - 9.25 = 5.75, and the expected top is the whole number
    // below it. Each inset counts twice in the size: 100 - 8 = 92 and 30 - 10 = 20.
    EXPECT_EQ(inner, QRectF(4, 5, 92, 20));
    const QRectF negative = QKCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 100, 10), 12, -2);
    // In a frame too low for the text the inset turns negative and is kept so: 5 - 10 = -5, and
    // the rectangle grows to 20 high, past the frame on both sides.
    EXPECT_EQ(negative, QRectF(4, -5, 92, 20));
}

TEST(CenteredTextFieldCell, KeepsTheTextCentredInTheField)
{
    QKTextField field;
    field.resize(120, 40);
    QKCenteredTextFieldCell::install(&field);
    field.show();
    // The expected margins come from the same calculation with the field's font, so the test does
    // not depend on the metrics of a particular font.
    const QRectF inner = QKCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 120, 40), field.font());
    EXPECT_EQ(field.textMargins(), QMargins(4, int(inner.top()), 4, int(inner.top())));
    // A new height needs new margins; ones worked out once at installation would still belong to a
    // height of 40.
    field.resize(120, 60);
    const QRectF taller = QKCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 120, 60), field.font());
    EXPECT_EQ(field.textMargins().top(), int(taller.top()));
}

// ---------- labels ----------

TEST(Labels, KitLabelLook)
{
    QKLabel label(QStringLiteral("text"));
    EXPECT_EQ(label.textColor(), QColor(Qt::white));
    EXPECT_EQ(label.font().pixelSize(), 13);
    // The text can be selected with the mouse but not edited.
    EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(label.textInteractionFlags() & Qt::TextEditable);
}

TEST(Labels, ClickLabelRunsItsBlock)
{
    QKClickLabel label;
    label.resize(80, 20);
    int clicks = 0;
    QTest::mouseClick(&label, Qt::LeftButton); // no block: nothing happens
    label.setClickBlock([&] { ++clicks; });
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(Labels, HyperlinkLabelOpensItsAddress)
{
    QList<QUrl> opened;
    // Collects the address instead of opening it. The opener refers to the local list, so it must
    // be removed before that list goes out of scope.
    QKKitSettings::setUrlOpener([&](const QUrl &url) { opened << url; });
    QKHyperlinkLabel label;
    label.resize(80, 20);
    label.setUrl(QStringLiteral("https://example.org/a b?q=1&r=ä#top"));
    QTest::mouseClick(&label, Qt::LeftButton);
    // Reset before the assertion below, which leaves the test early when it fails.
    QKKitSettings::reset();
    ASSERT_EQ(opened.size(), 1);
    // The space becomes %20 and the umlaut its two UTF-8 bytes. The # is escaped as well, so "top"
    // stays part of the query and does not become a fragment.
    EXPECT_EQ(opened.first().toEncoded(), QByteArray("https://example.org/a%20b?q=1&r=%C3%A4%23top"));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

// ---------- click image view ----------

class ClickImageViewTest : public ::testing::Test
{
protected:
    void SetUp() override { view.resize(40, 40); }
    QKClickImageView view;
    int clicks = 0;
    int doubleClicks = 0;
};

TEST_F(ClickImageViewTest, WithoutADoubleClickBlockAClickRunsAtOnce)
{
    view.setClickBlock([this] { ++clicks; });
    QTest::mouseClick(&view, Qt::LeftButton);
    // Checked straight after the click with no wait between, so the block must have run within the
    // click itself.
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(view.hasPendingClick());
}

TEST_F(ClickImageViewTest, ASingleClickWaitsForASecondOne)
{
    view.setClickBlock([this] { ++clicks; });
    view.setDoubleClickBlock([this] { ++doubleClicks; });
    QTest::mouseClick(&view, Qt::LeftButton);
    // With a double-click block set, the click is held back until it is clear that no second one
    // follows.
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(view.hasPendingClick());
    EXPECT_TRUE(waitFor([this] { return clicks == 1; }));
    EXPECT_EQ(doubleClicks, 0);
}

TEST_F(ClickImageViewTest, ADoubleClickRunsOnlyTheDoubleClickBlock)
{
    view.setClickBlock([this] { ++clicks; });
    view.setDoubleClickBlock([this] { ++doubleClicks; });
    QTest::mouseDClick(&view, Qt::LeftButton);
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_FALSE(view.hasPendingClick());
    // Past the wait of a single click, had one been counted.
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKClickImageView::kDoubleClickWait)));
    EXPECT_EQ(clicks, 0);
}

TEST_F(ClickImageViewTest, OtherClickCountsDoNothing)
{
    view.setClickBlock([this] { ++clicks; });
    view.setDoubleClickBlock([this] { ++doubleClicks; });
    view.mouseDownWithClickCount(0);
    EXPECT_FALSE(view.hasPendingClick());
    view.mouseDownWithClickCount(3);
    // A count of 0 leaves nothing pending, but a count of 3 does run the double-click block, once.
    EXPECT_EQ(doubleClicks, 1);
}

// ---------- track view ----------

TEST(TrackView, ReportsEnterAndExit)
{
    QWidget window;
    window.resize(200, 200);
    auto *track = new QKTrackView(&window);
    // The track view covers 50 to 149 both ways, so of the three moves below the first and last
    // fall outside it and the middle one inside.
    track->setGeometry(50, 50, 100, 100);
    QStringList events;
    track->setMouseEntered([&](QEvent *event) { events << QStringLiteral("in %1").arg(int(event->type())); });
    track->setMouseExited([&](QEvent *event) { events << QStringLiteral("out %1").arg(int(event->type())); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseMove(&window, QPoint(10, 10));
    QTest::mouseMove(&window, QPoint(100, 100));
    QTest::mouseMove(&window, QPoint(190, 190));
    // Comparing the whole list also rules out repeated reports and a wrong order.
    EXPECT_EQ(events, (QStringList{QStringLiteral("in %1").arg(int(QEvent::Enter)),
                                   QStringLiteral("out %1").arg(int(QEvent::Leave))}));
}

// ---------- scroll view ----------

class NestedScrollTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        outer.resize(300, 300);
        auto *page = new QWidget;
        page->setMinimumSize(280, 2000);
        inner = new QVScrollView(page);
        inner->setGeometry(10, 10, 200, 200);
        auto *innerPage = new QWidget;
        innerPage->setMinimumSize(180, 2000);
        inner->setWidget(innerPage);
        outer.setWidget(page);
        outer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&outer));
    }

    void wheelDownOverInner()
    {
        QWidget *target = inner->widget();
        const QPointF position(50, 50);
        // An angle delta of -120 is one notch downwards.
        QWheelEvent event(position, target->mapToGlobal(position), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // QApplication hands a wheel event that a widget ignores on to its parent, which is how it
        // can get from the inner viewport to the outer area.
        QApplication::sendEvent(inner->viewport(), &event);
    }

    QScrollArea outer;
    QVScrollView *inner = nullptr;
};

TEST_F(NestedScrollTest, SwitchedOffTheOuterScrollAreaScrolls)
{
    // Scrolling is off by default; nothing in the fixture changes it.
    EXPECT_FALSE(inner->scrollEnabled());
    wheelDownOverInner();
    EXPECT_EQ(inner->verticalScrollBar()->value(), 0);
    EXPECT_GT(outer.verticalScrollBar()->value(), 0);
}

TEST_F(NestedScrollTest, SwitchedOnItScrollsItself)
{
    inner->setScrollEnabled(true);
    wheelDownOverInner();
    EXPECT_GT(inner->verticalScrollBar()->value(), 0);
    // The inner view uses the event up, so it must not travel on and move the outer page as well.
    EXPECT_EQ(outer.verticalScrollBar()->value(), 0);
}

// ---------- flow layout ----------

struct PackCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and spaces.
    const char *name;
    QList<QRectF> inherited;
    // Needs one entry for each frame in `inherited`, since the test reads both lists with the same
    // index.
    QList<qreal> packedX;
};

class LeftPacking : public ::testing::TestWithParam<PackCase>
{
};

TEST_P(LeftPacking, PacksEachLineToTheLeft)
{
    const PackCase &c = GetParam();
    // Lines start at x 20 and items stand 10 apart, so three items 50 wide go to 20, 80 and 140.
    const QList<QRectF> packed = LeftAlignmentFlowLayout::leftAlignedFrames(c.inherited, 20, 10);
    // Fatal, because the loop below uses the packed size to index the other two lists.
    ASSERT_EQ(packed.size(), c.inherited.size());
    for (qsizetype i = 0; i < packed.size(); ++i) {
        EXPECT_EQ(packed.at(i).x(), c.packedX.at(i)) << c.name << " item " << i;
        EXPECT_EQ(packed.at(i).y(), c.inherited.at(i).y()) << c.name << " item " << i;
        EXPECT_EQ(packed.at(i).size(), c.inherited.at(i).size()) << c.name << " item " << i;
    }
}

// The harder cases are about where a line ends. An item whose top, 30, equals the bottom of the
// line above starts a new line at 20. Items 10 high at y 15 still belong to the line of an item 40
// high at y 0, although their tops differ.
INSTANTIATE_TEST_SUITE_P(
    Table, LeftPacking,
    ::testing::Values(
        PackCase{"spread line", {{20, 0, 50, 30}, {110, 0, 50, 30}, {200, 0, 50, 30}}, {20, 80, 140}},
        PackCase{"second line", {{20, 0, 50, 30}, {110, 0, 50, 30}, {20, 40, 50, 30}, {200, 40, 70, 30}},
                 {20, 80, 20, 80}},
        PackCase{"lines without spacing", {{20, 0, 50, 30}, {110, 0, 50, 30}, {110, 30, 50, 30}}, {20, 80, 20}},
        PackCase{"mixed heights centred", {{20, 0, 50, 40}, {110, 15, 50, 10}, {200, 15, 50, 10}, {20, 50, 50, 40}},
                 {20, 80, 140, 20}},
        PackCase{"nothing", {}, {}}),
    [](const auto &info) {
        // GoogleTest does not accept spaces in the names of parameterised tests, so they become
        // underscores.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

TEST(LeftAlignmentFlowLayout, LaysOutWidgetsInPackedLines)
{
    QWidget container;
    auto *layout = new LeftAlignmentFlowLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSectionInset(QMarginsF(20, 5, 0, 0));
    layout->setMinimumInteritemSpacing(10);
    layout->setMinimumLineSpacing(4);
    QList<QWidget *> items;
    for (int i = 0; i < 5; ++i) {
        auto *item = new QWidget;
        item->setFixedSize(50, 30);
        layout->addWidget(item);
        items << item;
    }
    // Four items fill the width exactly, 20 + 4 * 50 + 3 * 10 = 250, so this also tests that an
    // exact fit does not wrap.
    container.resize(250, 200);
    container.show();
    QApplication::processEvents();
    // The fifth item wraps to the left inset, at the top inset plus one row and the line spacing:
    // 5 + 30 + 4 = 39.
    const QList<QPoint> expected{{20, 5}, {80, 5}, {140, 5}, {200, 5}, {20, 39}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(items.at(i)->pos(), expected.at(i)) << i;
    // Two rows with the spacing between them and the top inset: 5 + 30 + 4 + 30 = 69. The bottom
    // inset is 0.
    EXPECT_EQ(layout->heightForWidth(250), 69);
}

// ---------- placeholder views ----------

TEST(PlaceholderViews, LoadByNameWithLocalizedTexts)
{
    // view() hands back a plain pointer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<LoadingTipView> loading(LoadingTipView::view());
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->loadingTipLabel()->text(), ZXLocalizedString(QStringLiteral("app_gloabl_loading")));
    // The comparison above would also pass if the lookup just returned its key; this one demands a
    // real text.
    EXPECT_NE(loading->loadingTipLabel()->text(), QStringLiteral("app_gloabl_loading"));

    std::unique_ptr<NetworkErrorView> error(NetworkErrorView::view());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorInfoLabel()->text(), ZXLocalizedString(QStringLiteral("app_gloabl_network_error")));
    EXPECT_EQ(error->refreshButton()->title(), ZXLocalizedString(QStringLiteral("app_gloabl_network_retry")));
}

TEST(PlaceholderViews, RetryRunsTheRefreshBlock)
{
    NetworkErrorView view;
    int refreshes = 0;
    view.refreshAction(); // no block yet
    view.setRefreshBlock([&] { ++refreshes; });
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The kit's buttons act on a release under the pointer, so the pointer comes first.
    QTest::mouseMove(&view, QPoint(1, 1));
    // Coming from the view's corner, the pointer enters the button before the click.
    QTest::mouseMove(view.refreshButton(), view.refreshButton()->rect().center());
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton, {}, view.refreshButton()->rect().center());
    EXPECT_TRUE(waitFor([&] { return refreshes == 1; }));
}

} // namespace
