/*
 * Checks the hours, minutes and seconds picker on two levels. The plain functions of qk come
 * first: tables and direct calls fix how a field is corrected, how seconds turn into texts and
 * back, and how wide a field must be. Then a live picker gets key presses and set values, and its
 * texts and total must follow the same rules. The last tests draw the picker into images and
 * measure the pixels, because clipped digits and dimmed colours do not show in its state.
 */
#include "kit_test_support.h"

#include "uikit/QKTextField.h"
#include "uikit/QKTimePickerView.h"

#include <QFontMetricsF>
#include <QTest>

#include <gtest/gtest.h>

using qk::TimePickerField;

namespace {

// Both sides hold all three fields, because correcting one can change another: minutes set to 0
// with everything else at zero raises the seconds to 01.
struct CorrectionCase
{
    QKTimePickerTexts before;
    TimePickerField changed;
    QKTimePickerTexts after;
};

// GoogleTest finds this function through the namespace of its argument and uses it to print a
// failing row. It must therefore stay in the same namespace as CorrectionCase.
void PrintTo(const CorrectionCase &c, std::ostream *os)
{
    const auto show = [](const QKTimePickerTexts &t) {
        return (t.hours + QLatin1Char(':') + t.minutes + QLatin1Char(':') + t.seconds).toStdString();
    };
    *os << show(c.before) << " field " << int(c.changed) << " -> " << show(c.after);
}

class TimePickerCorrection : public ::testing::TestWithParam<CorrectionCase>
{
};

TEST_P(TimePickerCorrection, CorrectsTheChangedField)
{
    const CorrectionCase &c = GetParam();
    // Compares the whole triple, so a field that should have been left alone is checked as well.
    EXPECT_EQ(qk::correctedTimePickerTexts(c.before, c.changed), c.after);
}

// The long row of nines does not fit an integer and must still end at 23, so the upper limit has
// to hold for overflowing input too. The one-second minimum looks at the total: 1x in the minutes
// reads 00, but with two hours present the seconds may stay 00.
INSTANTIATE_TEST_SUITE_P(
    Table, TimePickerCorrection,
    ::testing::Values(
        // single digits get a leading zero; leading zeros of longer numbers go
        CorrectionCase{{"7", "00", "01"}, TimePickerField::Hours, {"07", "00", "01"}},
        CorrectionCase{{"007", "00", "01"}, TimePickerField::Hours, {"07", "00", "01"}},
        CorrectionCase{{"012", "00", "01"}, TimePickerField::Hours, {"12", "00", "01"}},
        CorrectionCase{{"00", "010", "01"}, TimePickerField::Minutes, {"00", "10", "01"}},
        // ranges: hours up to 23, minutes and seconds up to 59
        CorrectionCase{{"99", "00", "01"}, TimePickerField::Hours, {"23", "00", "01"}},
        CorrectionCase{{"123", "00", "01"}, TimePickerField::Hours, {"23", "00", "01"}},
        CorrectionCase{{"24", "00", "01"}, TimePickerField::Hours, {"23", "00", "01"}},
        CorrectionCase{{"23", "00", "01"}, TimePickerField::Hours, {"23", "00", "01"}},
        CorrectionCase{{"00", "75", "01"}, TimePickerField::Minutes, {"00", "59", "01"}},
        CorrectionCase{{"00", "00", "75"}, TimePickerField::Seconds, {"00", "00", "59"}},
        CorrectionCase{{"00", "00", "60"}, TimePickerField::Seconds, {"00", "00", "59"}},
        CorrectionCase{{"99999999999999999999999", "00", "01"}, TimePickerField::Hours, {"23", "00", "01"}},
        // the total never ends below one second, on the numeric path...
        CorrectionCase{{"00", "0", "00"}, TimePickerField::Minutes, {"00", "00", "01"}},
        CorrectionCase{{"00", "00", "0"}, TimePickerField::Seconds, {"00", "00", "01"}},
        CorrectionCase{{"00", "00", "000"}, TimePickerField::Seconds, {"00", "00", "01"}},
        // ...and when a letter or an emptied field reads "00"
        CorrectionCase{{"00", "00", "a"}, TimePickerField::Seconds, {"00", "00", "01"}},
        CorrectionCase{{"", "00", "00"}, TimePickerField::Hours, {"00", "00", "01"}},
        CorrectionCase{{"02", "1x", "00"}, TimePickerField::Minutes, {"02", "00", "00"}},
        CorrectionCase{{"02", "-5", "00"}, TimePickerField::Minutes, {"02", "00", "00"}},
        // other fields keep what they show
        CorrectionCase{{"05", "3", "07"}, TimePickerField::Minutes, {"05", "03", "07"}}));

TEST(TimePickerFormulas, NumberInputIsDigitsOnly)
{
    EXPECT_TRUE(qk::validationNumberInput(QStringLiteral("0")));
    EXPECT_TRUE(qk::validationNumberInput(QStringLiteral("0123")));
    // An empty field is not a number, although every one of its characters is trivially a digit.
    EXPECT_FALSE(qk::validationNumberInput(QString()));
    EXPECT_FALSE(qk::validationNumberInput(QStringLiteral("1 ")));
    EXPECT_FALSE(qk::validationNumberInput(QStringLiteral("+1")));
    // A line break between digits must not let the first line pass on its own.
    EXPECT_FALSE(qk::validationNumberInput(QStringLiteral("1\n2")));
}

TEST(TimePickerFormulas, SecondsAndTextsConvertBothWays)
{
    const QKTimePickerTexts oneHourTwoMinutesFive{"01", "02", "05"};
    EXPECT_EQ(qk::timePickerTextsForSeconds(3600 + 2 * 60 + 5), oneHourTwoMinutesFive);
    EXPECT_EQ(qk::timePickerSeconds(oneHourTwoMinutesFive), 3725);
    // The limit of 23 hours belongs to the correction of typed text. Converting seconds does not
    // apply it, and the hours may even take three digits.
    EXPECT_EQ(qk::timePickerTextsForSeconds(25 * 3600).hours, QStringLiteral("25"));
    EXPECT_EQ(qk::timePickerTextsForSeconds(100 * 3600 + 59).hours, QStringLiteral("100"));
}

TEST(TimePickerFormulas, FieldWidthFollowsTheFont)
{
    QFont font;
    for (int pixels : {13, 20, 40}) {
        font.setPixelSize(pixels);
        const QFontMetricsF metrics(font);
        // The digits need their own width plus 4. Both pairs are measured because digits need not
        // be equally wide in every font.
        EXPECT_GE(qk::timePickerFieldWidth(font), metrics.horizontalAdvance(QStringLiteral("88")) + 4) << pixels;
        EXPECT_GE(qk::timePickerFieldWidth(font), metrics.horizontalAdvance(QStringLiteral("00")) + 4) << pixels;
    }
    // At 2 pixels the digits need less than the minimum, so the lower bound decides.
    font.setPixelSize(2);
    EXPECT_EQ(qk::timePickerFieldWidth(font), QKTimePickerView::kMinimumFieldWidth);
}

// Gives each test a new picker, so no typed value carries over.
class TimePickerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        picker.resize(140, 30);
        picker.show();
    }

    // Selecting everything makes the first key replace the old text. The later keys meet a text
    // that has already been corrected.
    void type(QKTextField *field, const QString &keys)
    {
        field->selectAll();
        QTest::keyClicks(field, keys);
    }

    QKTimePickerView picker;
};

