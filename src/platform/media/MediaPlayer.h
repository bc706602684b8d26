#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaComposition.h"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <memory>
#include <thread>

class QAudioSink;

// Plays a composition: decoding on a worker, every report on the GUI thread.
// - load() shows the picture at 0 and stays paused;
// - play() and pause() report once each (play while playing reports nothing);
// - seek() shows the picture whose interval holds the time, exactly; sound goes on from there;
// - while playing, the position is reported every few milliseconds, never while paused;
// - at the end the player stops and reports the end once.
// Sound goes to the default output when there is one; without one the same clock runs
// on its own.
class MediaPlayer : public QObject
{
    Q_OBJECT
public:
    enum class SoundOutput { Default, None };

    explicit MediaPlayer(QObject *parent = nullptr, SoundOutput output = SoundOutput::Default);
    ~MediaPlayer() override;

    void load(const MediaCompositionPlan &plan);
    void play();
    void pause();
    void seek(const MediaTime &time);

    bool isPlaying() const { return m_playing; }
    MediaTime currentTime() const;
    MediaTime duration() const { return m_plan.duration; }
    const QImage &currentFrame() const { return m_frame; }
    bool hasSoundOutput() const { return m_sink != nullptr; }
    void setPositionInterval(std::chrono::milliseconds interval) { m_positionTimer.setInterval(interval); }

signals:
    void frameChanged(const QImage &frame);
    void started();
    void paused();
    void positionChanged(const MediaTime &time);
    void reachedEnd();
    void failed(const Error &error);

private:
    struct Worker;
    struct SoundBuffer;
    void startSound();
    void stopSound();
    void onFrame(quint64 generation, const QImage &frame);
    void onEnd(quint64 generation);

    MediaCompositionPlan m_plan;
    std::shared_ptr<Worker> m_worker;
    std::thread m_thread; // runs m_worker; joined by the destructor
    std::shared_ptr<SoundBuffer> m_sound;
    QAudioSink *m_sink = nullptr;
    QTimer m_positionTimer;
    QImage m_frame;
    bool m_playing = false;
    quint64 m_generation = 0;
};
