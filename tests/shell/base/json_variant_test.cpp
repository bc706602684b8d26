/*
 * Checks how JsonVariant turns JSON text into QVariant values and back, and what it refuses. parse
 * accepts a value of any kind, while parseObject also demands an object at the top; both return an
 * empty optional on refusal and can give the reason through a QString. The tables cover malformed
 * and oversized text, the lenient forms that are accepted, and the type each value is read as.
 * Further tests cover writing and integerOf, which reads whole numbers from numbers and from
 * numeric strings.
 */
#include "shell/base/JsonVariant.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <limits>

namespace {

TEST(JsonVariantTest, TextThatIsNotAnObjectIsRefused)
{
    // The list mixes broken text with valid JSON of another kind, such as "[1,2]" and "null". The
    // check after the loop shows that parse accepts the array which parseObject refuses.
    const char *cases[] = {"", "   ", "not json", "{\"a\":1", "[1,2]", "3", "\"text\"", "null",
                           "{\"a\":1} trailing"};
    for (const char *text : cases)
        EXPECT_FALSE(JsonVariant::parseObject(text).has_value()) << "text: " << text;
    EXPECT_TRUE(JsonVariant::parse("[1,2]").has_value());
    EXPECT_TRUE(JsonVariant::parseObject(" {\"a\": 1} ").has_value());
}

TEST(JsonVariantTest, ValuesSurviveARoundTrip)
{
    QVariantMap object;
    object["quote"] = QString("say \"hi\"");
    object["backslash"] = QString("C:\\path\\");
    object["lines"] = QString("one\ntwo\r\tthree");
    // JSON forbids raw control characters inside strings, so the writer has to escape U+0001 and
    // U+001F for the text to be readable again.
    object["control"] = QString(QChar(0x01)) + QChar(0x1f);
    object["unicode"] = QString::fromUtf8("录屏 ✓");
    object["integer"] = 42;
    // This is -(2^53 + 1), which a double cannot hold: a detour through floating point would
    // return -9007199254740992.
    object["negative"] = qint64(-9007199254740993LL);
    object["real"] = 2.5;
    object["flag"] = true;
    object["nothing"] = QVariant();
    object["list"] = QVariantList{1, "two", QVariantMap{{"three", 3}}};
    object["strings"] = QStringList{"a", "b"};

    const QByteArray text = JsonVariant::write(object);
    const auto back = JsonVariant::parseObject(text);
    ASSERT_TRUE(back.has_value()) << text.toStdString();
    EXPECT_EQ(back->value("quote").toString(), object["quote"].toString());
    EXPECT_EQ(back->value("backslash").toString(), object["backslash"].toString());
    EXPECT_EQ(back->value("lines").toString(), object["lines"].toString());
    EXPECT_EQ(back->value("control").toString(), object["control"].toString());
    EXPECT_EQ(back->value("unicode").toString(), object["unicode"].toString());
    EXPECT_EQ(back->value("integer").toLongLong(), 42);
    EXPECT_EQ(back->value("negative").toLongLong(), -9007199254740993LL);
    EXPECT_DOUBLE_EQ(back->value("real").toDouble(), 2.5);
    EXPECT_EQ(back->value("flag").typeId(), QMetaType::Bool);
    // value() returns an invalid QVariant for a missing key too, so contains is needed to show
    // that the null was written and not dropped.
    EXPECT_TRUE(back->contains("nothing"));
    EXPECT_FALSE(back->value("nothing").isValid());
    const QVariantList list = back->value("list").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].toString(), "two");
    EXPECT_EQ(list[2].toMap().value("three").toLongLong(), 3);
    // A QStringList is written as a plain array and comes back as a list of QVariants; the
    // original list type is not restored.
    EXPECT_EQ(back->value("strings").toList().value(1).toString(), "b");
}

