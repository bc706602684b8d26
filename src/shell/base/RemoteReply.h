#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "platform/core/DispatchQueue.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;
class QNetworkRequest;
class QWebSocket;

// What a server's answer may be, and the one way its text is read: every reply, push
// frame and decrypted payload that comes from outside goes through here.
//
//   - Size: at most maxBytes() per answer (the setting kMaxBytesKey, default 4 MiB). A
//     transfer is cut off as soon as it announces or passes that size, so an oversized
//     answer is never kept in memory; a compressed answer counts as it inflates.
//   - Time: every request ends within deadline() (the setting kDeadlineKey, default
//     60 s) from its sending, however slowly the server keeps it alive: the transfer
//     time-outs of the callers only count silence.
//   - Shape: JSON nested at most JsonVariant::kMaxDepth deep; the reader never throws.
//   - Thread: parseAsync() reads on a worker thread and hands the result to the main
//     thread, in the order the texts were given.
namespace RemoteReply {

// "Online.MaxReplyBytes": the largest answer accepted, in bytes.
extern const QString kMaxBytesKey;
inline constexpr qint64 kDefaultMaxBytes = 4 * 1024 * 1024;

// The setting as it is now (the default when unset or not a positive number).
qint64 maxBytes();

// "Online.RequestDeadlineMs": the longest a request may take in all, in milliseconds.
extern const QString kDeadlineKey;
inline constexpr std::chrono::milliseconds kDefaultDeadline{60000};

// The setting as it is now (the default when unset or not a positive number).
std::chrono::milliseconds deadline();
// The deadline of a request that sends `uploadBytes`: deadline() plus a second for each
// 32 KiB, so that a large record still goes out over a slow line.
std::chrono::milliseconds deadlineForUpload(qint64 uploadBytes);

// Sets what a request needs before it is sent: the inflated size at which a compressed
// answer is refused while it inflates (maxBytes()).
void prepare(QNetworkRequest &request);

// Cuts the transfer off (abort()) when its announced length or what arrived passes
// maxBytes(), or when it has not finished within `deadline`; call right after the request
// is sent. tooLarge() and timedOut() tell afterwards.
void limit(QNetworkReply *reply);
void limit(QNetworkReply *reply, std::chrono::milliseconds deadline);
bool tooLarge(const QNetworkReply *reply);
bool timedOut(const QNetworkReply *reply);
// What has arrived of a limited reply, read as it comes: counted, and cut off (nothing
// returned) once the answer passes maxBytes(), whoever else reads the reply.
QByteArray readAvailable(QNetworkReply *reply);
// Lets the socket refuse frames and messages over maxBytes() (it closes with "too big").
void limit(QWebSocket *socket);

// A server's text for a log line: on one line, and when longer than `maxChars`, its first
// characters and its length ("abc… (3145728 characters)").
QString logSummary(const QString &text, qsizetype maxChars = 64);
// A binary frame or body for a log line: its size and its first bytes in hexadecimal.
QString logSummary(const QByteArray &data, qsizetype maxBytes = 16);

// What reading a text gave.
struct Parsed
{
    std::optional<QVariant> value; // nothing when the text could not be read
    QString error;                 // why not, in English for the log

    bool isObject() const { return value && value->typeId() == QMetaType::QVariantMap; }
    // The object; nothing when the text was no JSON object.
    std::optional<QVariantMap> object() const;
};

// Reads an answer's text: refused when longer than maxBytes(), nested too deep or not JSON.
Parsed parse(const QByteArray &text);

// Runs `work` on the reading thread: one worker for every reply, so work runs in the
// order it was given.
void onReadingThread(std::function<void()> work);

// Runs `work` on the reading thread, then `done` with its result on the main thread,
// unless `context` (when given) is gone by then. Results come back in the order given.
template <class Result>
void readAsync(std::function<Result()> work, QObject *context, std::function<void(const Result &)> done)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    onReadingThread([work = std::move(work), guard, hasContext, done = std::move(done)] {
        auto result = std::make_shared<const Result>(work());
        DispatchQueue::main().async([result, guard, hasContext, done]() mutable {
            if (!(hasContext && !guard) && done)
                done(*result);
            // What the receiver did not keep is freed on the reading thread: a large tree
            // takes a while to free as well.
            onReadingThread([result = std::move(result)] {});
        });
    });
}

// Reads `text` on the reading thread, then calls `done` on the main thread (see readAsync()).
void parseAsync(const QByteArray &text, QObject *context, std::function<void(const Parsed &)> done);

} // namespace RemoteReply
