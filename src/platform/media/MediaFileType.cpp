/*
 * Maps a file-type identifier to a container type and answers, for that type, which FFmpeg muxer
 * writes it, whether it takes pictures and whether it can be written in fragments.
 */
#include "platform/media/MediaFileType.h"

std::optional<MediaFileType> mediaFileTypeFromIdentifier(const QString &identifier)
{
    if (identifier == MediaFileTypeId::QuickTimeMovie)
        return MediaFileType::QuickTimeMovie;
    if (identifier == MediaFileTypeId::MPEG4)
        return MediaFileType::MPEG4;
    if (identifier == MediaFileTypeId::AppleM4V)
        return MediaFileType::AppleM4V;
    if (identifier == MediaFileTypeId::AppleM4A)
        return MediaFileType::AppleM4A;
    if (identifier == MediaFileTypeId::CoreAudioFormat)
        return MediaFileType::CoreAudioFormat;
    if (identifier == MediaFileTypeId::WAVE)
        return MediaFileType::WAVE;
    // The match is exact, so an identifier in another spelling or case gives nothing.
    return std::nullopt;
}

const char *muxerNameForFileType(MediaFileType type)
{
    switch (type) {
    case MediaFileType::QuickTimeMovie:
        return "mov";
    case MediaFileType::MPEG4:
        return "mp4";
    case MediaFileType::AppleM4V:
    case MediaFileType::AppleM4A:
        return "ipod";
    case MediaFileType::CoreAudioFormat:
        return "caf";
    case MediaFileType::WAVE:
        return "wav";
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn about a
    // type that was forgotten above.
    return "";
}

bool fileTypeHoldsVideo(MediaFileType type)
{
    return type == MediaFileType::QuickTimeMovie || type == MediaFileType::MPEG4 || type == MediaFileType::AppleM4V;
}

bool fileTypeIsFragmentable(MediaFileType type)
{
    return type != MediaFileType::CoreAudioFormat && type != MediaFileType::WAVE;
}
