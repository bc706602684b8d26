#pragma once

#include <QString>

// Container file types, named by their uniform type identifiers. A recording's
// container is chosen by its type, never by its extension.
inline const QString AVFileTypeQuickTimeMovie = QStringLiteral("com.apple.quicktime-movie");
inline const QString AVFileTypeMPEG4 = QStringLiteral("public.mpeg-4");
inline const QString AVFileTypeAppleM4V = QStringLiteral("com.apple.m4v-video");
inline const QString AVFileTypeAppleM4A = QStringLiteral("com.apple.m4a-audio");
inline const QString AVFileTypeCoreAudioFormat = QStringLiteral("com.apple.coreaudio-format");
inline const QString AVFileTypeWAVE = QStringLiteral("com.microsoft.waveform-audio");
inline const QString AVFileTypeAMR = QStringLiteral("org.3gpp.adaptive-multi-rate-audio");
inline const QString AVFileTypeAIFC = QStringLiteral("public.aifc-audio");
inline const QString AVFileTypeAIFF = QStringLiteral("public.aiff-audio");

// The video codec the recorder writes.
inline const QString AVVideoCodecH264 = QStringLiteral("avc1");
