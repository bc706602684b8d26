#include "account/RemoteImageLoader.h"

#include "account/AccountConfig.h"
#include "platform/core/Log.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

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
    m_network->setTransferTimeout(kTransferTimeoutMs);
}

RemoteImageLoader::~RemoteImageLoader() = default;

RemoteImageLoader &RemoteImageLoader::sharedInstance()
{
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

void RemoteImageLoader::loadImage(const QUrl &url, QObject *context, Completion completion)
{
    QPointer<QObject> guard(context);
    const auto finish = [guard, completion](const QImage &image) {
        if (guard && completion)
            completion(image);
    };
    if (!isLoadableUrl(url)) {
        LOG_WARN(QStringLiteral("%1: refused an image address (scheme \"%2\")").arg(QLatin1String(__func__), url.scheme()));
        QMetaObject::invokeMethod(this, [finish] { finish(QImage()); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(TlsPolicy::configuration());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    RemoteReply::limit(reply);
    connect(reply, &QNetworkReply::finished, this, [reply, finish] {
        reply->deleteLater();
        QImage image;
        if (reply->error() == QNetworkReply::NoError)
            image.loadFromData(reply->readAll());
        if (image.isNull())
            LOG_WARN(QStringLiteral("image load failed: %1").arg(reply->errorString()));
        finish(image);
    });
}
