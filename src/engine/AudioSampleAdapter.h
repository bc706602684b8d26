#pragma once

#include "platform/audio/AudioCaptureInput.h"
#include "platform/media/SampleBuffer.h"

// Turns a block from the sound server's capture input into an audio sample for the
// recorders. The PCM is shared, not copied, and the block's capture time becomes the
// sample's presentation time on the clock that video frames use too.
SampleBuffer sampleBufferFromAudioBlock(const AudioBlock &block);
