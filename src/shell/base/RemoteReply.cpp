#include "shell/base/RemoteReply.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/core/UserDefaults.h"
#include "shell/base/JsonVariant.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

const QString RemoteReply::kMaxBytesKey = QStringLiteral("Online.MaxReplyBytes");
const QString RemoteReply::kDeadlineKey = QStringLiteral("Online.RequestDeadlineMs");

namespace {

constexpr const char *kTooLargeProperty = "movira.replyTooLarge";
constexpr const char *kTimedOutProperty = "movira.replyTimedOut";
constexpr const char *kReadProperty = "movira.replyBytesRead";

// One serial worker for every read, so that results keep their order. It lives as long
// as the process and ends with its other queues: a result read after the application
// object has gone is not delivered.
DispatchQueue &readQueue()
{
    static DispatchQueue &queue = makeProcessQueue(QStringLiteral("remote-reply"));
    return queue;
}

void cutOff(QNetworkReply *reply)
{
    if (reply->property(kTooLargeProperty).toBool() || reply->property(kTimedOutProperty).toBool())
        return;
    reply->setProperty(kTooLargeProperty, true);
    reply->abort();
}

void timeOut(QNetworkReply *reply)
{
    if (reply->isFinished() || reply->property(kTooLargeProperty).toBool() || reply->property(kTimedOutProperty).toBool())
        return;
    reply->setProperty(kTimedOutProperty, true);
    reply->abort();
}

// What the reply has delivered so far: what was read through readAvailable() plus what
// waits to be read.
qint64 deliveredBytes(const QNetworkReply *reply)
{
    return reply->property(kReadProperty).toLongLong() + reply->bytesAvailable();
}

} // namespace

qint64 RemoteReply::maxBytes()
{
    const qint64 value = UserDefaults::standardUserDefaults().integerForKey(kMaxBytesKey);
    return value > 0 ? value : kDefaultMaxBytes;
}

std::chrono::milliseconds RemoteReply::deadline()
{
    const qint64 value = UserDefaults::standardUserDefaults().integerForKey(kDeadlineKey);
    return value > 0 ? std::chrono::milliseconds(value) : kDefaultDeadline;
}

std::chrono::milliseconds RemoteReply::deadlineForUpload(qint64 uploadBytes)
{
    return deadline() + std::chrono::seconds(qMax<qint64>(0, uploadBytes) / (32 * 1024));
}

void RemoteReply::prepare(QNetworkRequest &request)
{
    // Qt inflates a compressed answer before it reaches the reply, a piece at a time: past
    // this many inflated bytes it refuses an answer that inflates more than a few dozen
    // times its compressed size (an archive bomb), before the next piece is inflated.
    request.setDecompressedSafetyCheckThreshold(maxBytes());
}

void RemoteReply::limit(QNetworkReply *reply)
{
    limit(reply, deadline());
}

void RemoteReply::limit(QNetworkReply *reply, std::chrono::milliseconds deadline)
{
    if (!reply)
        return;
    // The whole exchange ends by the deadline: a server that drips a byte at a time never
    // lets an inactivity time-out run out.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire a little early
    QObject::connect(timer, &QTimer::timeout, reply, [reply] { timeOut(reply); });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(deadline);

    const qint64 bound = maxBytes();
    // The announced length cuts a transfer off before its body; the running count cuts
    // off one without a length (chunked) as soon as it passes the bound.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, bound] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > bound)
            cutOff(reply);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, bound](qint64 received, qint64 total) {
        if (received > bound || total > bound)
            cutOff(reply);
    });
    // What arrives is counted as it arrives, after inflating: the progress signal comes
    // at most every few dozen milliseconds, long enough for an answer that inflates to
    // pass the bound many times over.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, bound] {
        if (deliveredBytes(reply) > bound)
            cutOff(reply);
    });
}

bool RemoteReply::tooLarge(const QNetworkReply *reply)
{
    return reply && reply->property(kTooLargeProperty).toBool();
}

bool RemoteReply::timedOut(const QNetworkReply *reply)
{
    return reply && reply->property(kTimedOutProperty).toBool();
}

QByteArray RemoteReply::readAvailable(QNetworkReply *reply)
{
    if (!reply || tooLarge(reply) || !reply->isOpen())
        return {};
    if (deliveredBytes(reply) > maxBytes()) {
        cutOff(reply);
        return {};
    }
    const QByteArray piece = reply->read(reply->bytesAvailable());
    reply->setProperty(kReadProperty, reply->property(kReadProperty).toLongLong() + piece.size());
    return piece;
}

void RemoteReply::limit(QWebSocket *socket)
{
    if (!socket)
        return;
    const auto bound = quint64(maxBytes());
    socket->setMaxAllowedIncomingFrameSize(bound);
    socket->setMaxAllowedIncomingMessageSize(bound);
    // What is read (and decrypted) at a time is bounded as well, with room for the
    // largest frame and its head: a server that goes on sending after the refusal is not
    // read in one piece on the main thread.
    socket->setReadBufferSize(qint64(bound) + 64 * 1024);
}

QString RemoteReply::logSummary(const QString &text, qsizetype maxChars)
{
    QString line = text.size() > maxChars ? text.left(maxChars) : text;
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    if (text.size() > maxChars)
        line += QStringLiteral("\u2026 (%1 characters)").arg(text.size());
    return line;
}

QString RemoteReply::logSummary(const QByteArray &data, qsizetype maxBytes)
{
    QString line = QStringLiteral("%1 bytes").arg(data.size());
    if (!data.isEmpty())
        line += QStringLiteral(", starting %1%2")
                    .arg(QString::fromLatin1(data.left(maxBytes).toHex(' ')),
                         data.size() > maxBytes ? QStringLiteral(" \u2026") : QString());
    return line;
}

std::optional<QVariantMap> RemoteReply::Parsed::object() const
{
    if (!isObject())
        return std::nullopt;
    return value->toMap();
}

RemoteReply::Parsed RemoteReply::parse(const QByteArray &text)
{
    Parsed parsed;
    if (const qint64 bound = maxBytes(); text.size() > bound) {
        parsed.error = QStringLiteral("%1 bytes, more than the %2 accepted").arg(text.size()).arg(bound);
        return parsed;
    }
    parsed.value = JsonVariant::parse(text, &parsed.error);
    return parsed;
}

void RemoteReply::onReadingThread(std::function<void()> work)
{
    readQueue().async(std::move(work));
}

void RemoteReply::parseAsync(const QByteArray &text, QObject *context, std::function<void(const Parsed &)> done)
{
    readAsync<Parsed>([text] { return parse(text); }, context, std::move(done));
}
