#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// Loads pictures that the user centre names by address (QR codes), asynchronously on the
// main thread, through one network manager with a disk cache. Only https addresses are
// loaded (plain http only to a loopback address when the account settings allow it);
// peers are verified against the account's trusted authorities.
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

    // Calls `completion` once, on the main thread, unless `context` is gone by then.
    void loadImage(const QUrl &url, QObject *context, Completion completion);

    // Whether an address may be loaded at all.
    static bool isLoadableUrl(const QUrl &url);
    // Where the cache lives ("<cache folder>/images").
    static QString cacheFolder();

private:
    QNetworkAccessManager *m_network = nullptr;
};
