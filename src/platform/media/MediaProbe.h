#pragma once

#include "platform/core/Error.h"
#include "platform/media/FFmpegUtil.h"
#include "platform/media/MediaTime.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <QString>

#include <memory>
#include <optional>

// Errors of the editing layer (probe, composition, player, exporter, thumbnailer).
namespace MediaEditError {
inline const QString kDomain = QStringLiteral("com.tolvane.movira.mediaedit");
enum Code {
    Unreadable = 1,      // not a media file, or cut short
    NoTracks = 2,        // neither picture nor sound
    InvalidRange = 3,    // a slice outside its source
    UnsupportedType = 4, // an output extension we cannot write
    WriteFailed = 5,
    Cancelled = 6,
    FileExists = 7,
    DecodeFailed = 8,
    Empty = 9,
    SourceMissing = 10, // a source went away or cannot be read any more; userInfo kSourcePathKey names it
    EncoderRefused = 11, // the encoder refused the output's pictures; userInfo kPictureSizeKey holds their size
};
inline const QString kSourcePathKey = QStringLiteral("sourcePath");
inline const QString kPictureSizeKey = QStringLiteral("pictureSize");
Error make(Code code, const QString &message);
} // namespace MediaEditError

struct MediaVideoTrackInfo
{
    int streamIndex = -1;
    int width = 0;  // as shown: after the rotation
    int height = 0;
    int codedWidth = 0;
    int codedHeight = 0;
    int rotation = 0; // clockwise degrees the picture is turned for display: 0, 90, 180, 270
    AVRational frameRate{0, 1};
    AVRational timeBase{0, 1};
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    bool reorders = false; // B-frames: decode order differs from display order
    int64_t bitRate = 0;
    MediaTime duration;
    ffmpeg::ColourDescription colours; // as the stream states it
};

struct MediaAudioTrackInfo
{
    int streamIndex = -1;
    int sampleRate = 0;
    int channels = 0;
    AVRational timeBase{0, 1};
    AVCodecID codec = AV_CODEC_ID_NONE;
    MediaTime duration;
};

// What a media file holds, read once per file.
struct MediaInfo
{
    QString path;
    QString container; // the demuxer's name
    MediaTime duration; // the longest track
    // As the container states it (what ffprobe calls the file's duration): from time
    // zero to the end of its last track, so a track that begins late counts from zero.
    MediaTime containerDuration;
    std::optional<MediaVideoTrackInfo> video;
    std::optional<MediaAudioTrackInfo> audio;
};

using MediaInfoPtr = std::shared_ptr<const MediaInfo>;

namespace MediaProbe {
// Reads the file's tracks. Refuses (null and `error`) a file that does not open, holds
// neither picture nor sound, or is cut short (its index points beyond its end). Answers
// are kept per path, size and modification time; safe from any thread.
MediaInfoPtr probe(const QString &path, Error *error = nullptr);
void clearCache();
} // namespace MediaProbe
