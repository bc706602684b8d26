/*
 * Carries requests and records to the support service through the backend and turns replies into
 * checked, opened answers. install() opens the way: before it succeeds, and after close(), records
 * and new requests are answered with a failure. post() rests on request(), which fixes one
 * deadline and starts attempt(); that repeats itself through a timer until a body arrives, the
 * answer is refused, or the tries or the time run out. A body goes to readReply() on the reading
 * thread, and its Reply goes to the caller's `done`.
 */
#include "shell/LogServerClient.h"

#include "platform/core/Log.h"
#include "shell/base/JsonVariant.h"
#include "shell/base/RemoteReply.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace {

// What a try that brought no body says about it.
QString lastError(const LogServerBackend::PostResult &result)
{
    // A PostResult built without a body, or with an empty one, need not carry an error; the
    // fallback keeps the "the last: ..." part of the failure texts filled.
    return result.error.isEmpty() ? QStringLiteral("no reply") : result.error;
}

} // namespace

LogServerClient::LogServerClient(std::unique_ptr<LogServerBackend> backend, Timings timings, QObject *parent)
    : QObject(parent), m_backend(std::move(backend)), m_timings(timings)
{
}

LogServerClient::~LogServerClient() = default;

bool LogServerClient::install(const QString &dataFolder)
{
    // A second call after success leaves the backend alone, so a different folder is ignored.
    // After a failure the next call tries again.
    if (m_installed)
        return true;
    m_installed = m_backend->install(dataFolder);
    return m_installed;
}

void LogServerClient::commit(const LogRecord &record, CommitDone committed)
{
    if (!m_installed) {
        // The refusal goes through the event loop, so the caller is not called back from inside
        // commit(), before its own statement has ended.
        if (committed)
            QTimer::singleShot(0, this, [committed] { committed(false); });
        return;
    }
    m_backend->commitRecord(record, std::move(committed));
}

void LogServerClient::installRecord(int kind, const QString &version, const QString &url, CommitDone committed)
{
    commit(LogRecord::install(kind, version, url), std::move(committed));
}

void LogServerClient::eventRecord(int kind, const QString &categoryCode, const QString &logCode, const QString &text,
                                  const QString &extend, const QStringList &files, CommitDone committed)
{
    commit(LogRecord::event(kind, categoryCode, logCode, text, extend, files), std::move(committed));
}

void LogServerClient::operationRecord(const QString &operation, const QString &eventCode, const QString &message,
                                      CommitDone committed)
{
    commit(LogRecord::operation(operation, eventCode, message), std::move(committed));
}

void LogServerClient::openUrl(const QString &url)
{
    // Before install(), or with an empty address, the call does nothing and tells nobody.
    if (m_installed && !url.isEmpty())
        m_backend->openUrl(url);
}

void LogServerClient::post(const QString &path, const QByteArray &json, std::function<void(QByteArray)> done)
{
    // The reason of a failure is lost here: the caller sees just an empty array. An answer that is
    // not JSON still comes through, because readReply() keeps its raw text. `done` is called
    // unchecked, so it must hold a function.
    request(path, json, [done](const Reply &reply) { done(reply.text); });
}

void LogServerClient::request(const QString &path, const QByteArray &json, std::function<void(const Reply &)> done)
{
    if (!m_installed || json.isEmpty()) {
        const QString why = !m_installed ? QStringLiteral("the support client is not installed")
                                         : QStringLiteral("nothing to send");
        // Answered from the event loop, like a real reply, so callers see one order of events
        // whether or not a request went out.
        QTimer::singleShot(0, this, [done, why] { done(failed(why)); });
        return;
    }
    // The deadline is worked out once, here, and handed on unchanged from try to try; the retries
    // therefore share one span of time instead of getting a new one each.
    attempt(path, json, 1, std::chrono::steady_clock::now() + RemoteReply::deadline(), std::move(done));
}

