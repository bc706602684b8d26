/*
 * Checks the conversion of a captured audio block into a sample buffer: format, frame count and
 * time must carry over, the PCM bytes must be shared, and unusable blocks must give a null sample.
 */
#include "engine/AudioSampleAdapter.h"

#include <gtest/gtest.h>

TEST(AudioSampleAdapter, BlockBecomesASampleOnTheSharedClockWithoutCopyingPcm)
{
    AudioBlock block;
    block.format = AudioStreamFormat{AudioSampleFormat::Float32, 48000, 2};
    block.frameCount = 960;
    // 960 frames of two channels at 4 bytes per float make 8 bytes a frame, 7680 in all.
    block.data = std::make_shared<const QByteArray>(QByteArray(960 * 8, '\x01'));
    block.firstFrameTime = std::chrono::steady_clock::now();

    const SampleBuffer sample = sampleBufferFromAudioBlock(block);
    ASSERT_EQ(sample.mediaType(), MediaType::Audio);
    EXPECT_EQ(sample.sampleFormat(), SampleFormat::F32);
    EXPECT_EQ(sample.sampleRate(), 48000);
    EXPECT_EQ(sample.channels(), 2);
    EXPECT_EQ(sample.frameCount(), 960);
    EXPECT_EQ(sample.presentationTime(), MediaTime::fromHostTime(block.firstFrameTime));
    EXPECT_EQ(sample.bytes().constData(), block.data->constData()) << "the PCM must be shared";
}

TEST(AudioSampleAdapter, EmptyOrShapelessBlocksGiveNoSample)
{
    AudioBlock empty;
    EXPECT_TRUE(sampleBufferFromAudioBlock(empty).isNull());
    AudioBlock noRate;
    // Frames and data are filled in below, so the zero rate is the reason for refusal.
    noRate.format.rate = 0;
    noRate.frameCount = 10;
    noRate.data = std::make_shared<const QByteArray>(QByteArray(80, '\0'));
    EXPECT_TRUE(sampleBufferFromAudioBlock(noRate).isNull());
}
