#pragma once

// A support-server backend whose replies, decryption and signature answers are scripted,
// for tests of the client and of the records the application writes.
#include "shell/LogServerBackend.h"

#include <QCoreApplication>
#include <QList>

// A backend whose replies, decryption and signature answers are scripted.
class FakeLogServerBackend : public LogServerBackend
{
public:
    bool installs = true;
    QList<std::optional<QByteArray>> replies; // one per try; none left: no reply
    QString noReplyError = QStringLiteral("Connection refused"); // what a try without a reply says
    int tries = 0;
    QList<LogRecord> records;
    bool storesRecords = true;
    bool signedPath = false;

    bool install(const QString &) override { return installs; }
    void postOnce(const QString &, const QByteArray &, PostDone done) override
    {
        ++tries;
        const auto reply = replies.isEmpty() ? std::nullopt : replies.takeFirst();
        const PostResult result = reply ? PostResult(reply) : PostResult::failed(noReplyError);
        QMetaObject::invokeMethod(qApp, [done, result] { done(result); }, Qt::QueuedConnection);
    }
    std::optional<QByteArray> decryptData(const QString &, const QByteArray &data) const override
    {
        // "enc:" + plaintext stands for a payload that decrypts.
        if (!data.startsWith("enc:"))
            return std::nullopt;
        return data.mid(4);
    }
    bool requiresSignature(const QString &) const override { return signedPath; }
    bool verifySignature(const QByteArray &data, const QByteArray &sign) const override { return sign == "ok:" + data; }
    void commitRecord(const LogRecord &record, CommitDone committed) override
    {
        if (storesRecords)
            records.append(record);
        if (committed)
            committed(storesRecords);
    }
    void openUrl(const QString &) override {}
    QString machineIdentity() override { return QStringLiteral("0123456789ABCDEF0123456789ABCDEF"); }
    bool isMachineIdentityValid() override { return true; }
};
