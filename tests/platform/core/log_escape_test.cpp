// Every log line is one line: control characters in a text are written escaped, whatever
// wrote them, and the rest of the text stays as it is.
#include "platform/core/Log.h"
#include "platform/core/LogHygiene.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

// Each text is checked twice: alone through Log::escaped, and as the message of a whole line,
// where the escaped text must follow the prefix directly.
TEST(LogEscape, ControlCharactersAreWrittenOut)
{
    struct Case
    {
        QString text;
        QString written;
    };
    const Case cases[] = {
        {QStringLiteral("plain text, 中文, émoji 🎬, 100% {} \\n"), QStringLiteral("plain text, 中文, émoji 🎬, 100% {} \\n")},
        {QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\\r\\nb\\tc")},
        {QStringLiteral("\x1b[2J\x1b[31mred"), QStringLiteral("\\x1b[2J\\x1b[31mred")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("bel") + QChar(7) + QStringLiteral("del") + QChar(0x7f),
         QStringLiteral("nul\\x00bel\\x07del\\x7f")},
        {QStringLiteral("c1 csi ") + QChar(0x9b) + QStringLiteral("31m nel ") + QChar(0x85),
         QStringLiteral("c1 csi \\x9b31m nel \\x85")},
        {QStringLiteral("line") + QChar(0x2028) + QStringLiteral("para") + QChar(0x2029),
         QStringLiteral("line\\u2028para\\u2029")},
        {QStringLiteral("rtl ") + QChar(0x202e) + QStringLiteral("gnp.exe ") + QChar(0x2066) + QStringLiteral("x")
             + QChar(0x2069),
         QStringLiteral("rtl \\u202egnp.exe \\u2066x\\u2069")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Log::escaped(c.text), c.written) << c.written.toStdString();
        const QString line = Log::formatLine(Log::Level::Info, "/src/a/File.cpp", "void A::b()", 7, c.text);
        EXPECT_EQ(line, QStringLiteral("[Info][file:File.cpp][function:A::b][line:7]:") + c.written);
    }
}

TEST(LogEscape, AForgedLineStaysInsideTheLineThatCarriesIt)
{
    testing_support::LogCapture capture;
    // The part after the newline copies the log's own prefix, and the tail is a carriage return
    // with the terminal's cursor-up sequence, which could draw over an earlier line.
    LOG_WARN(QStringLiteral("server said: bye\n[error][file:Forged.cpp][function:F::g][line:1]:forged\r\x1b[1A"));
    LOG_INFO_TO_FILE(QStringLiteral("to file\nsecond"));
    const QString text = capture.text();
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two calls must give two lines; a newline written raw in either text would make a third.
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[Warn]")));
    // Only the end is compared, since the prefix holds this file's own line number.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("bye\\n[error][file:Forged.cpp][function:F::g][line:1]:forged\\r\\x1b[1A")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("to file\\nsecond")));
}

} // namespace
