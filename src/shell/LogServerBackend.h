#pragma once

#include "shell/LogServerRecord.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// What the support-server client needs of the service behind it. SupportServerBackend is
// the real one (HTTPS, signed requests, the records outbox, crash capture); unit tests
// give the client a scripted one.
//
// Every call is made on the main thread, and every completion arrives there, except the
// reply checks (decryptData(), requiresSignature(), verifySignature()).
class LogServerBackend
{
public:
    virtual ~LogServerBackend() = default;

    // Sets the service up for the data folder; false when it cannot work (then the
    // client stays inert). Installs the crash capture for the folder.
    virtual bool install(const QString &dataFolder) = 0;

    // What one try of a request gave: the reply body, or nothing when no reply came
    // (transport failure, an HTTP error, an empty body). `refused` says that an answer
    // came and was refused (larger than a reply may be): trying again would only fetch it
    // again. `error` says why no body came (empty when one did).
    struct PostResult
    {
        PostResult(std::optional<QByteArray> reply = std::nullopt)
            : body(std::move(reply))
        {
        }
        static PostResult failed(QString why)
        {
            PostResult result;
            result.error = std::move(why);
            return result;
        }
        static PostResult refusedAnswer(QString why)
        {
            PostResult result = failed(std::move(why));
            result.refused = true;
            return result;
        }
        std::optional<QByteArray> body;
        bool refused = false;
        QString error;
    };
    // One try of a request; `done` gets what it gave.
    using PostDone = std::function<void(PostResult result)>;
    virtual void postOnce(const QString &path, const QByteArray &json, PostDone done) = 0;

    // The plaintext of a reply's "data" for `path`, or nothing when it does not decrypt.
    // These three checks are called on the reply-reading thread (RemoteReply), while the
    // main thread goes on: they only read what install() set up.
    virtual std::optional<QByteArray> decryptData(const QString &path, const QByteArray &data) const = 0;
    // Whether a reply to `path` must carry a valid "sign", and whether `sign` (Base64) is
    // a valid signature of `data` by the service.
    virtual bool requiresSignature(const QString &path) const = 0;
    virtual bool verifySignature(const QByteArray &data, const QByteArray &sign) const = 0;

    // Queues the record for delivery; `committed` tells whether it was stored (it is
    // then delivered, at the latest after a restart).
    using CommitDone = std::function<void(bool committed)>;
    virtual void commitRecord(const LogRecord &record, CommitDone committed) = 0;

    // Opens an address for the user.
    virtual void openUrl(const QString &url) = 0;

    virtual QString machineIdentity() = 0;
    virtual bool isMachineIdentityValid() = 0;

    // At quit: waits briefly until the records asked for are stored, then stops sending
    // (what is left goes out at the next start). Later records are not committed.
    virtual void close() {}
    // The same without waiting: `closed` is called on the main thread once the records
    // asked for are stored (at once when there is nothing to wait for). It may never be
    // called when the service does not end: the caller bounds its wait.
    virtual void closeAsync(std::function<void()> closed)
    {
        close();
        if (closed)
            closed();
    }
};
