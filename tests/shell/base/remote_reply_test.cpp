// Reading servers' answers: the size bound of the one setting, and reading off the main
// thread with the results handed back on it, in order.
#include "platform/core/UserDefaults.h"
#include "shell/base/RemoteReply.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Removes both settings after each test, so that a bound or deadline stored by one cannot reach
// the next, which may expect the defaults.
class RemoteReplyTest : public ::testing::Test
{
protected:
    void SetUp() override { UserDefaults::setStandardPersistent(false); }
    void TearDown() override
    {
        UserDefaults::standardUserDefaults().removeObjectForKey(RemoteReply::kMaxBytesKey);
        UserDefaults::standardUserDefaults().removeObjectForKey(RemoteReply::kDeadlineKey);
    }
};

TEST_F(RemoteReplyTest, TheTotalDeadlineIsOneSettingWithRoomForUploads)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(RemoteReply::kDefaultDeadline, 60s);
    EXPECT_EQ(RemoteReply::deadline(), 60s);
    // The stored number counts milliseconds, so 1500 reads back as a second and a half.
    UserDefaults::standardUserDefaults().setObject(1500, RemoteReply::kDeadlineKey);
    EXPECT_EQ(RemoteReply::deadline(), 1500ms);
    EXPECT_EQ(RemoteReply::deadlineForUpload(0), 1500ms);
    // 4 MiB is 128 times 32 KiB, so 128 seconds are added to the configured deadline. An upload of
    // 0 bytes adds nothing.
    EXPECT_EQ(RemoteReply::deadlineForUpload(4 * 1024 * 1024), 1500ms + 128s) << "a second for each 32 KiB sent";
    // Zero, a negative number and text that is no number all fall back to the default, so a bad
    // setting cannot make every request expire at once.
    for (const QVariant &unusable : {QVariant(0), QVariant(-5), QVariant(QStringLiteral("soon"))}) {
        UserDefaults::standardUserDefaults().setObject(unusable, RemoteReply::kDeadlineKey);
        EXPECT_EQ(RemoteReply::deadline(), RemoteReply::kDefaultDeadline) << unusable.toString().toStdString();
    }
}

