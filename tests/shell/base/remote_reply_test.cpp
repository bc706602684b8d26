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

class RemoteReplyTest : public ::testing::Test
{
protected:
    void SetUp() override { UserDefaults::setStandardPersistent(false); }
    void TearDown() override { UserDefaults::standardUserDefaults().removeObjectForKey(RemoteReply::kMaxBytesKey); }
};

TEST_F(RemoteReplyTest, AnswersOverTheSettingsBoundAreRefusedUnread)
{
    EXPECT_EQ(RemoteReply::maxBytes(), RemoteReply::kDefaultMaxBytes);
    const QByteArray justFits = "[\"" + QByteArray(RemoteReply::kDefaultMaxBytes - 4, 'x') + "\"]";
    EXPECT_TRUE(RemoteReply::parse(justFits).value);
    const RemoteReply::Parsed over = RemoteReply::parse(justFits + ' ');
    EXPECT_FALSE(over.value);
    EXPECT_TRUE(over.error.contains(QStringLiteral("more than"))) << over.error.toStdString();

    UserDefaults::standardUserDefaults().setObject(16, RemoteReply::kMaxBytesKey);
    EXPECT_EQ(RemoteReply::maxBytes(), 16);
    EXPECT_TRUE(RemoteReply::parse(R"({"code":0})").isObject());
    EXPECT_FALSE(RemoteReply::parse(R"({"code":0,"res":1})").value);
    for (const QVariant &unusable : {QVariant(0), QVariant(-5), QVariant(QStringLiteral("many"))}) {
        UserDefaults::standardUserDefaults().setObject(unusable, RemoteReply::kMaxBytesKey);
        EXPECT_EQ(RemoteReply::maxBytes(), RemoteReply::kDefaultMaxBytes) << unusable.toString().toStdString();
    }
}

TEST_F(RemoteReplyTest, TextsAreReadOffTheMainThreadAndComeBackOnItInOrder)
{
    std::atomic<bool> readOnMain{false};
    QList<int> order;
    bool onMain = true;
    for (int i = 0; i < 20; ++i) {
        // Every other text is one the reader must refuse: it takes its turn all the same.
        const QByteArray text = i % 2 ? QByteArray(10000, '[') : QByteArray::number(i);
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
    ASSERT_TRUE(testing_support::waitFor([&] { return order.size() == 20; }));
    EXPECT_FALSE(readOnMain);
    EXPECT_TRUE(onMain);
    QList<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.append(i);
    EXPECT_EQ(order, expected);
}

TEST_F(RemoteReplyTest, NoResultReachesAContextThatIsGone)
{
    auto context = std::make_unique<QObject>();
    bool delivered = false, laterDelivered = false;
    RemoteReply::parseAsync("{}", context.get(), [&](const RemoteReply::Parsed &) { delivered = true; });
    context.reset();
    RemoteReply::parseAsync("{}", nullptr, [&](const RemoteReply::Parsed &) { laterDelivered = true; });
    ASSERT_TRUE(testing_support::waitFor([&] { return laterDelivered; }));
    EXPECT_FALSE(delivered);
}

} // namespace
