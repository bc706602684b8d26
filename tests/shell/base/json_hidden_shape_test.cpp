// The reader's bounds (depth and number of values) are measured on the text as the reader
// takes it: brackets and quotes inside comments and strings count for neither, so a
// comment cannot hide nesting from the depth check, nor can a string make a harmless text
// look deep; a text of many small values is refused before it is read.
#include "shell/base/JsonVariant.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// deep(3) gives "[[[1]]]": the levels are the brackets, and the 1 makes the text valid JSON, so
// that a refusal can only come from a bound.
QByteArray deep(int levels) { return QByteArray(levels, '[') + "1" + QByteArray(levels, ']'); }

TEST(JsonHiddenShapeTest, CommentsAndStringsCountForTheBoundsAsTheReaderReadsThem)
{
    const int limit = JsonVariant::kMaxDepth;
    struct Case
    {
        const char *what;
        QByteArray text;
        bool readable;
        // Checked only for refused texts, so that a text meant to break one bound does not pass by
        // failing for another reason.
        const char *why; // a part of the refusal's reason
    };
    // The outer array counts as a value itself: kMaxValues - 2 repeated zeros, the final zero and
    // the array make exactly kMaxValues, and one more zero is refused. In the comment rows a lone
    // quote would make a naive scan take the following brackets for string contents. A backslash
    // has no meaning inside a comment, so the escaped quote there must not confuse the scan
    // either.
    const Case cases[] = {
        {"a quote in a line comment hides 1,000 levels", "// \"\n" + deep(1000) + "\n// \"", false, "deeper"},
        {"a quote in a block comment hides 1,000 levels", "/* \" */" + deep(1000) + "/* \" */", false, "deeper"},
        {"a quote in a comment inside an array", "[// \"\n" + deep(1000) + "\n]", false, "deeper"},
        {"an escaped quote in a comment", "[/* \\\" */" + deep(1000) + "]", false, "deeper"},
        {"comment markers inside a string", "[\"// \\\"\"," + deep(1000) + "]", false, "deeper"},
        {"a quote in a comment, one level past the limit", "// \"\n" + deep(limit + 1), false, "deeper"},
        {"a quote in a comment, at the limit", "// \"\n" + deep(limit) + "\n// \"", true, ""},
        {"brackets in a comment do not count", "[1 // " + QByteArray(5000, '[') + "\n]", true, ""},
        {"brackets in a block comment do not count", "[1 /* " + QByteArray(5000, '{') + " */]", true, ""},
        {"brackets in a string do not count", "[\"" + QByteArray(5000, '[') + "\"]", true, ""},
        {"a comment that never closes", "/* \" " + deep(1000), false, ""},
        {"1.2 million empty arrays (3.6 MB)", "[" + QByteArray("[],").repeated(1200000) + "[]]", false, "values"},
        {"a million zeros", "[" + QByteArray("0,").repeated(1000000) + "0]", false, "values"},
        {"a million empty objects", "[" + QByteArray("{},").repeated(1000000) + "{}]", false, "values"},
        {"values hidden in comments do not count", "[1 /* " + QByteArray("0,").repeated(1000000) + " */]", true, ""},
        {"values inside a string do not count", "[\"" + QByteArray("0,").repeated(1000000) + "\"]", true, ""},
        {"at the bound of values", "[" + QByteArray("0,").repeated(JsonVariant::kMaxValues - 2) + "0]", true, ""},
        {"one value past it", "[" + QByteArray("0,").repeated(JsonVariant::kMaxValues - 1) + "0]", false, "values"},
        {"keys are no values",
         "{" + [] {
             // Each member holds an object and a number, so with the final 0 and the outer object
             // there are 200,002 values. Counting the 200,001 keys as well would double that.
             QByteArray members;
             for (int i = 0; i < 100000; ++i)
                 members += "\"k" + QByteArray::number(i) + "\":{\"a\":1},";
             return members;
         }() + "\"end\":0}",
         true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto value = JsonVariant::parse(c.text, &error);
        EXPECT_EQ(value.has_value(), c.readable) << error.toStdString();
        if (!c.readable) {
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.why))) << error.toStdString();
        }
    }
}

TEST(JsonHiddenShapeTest, TheValueReadPastACommentIsTheOneWritten)
{
    // The comment holds quotes and open brackets, and the string holds comment marks, so mistaking
    // either for the other would change the result or refuse the text.
    const auto value = JsonVariant::parse("// a \"quoted\" remark [[[\n{\"a\":[1,2,{\"b\":\"/* not a comment */\"}]}\n");
    ASSERT_TRUE(value);
    const QVariantList list = value->toMap().value(QStringLiteral("a")).toList();
    // Stops the test here on a wrong size, because at(2) on a shorter list is out of range.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(2).toMap().value(QStringLiteral("b")).toString(), QStringLiteral("/* not a comment */"));
}

} // namespace
