/*
 * Turns blocks of interleaved S16 or float audio into the sample format, rate and layout given at
 * construction and queues them in m_fifo. append readies the resampler, applies pending steering
 * and hands the samples to convert, which resamples, may splice and writes to the queue. Length
 * changes in two ways: steer has the resampler stretch or squeeze the sound gradually, while a
 * splice adds or removes frames inside one block. m_resamplerIn and m_resamplerOut belong to the
 * current resampler; m_steeredBefore carries the sum from earlier ones.
 */
#include "platform/media/AudioBlockConverter.h"

#include "platform/media/FFmpegUtil.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The fifo starts with room for one second and grows when written to. A failed allocation leaves
// m_fifo null, which append and appendSilence check first. The layout is copied, as the destructor
// releases it.
AudioBlockConverter::AudioBlockConverter(AVSampleFormat format, int sampleRate, const AVChannelLayout &layout)
    : m_format(format), m_sampleRate(sampleRate)
{
    av_channel_layout_copy(&m_layout, &layout);
    m_fifo = av_audio_fifo_alloc(format, layout.nb_channels, sampleRate);
}

namespace {

// The planes share one allocation that starts at the first pointer, so that is freed and then the
// pointer array. av_freep also nulls the pointer, which makes a second call harmless.
void freeSamples(uint8_t ***buffer)
{
    if (*buffer)
        av_freep(&(*buffer)[0]);
    av_freep(buffer);
}

// Makes `*buffer` hold at least `frames` frames.
bool reserveSamples(uint8_t ***buffer, int *capacity, int frames, int channels, AVSampleFormat format, Error *error)
{
    // Growing throws the old samples away, so a buffer is reserved before it is written.
    if (frames <= *capacity)
        return true;
    freeSamples(buffer);
    const int result = av_samples_alloc_array_and_samples(buffer, nullptr, channels, frames, format, 0);
    if (result < 0) {
        *capacity = 0;
        *error = ffmpeg::makeError(QStringLiteral("cannot allocate audio"), result);
        return false;
    }
    *capacity = frames;
    return true;
}

// One sample of any of the encoders' formats, read and written as a double.
class SampleAccess
{
public:
    // Planar formats are reduced to their packed type, so one switch serves both layouts and
    // m_planar matters only for the address.
    SampleAccess(AVSampleFormat format, int channels)
        : m_type(av_get_packed_sample_fmt(format)), m_planar(av_sample_fmt_is_planar(format) != 0),
          m_channels(channels), m_bytes(av_get_bytes_per_sample(format))
    {
    }
    // get and set treat an unlisted type as double, so this has to be checked before either is
    // called.
    bool supported() const
    {
        return m_type == AV_SAMPLE_FMT_S16 || m_type == AV_SAMPLE_FMT_S32 || m_type == AV_SAMPLE_FMT_FLT ||
               m_type == AV_SAMPLE_FMT_DBL;
    }
    double get(uint8_t *const *data, int channel, int index) const
    {
        const uint8_t *p = at(data, channel, index);
        switch (m_type) {
        case AV_SAMPLE_FMT_S16: return *reinterpret_cast<const int16_t *>(p);
        case AV_SAMPLE_FMT_S32: return *reinterpret_cast<const int32_t *>(p);
        case AV_SAMPLE_FMT_FLT: return *reinterpret_cast<const float *>(p);
        default: return *reinterpret_cast<const double *>(p);
        }
    }
    void set(uint8_t *const *data, int channel, int index, double value) const
    {
        uint8_t *p = at(data, channel, index);
        switch (m_type) {
        case AV_SAMPLE_FMT_S16: *reinterpret_cast<int16_t *>(p) = static_cast<int16_t>(std::lround(value)); break;
        case AV_SAMPLE_FMT_S32: *reinterpret_cast<int32_t *>(p) = static_cast<int32_t>(std::llround(value)); break;
        case AV_SAMPLE_FMT_FLT: *reinterpret_cast<float *>(p) = static_cast<float>(value); break;
        default: *reinterpret_cast<double *>(p) = value; break;
        }
    }

private:
    uint8_t *at(uint8_t *const *data, int channel, int index) const
    {
        // Frame 10 of channel 1 in stereo S16 lies at (10 * 2 + 1) * 2 = 42 bytes when
        // interleaved, and 20 bytes into the second plane when planar.
        return m_planar ? data[channel] + qsizetype(index) * m_bytes
                        : data[0] + (qsizetype(index) * m_channels + channel) * m_bytes;
    }

