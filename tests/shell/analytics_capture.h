#pragma once

// Usage events as the analytics server receives them. The first use sets the shared
// analytics client up against an HTTPS test server on 127.0.0.1 (once per test process:
// the client is set up only once); the end of the test run shuts it down. A test marks
// where its own events begin and reads what reached the server after the mark.
//
// CTest runs every test in a process of its own. Run by hand, a binary runs its tests in
// one process: a test that stopped the shared client before (an application delegate
// that terminated) leaves it stopped, and mark() then fails.
//
// Suites that use it link movira_shell and movira_online_test_servers.

#include "shell/AnalyticsConfig.h"
#include "shell/ZXLogServer.h"
#include "shell/base/JsonVariant.h"
#include "support/online/https_test_server.h"
#include "support/test_support.h"

#include <QMutex>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace analytics_capture {

using namespace std::chrono_literals;

// One event as the server got it.
struct SentEvent
{
    QString name;
    QVariantMap properties; // the event's own, without the common ones
    QVariantMap common;     // "platformType", "appId", "channel", "__APPState__"
};

inline const QStringList kCommonKeys{QStringLiteral("platformType"), QStringLiteral("appId"),
                                     QStringLiteral("channel"), QStringLiteral("__APPState__")};

class AnalyticsCapture
{
public:
    static AnalyticsCapture &shared()
    {
        static AnalyticsCapture *capture = new AnalyticsCapture;
        instance() = capture;
        return *capture;
    }

    bool isValid() const { return m_valid; }

    // Waits until everything tracked before has reached the server; sent() then answers
    // only what is tracked after this call.
    bool mark()
    {
        const qsizetype end = settle();
        if (end < 0)
            return false;
        m_start = end;
        return true;
    }

    // Waits until everything tracked before has reached the server (the analytics queue
    // keeps the order of tracking), so that sent() is complete up to now. Answers the
    // number of events received by then, -1 when the server did not get them in time.
    qsizetype settle()
    {
        const QString marker = QStringLiteral("test-mark-%1").arg(++m_marks);
        ZXLogServer::logKeyValueEvent(marker);
        ZXLogServer::sharedInstance().flush();
        if (!testing_support::waitFor([&] { return indexOf(marker) >= 0; }, 10s))
            return -1;
        return indexOf(marker) + 1;
    }

    // What reached the server since the mark, in the order tracked; only these names
    // when some are given.
    QList<SentEvent> sent(const QStringList &names = {}) const
    {
        QList<SentEvent> events;
        const QVariantList all = received();
        for (qsizetype i = m_start; i < all.size(); ++i) {
            const QVariantMap event = all.at(i).toMap();
            SentEvent sentEvent;
            sentEvent.name = event.value(QStringLiteral("event")).toString();
            if (sentEvent.name.startsWith(QLatin1String("test-mark-")))
                continue;
            if (!names.isEmpty() && !names.contains(sentEvent.name))
                continue;
            sentEvent.properties = event.value(QStringLiteral("properties")).toMap();
            for (const QString &key : kCommonKeys)
                sentEvent.common.insert(key, sentEvent.properties.take(key));
            events << sentEvent;
        }
        return events;
    }

    // Waits until at least `count` events of those names arrived since the mark.
    bool waitForSent(int count, const QStringList &names = {}, std::chrono::milliseconds timeout = 10s) const
    {
        ZXLogServer::sharedInstance().flush();
        return testing_support::waitFor([&] { return sent(names).size() >= count; }, timeout);
    }

    // The end of the run: the client stops before the server goes.
    void stop()
    {
        ZXLogServer::sharedInstance().shutdown();
        m_server.reset();
    }

    // The capture when one was made, else null.
    static AnalyticsCapture *&instance()
    {
        static AnalyticsCapture *capture = nullptr;
        return capture;
    }

private:
    AnalyticsCapture()
    {
        m_valid = m_certificates.isValid();
        if (!m_valid)
            return;
        m_server = std::make_unique<testing_support::online::HttpsTestServer>(m_certificates.server());
        m_valid = m_server->start();
        if (!m_valid)
            return;
        m_server->setHandler(QStringLiteral("/sa"), [this](const testing_support::online::Request &request) {
            QMutexLocker lock(&m_mutex);
            m_batches.append(request.body);
            return testing_support::online::Reply::json("{}");
        });
        AnalyticsConfig config;
        config.serverBase = QStringLiteral("https://127.0.0.1:%1").arg(m_server->port());
        config.extraCaFiles = {m_certificates.caPemPath()};
        config.databasePath = testing_support::makeTempDir(QStringLiteral("analytics-capture")) +
                              QStringLiteral("/analytics.db");
        config.sendInterval = 20ms;
        config.requestTimeout = 5s;
        config.quitSendTime = 1s;
        ZXLogServer::setupLogServerWithLaunchOptions(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
                                                     QStringLiteral("56785206"), QStringLiteral("Website"), config);
    }

    QVariantList received() const
    {
        QList<QByteArray> batches;
        {
            QMutexLocker lock(&m_mutex);
            batches = m_batches;
        }
        QVariantList events;
        for (const QByteArray &body : batches)
            if (const auto batch = JsonVariant::parse(body); batch && batch->typeId() == QMetaType::QVariantList)
                events += batch->toList();
        return events;
    }

    qsizetype indexOf(const QString &name) const
    {
        const QVariantList all = received();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all.at(i).toMap().value(QStringLiteral("event")).toString() == name)
                return i;
        return -1;
    }

    bool m_valid = false;
    testing_support::online::TestCertificates m_certificates;
    std::unique_ptr<testing_support::online::HttpsTestServer> m_server;
    mutable QMutex m_mutex;
    QList<QByteArray> m_batches;
    int m_marks = 0;
    qsizetype m_start = 0;
};

// Shuts the capture down at the end of the run, while the application object still lives.
class CaptureEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (AnalyticsCapture *capture = AnalyticsCapture::instance())
            capture->stop();
    }
};

inline ::testing::Environment *const kCaptureEnvironment = ::testing::AddGlobalTestEnvironment(new CaptureEnvironment);

// Checks that `event` is `name` with exactly these properties (every one a text) and the
// common ones ("__APPState__" an integer).
inline void expectEvent(const SentEvent &event, const QString &name, const QVariantMap &properties)
{
    EXPECT_EQ(event.name, name);
    EXPECT_EQ(event.properties, properties) << qPrintable(name);
    for (auto it = event.properties.cbegin(); it != event.properties.cend(); ++it)
        EXPECT_EQ(it->typeId(), QMetaType::QString) << qPrintable(name + QLatin1Char('.') + it.key());
    EXPECT_EQ(event.common.value(QStringLiteral("platformType")).toString(), QStringLiteral("Linux"));
    EXPECT_EQ(event.common.value(QStringLiteral("appId")).toString(), QStringLiteral("56785206"));
    EXPECT_EQ(event.common.value(QStringLiteral("channel")).toString(), QStringLiteral("Website"));
    EXPECT_EQ(event.common.value(QStringLiteral("__APPState__")).typeId(), QMetaType::LongLong) << qPrintable(name);
}

} // namespace analytics_capture
