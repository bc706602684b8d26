#pragma once

#include "shell/LogServerClient.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

// The facade through which the application reaches the support server: records (queued,
// delivered by the outbox), JSON requests with their results on the main thread, and the
// machine identity.
class LogserverManager
{
public:
    // The application's instance, over the real support server.
    static LogserverManager &sharedInstance();

    // An instance over another backend (tests).
    explicit LogserverManager(std::unique_ptr<LogServerBackend> backend, LogServerClient::Timings timings = {});
    ~LogserverManager();
    LogserverManager(const LogserverManager &) = delete;
    LogserverManager &operator=(const LogserverManager &) = delete;

    // Sets the client up for the configuration folder and logs the machine identity;
    // answers 0.
    int installLogServer(const QString &configFolder);

    using CommitDone = LogServerClient::CommitDone;
    void serverLogInstall(int kind, const QString &version, const QString &url, CommitDone committed = {});
    void serverLogRecord(int kind, const QString &categoryCode, const QString &logCode, const QString &logData,
                         const QString &extendData, const QStringList &files, CommitDone committed = {});
    void serverLogOperate(const QString &operation, const QString &eventCode, const QString &operateMsg,
                          CommitDone committed = {});
    void serverLogOpenUrl(const QString &url);

    // The message of a request that got no usable answer.
    static QString networkErrorMessage();

    // Posts `para` as JSON to `path`. On the main thread: `success` with the reply object
    // (its "data" decrypted when "code" was 0; checking "code" is the caller's task), or
    // `failure` with networkErrorMessage() when no reply came or it was not a JSON object.
    void postHttpData(const QString &path, const QVariant &para, std::function<void(const QVariantMap &)> success,
                      std::function<void(const QString &)> failure);
    // The same, with what went wrong for the log: `cause` names the real error (the
    // transport's, the reply's) behind the message.
    struct Failure
    {
        QString message; // what the caller is told (networkErrorMessage() here)
        QString cause;
    };
    void postHttpData(const QString &path, const QVariant &para, std::function<void(const QVariantMap &)> success,
                      std::function<void(const Failure &)> failure);

    QString QEXMid();
    bool isQEXMidValid();

    // At quit: waits briefly until the records asked for are stored, then stops sending.
    void close();
    // The same without waiting: `closed` is called on the main thread once the records
    // asked for are stored; the caller bounds its wait by closeBound().
    void closeAsync(std::function<void()> closed);
    static std::chrono::milliseconds closeBound();

    LogServerClient &client() { return m_client; }

private:
    LogServerClient m_client;
};
