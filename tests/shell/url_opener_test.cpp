// The URL opener: web pages only, and a failure the user is told of.
#include "shell/UrlOpener.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

// Stands in for the browser and for the message to the user. The opener's callbacks hold a pointer
// to this object, so it has to outlive the opener it hands out.
struct Recorder
{
    QList<QUrl> launched;
    QList<QUrl> reported;
    QList<UrlOpener::Failure> reasons;
    bool launchSucceeds = true;

    UrlOpener opener()
    {
        return UrlOpener(
            [this](const QUrl &url) {
                launched << url;
                // Read at the time of the launch, so a test can change the answer up to the call
                // of open().
                return launchSucceeds;
            },
            [this](const QUrl &url, UrlOpener::Failure why) {
                reported << url;
                reasons << why;
            });
    }
};

} // namespace

TEST(UrlOpener, OpensHttpAndHttpsPagesAndRefusesEverythingElse)
{
    struct Case
    {
        const char *address;
        bool opened;
    };
    const Case cases[] = {
        {"https://www.tolvane.com/movira", true},
        {"http://example.org/a?b=c", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/file", false},
        {"mailto:someone@example.org", false},
        {"/home/user/video.mp4", false},
        {"https://", false},
        {"", false},
        {"smb://server/share", false},
    };
    for (const Case &testCase : cases) {
        // A new recorder for each address keeps the sizes below counts for that address alone: one
        // launch and no report, or the reverse.
        Recorder recorder;
        const QUrl url(QString::fromUtf8(testCase.address));
        EXPECT_EQ(recorder.opener().open(url), testCase.opened) << testCase.address;
        EXPECT_EQ(recorder.launched.size(), testCase.opened ? 1 : 0) << testCase.address;
        EXPECT_EQ(recorder.reported.size(), testCase.opened ? 0 : 1) << testCase.address;
        if (!testCase.opened) {
            EXPECT_EQ(recorder.reasons, QList<UrlOpener::Failure>{UrlOpener::Failure::NotAWebPage}) << testCase.address;
        }
    }
}

TEST(UrlOpener, APageTheDesktopCouldNotOpenIsReported)
{
    Recorder recorder;
    recorder.launchSucceeds = false;
    const QUrl url(QStringLiteral("https://www.tolvane.com/movira"));
    EXPECT_FALSE(recorder.opener().open(url));
    // The address is in both lists here: the launcher was asked first and answered false, and that
    // answer led to the report.
    EXPECT_EQ(recorder.launched, QList<QUrl>{url});
    EXPECT_EQ(recorder.reported, QList<QUrl>{url});
    // Told as a missing browser, never as an address that is not a web page.
    EXPECT_EQ(recorder.reasons, QList<UrlOpener::Failure>{UrlOpener::Failure::NoBrowser});
}