    AVSampleFormat m_type;
    bool m_planar;
    int m_channels;
    int m_bytes;
};

} // namespace

AudioBlockConverter::~AudioBlockConverter()
{
    swr_free(&m_resampler);
    freeSamples(&m_buffer);
    freeSamples(&m_spliceBuffer);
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
    // Taken before the counters, the resampler and m_inputRate change, since the sum is worked out
    // from them.
    m_steeredBefore += steeredByCurrentResampler();
    m_resamplerIn = 0;
    m_resamplerOut = 0;
    swr_free(&m_resampler);
    AVChannelLayout inputLayout{};
    av_channel_layout_default(&inputLayout, block.channels());
    const AVSampleFormat inputFormat = block.sampleFormat() == SampleFormat::S16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    int result = swr_alloc_set_opts2(&m_resampler, &m_layout, m_format, m_sampleRate, &inputLayout, inputFormat,
                                     block.sampleRate(), 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    // Always through the resampling filter, even between equal rates, so that it can be
    // steered at any time without being set up afresh.
    if (result >= 0)
        result = av_opt_set_int(m_resampler, "flags", SWR_FLAG_RESAMPLE, 0);
    if (result >= 0)
        result = swr_init(m_resampler);
    if (result < 0) {
        // Freeing also nulls m_resampler, so the next block tries again from the start.
        swr_free(&m_resampler);
        *error = ffmpeg::makeError(QStringLiteral("cannot create the resampler"), result);
        return false;
    }
    m_inputFormat = block.sampleFormat();
    m_inputRate = block.sampleRate();
    m_inputChannels = block.channels();
    // The compensation went with the old resampler; this has append set it on the new one, over
    // the full distance again.
    if (m_steerFrames != 0)
        m_steeringPending = true;
    return true;
}

// Only stores the request, as there may be no resampler yet; the next append applies it. steer(48,
// 48000) adds 48 frames over the next 48000 output frames, a negative count removes them, and a
// distance of 0 or less ends the steering.
void AudioBlockConverter::steer(int frames, int distance)
{
    m_steerFrames = distance > 0 ? frames : 0;
    m_steerDistance = std::max(distance, 0);
    m_steeringPending = true;
}

bool AudioBlockConverter::applySteering(Error *error)
{
    if (!m_steeringPending || !m_resampler)
        return true;
    // Each request is passed on once; repeating it for every block would restart the distance each
    // time.
    m_steeringPending = false;
    const int result = swr_set_compensation(m_resampler, m_steerFrames, m_steerFrames != 0 ? m_steerDistance : 0);
    if (result < 0) {
        *error = ffmpeg::makeError(QStringLiteral("cannot steer the resampler"), result);
        return false;
    }
    return true;
}

// What came out of the resampler and what it still holds, against what the rates
// alone make of what went in.
int64_t AudioBlockConverter::steeredByCurrentResampler() const
{
    if (!m_resampler || m_inputRate <= 0)
        return 0;
    // With 44100 frames in at 44100 Hz and an output rate of 48000, the rates alone make 48000;
    // 47990 frames out and 58 held give 48 steered.
    const int64_t held = swr_get_delay(m_resampler, m_sampleRate);
    return m_resamplerOut + held - av_rescale(m_resamplerIn, m_sampleRate, m_inputRate);
}

// Negative when steering has removed more than it added. Splices do not count, since convert adds
// to m_resamplerOut before splicing.
int64_t AudioBlockConverter::steeredFrames() const
{
    return m_steeredBefore + steeredByCurrentResampler();
}

// A null input flushes what the resampler holds. m_resampler must exist, which append and drain
// see to.
bool AudioBlockConverter::convert(const uint8_t *input, int inputFrames, int splice, int *spliced, Error *error)
{
    const int capacity = swr_get_out_samples(m_resampler, inputFrames);
    if (capacity < 0) {
        *error = ffmpeg::makeError(QStringLiteral("cannot resample"), capacity);
        return false;
    }
    if (!reserveSamples(&m_buffer, &m_bufferFrames, capacity, m_layout.nb_channels, m_format, error))
        return false;
    const uint8_t *inputs[1] = {input};
    const int converted = swr_convert(m_resampler, m_buffer, m_bufferFrames, input ? inputs : nullptr, inputFrames);
    if (converted < 0) {
        *error = ffmpeg::makeError(QStringLiteral("cannot resample"), converted);
        return false;
    }
    if (input)
        m_resamplerIn += inputFrames;
    m_resamplerOut += converted;
    uint8_t **output = m_buffer;
    int frames = converted;
    if (splice != 0) {
        if (!reserveSamples(&m_spliceBuffer, &m_spliceBufferFrames, converted + std::abs(splice), m_layout.nb_channels,
                            m_format, error))
            return false;
        // The result can be smaller than asked; with 0 the resampled block is queued unchanged.
        // `spliced` tells the caller what was really done.
        const int done = spliceInto(m_spliceBuffer, converted, splice);
        if (done != 0) {
            output = m_spliceBuffer;
            frames = converted + done;
        }
        if (spliced)
            *spliced = done;
    }
    if (frames > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(output), frames) < frames) {
        *error = ffmpeg::makeError(QStringLiteral("cannot queue audio"), AVERROR(ENOMEM));
        return false;
    }
    return true;
}

