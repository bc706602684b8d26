#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class MediaPlayer;

// Shows the player's latest picture, kept in proportion inside the view; or, for a
// recording without pictures, the music picture on "#00001A".
class PlayerView : public QWidget
{
    Q_OBJECT
public:
    explicit PlayerView(QWidget *parent = nullptr);
    void setPlayer(MediaPlayer *player);
    MediaPlayer *player() const { return m_player; }
    void showAudioView();
    bool showsAudioView() const { return m_audio; }
    // The picture shown (tests and screenshots); a null image shows none.
    void setFrame(const QImage &frame);
    QImage frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<MediaPlayer> m_player;
    QImage m_frame;
    bool m_audio = false;
};
