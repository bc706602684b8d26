/*
 * Wraps one captured PCM block as a SampleBuffer; a block without data, frames, rate or channels
 * yields an empty one.
 */
#include "engine/AudioSampleAdapter.h"

SampleBuffer sampleBufferFromAudioBlock(const AudioBlock &block)
{
    if (!block.data || block.frameCount == 0 || block.format.rate == 0 || block.format.channels == 0)
        return SampleBuffer();
    const SampleFormat format =
        block.format.sampleFormat == AudioSampleFormat::Float32 ? SampleFormat::F32 : SampleFormat::S16;
    // 480 frames of 8 bytes keep at most 3840 bytes.
    const QByteArray bytes = block.data->left(qsizetype(block.frameCount * block.format.bytesPerFrame()));
    return SampleBuffer::audioBlock(format, int(block.format.rate), block.format.channels, bytes,
                                    MediaTime::fromHostTime(block.firstFrameTime));
}