TEST_F(TimePickerTest, StartsAtOneSecond)
{
    EXPECT_EQ(picker.texts(), (QKTimePickerTexts{"00", "00", "01"}));
    EXPECT_EQ(picker.currentSeconds(), 1);
}

TEST_F(TimePickerTest, TypingIsCorrectedKeyByKey)
{
    type(picker.HHTextField(), QStringLiteral("7"));
    EXPECT_EQ(picker.HHTextField()->text(), QStringLiteral("07"));
    // The first 9 becomes 09, the second makes 099, which reads as 99 and is held at 23.
    type(picker.HHTextField(), QStringLiteral("99"));
    EXPECT_EQ(picker.HHTextField()->text(), QStringLiteral("23"));
    // Corrected after each key: 1 gives 01, 2 gives 012 and so 12, 3 gives 123, which is limited
    // to 23.
    type(picker.HHTextField(), QStringLiteral("123"));
    EXPECT_EQ(picker.HHTextField()->text(), QStringLiteral("23"));
    type(picker.mmTextField(), QStringLiteral("75"));
    EXPECT_EQ(picker.mmTextField()->text(), QStringLiteral("59"));
    type(picker.ssTextField(), QStringLiteral("4"));
    EXPECT_EQ(picker.ssTextField()->text(), QStringLiteral("04"));
    // The three fields were typed one after another, so the total also shows that no correction
    // disturbed its neighbours.
    EXPECT_EQ(picker.currentSeconds(), 23 * 3600 + 59 * 60 + 4);
}

