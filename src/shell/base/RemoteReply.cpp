#include "shell/base/RemoteReply.h"

#include "platform/core/UserDefaults.h"
#include "shell/base/JsonVariant.h"

#include <QNetworkReply>
#include <QWebSocket>

const QString RemoteReply::kMaxBytesKey = QStringLiteral("Online.MaxReplyBytes");

namespace {

constexpr const char *kTooLargeProperty = "movira.replyTooLarge";

// One serial worker for every read, so that results keep their order. It lives as long
// as the process: work still queued at exit is simply not delivered.
DispatchQueue &readQueue()
{
    static DispatchQueue *queue = new DispatchQueue(QStringLiteral("remote-reply"));
    return *queue;
}

void cutOff(QNetworkReply *reply)
{
    if (reply->property(kTooLargeProperty).toBool())
        return;
    reply->setProperty(kTooLargeProperty, true);
    reply->abort();
}

} // namespace

qint64 RemoteReply::maxBytes()
{
    const qint64 value = UserDefaults::standardUserDefaults().integerForKey(kMaxBytesKey);
    return value > 0 ? value : kDefaultMaxBytes;
}

void RemoteReply::limit(QNetworkReply *reply)
{
    if (!reply)
        return;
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
}

bool RemoteReply::tooLarge(const QNetworkReply *reply)
{
    return reply && reply->property(kTooLargeProperty).toBool();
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
    // read in one piece on the socket's thread.
    socket->setReadBufferSize(qint64(bound) + 64 * 1024);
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
