#pragma once

#include "platform/core/Error.h"
#include "platform/media/FFmpegUtil.h"
#include "platform/media/MediaFileType.h"
#include "platform/media/MediaOutputSettings.h"

// Opens the audio encoder that a container of `type` takes for `settings`: AAC, or
// 16-bit PCM for WAVE and ALAC for CAF (FFmpeg's CAF muxer cannot hold AAC). Shared by
// every writer of audio, so that a file gets the same codec whoever writes it.
Error openAudioEncoder(const AudioOutputSettings &settings, MediaFileType type, const AVOutputFormat *format,
                       ffmpeg::CodecContextPtr *out);

// Frames the encoder takes at a time (0: any number), and whether the last may be shorter.
int audioEncoderFrameSize(const AVCodecContext *encoder);
bool audioEncoderTakesSmallLastFrame(const AVCodecContext *encoder);
