#pragma once

#include "shell/LogServerBackend.h"
#include "shell/OnlineConfig.h"

#include <QPointer>

#include <memory>

class LogServerOutboxRunner;
class QNetworkAccessManager;
class QObject;

// The support server over HTTPS: signed requests, replies whose "data" is AES-256-GCM
// under a key derived from the application key, signed replies checked with the
// configured public key, records through the outbox, crash capture. The settings are read
// at installation (OnlineConfig).
class SupportServerBackend : public LogServerBackend
{
public:
    SupportServerBackend();
    ~SupportServerBackend() override;

    bool install(const QString &dataFolder) override;
    void postOnce(const QString &path, const QByteArray &json, PostDone done) override;
    std::optional<QByteArray> decryptData(const QString &path, const QByteArray &data) const override;
    bool requiresSignature(const QString &path) const override;
    bool verifySignature(const QByteArray &data, const QByteArray &sign) const override;
    void commitRecord(const LogRecord &record, CommitDone committed) override;
    void openUrl(const QString &url) override;
    QString machineIdentity() override;
    bool isMachineIdentityValid() override;
    void close() override;
    void closeAsync(std::function<void()> closed) override;

    // The key that encrypts "data": HKDF-SHA256(app key bytes, salt = app id,
    // info = "support-data"), 32 bytes.
    static QByteArray dataKey(const OnlineConfig &config);

private:
    OnlineConfig m_config;
    QString m_dataFolder;
    QString m_mid;
    std::unique_ptr<LogServerOutboxRunner> m_outbox;
    QPointer<QNetworkAccessManager> m_network; // made at the first request
};