TEST_F(TimePickerTest, NeverEndsAtZeroSeconds)
{
    picker.setCurrentSeconds(5);
    // The seconds are the only part above zero, so a 0 would make the total zero and is raised to
    // 01.
    type(picker.ssTextField(), QStringLiteral("0"));
    EXPECT_EQ(picker.currentSeconds(), 1);

    picker.setCurrentSeconds(7);
    type(picker.ssTextField(), QStringLiteral("x"));
    EXPECT_EQ(picker.ssTextField()->text(), QStringLiteral("01"));

    // 60 seconds show as 00:01:00. Deleting the minute leaves the whole time at zero, and the
    // correction has to raise the seconds, a field that was not edited.
    picker.setCurrentSeconds(60);
    picker.mmTextField()->selectAll();
    QTest::keyClick(picker.mmTextField(), Qt::Key_Backspace);
    EXPECT_EQ(picker.mmTextField()->text(), QStringLiteral("00"));
    EXPECT_EQ(picker.currentSeconds(), 1);
}

TEST_F(TimePickerTest, ShowsWhatTheOwnerSets)
{
    picker.setCurrentSeconds(3600 + 2 * 60 + 5);
    EXPECT_EQ(picker.texts(), (QKTimePickerTexts{"01", "02", "05"}));
    // A value set by the owner is not held to 23 hours and comes back unchanged.
    picker.setCurrentSeconds(25 * 3600);
    EXPECT_EQ(picker.texts(), (QKTimePickerTexts{"25", "00", "00"}));
    EXPECT_EQ(picker.currentSeconds(), 25 * 3600);
}

