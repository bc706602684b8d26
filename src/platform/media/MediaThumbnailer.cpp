/*
 * Turns moments of source videos into small still images and hands them to the objects that asked.
 * A request tries the cache first; a miss goes to one of two worker queues, where imageAt() opens
 * a decoder of its own, seeks, decodes up to the wanted picture and scales it. The result returns
 * through the event loop, where a ticket shared by the requester's pending requests decides
 * whether the handler still runs. The ticket table and the queue counter have no lock, so
 * request() and cancel() belong on one thread, while m_cacheMutex guards the cache the workers
 * share.
 */
#include "platform/media/MediaThumbnailer.h"

#include "platform/media/MediaProbe.h"
#include "platform/media/MediaTimelineReader.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QTransform>

QImage imageFromFrame(const AVFrame *frame, QSize bounds, int rotation)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return {};
    // Bounds apply to the picture as shown, but scaling happens before turning. A 1600x1200 frame
    // turned by 90 within 300x300 is shown as 225x300, so it is scaled to 300x225 and then
    // rotated.
    const bool turned = rotation == 90 || rotation == 270;
    QSize shown = turned ? QSize(frame->height, frame->width) : QSize(frame->width, frame->height);
    if (bounds.isValid() && (shown.width() > bounds.width() || shown.height() > bounds.height()))
        shown = shown.scaled(bounds, Qt::KeepAspectRatio);
    // A very flat picture can scale to a side of 0 (4000x10 into 300x300), which neither the
    // scaler nor QImage accepts.
    shown = shown.expandedTo(QSize(1, 1));
    const QSize target = turned ? shown.transposed() : shown;
    SwsContext *scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), target.width(),
                                        target.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return {};
    QImage image(target, QImage::Format_RGB32);
    uint8_t *planes[1] = {image.bits()};
    const int strides[1] = {int(image.bytesPerLine())};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scaler);
    if (rotation != 0)
        image = image.transformed(QTransform().rotate(rotation));
    return image;
}

MediaThumbnailer::MediaThumbnailer(QObject *parent)
    : QObject(parent),
      m_queues{std::make_unique<DispatchQueue>(QStringLiteral("thumbnails.a")),
               std::make_unique<DispatchQueue>(QStringLiteral("thumbnails.b"))}
{
    // Costs are image bytes, so this is 64 MiB: about 186 pictures of the largest size (300 x 300
    // x 4 bytes).
    m_cache.setMaxCost(64 * 1024 * 1024);
}

MediaThumbnailer::~MediaThumbnailer()
{
    // The work still queued finds its ticket cancelled and returns at once; the queues'
    // ends join their threads.
    for (const auto &ticket : std::as_const(m_tickets))
        ticket->cancelled = true;
    // Must happen here: m_queues is declared before the mutex and the cache, so it would otherwise
    // outlive them while a running job still uses both.
    for (auto &queue : m_queues)
        queue.reset();
}

void MediaThumbnailer::dropCachedPictures()
{
    std::lock_guard lock(m_cacheMutex);
    m_cache.clear();
}

void MediaThumbnailer::waitForDone()
{
    for (auto &queue : m_queues)
        queue->sync([] {});
}

MediaThumbnailer *MediaThumbnailer::shared()
{
    static QPointer<MediaThumbnailer> instance;
    if (!instance)
        instance = new MediaThumbnailer(QCoreApplication::instance());
    return instance;
}

QString MediaThumbnailer::cacheKey(const QString &source, const MediaTime &time, QSize bounds) const
{
    // Times that round to the same millisecond share an entry: 1001/30000 s becomes 33. The
    // tolerance is not part of the key.
    return QStringLiteral("%1|%2|%3x%4")
        .arg(source)
        .arg(time.convertedTo(1000).value())
        .arg(bounds.width())
        .arg(bounds.height());
}