void LogServerClient::attempt(const QString &path, const QByteArray &json, int attemptNumber,
                              std::chrono::steady_clock::time_point deadline, std::function<void(const Reply &)> done)
{
    // The backend may answer after the client is gone. The guarded pointer notices that, and
    // `done` is then not called.
    m_backend->postOnce(path, json, [self = QPointer(this), path, json, attemptNumber, deadline,
                                     done](LogServerBackend::PostResult result) {
        if (!self)
            return;
        LogServerClient *const client = self.data();
        const std::optional<QByteArray> &reply = result.body;
        if (result.refused) {
            // The answer came and was refused: another try would download it again.
            LOG_WARN(QStringLiteral("support request %1: the answer was refused; not asked again").arg(path));
            done(failed(QStringLiteral("the answer was refused (%1)").arg(result.error)));
            return;
        }
        if (reply && !reply->isEmpty()) {
            // The reading task holds its own share of the backend, so the checks still have an
            // object to run on if the client ends in the meantime.
            std::shared_ptr<const LogServerBackend> backend = client->m_backend;
            RemoteReply::readAsync<Reply>([backend, path, body = *reply] { return readReply(*backend, path, body); },
                                          client, done);
            return;
        }
        // The tries share the request's deadline: a try that used it up (a server that
        // drips its answer) is the last, so that whoever asked hears of it in time; nor is
        // a try begun with less than a tenth of it left.
        if (std::chrono::steady_clock::now() + RemoteReply::deadline() / 10 >= deadline) {
            // With a deadline of 20 s, for example, a try that fails 18 s or more after request()
            // ends here, since less than 2 s would be left for another.
            const QString why = QStringLiteral("no answer within %1 ms (%2 tries; the last: %3)")
                                    .arg(RemoteReply::deadline().count())
                                    .arg(attemptNumber)
                                    .arg(lastError(result));
            LOG_WARN(QStringLiteral("support request %1: %2").arg(path, why));
            done(failed(why));
            return;
        }
        // The timer belongs to the client and goes with it, which is why the plain pointer can be
        // captured here.
        QTimer::singleShot(client->m_timings.retryPause, client,
                           [client, path, json, attemptNumber, deadline, done, last = lastError(result)] {
            // The count is looked at after the pause. With 5 attempts, the timer after try 4
            // starts try 5, and the one after try 5 finds 5 >= 5 and reports the failure, one
            // pause later than the try itself ended.
            if (attemptNumber >= client->m_timings.attempts) {
                const QString why = QStringLiteral("no answer after %1 tries (the last: %2)").arg(attemptNumber).arg(last);
                LOG_WARN(QStringLiteral("support request %1: %2").arg(path, why));
                done(failed(why));
                return;
            }
            client->attempt(path, json, attemptNumber + 1, deadline, done);
        });
    });
}

// Works in a fixed order: read the envelope, check the signature, decrypt "data", read the
// plaintext, put it in place. It is static and gets the backend passed in, so it touches no member
// of the client from the reading thread.
LogServerClient::Reply LogServerClient::readReply(const LogServerBackend &backend, const QString &path,
                                                  const QByteArray &reply)
{
    const RemoteReply::Parsed parsed = RemoteReply::parse(reply);
    const QString unreadable = parsed.value ? QString() : QStringLiteral("the answer could not be read (%1)").arg(parsed.error);
    if (!parsed.value)
        LOG_WARN(QStringLiteral("support request %1: %2").arg(path, unreadable));
    // Text that is not JSON is kept together with the error, so a caller can still look at what
    // arrived.
    const Reply asItCame{reply, parsed.value, unreadable};
    auto object = parsed.object();
    // An answer such as {"code":5} is the service's own refusal: it goes back unaltered for the
    // caller to interpret, with no error set.
    if (!object || !object->contains(QStringLiteral("code")) || !object->contains(QStringLiteral("data"))
        || JsonVariant::integerOf(object->value(QStringLiteral("code"))) != 0)
        return asItCame;
    const QByteArray data = object->value(QStringLiteral("data")).toString().toUtf8();
    // The signature covers "data" as it travels, still encrypted, so it is checked before
    // decryptData() gets the bytes.
    if (backend.requiresSignature(path)
        && !backend.verifySignature(data, object->value(QStringLiteral("sign")).toString().toLatin1())) {
        const QString why = QStringLiteral("the answer's signature does not verify");
        LOG_WARN(QStringLiteral("support request %1: %2: it is ignored").arg(path, why));
        return failed(why);
    }
    // A successful answer's data is always sealed: data the server left plain (or that does
    // not open) is no answer, whatever it says.
    const auto plain = backend.decryptData(path, data);
    if (!plain) {
        const QString why = QStringLiteral("the answer's data is not sealed with our key");
        LOG_WARN(QStringLiteral("support request %1: %2: it is refused").arg(path, why));
        return failed(why);
    }
    const RemoteReply::Parsed value = RemoteReply::parse(*plain);
    if (!value.value) {
        const QString why = QStringLiteral("the answer's data could not be read (%1)").arg(value.error);
        LOG_WARN(QStringLiteral("support request %1: %2: it is refused").arg(path, why));
        return failed(why);
    }
    // Just "data" is replaced; "code" and the other fields stay. The text is written from this
    // same object, so text and value agree.
    object->insert(QStringLiteral("data"), *value.value);
    return {JsonVariant::write(*object) + '\n', QVariant(*object), {}};
}

QString LogServerClient::machineIdentity()
{
    return m_backend->machineIdentity();
}

bool LogServerClient::isMachineIdentityValid()
{
    return m_backend->isMachineIdentityValid();
}

void LogServerClient::closeAsync(std::function<void()> closed)
{
    // The flag drops before the backend is called, so code run by the closing already finds the
    // client closed. A second call takes the lower branch and is answered at once, even if the
    // first is still waiting.
    const bool installed = std::exchange(m_installed, false);
    if (installed) {
        m_backend->closeAsync(std::move(closed));
        return;
    }
    if (closed)
        closed();
}

void LogServerClient::close()
{
    if (m_installed)
        m_backend->close();
    m_installed = false;
}
