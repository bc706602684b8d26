#pragma once

#include "shell/LogServerBackend.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The program's side of the support server: records, requests and the machine identity
// over a LogServerBackend. Until install() succeeded every record is dropped and every
// request fails at once; the machine identity answers all the same.
//
// Main thread only; results arrive on the main thread.
struct LogServerClientTimings
{
    int attempts = 5;
    std::chrono::milliseconds retryPause{100};
};

class LogServerClient : public QObject
{
    Q_OBJECT
public:
    using Timings = LogServerClientTimings;

    explicit LogServerClient(std::unique_ptr<LogServerBackend> backend, Timings timings = {}, QObject *parent = nullptr);
    ~LogServerClient() override;

    bool install(const QString &dataFolder);
    bool isInstalled() const { return m_installed; }

    using CommitDone = LogServerBackend::CommitDone;
    void installRecord(int kind, const QString &version, const QString &url, CommitDone committed = {});
    void eventRecord(int kind, const QString &categoryCode, const QString &logCode, const QString &text,
                     const QString &extend, const QStringList &files, CommitDone committed = {});
    void operationRecord(const QString &operation, const QString &eventCode, const QString &message,
                         CommitDone committed = {});
    void openUrl(const QString &url);

    // The request channel: up to `attempts` tries `retryPause` apart, none begun after the
    // request's deadline (RemoteReply::deadline()) has passed, nor after an answer that was
    // refused (too large); a reply whose "code"
    // is 0 gets its "data" decrypted and parsed in place (compact JSON and a newline);
    // any other reply comes back as it came. Empty when nothing usable came back (not
    // installed, empty JSON, no reply, or a reply that must be signed and is not).
    void post(const QString &path, const QByteArray &json, std::function<void(QByteArray result)> done);
    // The same, with the result also read as JSON. The reply is checked, decrypted and
    // read off the main thread (RemoteReply); `done` runs on the main thread.
    struct Reply
    {
        QByteArray text;               // what post() hands over
        std::optional<QVariant> value; // the text read as JSON; nothing when it is not
        QString error;                 // why nothing usable came back; empty when something did
    };
    void request(const QString &path, const QByteArray &json, std::function<void(const Reply &)> done);

    QString machineIdentity();
    bool isMachineIdentityValid();

    // At quit: waits briefly until the records asked for are stored, then stops sending.
    void close();
    // The same without waiting; see LogServerBackend::closeAsync().
    void closeAsync(std::function<void()> closed);

    LogServerBackend &backend() { return *m_backend; }

private:
    void commit(const LogRecord &record, CommitDone committed);
    void attempt(const QString &path, const QByteArray &json, int attemptNumber,
                 std::chrono::steady_clock::time_point deadline, std::function<void(const Reply &)> done);
    static Reply failed(QString why) { return {{}, std::nullopt, std::move(why)}; }
    // Runs on the reading thread: the backend's checks are pure.
    static Reply readReply(const LogServerBackend &backend, const QString &path, const QByteArray &reply);

    // Shared with replies being read when the client ends.
    std::shared_ptr<LogServerBackend> m_backend;
    Timings m_timings;
    bool m_installed = false;
};
