#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// Loads pictures that the user centre names by address (QR codes), asynchronously on the
// main thread, through one network manager with a disk cache. Only https addresses are
// loaded (plain http only to a loopback address when the account settings allow it);
// peers are verified against the account's trusted authorities.
//
// Pictures are decoded off the main thread (decodeAsync()): one larger than
// kMaxPictureSide on a side is refused from its header, unread, and a large one is read
// scaled down to the size its view needs.
class RemoteImageLoader : public QObject
{
    Q_OBJECT
public:
    // The image, or a null image when none arrived (refused address, transport failure,
    // not a picture).
    using Completion = std::function<void(const QImage &image)>;

    explicit RemoteImageLoader(QObject *parent = nullptr);
    ~RemoteImageLoader() override;

    static RemoteImageLoader &sharedInstance();

    // Calls `completion` once, on the main thread, unless `context` is gone by then. The
    // picture fits in `fit` (kept whole when it is smaller).
    void loadImage(const QUrl &url, QObject *context, Completion completion, QSize fit = kDefaultFit);

    static constexpr int kMaxPictureSide = 4096;
    static constexpr QSize kDefaultFit{1024, 1024};
    // `data` read as a picture, scaled down (aspect kept) to fit in `fit`; a null image when
    // it is no picture, its size is unknown or a side is over kMaxPictureSide.
    static QImage decodeBounded(const QByteArray &data, QSize fit);
    // decodeBounded() on the replies' reading thread; `done` runs on the main thread
    // unless `context` (when given) is gone by then.
    static void decodeAsync(QByteArray data, QSize fit, QObject *context, Completion done);

    // Whether an address may be loaded at all.
    static bool isLoadableUrl(const QUrl &url);
    // Where the cache lives ("<cache folder>/images").
    static QString cacheFolder();

private:
    QNetworkAccessManager *m_network = nullptr;
};