TEST(JsonVariantTest, IntegersAreReadFromNumbersAndNumericTexts)
{
    struct Case {
        QVariant value;
        // Optional, because 0 is a valid integer and must differ from "not an integer".
        std::optional<qint64> expected;
    };
    // A numeric text must consist of the number alone: a leading blank or a trailing letter
    // refuses it. 3.0 is accepted as a whole number and 3.5 is not rounded. true is refused,
    // although QVariant itself would convert it to 1.
    const Case cases[] = {
        {QVariant::fromValue<qint64>(0), 0},
        {1200, 1200},
        {QString("1201"), 1201},
        {QString("-1"), -1},
        {3.0, 3},
        {3.5, std::nullopt},
        {QString(" 12"), std::nullopt},
        {QString("12a"), std::nullopt},
        {QString(), std::nullopt},
        {QVariant(), std::nullopt},
        {true, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JsonVariant::integerOf(c.value), c.expected) << c.value.toString().toStdString();
    const auto parsed = JsonVariant::parseObject(R"({"code":"0","other":7})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(JsonVariant::integerOf(parsed->value("code")), 0);
    EXPECT_EQ(JsonVariant::integerOf(parsed->value("other")), 7);
}

} // namespace

namespace {

// Repeats both parts around the inner text: nested(2, "{\"a\":", "}") gives {"a":{"a":1}}. When a
// level opens several brackets, close must list them in reverse, as "]}" does for "{\"a\":[".
QByteArray nested(int levels, const QByteArray &open, const QByteArray &close, const QByteArray &inner = "1")
{
    return open.repeated(levels) + inner + close.repeated(levels);
}

// Text from a server can be anything: the reader refuses it with a reason and never
// throws or recurses without bound.
TEST(JsonVariantTest, HostileTextIsRefusedWithAReason)
{
    const int limit = JsonVariant::kMaxDepth;
    struct Case
    {
        const char *what;
        QByteArray text;
        bool readable;
    };
    // The limit itself is readable and one level more is not. The NUL row passes its length of 7
    // explicitly, because a plain literal would end at the zero byte. Size alone is no reason to
    // refuse: the 8 MiB string is one value and passes, while the much shorter text with 1,000,001
    // zeros does not.
    const Case cases[] = {
        {"arrays 10,000 deep", nested(10000, "[", "]"), false},
        {"objects 10,000 deep", nested(10000, "{\"a\":", "}"), false},
        {"arrays 10,000 deep, never closed", QByteArray(10000, '['), false},
        {"objects and arrays mixed, 2,000 deep", nested(1000, "{\"a\":[", "]}"), false},
        {"one level past the limit", nested(limit + 1, "[", "]"), false},
        {"at the limit", nested(limit, "[", "]"), true},
        {"brackets inside strings do not count", "[\"" + QByteArray(5000, '[') + "\\\"" + QByteArray(5000, '{') + "\"]",
         true},
        {"truncated object", R"({"code":0,"res":{"name":"a)", false},
        {"truncated after a key", R"({"code":)", false},
        {"truncated escape", R"({"a":"\u12)", false},
        {"NUL bytes", QByteArray("{\"a\":\0}", 7), false},
        {"invalid UTF-8", "{\"a\":\"\xff\xfe\"}", true},
        {"empty", "", false},
        {"blanks only", " \n\t ", false},
        {"two values", "1 2", false},
        {"two values with a comma", "1,2", false},
        {"a value and a stray bracket", "[1]]", false},
        {"truncated number", "[1e", false},
        {"truncated literal", "[tru", false},
        {"NaN", "[NaN]", false},
        {"single quotes", "{'a':1}", false},
        {"a comment never closed", "[1 /* and more", false},
        {"a lone comma", "[,]", false},
        {"two commas", "[1,,]", false},
        {"a comma after a key", "{\"a\":,}", false},
        {"a string of 8 MiB", "[\"" + QByteArray(8 * 1024 * 1024, 'a') + "\"]", true},
        {"a million elements", "[" + QByteArray("0,").repeated(1000000) + "0]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto value = JsonVariant::parse(c.text, &error);
        EXPECT_EQ(value.has_value(), c.readable) << error.toStdString();
        // A refusal without a reason would leave the caller nothing to report.
        if (!c.readable) {
            EXPECT_FALSE(error.isEmpty()) << "a refusal says why";
        }
    }
    QString error;
    EXPECT_FALSE(JsonVariant::parse(nested(10000, "[", "]"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("deeper than"))) << error.toStdString();
    EXPECT_FALSE(JsonVariant::parseObject("[1]", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not an object"))) << error.toStdString();
    // The byte 0xff is never valid in UTF-8. It becomes the replacement character U+FFFD, and the
    // letters around it survive.
    const auto replaced = JsonVariant::parseObject("{\"a\":\"x\xffy\"}");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->value("a").toString(), QStringLiteral("x\ufffdy"));
}

// What servers send beyond strict JSON, and what each value reads as.
TEST(JsonVariantTest, ServerTextReadsAsItMeans)
{
    struct Case
    {
        const char *what;
        QByteArray text;
        QVariant expected;
    };
    const Case cases[] = {
        {"a bare number", "3", QVariant::fromValue<qint64>(3)},
        {"a bare string", " \"text\" ", QStringLiteral("text")},
        {"a bare null", "null", QVariant()},
        {"a bare false", "false", false},
        {"a line comment", "// note\n{\"a\":1}", QVariantMap{{"a", qint64(1)}}},
        {"a block comment", "{\"a\"/* x */:[1 /* y, ] */]}", QVariantMap{{"a", QVariantList{qint64(1)}}}},
        {"comment marks inside a string", R"({"a":"//x/*y*/"})", QVariantMap{{"a", QStringLiteral("//x/*y*/")}}},
        {"a comma before a bracket", "{\"a\":[1,2,],}", QVariantMap{{"a", QVariantList{qint64(1), qint64(2)}}}},
        {"the later duplicate key", R"({"a":1,"a":2})", QVariantMap{{"a", qint64(2)}}},
        {"a whole number with a fraction", "[1.0]", QVariantList{qint64(1)}},
        {"a fraction", "[0.25]", QVariantList{0.25}},
        {"past qint64", "[9223372036854775808]", QVariantList{9223372036854775808.0}},
        {"the smallest qint64", "[-9223372036854775808]",
         QVariantList{QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min())}},
        {"escapes", R"(["\u00e9\ud83d\ude00\n\""])", QVariantList{QString::fromUtf8("é😀\n\"")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto value = JsonVariant::parse(c.text, &error);
        ASSERT_TRUE(value.has_value()) << error.toStdString();
        EXPECT_EQ(*value, c.expected);
        // QVariant treats numbers of different types as equal if their values match, so the type
        // of the outer value is compared separately.
        EXPECT_EQ(value->typeId(), c.expected.typeId());
    }
    EXPECT_EQ(JsonVariant::write(QVariant::fromValue<qint64>(-5)), "-5");
    EXPECT_EQ(JsonVariant::write(QStringLiteral("a\"b")), "\"a\\\"b\"");
    EXPECT_EQ(JsonVariant::write(QVariant()), "null");
    // JSON has no way to write NaN, so it becomes null and does not survive a round trip as a
    // number.
    EXPECT_EQ(JsonVariant::write(std::nan("")), "null");
    // QVariantMap keeps its keys sorted, so "a" is written before "b" whatever the order of
    // insertion.
    EXPECT_EQ(JsonVariant::write(QVariantMap{{"b", 1}, {"a", QVariantList{}}}), R"({"a":[],"b":1})");
}

} // namespace
