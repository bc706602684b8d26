/*
 * Checks the ruler at two levels: free functions that turn a scale into marks, labels and value
 * ranges, then the widget that paints them. The formula tests need no widget and compare
 * coordinates directly. The widget tests share one fixture, which configures a ruler and renders
 * it over black into an image; small helpers then count red mark pixels and blue label pixels. The
 * last test ties the levels together: repainting a slice has to find the same marks and labels
 * that a full paint draws there.
 */
#include "kit_test_support.h"

#include "uikit/QKRulerView.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

using qk::ruler::Mark;

// The example scale: a major mark every 100 points, halved by a middle mark, with minor
// marks every 10 points.
QKRulerScale exampleScale(double stepValue = 1)
{
    // One major step spans 2 middle sections of 5 minor gaps of 10 points, so 2 * 5 * 10 = 100
    // points. With a padding of 0 and a step of 1, value v sits at x = 100 * v, which the expected
    // coordinates below rely on.
    QKRulerScale scale;
    scale.minValue = 0;
    scale.maxValue = 200;
    scale.stepValue = stepValue;
    scale.midCount = 2;
    scale.smallCount = 5;
    scale.minorScaleSpacing = 10;
    scale.padding = 0;
    return scale;
}

// Keeps the order in which the marks were drawn, so the comparisons below also pin that marks of
// one kind run from left to right.
QList<qreal> xsOf(const qk::ruler::Drawing &drawing, Mark::Kind kind)
{
    QList<qreal> xs;
    for (const Mark &mark : drawing.marks)
        if (mark.kind == kind)
            xs << mark.line.x1();
    return xs;
}

TEST(RulerFormulas, SpacingsOfTheExample)
{
    EXPECT_DOUBLE_EQ(qk::ruler::stepSpacing(exampleScale()), 100);
    EXPECT_DOUBLE_EQ(qk::ruler::valueSpacing(exampleScale()), 100);
    // The major marks stay 100 points apart, but now stand for 2 units, leaving 50 points for one.
    EXPECT_DOUBLE_EQ(qk::ruler::valueSpacing(exampleScale(2)), 50);
    // Counted in minor gaps: 3 units times 10 gaps each. A negative value gives 0 rather than a
    // negative count.
    EXPECT_DOUBLE_EQ(qk::ruler::stepsWithValue(exampleScale(), 3), 30);
    EXPECT_DOUBLE_EQ(qk::ruler::stepsWithValue(exampleScale(), -1), 0);
}

TEST(RulerFormulas, MarksAndLabelsOfTheExample)
{
    const auto drawing = qk::ruler::drawRulerFromMinToMax(exampleScale(), 0, 2, 40);
    EXPECT_EQ(xsOf(drawing, Mark::Major), (QList<qreal>{0, 100, 200}));
    // The middle mark at 250 lies past the requested end of 2, because the last major still brings
    // its full set of following marks.
    EXPECT_EQ(xsOf(drawing, Mark::Middle), (QList<qreal>{50, 150, 250}));
    // Minor marks every 10 points, up to the major that would follow the last one.
    const QList<qreal> minors = xsOf(drawing, Mark::Minor);
    // Of the 10 positions in a major step, one is the major and one the middle mark, which leaves
    // 8 minors for each of the three majors.
    EXPECT_EQ(minors.size(), 3 * 8);
    EXPECT_EQ(minors.first(), 10);
    EXPECT_EQ(minors.last(), 290);
    for (const Mark &mark : drawing.marks) {
        const qreal expected = mark.kind == Mark::Major ? 20 : mark.kind == Mark::Middle ? 10 : 5;
        EXPECT_EQ(mark.line.y1(), 40); // from the bottom edge...
        EXPECT_EQ(mark.line.y1() - mark.line.y2(), expected); // ...upwards
    }
    ASSERT_EQ(drawing.labels.size(), 2); // none at 0
    EXPECT_EQ(drawing.labels.at(0).value, 1);
    EXPECT_EQ(drawing.labels.at(0).centerX, 100);
    // A label ends 24 points above the bottom edge, 4 points clear of the 20 point major mark.
    EXPECT_EQ(drawing.labels.at(0).bottomY, 40 - 24);
    EXPECT_EQ(drawing.labels.at(1).value, 2);
}

TEST(RulerFormulas, StepTwoLabelsEverySecondValue)
{
    // The range is given in values, not steps: 0 to 6 at a step of 2 makes four majors, and their
    // labels carry the value rather than the index.
    const auto drawing = qk::ruler::drawRulerFromMinToMax(exampleScale(2), 0, 6, 40);
    EXPECT_EQ(xsOf(drawing, Mark::Major), (QList<qreal>{0, 100, 200, 300}));
    QList<double> values;
    for (const auto &label : drawing.labels)
        values << label.value;
    EXPECT_EQ(values, (QList<double>{2, 4, 6}));
}