// The leftmost and rightmost columns holding bright text pixels; {-1, -1} when none.
std::pair<int, int> inkColumns(QWidget *widget)
{
    // Drawn on black, without the window background, so only the text is bright.
    QImage image(widget->size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, which could pass for text if they were not cleared.
    image.fill(Qt::black);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    int first = -1;
    int last = -1;
    // Columns run from left to right, so the first hit is kept and the last one overwritten. One
    // bright pixel settles a column; levels up to 100 count as faint edges and are ignored.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) > 100) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

TEST_F(TimePickerTest, EveryFieldShowsTwoDigitsInFull)
{
    for (QKTextField *field : {picker.HHTextField(), picker.mmTextField(), picker.ssTextField()}) {
        // The same field with all the room it could want shows the whole text.
        QKTextField roomy;
        // The reference must differ from the field in its width alone: same font, colours and
        // height, and no frame to shift the text.
        roomy.setFrame(false);
        roomy.setFont(field->font());
        roomy.setPalette(field->palette());
        roomy.resize(200, field->height());
        for (const QString &digits : {QStringLiteral("88"), QStringLiteral("00"), QStringLiteral("59")}) {
            field->setText(digits);
            // A line edit scrolls to keep its caret visible. With the caret at the end, a field
            // that is too narrow would push the first digit out on the left.
            field->setCursorPosition(2); // where the caret stands after typing
            roomy.setText(digits);
            roomy.setCursorPosition(2);
            const auto shown = inkColumns(field);
            const auto whole = inkColumns(&roomy);
            // If both fields were blank, the two pairs of -1 would be equal and the comparison
            // would prove nothing.
            ASSERT_GE(whole.first, 0);
            // The columns count from each field's left edge, so a clipped digit and a shifted text
            // both make the pairs differ.
            EXPECT_EQ(shown, whole) << digits.toStdString() << " in a field " << field->width() << " wide";
            // The last column must stay dark, a sign that the second digit ends inside the field.
            EXPECT_LT(shown.second, field->width() - 1) << digits.toStdString();
        }
    }
    // Laid out side by side, none hiding another.
    EXPECT_LE(picker.HHTextField()->geometry().right(), picker.mark1Label()->geometry().left());
    EXPECT_LE(picker.mark1Label()->geometry().right(), picker.mmTextField()->geometry().left());
    EXPECT_LE(picker.mmTextField()->geometry().right(), picker.mark2Label()->geometry().left());
    EXPECT_LE(picker.mark2Label()->geometry().right(), picker.ssTextField()->geometry().left());
    // The minutes stand in the middle of the box; one pixel is allowed for whole-number halves.
    EXPECT_NEAR(picker.mmTextField()->geometry().center().x(), picker.width() / 2, 1);
}

// The brightest pixel inside the widget's rectangle, as grey level.
int brightestIn(const QImage &image, const QRect &rect)
{
    // The loops include bottom() and right(), because QRect counts both as part of the rectangle.
    int brightest = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            brightest = qMax(brightest, qGray(image.pixel(x, y)));
    return brightest;
}

TEST_F(TimePickerTest, DisabledRefusesInputAndDimsItsText)
{
    picker.setCurrentSeconds(3600 + 2 * 60 + 5);
    // The places are taken once and used for both pictures, so the same areas are compared before
    // and after disabling.
    const QRect hours = picker.HHTextField()->geometry();
    const QRect colon = picker.mark1Label()->geometry();
    const QImage enabledLook = picker.grab().toImage();
    EXPECT_GT(brightestIn(enabledLook, hours), 150);
    EXPECT_GT(brightestIn(enabledLook, colon), 150);

    picker.setEnabled(false);
    EXPECT_TRUE(picker.HHTextField()->isReadOnly());
    EXPECT_EQ(picker.HHTextField()->textColor(), QKTimePickerView::disabledTextColor());
    // The keys go to the field directly, so the unchanged 01 shows that the field itself refuses
    // them.
    QTest::keyClicks(picker.HHTextField(), QStringLiteral("9"));
    EXPECT_EQ(picker.HHTextField()->text(), QStringLiteral("01"));
    const QImage disabledLook = picker.grab().toImage();
    // White at alpha 0x33 over the dark box: never brighter than about a fifth.
    EXPECT_LT(brightestIn(disabledLook, hours), 80);
    EXPECT_LT(brightestIn(disabledLook, colon), 80);
    // Alpha 0x33 is 51 of 255, so white adds about 51 grey levels: under the limit of 80, and over
    // the 30 that keeps the digits readable.
    EXPECT_GT(brightestIn(disabledLook, hours), 30); // still visible

    // Enabling again must undo both effects: the field takes keys, and its colour returns.
    picker.setEnabled(true);
    type(picker.HHTextField(), QStringLiteral("9"));
    EXPECT_EQ(picker.HHTextField()->text(), QStringLiteral("09"));
    EXPECT_EQ(picker.HHTextField()->textColor(), QKTimePickerView::enabledTextColor());
}

TEST_F(TimePickerTest, PaintsTheDarkRoundedBox)
{
    const QImage look = picker.grab().toImage();
    // Four pixels in at half height lies inside the border and beside the digits, so this is the
    // plain box colour. Its red part is 0, which lets the red at the top edge below reveal the
    // border.
    EXPECT_TRUE(sameRgb(look.pixelColor(4, picker.height() / 2), QColor(0x00, 0x00, 0x1a)));
    // The border: white at alpha 0x33 over the box.
    EXPECT_GT(look.pixelColor(picker.width() / 2, 0).red(), 25);
}

} // namespace
