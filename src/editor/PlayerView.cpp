/*
 * Paints either a player's latest frame or a fixed music picture, centred in the widget. Frames
 * come by signal into setFrame, which stores the image and schedules the repaint. Attaching a
 * player leaves the audio mode, so showAudioView has to follow setPlayer.
 */
#include "editor/PlayerView.h"

#include "platform/media/MediaPlayer.h"
#include "uikit/QKColor.h"
#include "uikit/QKKitSettings.h"

#include <QPainter>

namespace {
constexpr QSize kMusicSize(120, 126);
}

PlayerView::PlayerView(QWidget *parent) : QWidget(parent) {}

void PlayerView::setPlayer(MediaPlayer *player)
{
    // Otherwise the former player's frames would still replace the new one's.
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    m_audio = false;
    // Taken at once, so the old picture does not linger until the next signal.
    m_frame = player ? player->currentFrame() : QImage();
    if (player)
        connect(player, &MediaPlayer::frameChanged, this, &PlayerView::setFrame);
    update();
}

void PlayerView::setFrame(const QImage &frame)
{
    m_frame = frame;
    update();
}

void PlayerView::showAudioView()
{
    m_audio = true;
    update();
}

void PlayerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_audio) {
        painter.fillRect(rect(), qk::colorWithHexString(QStringLiteral("#00001A")));
        const QPixmap music = QKKitSettings::imageNamed(QStringLiteral("vedio-edit_icon_music"));
        const QRect place(QPoint((width() - kMusicSize.width()) / 2, (height() - kMusicSize.height()) / 2), kMusicSize);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(place, music);
        return;
    }
    if (m_frame.isNull())
        return;
    // A 1920 x 1080 frame in an 800 x 800 view becomes 800 x 450, placed at y = 175.
    const QSizeF fitted = QSizeF(m_frame.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF place(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(place, m_frame);
}
