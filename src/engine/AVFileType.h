#pragma once

#include "platform/media/MediaFileType.h"

#include <QString>

// Container file types, named by their uniform type identifiers (the writer's own
// identifiers, so presets and the writer can never disagree). A recording's container
// is chosen by its type, never by its extension.
inline const QString AVFileTypeQuickTimeMovie = MediaFileTypeId::QuickTimeMovie;
inline const QString AVFileTypeMPEG4 = MediaFileTypeId::MPEG4;
inline const QString AVFileTypeAppleM4V = MediaFileTypeId::AppleM4V;
inline const QString AVFileTypeAppleM4A = MediaFileTypeId::AppleM4A;
inline const QString AVFileTypeCoreAudioFormat = MediaFileTypeId::CoreAudioFormat;
inline const QString AVFileTypeWAVE = MediaFileTypeId::WAVE;
inline const QString AVFileTypeAMR = QStringLiteral("org.3gpp.adaptive-multi-rate-audio");
inline const QString AVFileTypeAIFC = QStringLiteral("public.aifc-audio");
inline const QString AVFileTypeAIFF = QStringLiteral("public.aiff-audio");

// The video codec the recorder writes.
inline const QString AVVideoCodecH264 = QStringLiteral("avc1");
