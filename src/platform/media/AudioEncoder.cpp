/*
 * Chooses the encoder by container type, sets it up from the settings and hands it over already
 * open. The two query functions then tell a writer how to cut its sound into frames. avcodec_open2
 * fills in frame_size, so the queries are meaningful only on a context that openAudioEncoder has
 * returned.
 */
#include "platform/media/AudioEncoder.h"

Error openAudioEncoder(const AudioOutputSettings &settings, MediaFileType type, const AVOutputFormat *format,
                       ffmpeg::CodecContextPtr *out)
{
    const char *name = type == MediaFileType::WAVE              ? "pcm_s16le"
                       : type == MediaFileType::CoreAudioFormat ? "alac"
                                                                : "aac";
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return ffmpeg::makeError(QStringLiteral("the %1 encoder is missing").arg(QLatin1String(name)),
                                 AVERROR_ENCODER_NOT_FOUND);
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return ffmpeg::makeError(QStringLiteral("cannot create the audio encoder"), AVERROR(ENOMEM));
    context->sample_rate = settings.sampleRate;
    av_channel_layout_default(&context->ch_layout, settings.numberOfChannels);
    // Takes the first format the encoder lists. ALAC is then set to planar 16-bit explicitly, so
    // its depth does not depend on the order of that list.
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (codec->id == AV_CODEC_ID_ALAC)
        context->sample_fmt = AV_SAMPLE_FMT_S16P;
    if (codec->id == AV_CODEC_ID_AAC) {
        context->bit_rate = settings.encoderBitRate;
        context->profile = FF_PROFILE_AAC_LOW;
    }
    // One tick per sample frame, so a timestamp is simply a count of frames.
    context->time_base = AVRational{1, settings.sampleRate};
    // Such containers keep the codec's header apart from the packets. The flag has to be set
    // before the encoder opens.
    if (format->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0)
        return ffmpeg::makeError(QStringLiteral("cannot open the audio encoder"), result);
    *out = std::move(context);
    return {};
}

int audioEncoderFrameSize(const AVCodecContext *encoder)
{
    if (encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
        return 0;
    return encoder->frame_size > 0 ? encoder->frame_size : 0;
}

bool audioEncoderTakesSmallLastFrame(const AVCodecContext *encoder)
{
    return (encoder->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
}
