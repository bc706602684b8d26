// An address whose host is written in Unicode is logged with the form the browser gets
// (punycode) beside it, so that a look-alike of a known name shows for what it is.
#include "shell/UrlOpener.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlOpenerLookAlike, AUnicodeHostIsLoggedWithItsPunycodeForm)
{
    struct Case
    {
        QString address;
        QString logged; // a part of the line
        bool ace;       // the punycode form is named
    };
    const Case cases[] = {
        // "аpple.com" with a Cyrillic "а".
        {QString::fromUtf8("https://\xd0\xb0pple.com/login?ticket=T-1"), QStringLiteral("https://xn--pple-43d.com/login"),
         true},
        {QString::fromUtf8("https://b\xc3\xbc" "cher.example/"), QStringLiteral("https://xn--bcher-kva.example/"), true},
        {QStringLiteral("https://www.tolvane.com/movira"), QStringLiteral("https://www.tolvane.com/movira"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        testing_support::LogCapture log;
        QList<QUrl> launched;
        UrlOpener opener([&](const QUrl &url) {
            launched << url;
            return true;
        });
        ASSERT_TRUE(opener.open(QUrl(c.address)));
        ASSERT_EQ(launched.size(), 1);
        const QString text = log.text();
        EXPECT_TRUE(text.contains(c.logged)) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("xn--")), c.ace) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("T-1"))) << "the query stays out of the log";
        // The browser gets the punycode form too.
        EXPECT_TRUE(QString::fromLatin1(launched.first().toEncoded()).startsWith(c.logged.left(20)));
    }
}

} // namespace
