#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaFileType.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// The container an export path asks for by its extension: mov, mp4, m4v and m4a (the
// last two through "ipod"), caf (ALAC sound), wav (16-bit PCM). Nothing for any other.
std::optional<MediaFileType> exportFileTypeForPath(const QString &path);

// Writes a composition to a file: H.264 pictures (none for a plan without pictures) and
// AAC sound (ALAC in CAF, 16-bit PCM in WAVE). Cuts are exact to the picture and the sample. When the plan
// is a single H.264 source without reordered pictures at the output's size, the
// pictures between a cut and the next key picture are encoded again and the rest is
// copied as it is (`Method::CopyPictures`); anything else is decoded and encoded
// (`Method::Reencode`). Both give the same pictures at the same times.
//
// The file is written beside the target under a temporary name and renamed to the
// target only when complete; an existing file is never replaced (the caller picks a
// free name). run() works on the calling thread and runs the stages beside it on threads
// of its own, joined before it returns: the sound is encoded ("mx-audio") while the
// pictures are copied or encoded; encoding the pictures runs as a pipeline of decoding
// ("mx-decode", frame threads on every processor), fitting to the output ("mx-convert")
// and encoding ("mx-encode"), joined by short queues (a few pictures each), the calling
// thread writing the file. Copying encodes the pictures at the cuts ahead, a few cuts at
// a time ("mx-head1".."mx-head3"), while the calling thread copies the rest.
class MediaExportJob
{
public:
    enum class Method { CopyPictures, Reencode };
    using Progress = std::function<void(double)>;

    MediaExportJob(MediaCompositionPlan plan, QString path);
    // Which method run() will take (also when forced).
    Method method() const;
    // For tests and measurements: take this method when the plan allows it.
    void forceReencode(bool force) { m_forceReencode = force; }
    void setProgressInterval(std::chrono::milliseconds interval) { m_progressInterval = interval; }
    // For tests and measurements: plan the coders' threads as on a machine with this many
    // processors (0: the processors this process may use).
    void setProcessors(int processors) { m_processors = processors; }

    // Progress from 0 (the work starts) to 1 (the file is in place), at most once per interval.
    Error run(const Progress &progress = {});
    // From any thread: run() stops every stage soon and fails with MediaEditError::Cancelled,
    // leaving no file.
    void cancel() { m_stop.request_stop(); }

    static bool canCopyPictures(const MediaCompositionPlan &plan, MediaFileType type);
    // Every source file the plan reads, once each.
    static std::vector<QString> sourcePaths(const MediaCompositionPlan &plan);
    // Fails with MediaEditError::SourceMissing (the path in its userInfo) for the first
    // source that is no longer a readable file. run() checks before it starts and after a failure.
    static Error checkSources(const std::vector<QString> &paths);

private:
    struct Writer;
    const MediaCompositionPlan m_plan;
    const QString m_path;
    bool m_forceReencode = false;
    int m_processors = 0;
    std::chrono::milliseconds m_progressInterval{200};
    std::stop_source m_stop;
};

// The export on a thread of its own ("mx-export"; never Qt's shared pool, which it would
// hold for its whole length), reporting on the thread the exporter lives on (the GUI
// thread): progress from the start of the work to its end at most five times a second,
// then one finish. Destroying the exporter cancels the export and silences its reports.
// The threads are held here, never detached: the application's shutdown cancels them
// (cancelAll) and joins them within a deadline (waitAll).
class MediaExporter : public QObject
{
    Q_OBJECT
public:
    MediaExporter(MediaCompositionPlan plan, QString path, QObject *parent = nullptr);
    ~MediaExporter() override;
    void start();
    // Cancels every export at work (each ends soon and leaves no file). Any thread.
    static void cancelAll();
    // Joins every export thread, waiting at most `deadline` for those still at work; true
    // when all were joined. An export never waits for the GUI thread (its reports are
    // queued there), so the shutdown may call this from any thread.
    static bool waitAll(std::chrono::milliseconds deadline);
    // Joins every export thread however long that takes (tests).
    static void waitForRunningExports();
    void cancel();
    MediaExportJob::Method method() const;

signals:
    void progress(double fraction);
    void finished(const Error &error); // null on success

private:
    std::shared_ptr<MediaExportJob> m_job;
    bool m_started = false;
};
