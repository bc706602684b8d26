#pragma once

#include <QString>

#include <optional>

// The containers a recording can be written to. Each is chosen by its file-type
// identifier (the one the presets and settings carry), never guessed from the
// file name's extension.
enum class MediaFileType { QuickTimeMovie, MPEG4, AppleM4V, AppleM4A, CoreAudioFormat, WAVE };

namespace MediaFileTypeId {
inline const QString QuickTimeMovie = QStringLiteral("com.apple.quicktime-movie");
inline const QString MPEG4 = QStringLiteral("public.mpeg-4");
inline const QString AppleM4V = QStringLiteral("com.apple.m4v-video");
inline const QString AppleM4A = QStringLiteral("com.apple.m4a-audio");
inline const QString CoreAudioFormat = QStringLiteral("com.apple.coreaudio-format");
inline const QString WAVE = QStringLiteral("com.microsoft.waveform-audio");
} // namespace MediaFileTypeId

std::optional<MediaFileType> mediaFileTypeFromIdentifier(const QString &identifier);

// FFmpeg's muxer for the type. M4V and M4A both use "ipod": FFmpeg's "m4v" is a raw
// MPEG-4 video stream, not a container.
const char *muxerNameForFileType(MediaFileType type);

bool fileTypeHoldsVideo(MediaFileType type);

// Containers written in fragments while recording (and rewritten into an ordinary
// indexed file at the finish).
bool fileTypeIsFragmentable(MediaFileType type);