// Writes the `frames` frames of m_buffer into `output`, `splice` frames longer or
// shorter: the sound crossfades into itself shifted by the splice, which keeps its
// pitch (a 5 ms crossfade is short enough not to smear a click and long enough not
// to be heard as one). Answers the frames added (negative: removed).
int AudioBlockConverter::spliceInto(uint8_t **output, int frames, int splice)
{
    const SampleAccess access(m_format, m_layout.nb_channels);
    if (!access.supported())
        return 0;
    // At 48000 Hz and 1024 frames the fade is 240. A splice of 100 gives 1124 frames: 0 to 99
    // copied, 100 to 339 blended, the rest read 100 frames earlier. A splice of -100 gives 924,
    // blended from the start. Either way the last frame read is 1023, so the next block follows
    // on.
    const int fade = std::min(m_sampleRate / 200, frames / 2);
    // Keeps fade + shift within the block, so both reads of the fade stay inside it: 100 frames
    // with a splice of 200 give a fade of 50 and only 50 frames added.
    const int shift = std::min(std::abs(splice), frames - fade);
    if (fade <= 0 || shift <= 0)
        return 0;
    // Added frames: the first `shift` frames stay, then the block crossfades into
    // itself `shift` frames later. Removed frames: the block crossfades at once into
    // itself `shift` frames earlier.
    const bool adding = splice > 0;
    const int start = adding ? shift : 0;
    const int length = adding ? frames + shift : frames - shift;
    for (int c = 0; c < m_layout.nb_channels; ++c) {
        for (int i = 0; i < length; ++i) {
            const int shifted = adding ? i - shift : i + shift;
            double value;
            if (i < start) {
                value = access.get(m_buffer, c, i);
            } else if (i < start + fade) {
                // The two weights sum to 1, so the blend lies between its two samples and fits an
                // integer format. The half centres the steps: with a fade of 240, w runs from
                // about 0.002 to 0.998.
                const double w = (i - start + 0.5) / fade;
                value = (1 - w) * access.get(m_buffer, c, i) + w * access.get(m_buffer, c, shifted);
            } else {
                value = access.get(m_buffer, c, shifted);
            }
            access.set(output, c, i, value);
        }
    }
    return adding ? shift : -shift;
}

bool AudioBlockConverter::append(const SampleBuffer &block, int firstFrame, Error *error, int splice, int *spliced)
{
    if (spliced)
        *spliced = 0;
    if (!m_fifo) {
        *error = ffmpeg::makeError(QStringLiteral("cannot queue audio"), AVERROR(ENOMEM));
        return false;
    }
    if (!ensureResampler(block, error) || !applySteering(error))
        return false;
    // Frames before firstFrame are left out; when none remain the call succeeds, with the
    // resampler already set up for this format.
    const int frames = block.frameCount() - firstFrame;
    if (frames <= 0)
        return true;
    const int frameBytes = SampleBuffer::bytesPerSample(block.sampleFormat()) * block.channels();
    return convert(block.data() + qsizetype(firstFrame) * frameBytes, frames, splice, spliced, error);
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
    // One silent buffer is written repeatedly: 10000 frames go in as 4096, 4096 and 1808.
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

// Flushes through convert, so the frames that come out are queued and counted in m_resamplerOut
// like others.
bool AudioBlockConverter::drain(Error *error)
{
    if (!m_resampler)
        return true;
    while (swr_get_delay(m_resampler, m_sampleRate) > 0) {
        const int before = av_audio_fifo_size(m_fifo);
        if (!convert(nullptr, 0, 0, nullptr, error))
            return false;
        // A reported delay that yields no more frames would otherwise keep the loop running for
        // ever.
        if (av_audio_fifo_size(m_fifo) == before)
            break;
    }
    return true;
}

