/*
 * Reads what a media file holds (its best picture and sound streams, sizes, rotation, rates and
 * lengths) through FFmpeg. A probe first looks in a cache keyed by path, size and modification
 * time, and opens the file only when nothing matches. Files that cannot be opened, hold no usable
 * track, are cut short or have no length give null and an error, and are not cached. One mutex
 * guards the cache and is not held while a file is read.
 */
#include "platform/media/MediaProbe.h"

#include "platform/core/Log.h"
#include "platform/media/CafPacketTable.h"
#include "platform/media/FFmpegUtil.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <mutex>

Error MediaEditError::make(Code code, const QString &message)
{
    return Error(kDomain, code, message);
}

namespace {

// Gives the length in 1/90000 s: 128000 ticks of 1/12800 s become 900000, or 10 s. An unknown or
// zero length gives a default time, which readInfo() passes over when it looks for the longest
// track.
MediaTime streamDuration(const AVStream *stream)
{
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return {};
    return MediaTime(av_rescale_q(stream->duration, stream->time_base, AVRational{1, 90000}), 90000);
}

// The clockwise turn needed for display, as 0, 90, 180 or 270. FFmpeg reports the angle
// counterclockwise, hence the minus sign, and it is rounded to the nearest quarter turn.
int rotationOf(const AVStream *stream)
{
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 9 * sizeof(int32_t))
        matrix = nullptr;
    if (!matrix)
        return 0;
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    int degrees = int(std::lround(angle / 90.0)) * 90 % 360;
    // The remainder keeps its sign in C++: 90 counterclockwise arrives as -90 and becomes 270.
    return degrees < 0 ? degrees + 360 : degrees;
}

// FFmpeg gives a CAF file the length of its whole packets; its packet table says how
// many of their frames are sound.
MediaTime cafSoundDuration(const QString &path, int sampleRate, const MediaTime &wholePackets)
{
    Error error;
    const std::optional<CafPacketTable::Counts> table = CafPacketTable::read(path, &error);
    // A missing or unreadable table is no failure: the length of the whole packets stands.
    if (!table) {
        LOG_INFO(error.message());
        return wholePackets;
    }
    // The frames are counted at the table's own rate; divided by another they would give a wrong
    // length.
    if (table->sampleRate != double(sampleRate))
        return wholePackets;
    // 441000 valid frames at 44100 Hz make 10 s.
    return MediaTime(table->validFrames, sampleRate);
}

// The index of a cut-short file points past its end.
bool indexFitsFile(const AVFormatContext *format, int64_t fileSize)
{
    // Looks only at the last index entry of each stream and skips streams without an index. An
    // entry at 9000 of 2000 bytes ends at 11000, so a file of 10000 bytes does not fit.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream *stream = format->streams[i];
        const int entries = avformat_index_get_entries_count(stream);
        if (entries <= 0)
            continue;
        const AVIndexEntry *last = avformat_index_get_entry(stream, entries - 1);
        if (last && last->pos + last->size > fileSize)
            return false;
    }
    return true;
}

