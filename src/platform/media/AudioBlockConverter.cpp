#include "platform/media/AudioBlockConverter.h"

#include "platform/media/FFmpegUtil.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <algorithm>

AudioBlockConverter::AudioBlockConverter(AVSampleFormat format, int sampleRate, const AVChannelLayout &layout)
    : m_format(format), m_sampleRate(sampleRate)
{
    av_channel_layout_copy(&m_layout, &layout);
    m_fifo = av_audio_fifo_alloc(format, layout.nb_channels, sampleRate);
}

AudioBlockConverter::~AudioBlockConverter()
{
    swr_free(&m_resampler);
    if (m_buffer)
        av_freep(&m_buffer[0]);
    av_freep(&m_buffer);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
    av_channel_layout_uninit(&m_layout);
}

bool AudioBlockConverter::ensureResampler(const SampleBuffer &block, Error *error)
{
    if (m_resampler && block.sampleFormat() == m_inputFormat && block.sampleRate() == m_inputRate &&
        block.channels() == m_inputChannels)
        return true;
    // A change of input format mid-stream: keep what the old resampler still holds.
    if (m_resampler && !drain(error))
        return false;
    swr_free(&m_resampler);
    AVChannelLayout inputLayout{};
    av_channel_layout_default(&inputLayout, block.channels());
    const AVSampleFormat inputFormat = block.sampleFormat() == SampleFormat::S16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    int result = swr_alloc_set_opts2(&m_resampler, &m_layout, m_format, m_sampleRate, &inputLayout, inputFormat,
                                     block.sampleRate(), 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    if (result >= 0)
        result = swr_init(m_resampler);
    if (result < 0) {
        swr_free(&m_resampler);
        *error = ffmpeg::makeError(QStringLiteral("cannot create the resampler"), result);
        return false;
    }
    m_inputFormat = block.sampleFormat();
    m_inputRate = block.sampleRate();
    m_inputChannels = block.channels();
    return true;
}

bool AudioBlockConverter::convert(const uint8_t *input, int inputFrames, Error *error)
{
    const int capacity = swr_get_out_samples(m_resampler, inputFrames);
    if (capacity < 0) {
        *error = ffmpeg::makeError(QStringLiteral("cannot resample"), capacity);
        return false;
    }
    if (capacity > m_bufferFrames) {
        if (m_buffer)
            av_freep(&m_buffer[0]);
        av_freep(&m_buffer);
        const int result =
            av_samples_alloc_array_and_samples(&m_buffer, nullptr, m_layout.nb_channels, capacity, m_format, 0);
        if (result < 0) {
            m_bufferFrames = 0;
            *error = ffmpeg::makeError(QStringLiteral("cannot allocate audio"), result);
            return false;
        }
        m_bufferFrames = capacity;
    }
    const uint8_t *inputs[1] = {input};
    const int converted = swr_convert(m_resampler, m_buffer, m_bufferFrames, input ? inputs : nullptr, inputFrames);
    if (converted < 0) {
        *error = ffmpeg::makeError(QStringLiteral("cannot resample"), converted);
        return false;
    }
    if (converted > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(m_buffer), converted) < converted) {
        *error = ffmpeg::makeError(QStringLiteral("cannot queue audio"), AVERROR(ENOMEM));
        return false;
    }
    return true;
}

bool AudioBlockConverter::append(const SampleBuffer &block, int firstFrame, Error *error)
{
    if (!m_fifo) {
        *error = ffmpeg::makeError(QStringLiteral("cannot queue audio"), AVERROR(ENOMEM));
        return false;
    }
    if (!ensureResampler(block, error))
        return false;
    const int frames = block.frameCount() - firstFrame;
    if (frames <= 0)
        return true;
    const int frameBytes = SampleBuffer::bytesPerSample(block.sampleFormat()) * block.channels();
    return convert(block.data() + qsizetype(firstFrame) * frameBytes, frames, error);
}

bool AudioBlockConverter::appendSilence(int64_t frames, Error *error)
{
    if (!m_fifo) {
        *error = ffmpeg::makeError(QStringLiteral("cannot queue audio"), AVERROR(ENOMEM));
        return false;
    }
    // Silence goes behind what the resampler still holds.
    if (!drain(error))
        return false;
    constexpr int kChunk = 4096;
    uint8_t **silence = nullptr;
    int result = av_samples_alloc_array_and_samples(&silence, nullptr, m_layout.nb_channels, kChunk, m_format, 0);
    if (result < 0) {
        *error = ffmpeg::makeError(QStringLiteral("cannot allocate audio"), result);
        return false;
    }
    av_samples_set_silence(silence, 0, kChunk, m_layout.nb_channels, m_format);
    bool ok = true;
    while (frames > 0 && ok) {
        const int chunk = static_cast<int>(std::min<int64_t>(frames, kChunk));
        ok = av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(silence), chunk) == chunk;
        frames -= chunk;
    }
    av_freep(&silence[0]);
    av_freep(&silence);
    if (!ok)
        *error = ffmpeg::makeError(QStringLiteral("cannot queue audio"), AVERROR(ENOMEM));
    return ok;
}

bool AudioBlockConverter::drain(Error *error)
{
    if (!m_resampler)
        return true;
    while (swr_get_delay(m_resampler, m_sampleRate) > 0) {
        const int before = av_audio_fifo_size(m_fifo);
        if (!convert(nullptr, 0, error))
            return false;
        if (av_audio_fifo_size(m_fifo) == before)
            break;
    }
    return true;
}
