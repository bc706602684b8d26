#pragma once

#include "editor/QKMovieSlice.h"
#include "platform/core/Error.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaPlayer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

// The composition built from a list of slices: its plan, whether pictures went in, and
// the error that stopped the build (a failed build holds nothing).
struct QKMutableComposition
{
    MediaCompositionPlan plan;
    bool hasVideoTrack = false;
    Error error;
    std::vector<QString> sources; // the slices' files, in order
};

// Turns the editor's list of slices into one movie: plays it and exports it, whole or
// one slice. Every report arrives on the GUI thread.
class QKMovieMaker : public QObject
{
    Q_OBJECT
public:
    using Progress = std::function<void(float)>;
    using Completion = std::function<void(bool success, const Error &error)>;

    explicit QKMovieMaker(QObject *parent = nullptr, MediaPlayer::SoundOutput output = MediaPlayer::SoundOutput::Default);

    // Sets each slice's start time to the running sum of the durations before it.
    static void reloadVideoStartTime(QKMovieSliceList &slices);

    QKMovieSliceList &sliceArray() { return m_slices; }
    void setSliceArray(const QKMovieSliceList &slices) { m_slices = slices; }

    // The player the editor's player view shows.
    MediaPlayer *player() const { return m_player; }
    const QKMutableComposition &composition() const { return m_composition; }

    bool isPlaying() const { return m_player->isPlaying(); }
    MediaTime currentTime() const { return m_player->currentTime(); }
    // The sum of the slices' durations (also when the build failed).
    MediaTime duration() const;

    void play();
    void pause();
    void seekToTime(const MediaTime &time);
    // Rebuilds the composition from sliceArray(); the player pauses at 0 without a report
    // and shows the new composition. Answers the build's error (the player then holds nothing).
    Error reloadPlayerItem();
    static QKMutableComposition buildCompositionWithSliceArray(const QKMovieSliceList &slices);

    // Exports the composition the player plays, one slice, or a composition. Progress
    // (0 to 1) and the one completion come on the GUI thread; either may be empty.
    void exportMovieToPath(const QString &path, Progress progress, Completion completion);
    void exportMovieSlice(const QKMovieSlice &slice, const QString &path, Progress progress, Completion completion);
    void exportMovieComposition(const QKMutableComposition &composition, const QString &path, Progress progress,
                                Completion completion);
    // Stops every export under way: none reports any more and none leaves a file behind.
    void cancelExports();

signals:
    void movieMakerDidStartToPlay();
    void movieMakerDidPaused();
    void movieMakerDidPlayToEnd();
    void movieMakerDidPlayToTime(const MediaTime &time);

private:
    QKMovieSliceList m_slices;
    QKMutableComposition m_composition;
    MediaPlayer *m_player;
};