MediaInfoPtr readInfo(const QString &path, Error *error)
{
    ffmpeg::InputFile input;
    const QByteArray name = QFile::encodeName(path);
    int result = avformat_open_input(&input.context, name.constData(), nullptr, nullptr);
    // Headers may lack some parameters; this reads packets to fill them in. A failure here or in
    // the opening ends in the same error.
    if (result >= 0)
        result = avformat_find_stream_info(input.context, nullptr);
    if (result < 0) {
        *error = MediaEditError::make(MediaEditError::Unreadable,
                                      QStringLiteral("%1 cannot be read: %2").arg(path, ffmpeg::errorText(result)));
        return nullptr;
    }
    auto info = std::make_shared<MediaInfo>();
    info->path = path;
    info->container = QString::fromLatin1(input.context->iformat->name);
    const int videoIndex = av_find_best_stream(input.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(input.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex >= 0) {
        const AVStream *stream = input.context->streams[videoIndex];
        const AVCodecParameters *par = stream->codecpar;
        // FFmpeg presents cover art as a video stream; without this test a song with a cover would
        // count as a movie.
        if (par->width > 0 && par->height > 0 && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            MediaVideoTrackInfo video;
            video.streamIndex = videoIndex;
            video.codedWidth = par->width;
            video.codedHeight = par->height;
            video.rotation = rotationOf(stream);
            // A quarter turn swaps the sides: 1920 by 1080 coded at 90 degrees is shown as 1080 by
            // 1920. The coded size is kept beside it.
            const bool turned = video.rotation == 90 || video.rotation == 270;
            video.width = turned ? par->height : par->width;
            video.height = turned ? par->width : par->height;
            // The average rate may be unknown, with a numerator of 0; the stream's base rate then
            // takes its place.
            video.frameRate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            video.timeBase = stream->time_base;
            video.codec = par->codec_id;
            video.pixelFormat = AVPixelFormat(par->format);
            // A decoder delay means that pictures are stored in another order than they are shown.
            video.reorders = par->video_delay > 0;
            video.bitRate = par->bit_rate;
            video.duration = streamDuration(stream);
            video.colours = ffmpeg::ColourDescription::of(par);
            info->video = video;
        }
    }
    if (audioIndex >= 0) {
        const AVStream *stream = input.context->streams[audioIndex];
        const AVCodecParameters *par = stream->codecpar;
        if (par->sample_rate > 0 && par->ch_layout.nb_channels > 0) {
            MediaAudioTrackInfo audio;
            audio.streamIndex = audioIndex;
            audio.sampleRate = par->sample_rate;
            audio.channels = par->ch_layout.nb_channels;
            audio.timeBase = stream->time_base;
            audio.codec = par->codec_id;
            audio.duration = streamDuration(stream);
            if (info->container == QLatin1String("caf"))
                audio.duration = cafSoundDuration(path, par->sample_rate, audio.duration);
            info->audio = audio;
        }
    }
    if (!info->video && !info->audio) {
        *error = MediaEditError::make(MediaEditError::NoTracks, QStringLiteral("%1 holds no picture and no sound").arg(path));
        return nullptr;
    }
    // Checked after the tracks, so a file with none is reported as NoTracks even if it is cut
    // short too.
    if (!indexFitsFile(input.context, avio_size(input.context->pb))) {
        *error = MediaEditError::make(MediaEditError::Unreadable, QStringLiteral("%1 is cut short").arg(path));
        return nullptr;
    }
    MediaTime longest;
    for (const MediaTime &track : {info->video ? info->video->duration : MediaTime(),
                                   info->audio ? info->audio->duration : MediaTime()})
        if (track.isValid() && (!longest.isValid() || track > longest))
            longest = track;
    // The container's own length, in microseconds, serves only when neither track states one.
    if (!longest.isValid() && input.context->duration > 0)
        longest = MediaTime(input.context->duration, AV_TIME_BASE);
    if (!longest.isValid() || longest <= MediaTime::zero()) {
        *error = MediaEditError::make(MediaEditError::Unreadable, QStringLiteral("%1 has no length").arg(path));
        return nullptr;
    }
    info->duration = longest;
    // A CAF file holds sound alone, from time zero.
    const bool stated = input.context->duration > 0 && info->container != QLatin1String("caf");
    // Kept apart from `duration`, which follows the tracks: with tracks of 10 s and 10.02 s that
    // one is 10.02 s, whatever the container says.
    info->containerDuration = stated ? MediaTime(input.context->duration, AV_TIME_BASE) : longest;
    return info;
}

// A file that is written again normally changes its size or time and so misses the old entry,
// which stays until clearCache().
struct CacheKey
{
    QString path;
    qint64 size;
    qint64 modified;
    bool operator==(const CacheKey &) const = default;
};
// Must cover the same fields as the comparison; QHash finds it by the key's type.
size_t qHash(const CacheKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.path, key.size, key.modified);
}

// To be held for each use of cache(), including while an iterator into it is in use.
std::mutex cacheMutex;
QHash<CacheKey, MediaInfoPtr> &cache()
{
    static QHash<CacheKey, MediaInfoPtr> entries;
    return entries;
}

} // namespace

MediaInfoPtr MediaProbe::probe(const QString &path, Error *error)
{
    // Lets the code below write an error even when the caller passed null.
    Error ignored;
    Error *out = error ? error : &ignored;
    *out = {};
    const QFileInfo file(path);
    if (!file.isFile()) {
        *out = MediaEditError::make(MediaEditError::Unreadable, QStringLiteral("%1 is not a file").arg(path));
        return nullptr;
    }
    // The absolute path keeps the same relative name, used from two working directories, from
    // sharing an entry.
    const CacheKey key{file.absoluteFilePath(), file.size(), file.lastModified().toMSecsSinceEpoch()};
    {
        std::lock_guard lock(cacheMutex);
        if (auto found = cache().constFind(key); found != cache().constEnd())
            return *found;
    }
    // Read without the lock, so a slow file does not hold up other probes. Two threads may read
    // the same new file at once; the later insert replaces the earlier.
    MediaInfoPtr info = readInfo(path, out);
    if (!info) {
        LOG_WARN(out->message());
        return nullptr;
    }
    std::lock_guard lock(cacheMutex);
    cache().insert(key, info);
    return info;
}

void MediaProbe::clearCache()
{
    // Results already handed out stay valid, since their holders share ownership.
    std::lock_guard lock(cacheMutex);
    cache().clear();
}
