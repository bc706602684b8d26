/*
 * Checks the text helpers of qk and NSStringUtil, mostly with tables that pair an input with the
 * exact result and a loop that compares them. Where helpers share a signature, the table also
 * holds a function pointer, so that one loop serves several of them. Most results depend on the
 * arguments alone. The exceptions are the spoken durations, which read the language set in
 * LanguageBundle, and the clock texts, which depend on the time zone; those tests set that shared
 * state up before they call the helper.
 */
#include "platform/core/LanguageBundle.h"
#include "uikit/NSStringUtil.h"
#include "uikit/QKStringHelpers.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Attaches a language for the duration of a test and leaves nothing attached after it.
class AttachedLanguage
{
public:
    explicit AttachedLanguage(const QString &language) { LanguageBundle::setLanguage(language); }
    // Runs when the guard leaves its scope, so the language of one case cannot reach the next.
    ~AttachedLanguage() { LanguageBundle::setLanguage({}); }
};

} // namespace

TEST(TimeString, ClockTextsOverHoursMinutesSecondsAndMilliseconds)
{
    struct Case
    {
        double t;
        bool withMillisecond;
        const char *expected;
    };
    // Fractions are cut, not rounded: 3599.999 without milliseconds stays 59:59, and 0.0009 s,
    // which is 0.9 ms, reads 000. Yet 1.001 must read 001, although its stored value times 1000
    // may fall just short of 1001. Hours appear from 3600 on and do not wrap, so 360000 gives
    // 100:00:00, and a negative time reads as zero.
    const Case cases[] = {
        {75.5, false, "01:15"},         {75.5, true, "01:15.500"},         {3725, false, "01:02:05"},
        {360000, false, "100:00:00"},   {3599.999, true, "59:59.999"},     {3599.999, false, "59:59"},
        {3600, false, "01:00:00"},      {3600, true, "01:00:00.000"},      {3600.5, true, "01:00:00.500"},
        {0, true, "00:00.000"},         {0.001, true, "00:00.001"},        {59.999, true, "00:59.999"},
        {60, false, "01:00"},           {86399.999, true, "23:59:59.999"}, {1.001, true, "00:01.001"},
        {0.0009, true, "00:00.000"},    {-5, false, "00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qk::timeStringFromTimeInterval(c.t, c.withMillisecond), QString::fromUtf8(c.expected))
            << c.t << " " << c.withMillisecond;
}

TEST(TimeString, EveryDecimalMillisecondKeepsItsValue)
{
    // Times written with three decimals are stored a hair below or above their value;
    // the text must always show the millisecond that was written.
    for (qint64 ms : {Q_INT64_C(0), Q_INT64_C(3590000), Q_INT64_C(86390000), Q_INT64_C(359990000)}) {
        for (qint64 k = ms; k < ms + 12000; ++k) {
            const QString text = qk::timeStringFromTimeInterval(double(k) / 1000.0, true);
            // ASSERT stops at the first wrong millisecond; a systematic error would otherwise
            // report thousands of failures.
            ASSERT_EQ(text.right(3), QString::number(k % 1000).rightJustified(3, QLatin1Char('0'))) << k;
            // The last six characters are always the seconds, a dot and three digits, as 15.500 in
            // 01:15.500, so this position works with and without hours.
            const QString seconds = QString::number((k / 1000) % 60).rightJustified(2, QLatin1Char('0'));
            ASSERT_EQ(text.mid(text.size() - 6, 2), seconds) << k;
        }
    }
}

TEST(DurationString, SpokenDurationsUseTheLocalizedKeys)
{
    struct Case
    {
        const char *language;
        double t;
        const char *expected;
    };
    // Below one second the text is a number with three decimals and no unit, the same in both
    // languages. From one second on the fraction is cut, so 59.9 gives 59. Smaller units stay even
    // at zero, as in 1 hour 0 min 0 sec, and seconds standing alone use a different English unit,
    // s, from seconds after minutes, sec.
    const Case cases[] = {
        {"en", 0, "0.000"},
        {"en", 0.25, "0.250"},
        {"en", 0.999, "0.999"},
        {"en", 1, "1 s"},
        {"en", 59.9, "59 s"},
        {"en", 60, "1 min 0 sec"},
        {"en", 3599.999, "59 min 59 sec"},
        {"en", 3600, "1 hour 0 min 0 sec"},
        {"en", 3725, "1 hour 2 min 5 sec"},
        {"en", 360000, "100 hour 0 min 0 sec"},
        {"zh-Hans", 59.9, "59秒"},
        {"zh-Hans", 60, "1分0秒"},
        {"zh-Hans", 3725, "1小时2分5秒"},
        {"zh-Hans", 0.25, "0.250"},
    };
    for (const Case &c : cases) {
        // Made anew in each pass and gone at its end, so the English and Chinese cases do not mix.
        AttachedLanguage attached(QString::fromLatin1(c.language));
        EXPECT_EQ(qk::durationStringFromTimeInterval(c.t), QString::fromUtf8(c.expected)) << c.language << " " << c.t;
    }
}

TEST(DateString, ClockTextSinceMidnightWrapsAfterADay)
{
    // A zone without daylight saving, so that no day of the year shifts the clock.
    qputenv("TZ", "UTC");
    // The C library keeps the zone it has already read until tzset() is called. The setting is not
    // put back, so UTC stays in force for the tests that run later in this process.
    tzset();
    // The starting point is today's midnight in local time; the intervals below are added to it
    // and read as a clock.
    const QDateTime midnight = qk::zeroDate();
    EXPECT_EQ(midnight.date(), QDate::currentDate());
    EXPECT_EQ(midnight.time(), QTime(0, 0));

    EXPECT_EQ(qk::dateStrSinceZeroDateWithInterval(3725, true), QStringLiteral("01:02:05"));
    // The flag decides whether the seconds are shown; without it 3725 loses its last 5 seconds
    // instead of rounding.
    EXPECT_EQ(qk::dateStrSinceZeroDateWithInterval(3725, false), QStringLiteral("01:02"));
    EXPECT_EQ(qk::dateStrSinceZeroDateWithInterval(0, true), QStringLiteral("00:00:00"));
    // One day and 61 seconds lands on the next day at 00:01:01. A clock text drops the day, unlike
    // timeStringFromTimeInterval, whose hours go on counting.
    EXPECT_EQ(qk::dateStrSinceZeroDateWithInterval(86400 + 61, true), QStringLiteral("00:01:01"));
    EXPECT_EQ(qk::dateStrSinceZeroDateWithInterval(3599.999, true), QStringLiteral("00:59:59"));
}

TEST(Mosaic, MasksKeepTheTextLength)
{
    struct Case
    {
        QString (*mask)(const QString &);
        const char *text;
        const char *expected;
    };
    // Phone numbers keep both ends: eleven digits keep three in front and four behind. For an
    // address only the part before the first @ is masked, after three characters, and a text
    // without @ counts as all name. Numbers and plain strings keep only a head: four characters
    // stay untouched, five are already masked, and the long rows of 24 digits and 36 characters
    // both keep twelve.
    const Case cases[] = {
        {qk::mosaicWithTypeOfPhoneNum, "13812345678", "138****5678"},
        {qk::mosaicWithTypeOfPhoneNum, "1234", "1*34"},
        {qk::mosaicWithTypeOfPhoneNum, "123", "123"},
        {qk::mosaicWithTypeOfPhoneNum, "", ""},
        {qk::mosaicWithTypeOfEmail, "abcdef@example.com", "abc***@example.com"},
        {qk::mosaicWithTypeOfEmail, "abc@example.com", "abc@example.com"},
        {qk::mosaicWithTypeOfEmail, "abcdefg", "abc****"},
        {qk::mosaicWithTypeOfEmail, "abcd@x@y", "abc*@x@y"},
        {qk::mosaicWithTypeOfNumber, "1234567890", "123456****"},
        {qk::mosaicWithTypeOfNumber, "12345", "123**"},
        {qk::mosaicWithTypeOfNumber, "1234", "1234"},
        {qk::mosaicWithTypeOfNumber, "123456789012345678901234", "123456789012************"},
        {qk::mosaicWithTypeOfString, "abcdefghij", "abcd******"},
        {qk::mosaicWithTypeOfString, "abcde", "ab***"},
        {qk::mosaicWithTypeOfString, "abcd", "abcd"},
        {qk::mosaicWithTypeOfString, "abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijkl************************"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString masked = c.mask(text);
        EXPECT_EQ(masked, QString::fromUtf8(c.expected)) << c.text;
        // Checked apart from the expected text, so a miscounted row of stars in the table is
        // noticed too.
        EXPECT_EQ(masked.size(), text.size()) << c.text;
    }
}

TEST(Mosaic, RangesRepeatTheMaskAndStayInsideTheText)
{
    // From index 2 four characters are to be covered, which takes the two-character mask exactly
    // twice.
    EXPECT_EQ(qk::mosaicFromIndex(QStringLiteral("abcdef"), 2, QStringLiteral("xy")), QStringLiteral("abxyxy"));
    // Five characters are covered here, so the third repetition is cut after its x.
    EXPECT_EQ(qk::mosaicFromIndex(QStringLiteral("abcdefg"), 2, QStringLiteral("xy")), QStringLiteral("abxyxyx"));
    EXPECT_EQ(qk::mosaicInRange(QStringLiteral("abcdefgh"), 2, 3, QStringLiteral("xy")), QStringLiteral("abxyxfgh"));
    // Only one character is left from index 2, so the length of 10 is cut to 1 and the text does
    // not grow.
    EXPECT_EQ(qk::mosaicInRange(QStringLiteral("abc"), 2, 10, QStringLiteral("*")), QStringLiteral("ab*"));
    // A start behind the end covers nothing, here and in the next check.
    EXPECT_EQ(qk::mosaicInRange(QStringLiteral("abc"), 5, 1, QStringLiteral("*")), QStringLiteral("abc"));
    EXPECT_EQ(qk::mosaicFromIndex(QStringLiteral("abc"), 10, QStringLiteral("*")), QStringLiteral("abc"));
    // An empty mask can never fill the range, so the text must come back unchanged.
    EXPECT_EQ(qk::mosaicFromIndex(QStringLiteral("abc"), 1, QString()), QStringLiteral("abc"));
}

TEST(Validation, WholeTextPatterns)
{
    struct Case
    {
        bool (*check)(const QString &);
        const char *text;
        bool valid;
    };
    // The whole text must match. The row with a final line break matters because a pattern closed
    // with $ would accept it: $ also matches just before a last newline. Passwords run from 6 to
    // 16 characters, so 16 pass and 17 fail. The Chinese password has six characters, so it is
    // refused for what they are and not for its length. The top-level domains c and museum are
    // refused as too short and too long.
    const Case cases[] = {
        {NSStringUtil::validationPhoneNum, "123456", true},
        {NSStringUtil::validationPhoneNum, "13812345678", true},
        {NSStringUtil::validationPhoneNum, "12345", false},
        {NSStringUtil::validationPhoneNum, "+8613812345678", false},
        {NSStringUtil::validationPhoneNum, "123456\n", false},
        {NSStringUtil::validationPhoneNum, "123 456", false},
        {NSStringUtil::validationEmail, "user.name+tag@example.com", true},
        {NSStringUtil::validationEmail, "a@b.cn", true},
        {NSStringUtil::validationEmail, "a@b.c", false},
        {NSStringUtil::validationEmail, "a@b.museum", false},
        {NSStringUtil::validationEmail, "a@b.com x", false},
        {NSStringUtil::validationEmail, "ab.com", false},
        {NSStringUtil::validationPassword, "abc_12", true},
        {NSStringUtil::validationPassword, "abcdefghij123456", true},
        {NSStringUtil::validationPassword, "abcdefghij1234567", false},
        {NSStringUtil::validationPassword, "abc12", false},
        {NSStringUtil::validationPassword, "abc 123", false},
        {NSStringUtil::validationPassword, "密码密码密码", false},
        {qk::isValidateEmail, "A@B.COM", true},
        {qk::isValidateEmail, "a@bxcom", true}, // the dot before the top-level domain matches any character
        {qk::isValidateEmail, "", false},
        {qk::isValidateEmail, "a@b", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.check(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(Validation, BeNotNullAnswersEmptyTextForMissingValues)
{
    EXPECT_EQ(NSStringUtil::beNotNull(QVariant()), QVariant(QString()));
    EXPECT_EQ(NSStringUtil::beNotNull(QVariant::fromValue(nullptr)).toString(), QString());
    // The text of a null variant would be empty anyway; only the type shows that the value was
    // really replaced by a string.
    EXPECT_EQ(NSStringUtil::beNotNull(QVariant::fromValue(nullptr)).typeId(), QMetaType::QString);
    EXPECT_EQ(NSStringUtil::beNotNull(QStringLiteral("x")), QVariant(QStringLiteral("x")));
    // A present value keeps its type: 5 stays a number.
    EXPECT_EQ(NSStringUtil::beNotNull(5), QVariant(5));
}

TEST(CString, ReadsUtf8AndReplacesBytesOfInvalidText)
{
    struct Case
    {
        const char *bytes;
        const char *expected;
    };
    // Valid UTF-8 is decoded as it is. One bad byte changes the treatment of the whole text: each
    // byte outside plain ASCII becomes a space, and so does the tab. That is why a correct
    // three-byte character followed by FF gives four spaces. The literal ab and cd is split
    // because the hex escape would otherwise take c and d as further digits.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "中文"},
        {"", ""},
        {"ab\xFF" "cd", "ab cd"},
        {"\xE4\xB8", "  "},
        {"a\tb\xC3", "a b "},
        {"\xE4\xB8\xAD\xFF", "    "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qk::stringwithCString(c.bytes), QString::fromUtf8(c.expected)) << c.bytes;
    const QString fromNull = qk::stringwithCString(nullptr);
    EXPECT_TRUE(fromNull.isEmpty());
    // A null pointer gives an empty string that is not null, a difference that isEmpty() cannot
    // show.
    EXPECT_FALSE(fromNull.isNull());
}

TEST(UrlCoding, EncodesExactlyTheReservedCharacters)
{
    const QString reserved = QStringLiteral(":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`");
    const QString encoded = qk::URLEncodeString(reserved);
    // Every character in the list is one byte and becomes a percent sign with two hex digits. The
    // length is exactly three times as long only if none was left out.
    EXPECT_EQ(encoded.size(), reserved.size() * 3);
    EXPECT_FALSE(encoded.contains(QLatin1Char(' ')));
    // The space becomes %20, not a plus, while the Chinese letter and the marks - _ . pass through
    // unencoded.
    EXPECT_EQ(qk::URLEncodeString(QStringLiteral("a b/c?d=中-_.")), QStringLiteral("a%20b%2Fc%3Fd%3D中-_."));
    EXPECT_EQ(qk::URLEncodeString(QStringLiteral("~`")), QStringLiteral("%7E%60"));

    // This encoder has a smaller set than URLEncodeString: ~, < and > stay as they are.
    EXPECT_EQ(qk::urlEncode(QStringLiteral("a~b c<d>")), QStringLiteral("a~b%20c<d>"));
    EXPECT_EQ(qk::urlEncode(QStringLiteral("!*'();:@&=+$,/?%#[]\"")),
              QStringLiteral("%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%22"));
}

TEST(UrlCoding, DecodesPlusAndPercentAndRejectsInvalidEncodings)
{
    EXPECT_EQ(qk::URLDecodeString(QStringLiteral("a+b%20c%E4%B8%AD")), QStringLiteral("a b c中"));
    // The answer is an optional, and an empty one would not equal a string. Empty input therefore
    // decodes to an empty text and is not a failure.
    EXPECT_EQ(qk::URLDecodeString(QString()), QString());
    // The first three are broken escapes: no hex digits, or cut off at the end. The last two are
    // well formed, but their bytes are not complete UTF-8.
    for (const char *invalid : {"%zz", "%4", "abc%", "%FF", "%E4%B8"})
        EXPECT_FALSE(qk::URLDecodeString(QString::fromLatin1(invalid)).has_value()) << invalid;

    // The plus is the delicate part. Decoding turns a bare plus into a space, so the text survives
    // only because encoding writes a real plus as %2B. The literal %25 likewise has its percent
    // sign encoded first.
    const QString text = QStringLiteral("path/with spaces+plus&more=中文%25~");
    EXPECT_EQ(qk::URLDecodeString(qk::URLEncodeString(text)), text);
}

TEST(Conversions, JsonFormatTrimAndFilters)
{
    const QVariant json = qk::JSONValue(QStringLiteral(R"({"a":[1,2],"b":"中"})"));
    ASSERT_EQ(json.typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(json.toMap().value(QStringLiteral("a")).toList().size(), 2);
    EXPECT_EQ(json.toMap().value(QStringLiteral("b")).toString(), QStringLiteral("中"));
    // Text that cannot be parsed gives an invalid variant, also when it only breaks off too early.
    EXPECT_FALSE(qk::JSONValue(QStringLiteral("not json")).isValid());
    EXPECT_FALSE(qk::JSONValue(QStringLiteral("{\"a\":")).isValid());

    // Values fill the placeholders from left to right and the number is turned into text; a
    // placeholder without a value stays in the result.
    EXPECT_EQ(qk::stringWithFormat(QStringLiteral("%@-%@-%@"), {QStringLiteral("a"), 2}), QStringLiteral("a-2-%@"));
    EXPECT_EQ(qk::trim(QStringLiteral(" \t\n text \r\n")), QStringLiteral("text"));
    // The escape is the Arabic-Indic digit three. Unicode counts it as a digit, so the filter must
    // keep only 0 to 9.
    EXPECT_EQ(qk::filterNumbers(QStringLiteral("a1b2 3\u0663x")), QStringLiteral("123"));
    EXPECT_EQ(qk::safeStringForArrayItem(QString()), QStringLiteral(""));
    // Qt treats a null string and an empty one as equal, so the check above cannot tell them
    // apart.
    EXPECT_FALSE(qk::safeStringForArrayItem(QString()).isNull());
    // Blanks are not trimmed first: a single space counts as content.
    EXPECT_TRUE(qk::isNotEmpty(QStringLiteral(" ")));
    EXPECT_FALSE(qk::isNotEmpty(QString()));
}

TEST(Conversions, BriefStringKeepsHeadAndTail)
{
    const QString text = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
    // The text has 30 characters. Half of the requested length goes to the head and two less than
    // that to the tail: 20 gives 10 and 8, which with the dots makes 21 characters.
    EXPECT_EQ(qk::briefStringWithLength(text, 20), QStringLiteral("abcdefghij...wxyz0123"));
    EXPECT_EQ(qk::briefStringWithLength(text, 6), QStringLiteral("abc...3"));
    // Half of 5 is 2, which leaves nothing for the tail. At length 0 the head is gone too and only
    // the dots remain.
    EXPECT_EQ(qk::briefStringWithLength(text, 5), QStringLiteral("ab..."));
    EXPECT_EQ(qk::briefStringWithLength(text, 0), QStringLiteral("..."));
    EXPECT_EQ(qk::briefStringWithLength(text, 30), text);
    // A negative length leaves the text alone, as does one that already covers all 30 characters.
    EXPECT_EQ(qk::briefStringWithLength(text, -4), text);
}

TEST(Conversions, SamePathIgnoresOneTrailingSlash)
{
    EXPECT_TRUE(qk::isSamePath(QStringLiteral("/a/b/"), QStringLiteral("/a/b")));
    EXPECT_TRUE(qk::isSamePath(QStringLiteral("/a/b"), QStringLiteral("/a/b/")));
    EXPECT_TRUE(qk::isSamePath(QStringLiteral("/a/b"), QStringLiteral("/a/b")));
    // Only one slash is taken off, so the text still ends in another and differs.
    EXPECT_FALSE(qk::isSamePath(QStringLiteral("/a/b//"), QStringLiteral("/a/b")));
    EXPECT_FALSE(qk::isSamePath(QStringLiteral("/a/b"), QStringLiteral("/a/c")));
    EXPECT_FALSE(qk::isSamePath(QStringLiteral("/a/b"), QString()));
}

TEST(Measurement, SizesGrowWithWrappingAndLineSpacingFollowsTheFont)
{
    QFont font;
    font.setPixelSize(13);
    // Empty text has no size at all, not even the height of a line.
    EXPECT_EQ(qk::caculateSizeWithFontType(QString(), font), QSizeF(0, 0));
    const QSizeF line = qk::caculateSizeWithFontType(QStringLiteral("word word word word"), font);
    EXPECT_GT(line.width(), 0);
    EXPECT_NEAR(line.height(), QFontMetricsF(font).height(), 1.0);
    // Two of the four equal words need about half of the line's width. A third of it therefore
    // forces breaks, and the height must reach at least two lines.
    const qreal wrapped = qk::caculateHeightWithFontType(QStringLiteral("word word word word"), font, line.width() / 3);
    EXPECT_GE(wrapped, 2 * line.height());
    EXPECT_EQ(qk::caculateHeightWithFontType(QStringLiteral("word"), font),
              qk::caculateSizeWithFontType(QStringLiteral("word"), font).height());

    const qk::AttributedString spaced = qk::AttributedStringWithTextColor(QStringLiteral("t"), Qt::white, font, 20);
    // The spacing is what the requested line height leaves beyond the font's 13 pixels: 20 - 13 =
    // 7.
    EXPECT_EQ(spaced.lineSpacing, 7);
    EXPECT_EQ(spaced.lineBreakMode, qk::LineBreakMode::TruncatingTail);
    EXPECT_EQ(spaced.alignment, Qt::AlignLeft);
    EXPECT_EQ(spaced.textColor, QColor(Qt::white));
    // A line height of 0 gives no spacing instead of a negative one.
    EXPECT_EQ(qk::AttributedStringWithTextColor(QStringLiteral("t"), Qt::white, font, 0).lineSpacing, 0);
    const qk::AttributedString centred = qk::AttributedStringWithTextColor(
        QStringLiteral("t"), Qt::red, font, 1, qk::LineBreakMode::WordWrapping, Qt::AlignHCenter);
    EXPECT_EQ(centred.lineBreakMode, qk::LineBreakMode::WordWrapping);
    EXPECT_EQ(centred.alignment, Qt::AlignHCenter);
}
