#pragma once

#include <QNetworkReply>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;


// The user's picture in a rounded frame (a circle when the corner radius is half the
// side). It shows the placeholder "common_icon_head" until the picture at the given
// address has arrived, and keeps it when there is no address or the load fails.
//
// Pictures come over https (plain http only to a loopback address when the settings allow
// it, as for the user centre), verified against the same authorities as the user centre,
// through one network manager with a disk cache, and decoded off the main thread within
// RemoteImageLoader's bounds (a larger picture keeps the placeholder). Main thread only.
class UserAvatarView : public QWidget
{
    Q_OBJECT
public:
    static const QString kPlaceholderImageName; // "common_icon_head"

    UserAvatarView(int side, qreal cornerRadius, QWidget *parent = nullptr);
    ~UserAvatarView() override;

    // Starts loading the picture at `address` (an earlier load is dropped); an empty or
    // unusable address leaves the placeholder.
    void setImageAddress(const QString &address);
    QString imageAddress() const { return m_address; }
    bool showsPlaceholder() const { return m_image.isNull(); }
    bool isLoading() const { return m_reply != nullptr || m_decoding; }
    qreal cornerRadius() const { return m_cornerRadius; }

    // The folder of the pictures' disk cache (default: the user's cache folder). Takes
    // effect for the network manager made after it; tests set it first.
    static void setCacheDirectory(const QString &path);
    static QString cacheDirectory();

    QSize sizeHint() const override { return {m_side, m_side}; }

signals:
    // A load has ended: with the picture shown, or with the placeholder kept.
    void imageLoadFinished(bool loaded);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QNetworkAccessManager &network();
    void finishLoad(QNetworkReply *reply);
    void endLoad(bool loaded);

    int m_side;
    qreal m_cornerRadius;
    QString m_address;
    QPixmap m_image;
    QPixmap m_placeholder;
    QPointer<QNetworkReply> m_reply;
    quint64 m_loadGeneration = 0; // a newer address makes an older picture stale
    bool m_decoding = false;      // the picture arrived and is being decoded
};
