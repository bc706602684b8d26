/*
 * Joins slices into one composition and hands it to a player or to exporters. Edits to the slice
 * list reach the player only through reloadPlayerItem, which also stores the composition that
 * exportMovieToPath uses; a single-slice export builds its own. Each exporter is a child of this
 * object, and cancelExports finds the running ones through that link.
 */
#include "editor/QKMovieMaker.h"

#include "platform/core/Log.h"
#include "platform/media/MediaExporter.h"

#include <QCoreApplication>
#include <QFile>

namespace {
constexpr const char *kExportPathProperty = "exportPath";
}

QKMovieMaker::QKMovieMaker(QObject *parent, MediaPlayer::SoundOutput output)
    : QObject(parent), m_player(new MediaPlayer(this, output))
{
    connect(m_player, &MediaPlayer::started, this, &QKMovieMaker::movieMakerDidStartToPlay);
    connect(m_player, &MediaPlayer::paused, this, &QKMovieMaker::movieMakerDidPaused);
    connect(m_player, &MediaPlayer::reachedEnd, this, &QKMovieMaker::movieMakerDidPlayToEnd);
    connect(m_player, &MediaPlayer::positionChanged, this, &QKMovieMaker::movieMakerDidPlayToTime);
}

void QKMovieMaker::reloadVideoStartTime(QKMovieSliceList &slices)
{
    // Durations of 2, 3 and 4 s give start times of 0, 2 and 5 s.
    MediaTime cursor = MediaTime::zero();
    for (QKMovieSlice &slice : slices) {
        slice.setStartTime(cursor);
        cursor += slice.timeRangeDuration();
    }
}

MediaTime QKMovieMaker::duration() const
{
    // Sums the list as it stands, so after an edit it can differ from what the player holds until
    // the next reload.
    MediaTime total = MediaTime::zero();
    for (const QKMovieSlice &slice : m_slices)
        total += slice.timeRangeDuration();
    return total;
}

void QKMovieMaker::play()
{
    m_player->play();
}

void QKMovieMaker::pause()
{
    m_player->pause();
}

void QKMovieMaker::seekToTime(const MediaTime &time)
{
    m_player->seek(time);
}

QKMutableComposition QKMovieMaker::buildCompositionWithSliceArray(const QKMovieSliceList &slices)
{
    std::vector<MediaSlice> parts;
    parts.reserve(size_t(slices.size()));
    QKMutableComposition composition;
    for (const QKMovieSlice &slice : slices) {
        parts.push_back(slice.mediaSlice());
        // Filled even when the build fails, because exportMovieComposition checks these files to
        // name the one that is gone.
        composition.sources.push_back(slice.asset());
    }
    composition.plan = MediaCompositionPlan::build(parts, &composition.error);
    if (composition.error)
        LOG_WARN(QStringLiteral("insert error: %1").arg(composition.error.description()));
    composition.hasVideoTrack = !composition.error && composition.plan.hasVideo;
    return composition;
}

Error QKMovieMaker::reloadPlayerItem()
{
    m_composition = buildCompositionWithSliceArray(m_slices);
    // The failed composition stays in m_composition, so a later export of it reports the failure
    // too.
    m_player->load(m_composition.error ? MediaCompositionPlan() : m_composition.plan);
    return m_composition.error;
}

void QKMovieMaker::exportMovieToPath(const QString &path, Progress progress, Completion completion)
{
    exportMovieComposition(m_composition, path, std::move(progress), std::move(completion));
}

void QKMovieMaker::exportMovieSlice(const QKMovieSlice &slice, const QString &path, Progress progress,
                                    Completion completion)
{
    exportMovieComposition(buildCompositionWithSliceArray({slice}), path, std::move(progress), std::move(completion));
}

void QKMovieMaker::exportMovieComposition(const QKMutableComposition &composition, const QString &path,
                                          Progress progress, Completion completion)
{
    if (composition.error) {
        // A composition that failed to build fails its export, on the GUI thread like any other
        // end; a source gone since it was opened is named.
        Error error = MediaExportJob::checkSources(composition.sources);
        if (!error)
            error = composition.error;
        // Queued so that the completion runs after this call has returned, as the caller would
        // expect of a real export. If this object is destroyed first, Qt drops the call.
        QMetaObject::invokeMethod(this, [completion, error] {
            if (completion)
                completion(false, error);
        }, Qt::QueuedConnection);
        return;
    }
    auto *exporter = new MediaExporter(composition.plan, path, this);
    // cancelExports has only the exporter to go by, so the path travels with it.
    exporter->setProperty(kExportPathProperty, path);
    connect(exporter, &MediaExporter::progress, this, [progress](double fraction) {
        if (progress)
            progress(float(fraction));
    });
    connect(exporter, &MediaExporter::finished, this, [exporter, completion](const Error &error) {
        // Deferred because the exporter is still emitting this signal, and scheduled before the
        // completion, which may run any code.
        exporter->deleteLater();
        if (completion)
            completion(!error, error);
    });
    exporter->start();
}

void QKMovieMaker::cancelExports()
{
    // findChildren returns a separate list, so moving exporters to another parent inside the loop
    // does not disturb it.
    for (MediaExporter *exporter : findChildren<MediaExporter *>(Qt::FindDirectChildrenOnly)) {
        const QString path = exporter->property(kExportPathProperty).toString();
        exporter->disconnect(this); // no report reaches the caller any more
        exporter->cancel();
        // The worker ends on its own; an export that was past its last check still finishes,
        // and its file goes then. The exporter outlives this maker until that end.
        exporter->setParent(QCoreApplication::instance());
        // The context is the exporter, not this maker, so the clean-up still runs once the maker
        // is gone. Success means the file was written despite the cancel, and it is removed.
        connect(exporter, &MediaExporter::finished, exporter, [exporter, path](const Error &error) {
            if (!error && !QFile::remove(path))
                LOG_ERROR(QStringLiteral("cannot remove the cancelled export %1").arg(path));
            exporter->deleteLater();
        });
    }
}