QImage MediaThumbnailer::imageAt(const QString &source, const MediaTime &time, const MediaTime &tolerance, QSize bounds,
                                 Error *error)
{
    Error ignored;
    Error *out = error ? error : &ignored;
    bounds = bounds.isValid() ? bounds.boundedTo(QSize(kMaximumSide, kMaximumSide)) : QSize(kMaximumSide, kMaximumSide);
    MediaInfoPtr info = MediaProbe::probe(source, out);
    if (!info)
        return {};
    if (!info->video) {
        *out = MediaEditError::make(MediaEditError::NoTracks, QStringLiteral("%1 has no picture").arg(source));
        return {};
    }
    SourceVideoDecoder decoder;
    if ((*out = decoder.open(info)) || (*out = decoder.seek(time)))
        return {};
    // Decoding starts at a key picture at or before `time` and stops at the first picture inside
    // the tolerance. For 10 s with 0.5 s tolerance, a picture at 9.5 s already ends the loop,
    // which saves decoding the rest.
    const MediaTime earliest = time - tolerance, latest = time + tolerance;
    ffmpeg::FramePtr shown;
    for (;;) {
        ffmpeg::FramePtr frame(av_frame_alloc());
        bool end = false;
        if ((*out = decoder.read(frame.get(), &end)))
            return {};
        // A time past the last picture gets the last one decoded.
        if (end)
            break;
        const MediaTime at = mediaTimeFromTimestamp(frame->pts, decoder.timeBase());
        if (at > time) {
            // The previous picture holds `time`; this one will do too when close enough.
            if (!shown || at <= latest)
                shown = std::move(frame);
            break;
        }
        shown = std::move(frame);
        if (at >= earliest)
            break;
    }
    if (!shown) {
        *out = MediaEditError::make(MediaEditError::DecodeFailed, QStringLiteral("%1: no picture at %2")
                                                                      .arg(source, time.description()));
        return {};
    }
    return imageFromFrame(shown.get(), bounds, info->video->rotation);
}

void MediaThumbnailer::request(QObject *requester, const QString &source, const MediaTime &time,
                               const MediaTime &tolerance, QSize bounds, Handler handler)
{
    bounds = bounds.isValid() ? bounds.boundedTo(QSize(kMaximumSide, kMaximumSide)) : QSize(kMaximumSide, kMaximumSide);
    const QString key = cacheKey(source, time, bounds);
    std::shared_ptr<Ticket> &slot = m_tickets[requester];
    if (!slot) {
        slot = std::make_shared<Ticket>();
        // The table is keyed by address, so the entry must go with the object, or a new object at
        // that address would inherit its ticket.
        connect(requester, &QObject::destroyed, this, [this, requester] { cancel(requester); });
    }
    std::shared_ptr<Ticket> ticket = slot;
    QPointer<QObject> target(requester);
    QPointer<MediaThumbnailer> self(this);
    auto deliver = [self, target, ticket, handler](const QImage &image) {
        if (self && target && !ticket->cancelled)
            handler(image);
    };
    {
        std::lock_guard lock(m_cacheMutex);
        if (const QImage *cached = m_cache.object(key)) {
            const QImage image = *cached;
            // Even a cached picture is delivered through the event loop, so the handler does not
            // run inside request().
            QMetaObject::invokeMethod(this, [deliver, image] { deliver(image); }, Qt::QueuedConnection);
            return;
        }
    }
    m_queues[m_nextQueue++ % 2]->async([this, self, key, source, time, tolerance, bounds, ticket, deliver] {
        if (ticket->cancelled)
            return;
        const QImage image = imageAt(source, time, tolerance, bounds);
        if (!image.isNull()) {
            std::lock_guard lock(m_cacheMutex);
            // The cache owns the copy and evicts by its byte count. Null images are delivered but
            // not kept, so a later request tries again.
            m_cache.insert(key, new QImage(image), int(image.sizeInBytes()));
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [deliver, image] { deliver(image); },
                                  Qt::QueuedConnection);
    });
}

void MediaThumbnailer::cancel(QObject *requester)
{
    if (auto ticket = m_tickets.take(requester)) {
        // Work in flight holds this same ticket; the next request by this object makes a fresh one
        // and is unaffected.
        ticket->cancelled = true;
        disconnect(requester, &QObject::destroyed, this, nullptr);
    }
}
