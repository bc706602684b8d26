#pragma once

#include <QByteArray>

#include <cstdint>

// Output settings of a writer's video input, with the entries a recorder fixes.
struct VideoOutputSettings
{
    enum class ScalingMode { ResizeAspect }; // fit inside the picture, black bars around
    enum class Codec { H264 };
    enum class ProfileLevel { H264HighAutoLevel };

    ScalingMode scalingMode = ScalingMode::ResizeAspect;
    Codec codec = Codec::H264;
    double width = 0;
    double height = 0;
    int64_t averageBitRate = 0; // bits per second
    double expectedSourceFrameRate = 30;
    double maxKeyFrameInterval = 30; // in frames
    bool allowFrameReordering = false;
    ProfileLevel profileLevel = ProfileLevel::H264HighAutoLevel;
    // An x264 speed preset ("ultrafast", "superfast", ...); empty: chosen from the pixel
    // rate and the cores this process may use.
    QByteArray encoderSpeedPreset;
    // The encoder's threads; 0: as many as the cores this process may use.
    int encoderThreads = 0;
};

// The four-character code of MPEG-4 AAC, 'aac '.
inline constexpr uint32_t kAudioFormatMPEG4AAC = 0x61616320;

// Output settings of a writer's audio input. Containers that cannot hold AAC take the
// same settings: WAVE files get 16-bit PCM and CAF files ALAC at the same rate and
// channel count.
struct AudioOutputSettings
{
    uint32_t formatID = kAudioFormatMPEG4AAC;
    int numberOfChannels = 2;
    int sampleRate = 44100;
    int64_t encoderBitRate = 64000;
    QByteArray channelLayout; // empty: the default layout of the channel count

    // The sound of every recording: AAC-LC, stereo, 44.1 kHz, 64 kb/s (the defaults above).
    static AudioOutputSettings recordingAac() { return AudioOutputSettings(); }
};
