/*
 * Fetches a picture by address and delivers it as a QImage of bounded size. loadImage() checks the
 * address, sends the request through the caching network manager and gives the received bytes to
 * decodeAsync(), which has decodeBounded() run on another thread and brings the image back.
 * Refusal, transport failure and unreadable data all end in the same completion with a null image,
 * so a caller has one path to handle.
 */
#include "account/RemoteImageLoader.h"

#include "account/AccountConfig.h"
#include "platform/core/Log.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

#include <memory>
#include <utility>

namespace {

constexpr qint64 kCacheBytes = 20 * 1024 * 1024;
constexpr int kTransferTimeoutMs = 20000;

} // namespace

RemoteImageLoader::RemoteImageLoader(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    auto *cache = new QNetworkDiskCache(m_network);
    cache->setCacheDirectory(cacheFolder());
    cache->setMaximumCacheSize(kCacheBytes);
    m_network->setCache(cache);
    // This counts time without progress: a transfer that moves no bytes for 20 seconds is aborted
    // and finishes with an error.
    m_network->setTransferTimeout(kTransferTimeoutMs);
}

RemoteImageLoader::~RemoteImageLoader() = default;

RemoteImageLoader &RemoteImageLoader::sharedInstance()
{
    // Never deleted, so it is not torn down among the other statics at exit.
    static auto *instance = new RemoteImageLoader();
    return *instance;
}

QString RemoteImageLoader::cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

bool RemoteImageLoader::isLoadableUrl(const QUrl &url)
{
    return TlsPolicy::checkedUrl(url, TlsPolicy::Channel::Http, AccountConfig::current().allowLoopbackPlainText).isValid();
}

// The allocation limit works out at 65 MB: 4096 x 4096 pixels at 4 bytes each are 64 MB, plus one.
QImage RemoteImageLoader::decodeBounded(const QByteArray &data, QSize fit)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        LOG_WARN(QStringLiteral("a picture was refused: no readable size (%1)").arg(reader.errorString()));
        return {};
    }
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        LOG_WARN(QStringLiteral("a picture of %1x%2 was refused: more than %3 pixels on a side")
                     .arg(size.width())
                     .arg(size.height())
                     .arg(kMaxPictureSide));
        return {};
    }
    // What a picture within the bounds needs, and no more, whatever its header claims.
    reader.setAllocationLimit(int((qint64(kMaxPictureSide) * kMaxPictureSide * 4) / (1024 * 1024)) + 1);
    // A 3000x1500 picture with the default fit is read at 1024x512. Smaller pictures are not
    // enlarged, and an invalid `fit` turns scaling off.
    if (fit.isValid() && (size.width() > fit.width() || size.height() > fit.height()))
        reader.setScaledSize(size.scaled(fit, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        LOG_WARN(QStringLiteral("a picture could not be read (%1)").arg(reader.errorString()));
    return image;
}

void RemoteImageLoader::decodeAsync(QByteArray data, QSize fit, QObject *context, Completion done)
{
    auto bytes = std::make_shared<QByteArray>(std::move(data));
    // std::exchange empties the shared array, so the encoded bytes can go when decoding ends, not
    // when the last copy of the job is dropped. For the same reason a job can decode only once.
    RemoteReply::readAsync<QImage>([bytes, fit] { return decodeBounded(std::exchange(*bytes, QByteArray()), fit); },
                                   context, [done = std::move(done)](const QImage &image) {
                                       if (done)
                                           done(image);
                                   });
}

void RemoteImageLoader::loadImage(const QUrl &url, QObject *context, Completion completion, QSize fit)
{
    QPointer<QObject> guard(context);
    // The caller's context is tested when the answer arrives. A null context counts as gone and
    // gets no completion.
    const auto finish = [guard, completion](const QImage &image) {
        if (guard && completion)
            completion(image);
    };
    if (!isLoadableUrl(url)) {
        LOG_WARN(QStringLiteral("%1: refused an image address (scheme \"%2\")").arg(QLatin1String(__func__), url.scheme()));
        // Queued, so that a refusal also reaches the completion only after loadImage() has
        // returned.
        QMetaObject::invokeMethod(this, [finish] { finish(QImage()); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(TlsPolicy::configuration());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    RemoteReply::limit(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, finish, fit] {
        reply->deleteLater();
        // A reply over the size limit counts as a failure even when the transport reports no
        // error.
        if (reply->error() != QNetworkReply::NoError || RemoteReply::tooLarge(reply)) {
            LOG_WARN(QStringLiteral("image load failed: %1").arg(reply->errorString()));
            finish(QImage());
            return;
        }
        // Decoded off the main thread: a picture of millions of pixels takes seconds.
        decodeAsync(reply->readAll(), fit, this, finish);
    });
}