TEST(RulerFormulas, StartsAtTheMajorBeforeTheRangeAndHonoursThePadding)
{
    QKRulerScale scale = exampleScale();
    scale.padding = 13;
    const auto drawing = qk::ruler::drawRulerFromMinToMax(scale, 1.5, 2.5, 40);
    // 1.5 is rounded down to the major at 1, drawn at 13 + 100. The next after 2 would be 3,
    // beyond 2.5, so it is left out.
    EXPECT_EQ(xsOf(drawing, Mark::Major), (QList<qreal>{113, 213}));
}

TEST(RulerFormulas, NothingWithoutAScale)
{
    QKRulerScale noStep = exampleScale(0);
    QKRulerScale flat = exampleScale();
    flat.maxValue = flat.minValue;
    QKRulerScale noMiddle = exampleScale();
    noMiddle.midCount = 0;
    // A zero step, an empty value span and a zero subdivision would each leave the spacing sums
    // without a usable divisor or length; both functions must answer with nothing instead.
    for (const QKRulerScale &scale : {noStep, flat, noMiddle}) {
        EXPECT_TRUE(qk::ruler::drawRulerFromMinToMax(scale, 0, 200, 40).marks.isEmpty());
        EXPECT_FALSE(qk::ruler::valueRangeForColumns(scale, 0, 300, 20).has_value());
    }
}

TEST(RulerFormulas, ColumnsToValues)
{
    QKRulerScale scale = exampleScale();
    scale.padding = 13;
    // Reaches back by the padding and by half a label on each side.
    auto range = qk::ruler::valueRangeForColumns(scale, 113, 100, 20);
    ASSERT_TRUE(range.has_value());
    // (113 - 13 - 20) / 100 = 0.8 at the left, and (213 - 13 + 20) / 100 = 2.2 at the right.
    EXPECT_DOUBLE_EQ(range->first, 0.8);
    EXPECT_DOUBLE_EQ(range->second, 2.2);
    // Clamped to the ruler's values.
    range = qk::ruler::valueRangeForColumns(scale, 0, 20000, 20);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(*range, std::make_pair(0.0, 200.0));
    // Past the last major's marks nothing is left to draw...
    EXPECT_FALSE(qk::ruler::valueRangeForColumns(scale, 20200, 50, 20).has_value());
    // ...but just past the last value its minor marks still are.
    range = qk::ruler::valueRangeForColumns(scale, 20013 + 30, 10, 20);
    // The major for 200 sits at 20013. Column 20043 maps back to (20043 - 13 - 20) / 100 = 200.1,
    // within one step of it, so the start is clamped to 200. Column 20200 maps to 201.67, more
    // than a step past.
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->first, 200);
}

TEST(RulerFormulas, LabelsAreClockTextsFromSecondsAlone)
{
    // Fractions are cut off, not rounded, and the text wraps at 86400 seconds in both directions:
    // 90061 reads as 01:01:01 and -1 as the last second of a day.
    const QList<std::pair<double, QString>> table{
        {0, "00:00:00"},      {1, "00:00:01"},          {59.999, "00:00:59"}, {60, "00:01:00"},
        {3600, "01:00:00"},   {2 * 3600, "02:00:00"},   {3 * 3600, "03:00:00"}, {86399, "23:59:59"},
        {86400, "00:00:00"},  {86400 + 3600 + 60 + 1, "01:01:01"}, {-1, "23:59:59"},
    };
    // The local zone plays no part: 02:00 to 03:00 exists on every day.
    qputenv("TZ", "Europe/Berlin");
    for (const auto &[seconds, text] : table)
        EXPECT_EQ(qk::ruler::labelText(seconds), text) << seconds;
}

TEST(RulerView, UnsetValuesReadAsDefaults)
{
    QKRulerView ruler;
    EXPECT_EQ(ruler.padding(), 0);
    ruler.setPadding(-3);
    // A negative padding reads back as 8, although an untouched ruler reports 0.
    EXPECT_EQ(ruler.padding(), 8);
    EXPECT_EQ(ruler.minorScaleSpacing(), 5);
    EXPECT_EQ(ruler.majorScaleLength(), 20);
    EXPECT_EQ(ruler.middleScaleLength(), 10);
    EXPECT_EQ(ruler.minorScaleLength(), 5);
    EXPECT_EQ(ruler.scaleFontSize(), 10);
    EXPECT_EQ(ruler.scaleColor(), QColor(Qt::black));
    EXPECT_EQ(ruler.valueSpacing(), 0);
}

class RulerViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ruler.resize(320, 40);
        ruler.setMinValue(0);
        ruler.setMaxValue(200);
        ruler.setStepValue(1);
        ruler.setMidCount(2);
        ruler.setSmallCount(5);
        ruler.setMinorScaleSpacing(10);
        ruler.setPadding(0);
        ruler.setScaleColor(Qt::red);
        ruler.setScaleFontColor(Qt::blue);
        ruler.setScaleFontSize(11);
    }

    // The ruler painted over black: everything, or only `region`.
    QImage paint(const QRegion &region = QRegion())
    {
        // The size comes from the widget, so image and widget coordinates are the same and the
        // tests can use ruler positions as pixel columns.
        QImage image(ruler.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        // render() puts the region's top left corner at the offset it is given.
        ruler.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
        return image;
    }

    QKRulerView ruler;
};

bool isRed(QColor c) { return c.red() > 200 && c.green() < 50 && c.blue() < 50; }
// The low blue limit lets softened glyph edges over black count as text, while the red limit keeps
// the marks out.
bool isBluish(QColor c) { return c.blue() > 60 && c.red() < 30; }

// How many pixels of column x, counted up from the bottom edge, are mark-coloured.
int markHeight(const QImage &image, int x)
{
    int height = 0;
    // Stops at the first pixel of another colour, so a mark that does not touch the bottom edge
    // counts as 0.
    while (height < image.height() && isRed(image.pixelColor(x, image.height() - 1 - height)))
        ++height;
    return height;
}

int bluishPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += isBluish(image.pixelColor(x, y));
    return count;
}

TEST_F(RulerViewTest, DrawsMajorMiddleAndMinorMarks)
{
    const QImage image = paint();
    EXPECT_EQ(markHeight(image, 0), 20);
    EXPECT_EQ(markHeight(image, 100), 20);
    EXPECT_EQ(markHeight(image, 200), 20);
    EXPECT_EQ(markHeight(image, 50), 10);
    EXPECT_EQ(markHeight(image, 150), 10);
    for (int x : {10, 20, 30, 40, 60, 90, 110, 190, 210})
        EXPECT_EQ(markHeight(image, x), 5) << x;
    // 101 and 199 lie right beside major marks, which pins the marks to a width of one pixel.
    for (int x : {5, 15, 55, 101, 199})
        EXPECT_EQ(markHeight(image, x), 0) << x;
}

TEST_F(RulerViewTest, LabelsTheMajorsButNotZero)
{
    const QImage image = paint();
    const int labelBottom = 40 - 24;
    // Above the mark at 100 sits "00:00:01", centred on it and clear of the mark.
    EXPECT_GT(bluishPixels(image, QRect(QPoint(80, 0), QPoint(120, labelBottom))), 10);
    // No text in rows 17 to 39 over the whole width: labels keep out of the band that holds the
    // marks.
    EXPECT_EQ(bluishPixels(image, QRect(QPoint(0, labelBottom + 1), QPoint(319, 39))), 0);
    EXPECT_GT(bluishPixels(image, QRect(QPoint(60, 0), QPoint(99, labelBottom))), 0);
    EXPECT_GT(bluishPixels(image, QRect(QPoint(101, 0), QPoint(140, labelBottom))), 0);
    // None at 0.
    EXPECT_EQ(bluishPixels(image, QRect(QPoint(0, 0), QPoint(40, labelBottom))), 0);
}

TEST_F(RulerViewTest, DrawsNothingWithoutAStep)
{
    ruler.setStepValue(0);
    const QImage image = paint();
    EXPECT_EQ(markHeight(image, 0), 0);
    EXPECT_EQ(bluishPixels(image, image.rect()), 0);
}

TEST_F(RulerViewTest, APartialRepaintEqualsAFullPaint)
{
    for (double padding : {0.0, 13.0}) {
        ruler.setPadding(padding);
        const QImage full = paint();
        // Slices 9 wide every 7 columns overlap by 2, so every column is compared and many slices
        // cut through a label. Such a label must be drawn even when its major lies outside the
        // slice.
        for (int x = 0; x < ruler.width(); x += 7) {
            const QRect columns(x, 0, 9, ruler.height());
            const QImage partial = paint(columns);
            for (int cx = columns.left(); cx <= qMin(columns.right(), ruler.width() - 1); ++cx)
                for (int y = 0; y < ruler.height(); ++y)
                    ASSERT_EQ(partial.pixel(cx, y), full.pixel(cx, y))
                        << "padding " << padding << ", columns from " << x << ", pixel " << cx << "," << y;
        }
    }
}

} // namespace
