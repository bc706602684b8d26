#pragma once

#include "platform/core/Error.h"
#include "platform/media/SampleBuffer.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

// Resamples PCM blocks of any supported layout and rate into the encoder's sample
// format, rate and channels, and collects the result in a FIFO from which the writer
// takes frames of the encoder's size.
class AudioBlockConverter
{
public:
    AudioBlockConverter(AVSampleFormat format, int sampleRate, const AVChannelLayout &layout);
    ~AudioBlockConverter();
    AudioBlockConverter(const AudioBlockConverter &) = delete;
    AudioBlockConverter &operator=(const AudioBlockConverter &) = delete;

    // Converts frames [firstFrame, frameCount) of the block into the FIFO. A `splice`
    // makes the block's output that many frames longer (shorter when negative) without
    // changing its pitch: from a few frames in, the block's sound crossfades over 5 ms
    // into itself shifted later (earlier). As much of it as the block's length allows
    // is done; `*spliced` tells how much.
    bool append(const SampleBuffer &block, int firstFrame, Error *error, int splice = 0, int *spliced = nullptr);
    // Steers the resampler: over the next `distance` output frames it makes `frames`
    // frames more (fewer when negative) than the rates say, by stretching the sound
    // evenly (a pitch change of frames/distance). A later call replaces what is left of
    // an earlier one; zero frames stops steering. Takes effect from the next block appended.
    void steer(int frames, int distance);
    // The frames the steering has added so far (negative: removed), from the
    // resampler's own count of what went in and came out.
    int64_t steeredFrames() const;
    // Appends `frames` frames of silence.
    bool appendSilence(int64_t frames, Error *error);
    // Moves what the resampler still holds into the FIFO.
    bool drain(Error *error);

    AVAudioFifo *fifo() const { return m_fifo; }
    int sampleRate() const { return m_sampleRate; }

private:
    bool ensureResampler(const SampleBuffer &block, Error *error);
    bool convert(const uint8_t *input, int inputFrames, int splice, int *spliced, Error *error);
    int spliceInto(uint8_t **output, int frames, int splice);
    bool applySteering(Error *error);
    int64_t steeredByCurrentResampler() const;

    const AVSampleFormat m_format;
    const int m_sampleRate;
    AVChannelLayout m_layout{};
    AVAudioFifo *m_fifo = nullptr;
    SwrContext *m_resampler = nullptr;
    SampleFormat m_inputFormat = SampleFormat::S16;
    int m_inputRate = 0;
    int m_inputChannels = 0;
    uint8_t **m_buffer = nullptr;
    int m_bufferFrames = 0;
    uint8_t **m_spliceBuffer = nullptr;
    int m_spliceBufferFrames = 0;
    // Steering asked for and not yet handed to the resampler.
    bool m_steeringPending = false;
    int m_steerFrames = 0;
    int m_steerDistance = 0;
    // Input frames given to the current resampler and output frames it made; what
    // earlier resamplers steered.
    int64_t m_resamplerIn = 0;
    int64_t m_resamplerOut = 0;
    int64_t m_steeredBefore = 0;
};