TEST_F(RemoteReplyTest, LogLinesCarryASummaryOfWhatAServerSent)
{
    const QChar ellipsis(0x2026);
    struct Case { QString text; QString line; };
    // Line breaks become spaces, which keeps a server's text within one log line. Longer text is
    // cut to 64 characters and followed by its full length, here 3 * 1024 * 1024 = 3145728.
    const Case cases[] = {
        {QStringLiteral("notify.logon"), QStringLiteral("notify.logon")},
        {QStringLiteral("a\nb\rc"), QStringLiteral("a b c")},
        {QString(3 * 1024 * 1024, QLatin1Char('t')),
         QString(64, QLatin1Char('t')) + ellipsis + QStringLiteral(" (3145728 characters)")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RemoteReply::logSummary(c.text), c.line);
    EXPECT_EQ(RemoteReply::logSummary(QByteArray::fromHex("00ff10")), QStringLiteral("3 bytes, starting 00 ff 10"));
    // At most 16 bytes are written out in hex: fifteen repeats plus one more, then the ellipsis
    // for the rest. The three-byte case above is complete and so has no ellipsis.
    EXPECT_EQ(RemoteReply::logSummary(QByteArray(3 * 1024 * 1024, 'a')),
              QStringLiteral("3145728 bytes, starting ") + QStringLiteral("61 ").repeated(15) + QStringLiteral("61 ") + ellipsis);
    EXPECT_EQ(RemoteReply::logSummary(QByteArray()), QStringLiteral("0 bytes"));
}

TEST_F(RemoteReplyTest, AnswersOverTheSettingsBoundAreRefusedUnread)
{
    EXPECT_EQ(RemoteReply::maxBytes(), RemoteReply::kDefaultMaxBytes);
    // The brackets and quotes take four bytes, so this text is exactly as long as the bound
    // allows. The space added below keeps it valid JSON but makes it one byte too long, so only
    // its size can be the reason for the refusal.
    const QByteArray justFits = "[\"" + QByteArray(RemoteReply::kDefaultMaxBytes - 4, 'x') + "\"]";
    EXPECT_TRUE(RemoteReply::parse(justFits).value);
    const RemoteReply::Parsed over = RemoteReply::parse(justFits + ' ');
    EXPECT_FALSE(over.value);
    EXPECT_TRUE(over.error.contains(QStringLiteral("more than"))) << over.error.toStdString();

    UserDefaults::standardUserDefaults().setObject(16, RemoteReply::kMaxBytesKey);
    EXPECT_EQ(RemoteReply::maxBytes(), 16);
    // This text is 10 bytes long and passes the bound of 16; the next one has 18 and is refused.
    EXPECT_TRUE(RemoteReply::parse(R"({"code":0})").isObject());
    EXPECT_FALSE(RemoteReply::parse(R"({"code":0,"res":1})").value);
    for (const QVariant &unusable : {QVariant(0), QVariant(-5), QVariant(QStringLiteral("many"))}) {
        UserDefaults::standardUserDefaults().setObject(unusable, RemoteReply::kMaxBytesKey);
        EXPECT_EQ(RemoteReply::maxBytes(), RemoteReply::kDefaultMaxBytes) << unusable.toString().toStdString();
    }
}

TEST_F(RemoteReplyTest, TextsAreReadOffTheMainThreadAndComeBackOnItInOrder)
{
    // Atomic because the reading side may set it from another thread. The other captured variables
    // are changed only in the result callback, which is expected on the main thread.
    std::atomic<bool> readOnMain{false};
    QList<int> order;
    bool onMain = true;
    for (int i = 0; i < 20; ++i) {
        // Every other text is one the reader must refuse: it takes its turn all the same.
        const QByteArray text = i % 2 ? QByteArray(10000, '[') : QByteArray::number(i);
        // The reader captures the text by value, since the loop variable may be gone before the
        // reader runs.
        RemoteReply::readAsync<RemoteReply::Parsed>(
            [&readOnMain, text] {
                if (QThread::currentThread() == QCoreApplication::instance()->thread())
                    readOnMain = true;
                return RemoteReply::parse(text);
            },
            nullptr,
            [&, i](const RemoteReply::Parsed &parsed) {
                onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
                EXPECT_EQ(parsed.value.has_value(), i % 2 == 0) << i;
                order.append(i);
            });
    }
    // The callbacks refer to locals of this test, so it must hold on until the last of the twenty
    // has come in.
    ASSERT_TRUE(testing_support::waitFor([&] { return order.size() == 20; }));
    EXPECT_FALSE(readOnMain);
    EXPECT_TRUE(onMain);
    QList<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.append(i);
    // A refused text may take less time to read than its neighbours, so finishing early must not
    // let it overtake them.
    EXPECT_EQ(order, expected);
}

TEST_F(RemoteReplyTest, NoResultReachesAContextThatIsGone)
{
    auto context = std::make_unique<QObject>();
    bool delivered = false, laterDelivered = false;
    RemoteReply::parseAsync("{}", context.get(), [&](const RemoteReply::Parsed &) { delivered = true; });
    // The context is destroyed before the test waits for anything, so the first result finds no
    // receiver left.
    context.reset();
    // Results come back in order, so the arrival of this second one proves that the turn of the
    // first has passed. Without it, the check that nothing was delivered could simply run too
    // early.
    RemoteReply::parseAsync("{}", nullptr, [&](const RemoteReply::Parsed &) { laterDelivered = true; });
    ASSERT_TRUE(testing_support::waitFor([&] { return laterDelivered; }));
    EXPECT_FALSE(delivered);
}

} // namespace
