#pragma once

#include "platform/core/DispatchQueue.h"

#include "platform/core/Error.h"
#include "platform/media/MediaTime.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct AVFrame;

// A decoded picture as an image of at most `bounds` (kept in proportion), turned by the
// source's display rotation. Any thread.
QImage imageFromFrame(const AVFrame *frame, QSize bounds, int rotation);

// Still images of source files at given times, for the editor's slice track: made on a
// small pool of workers, kept by (source, millisecond, size), delivered on the GUI thread
// to a requester that still exists and has not cancelled.
class MediaThumbnailer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaximumSide = 300;
    using Handler = std::function<void(const QImage &image)>;

    explicit MediaThumbnailer(QObject *parent = nullptr);
    ~MediaThumbnailer() override;
    // The one the editor's views share (GUI thread).
    static MediaThumbnailer *shared();

    // The picture shown at `time`, or one within `tolerance` of it, at most `bounds` (and
    // never above 300 x 300). A picture that cannot be made gives a null image.
    void request(QObject *requester, const QString &source, const MediaTime &time, const MediaTime &tolerance,
                 QSize bounds, Handler handler);
    // Drops everything asked for by `requester` that has not been delivered yet.
    void cancel(QObject *requester);
    // Forgets the pictures kept for later requests (the editor that asked for them has closed).
    void dropCachedPictures();
    // Waits for the workers (tests).
    void waitForDone();

    // The same, synchronously on the calling thread.
    static QImage imageAt(const QString &source, const MediaTime &time, const MediaTime &tolerance, QSize bounds,
                          Error *error = nullptr);

private:
    struct Ticket
    {
        std::atomic<bool> cancelled{false};
    };
    QString cacheKey(const QString &source, const MediaTime &time, QSize bounds) const;
    // Two serial queues of the thumbnailer's own, taken in turn.
    std::unique_ptr<DispatchQueue> m_queues[2];
    unsigned m_nextQueue = 0;
    std::mutex m_cacheMutex;
    QCache<QString, QImage> m_cache;
    QHash<QObject *, std::shared_ptr<Ticket>> m_tickets;
};
