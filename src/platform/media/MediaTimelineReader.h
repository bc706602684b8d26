#pragma once

#include "platform/core/Error.h"
#include "platform/media/FFmpegUtil.h"
#include "platform/media/MediaComposition.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <map>
#include <memory>

// Decodes the pictures of one source file, in display order.
class SourceVideoDecoder
{
public:
    ~SourceVideoDecoder();
    // `threads`: the decoder's threads; 0 gives frame threads on every processor (more
    // throughput, more pictures in flight: for readers that go straight through).
    Error open(const MediaInfoPtr &info, int threads = 2);
    // The next read starts at or before the picture shown at `time` (source time).
    Error seek(const MediaTime &time);
    // The next picture; `frame->pts` is its time in timeBase(). At the end: `*end` = true.
    Error read(AVFrame *frame, bool *end);
    AVRational timeBase() const { return m_timeBase; }
    const MediaInfoPtr &info() const { return m_info; }
    // The demuxer, for readers that copy packets instead of decoding them.
    AVFormatContext *format() const { return m_input.context; }

private:
    MediaInfoPtr m_info;
    ffmpeg::InputFile m_input;
    ffmpeg::CodecContextPtr m_decoder;
    ffmpeg::PacketPtr m_packet;
    AVRational m_timeBase{1, 1};
    bool m_drained = false;
};

// A picture of the time line: a decoded frame (null: black) shown from `time` on.
struct TimelinePicture
{
    ffmpeg::FramePtr frame;
    MediaTime time;     // time-line time
    int rotation = 0;   // the source's display rotation
};

// Turns a source's pictures into those of a stretch of the time line: every picture
// whose display interval meets [from, end) of the source, placed at its time-line time
// (the picture shown at `from` starts the stretch).
class SegmentPictureReader
{
public:
    // `decoder` belongs to the caller and outlives the reader.
    Error start(SourceVideoDecoder *decoder, const MediaSegment &segment, const MediaTime &from);
    Error read(TimelinePicture *out, bool *end);

private:
    SourceVideoDecoder *m_decoder = nullptr;
    MediaSegment m_segment;
    MediaTime m_fromTime; // source time
    int64_t m_end = 0;    // source time base
    ffmpeg::FramePtr m_pending;
    bool m_done = false;
    TimelinePicture make(ffmpeg::FramePtr frame) const;
};

// The pictures of the whole time line, from any time: gaps give black pictures at the
// plan's frame rate. Each reader owns its files and decoders.
class VideoTimelineReader
{
public:
    explicit VideoTimelineReader(const MediaCompositionPlan &plan) : m_plan(plan) {}
    // The threads of each decoder opened from now on (see SourceVideoDecoder::open).
    void setDecoderThreads(int threads) { m_decoderThreads = threads; }
    // The next read gives the picture shown at `time`.
    Error seek(const MediaTime &time);
    Error read(TimelinePicture *out, bool *end);
    SourceVideoDecoder *decoderFor(const MediaInfoPtr &info, Error *error);

private:
    Error startSegment(size_t index, const MediaTime &from);
    const MediaCompositionPlan m_plan;
    std::map<QString, std::unique_ptr<SourceVideoDecoder>> m_decoders;
    size_t m_segment = 0;
    SegmentPictureReader m_reader;
    MediaTime m_gapTime; // next black picture's time while in a gap
    int m_decoderThreads = 2;
};

// Decodes the sound of one source file, converted to one rate, layout and format, and
// tells the source-time sample index of what it hands out.
class SourceAudioDecoder
{
public:
    ~SourceAudioDecoder();
    Error open(const MediaInfoPtr &info, int sampleRate, int channels, AVSampleFormat format);
    // Positions so that samples from `sample` (at the output rate, source time) come next.
    Error seek(int64_t sample);
    // Copies up to `count` samples from `sample` on into `out` at `offset`; silence where
    // the source holds none. Answers the samples copied (count unless it failed).
    Error read(int64_t sample, int count, AVFrame *out, int offset);

private:
    Error decodeMore(bool *end);
    MediaInfoPtr m_info;
    ffmpeg::InputFile m_input;
    ffmpeg::CodecContextPtr m_decoder;
    ffmpeg::PacketPtr m_packet;
    ffmpeg::FramePtr m_frame;
    SwrContext *m_resampler = nullptr;
    AVAudioFifo *m_fifo = nullptr;
    int64_t m_fifoStart = 0; // sample index of the fifo's first sample
    int64_t m_expected = 0; // the sample a read following the last one asks for
    bool m_positioned = false;
    bool m_ended = false;
    bool m_drained = false;
    int m_rate = 0;
    int m_channels = 0;
    AVSampleFormat m_format = AV_SAMPLE_FMT_NONE;
};

// The sound of the whole time line as a run of samples at one rate, layout and format:
// silence in the gaps, exactly round(end x rate) - round(start x rate) samples per segment.
class AudioTimelineReader
{
public:
    AudioTimelineReader(const MediaCompositionPlan &plan, int sampleRate, int channels, AVSampleFormat format);
    void seek(int64_t sample) { m_position = sample; }
    int64_t position() const { return m_position; }
    int64_t totalSamples() const;
    // Fills `frame` (allocated here) with up to `count` samples; zero samples at the end.
    Error read(int count, AVFrame *frame);

private:
    int64_t sampleAt(const MediaTime &time) const;
    SourceAudioDecoder *decoderFor(const MediaInfoPtr &info, Error *error);
    const MediaCompositionPlan m_plan;
    const int m_rate;
    const int m_channels;
    const AVSampleFormat m_format;
    int64_t m_position = 0;
    std::map<QString, std::unique_ptr<SourceAudioDecoder>> m_decoders;
};

// Seconds of a time as a MediaTime in 1/90000 s (the video time unit of the writers).
inline int64_t toTicks(const MediaTime &time, int32_t scale)
{
    return time.convertedTo(scale).value();
}
// The first timestamp of `timeBase` at or after `time`, exactly (the end of a range: every
// timestamp below it lies before the time).
int64_t timestampAtOrAfter(const MediaTime &time, AVRational timeBase);
// A stream timestamp as an exact MediaTime.
MediaTime mediaTimeFromTimestamp(int64_t timestamp, AVRational timeBase);
