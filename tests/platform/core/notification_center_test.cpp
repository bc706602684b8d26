/*
 * Pins down how a notification travels from post() to its observers: directly when posted on the
 * main thread, through that thread's event queue when posted from another one, and in posting
 * order. The later tests fix which observers a post reaches, by name, by object and by whether the
 * observer or its context still exists when its turn comes. Each test builds its own center, so no
 * observers carry over.
 */
#include "platform/core/NotificationCenter.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>
#include <thread>

using testing_support::waitFor;

TEST(NotificationCenter, PostOnMainThreadIsDeliveredBeforePostReturns)
{
    NotificationCenter center;
    QVariantMap received;
    center.addObserver(QStringLiteral("kNotificationRecordFileDataChanged"), nullptr,
                       [&](const Notification &n) { received = n.userInfo; });
    // No events are processed between this call and the check, so only a direct call of the
    // handler can pass.
    center.post(QStringLiteral("kNotificationRecordFileDataChanged"), nullptr, {{QStringLiteral("id"), 7}});
    EXPECT_EQ(received.value(QStringLiteral("id")).toInt(), 7);
}

TEST(NotificationCenter, PostsFromWorkerArriveOnMainThreadInOrder)
{
    NotificationCenter center;
    std::vector<int> order;
    bool allOnMain = true;
    QThread *mainThread = QCoreApplication::instance()->thread();
    center.addObserver(QStringLiteral("tick"), nullptr, [&](const Notification &n) {
        allOnMain = allOnMain && QThread::currentThread() == mainThread;
        order.push_back(n.userInfo.value(QStringLiteral("i")).toInt());
    });
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            center.post(QStringLiteral("tick"), nullptr, {{QStringLiteral("i"), i}});
    });
    // The main thread blocks here and runs no events, so the 200 posts have to wait until waitFor
    // below lets them through.
    worker.join();
    EXPECT_TRUE(order.empty()) << "a cross-thread post must not run on the posting thread";
    ASSERT_TRUE(waitFor([&] { return order.size() == 200; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(NotificationCenter, FiltersByNameAndObject)
{
    NotificationCenter center;
    int any = 0, named = 0, forObject = 0;
    // Only the addresses of these two matter: they serve as two distinct object identities.
    int sender = 0, other = 0;
    // An empty name matches every name, and an observer without an object matches every sender.
    // The posts a from sender, a from other and b therefore give 3, 2 and 1.
    center.addObserver(QString(), nullptr, [&](const Notification &) { ++any; });
    center.addObserver(QStringLiteral("a"), nullptr, [&](const Notification &) { ++named; });
    center.addObserver(QStringLiteral("a"), nullptr, [&](const Notification &) { ++forObject; }, &sender);
    center.post(QStringLiteral("a"), &sender);
    center.post(QStringLiteral("a"), &other);
    center.post(QStringLiteral("b"));
    EXPECT_EQ(any, 3);
    EXPECT_EQ(named, 2);
    EXPECT_EQ(forObject, 1);
}

TEST(NotificationCenter, RemovedObserverAndDestroyedContextAreNotCalled)
{
    NotificationCenter center;
    int calls = 0;
    auto id = center.addObserver(QStringLiteral("n"), nullptr, [&](const Notification &) { ++calls; });
    center.removeObserver(id);
    auto *context = new QObject;
    center.addObserver(QStringLiteral("n"), context, [&](const Notification &) { ++calls; });
    // Deleting the context has to end the observation by itself; removeObserver is not called for
    // this one.
    delete context;
    center.post(QStringLiteral("n"));
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, ObserverRemovedByEarlierHandlerOfSamePostIsSkipped)
{
    NotificationCenter center;
    int secondCalls = 0;
    NotificationCenter::ObserverId second = 0;
    // second is captured by reference: it is 0 now, but holds the id of the next observer when the
    // post runs. The expected 0 calls need delivery in order of registration and a fresh look at
    // each observer before it is called.
    center.addObserver(QStringLiteral("n"), nullptr, [&](const Notification &) { center.removeObserver(second); });
    second = center.addObserver(QStringLiteral("n"), nullptr, [&](const Notification &) { ++secondCalls; });
    center.post(QStringLiteral("n"));
    EXPECT_EQ(secondCalls, 0);
}
