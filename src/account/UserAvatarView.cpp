/*
 * Fetches one picture over the network, decodes it and paints it inside a rounded clip, with a
 * placeholder until then. A new address drops the reply in flight, raises the load generation and
 * starts a request; the finished reply goes to finishLoad(), which gives its bytes to an
 * asynchronous decoder whose callback stores the pixmap. Two checks keep an older load out: the
 * reply pointer before decoding and the generation after it. The views share one network manager
 * and its disk cache.
 */
#include "account/UserAvatarView.h"

#include "platform/core/ShutdownSequence.h"

#include "account/AccountConfig.h"
#include "account/RemoteImageLoader.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"
#include "platform/core/Log.h"
#include "uikit/QKKitSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>

#include <memory>

namespace {

constexpr int kTransferTimeoutMs = 20000;
constexpr qint64 kCacheBytes = 20 * 1024 * 1024;

QString &cacheFolder()
{
    static QString folder;
    return folder;
}

} // namespace

const QString UserAvatarView::kPlaceholderImageName = QStringLiteral("common_icon_head");

UserAvatarView::UserAvatarView(int side, qreal cornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_cornerRadius(cornerRadius)
    , m_placeholder(QKKitSettings::imageNamed(kPlaceholderImageName))
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

UserAvatarView::~UserAvatarView()
{
    if (m_reply) {
        // abort() emits finished(), so the member is cleared and the connection cut first;
        // otherwise finishLoad() would run on a view that is being destroyed.
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void UserAvatarView::setCacheDirectory(const QString &path) { cacheFolder() = path; }

QString UserAvatarView::cacheDirectory()
{
    // An empty folder counts as not set, so passing an empty path brings the default back.
    if (!cacheFolder().isEmpty())
        return cacheFolder();
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/avatars");
}

QNetworkAccessManager &UserAvatarView::network()
{
    // The pointer turns null once the manager is deleted, whether by the step registered below or
    // by its parent, the application object, so the second of the two deletes nothing.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        // Ends while the application is still whole: a network object that ends after it
        // closes its encrypted connections without the application object.
        atProcessEnd(QStringLiteral("the pictures' web client"), ProcessEndStage::AfterQueuesEnd,
                     [] { delete manager.data(); });
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        auto *cache = new QNetworkDiskCache(manager);
        cache->setCacheDirectory(cacheDirectory());
        cache->setMaximumCacheSize(kCacheBytes);
        manager->setCache(cache);
    }
    return *manager;
}

void UserAvatarView::setImageAddress(const QString &address)
{
    if (m_reply) {
        // Cleared before abort(), which emits finished(): finishLoad() then sees a reply that is
        // not m_reply, frees it and stops. In the other order the dropped address would be
        // reported as a failed load.
        QNetworkReply *old = m_reply;
        m_reply = nullptr;
        old->abort();
    }
    ++m_loadGeneration; // a picture of the old address still being decoded is not shown
    m_decoding = false;
    m_address = address;
    m_image = QPixmap();
    update();
    // An empty address ends here without imageLoadFinished(), while an unusable one reports false.
    if (address.isEmpty())
        return;

    const QUrl url(address, QUrl::StrictMode);
    const QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const bool usable = url.isValid()
        && AccountConfig::checkedBase(origin.toString(), AccountConfig::Channel::UserCenter,
                                      AccountConfig::current().allowLoopbackPlainText)
               .isValid();
    if (!usable) {
        LOG_WARN(QStringLiteral("%1: the picture's address is not usable (scheme \"%2\"); the placeholder stays")
                     .arg(QLatin1String(__func__), url.scheme()));
        // Queued, so the signal does not fire inside setImageAddress(); it is dropped if the view
        // is destroyed first.
        QMetaObject::invokeMethod(this, [this] { emit imageLoadFinished(false); }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    request.setSslConfiguration(TlsPolicy::configuration());
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply *reply = network().get(request);
    RemoteReply::limit(reply);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishLoad(reply); });
}

void UserAvatarView::finishLoad(QNetworkReply *reply)
{
    // Scheduled before the check so that a replaced reply is freed too; it stays readable until
    // control is back in the event loop.
    reply->deleteLater();
    if (reply != m_reply)
        return; // replaced by a newer address
    m_reply = nullptr;
    // A reply without a status gives 0 and passes; any other status must be 2xx, so 204 passes and
    // 304 fails.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || (status != 0 && status / 100 != 2)) {
        LOG_WARN(QStringLiteral("%1: the picture did not load (network error %2, HTTP %3); the placeholder stays")
                     .arg(QLatin1String(__func__))
                     .arg(int(reply->error()))
                     .arg(status));
        endLoad(false);
        return;
    }
    // Decoded off the main thread, refused when too large, scaled to what the frame shows
    // on a screen of up to four device pixels a point.
    const quint64 generation = m_loadGeneration;
    // m_reply is null by now, so this flag keeps isLoading() true until the callback runs.
    m_decoding = true;
    RemoteImageLoader::decodeAsync(reply->readAll(), QSize(m_side, m_side) * 4, this, [this, generation](const QImage &image) {
        // The number is compared and not the address, since setting the same address again also
        // starts a new load.
        if (generation != m_loadGeneration)
            return; // replaced by a newer address
        m_decoding = false;
        if (image.isNull()) {
            LOG_WARN(QStringLiteral("finishLoad: the picture could not be read or is too large; the placeholder stays"));
            endLoad(false);
            return;
        }
        m_image = QPixmap::fromImage(image);
        endLoad(true);
    });
}

void UserAvatarView::endLoad(bool loaded)
{
    update();
    emit imageLoadFinished(loaded);
}

void UserAvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(rect());
    QPainterPath clip;
    clip.addRoundedRect(frame, m_cornerRadius, m_cornerRadius);
    painter.setClipPath(clip);
    const QPixmap &picture = m_image.isNull() ? m_placeholder : m_image;
    if (picture.isNull())
        return;
    // The picture fills the frame, cut evenly on the longer side.
    const QSizeF source = picture.deviceIndependentSize();
    // The larger ratio covers both sides. A 200 by 100 picture in a 50 by 50 frame gives max(0.25,
    // 0.5) = 0.5, is drawn 100 by 50 and loses 25 at the left and at the right.
    const qreal scale = std::max(frame.width() / source.width(), frame.height() / source.height());
    const QSizeF drawn = source * scale;
    const QRectF target(frame.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    // The source rectangle counts the pixmap's own pixels, unlike the device-independent size used
    // for the scale.
    painter.drawPixmap(target, picture, QRectF(QPointF(0, 0), picture.size()));
}
