#include "shell/base/JsonVariant.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

TEST(JsonVariantTest, TextThatIsNotAnObjectIsRefused)
{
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
    object["control"] = QString(QChar(0x01)) + QChar(0x1f);
    object["unicode"] = QString::fromUtf8("录屏 ✓");
    object["integer"] = 42;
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
    EXPECT_TRUE(back->contains("nothing"));
    EXPECT_FALSE(back->value("nothing").isValid());
    const QVariantList list = back->value("list").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].toString(), "two");
    EXPECT_EQ(list[2].toMap().value("three").toLongLong(), 3);
    EXPECT_EQ(back->value("strings").toList().value(1).toString(), "b");
}

TEST(JsonVariantTest, IntegersAreReadFromNumbersAndNumericTexts)
{
    struct Case {
        QVariant value;
        std::optional<qint64> expected;
    };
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
