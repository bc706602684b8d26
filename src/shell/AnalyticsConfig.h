#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

// Where usage events go and how the analytics client queues them: read from the
// application's settings at launch, with our deployment's values as defaults; tests fill
// the fields themselves (a server on 127.0.0.1, timings of milliseconds).
struct AnalyticsConfig
{
    // Settings keys.
    static const QString kServerBaseKey;          // "https://host[:port]", no path
    static const QString kAllowLoopbackPlainTextKey; // tests only: http to 127.0.0.1 or ::1

    QString serverBase = QStringLiteral("https://sa.tolvane.com:8106");
    QStringList extraCaFiles; // TlsPolicy::extraCaFiles()
    bool allowLoopbackPlainText = false;
    // "<config>/analytics.db"
    QString databasePath;

    int batchSize = 50;
    int maxCachedEvents = 20000;
    std::chrono::milliseconds sendInterval = std::chrono::seconds(15);
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(20);
    // How long the last send at quit may take; what is not sent by then stays queued.
    std::chrono::milliseconds quitSendTime = std::chrono::seconds(2);

    // The settings as they are now, the queue in `configFolder`.
    static AnalyticsConfig current(const QString &configFolder);

    // "<base>/sa?project=production" when the base may carry the events: https with a
    // host, or plain http to a loopback address when allowed. Otherwise an invalid URL,
    // and `why` says what is wrong.
    QUrl endpoint(QString *why = nullptr) const;

    // The system's authorities plus those of extraCaFiles (TlsPolicy); peers always verified.
    QSslConfiguration sslConfiguration() const;
};
