/*
 * Makes samples for media tests and reads written files back. The byte generators fill plain
 * buffers, which videoFrame and audioBlock wrap with a time and a format for a writer to take.
 * After the writer has finished, probeFile decodes the picture and sound streams and sums them up,
 * while decodeFrames hands over the frames of one stream for a closer look. topLevelBoxes and
 * hasMovieFragments look only at the container's layout, and ffprobeDuration asks an outside
 * program, as a check independent of the code in this process.
 */
#pragma once

// Synthetic samples with explicit times, and a probe that decodes a written file
// back through libavformat/libavcodec. Header-only so that the engine's tests can
// share it.

#include "platform/media/MediaOutputSettings.h"
#include "platform/media/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace media_test {

// A solid BGRA frame of one grey level (0 black .. 255 white).
inline QByteArray greyFrameBytes(int width, int height, uint8_t level)
{
    // Fills all four channels with the level, then sets each fourth byte (3, 7, 11 ...) to 255,
    // which makes the picture opaque.
    QByteArray bytes(width * height * 4, char(level));
    for (int i = 3; i < bytes.size(); i += 4)
        bytes[i] = char(255);
    return bytes;
}

// A BGRA frame of noise, so that an encoder has to spend bits on it.
inline QByteArray noiseFrameBytes(int width, int height, uint32_t seed)
{
    QByteArray bytes(width * height * 4, Qt::Uninitialized);
    // A xorshift generator: the same seed gives the same bytes on each run. It can never leave
    // state 0, so the + 1 lets seed 0 start from 1. Alpha is noise as well.
    uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < bytes.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state & 0xff);
    }
    return bytes;
}

// The picture track of a small test movie: `width` x `height` at `frameRate`, a key frame
// every second.
inline VideoOutputSettings smallVideoSettings(double width, double height, double frameRate, int64_t averageBitRate = 400000)
{
    VideoOutputSettings video;
    video.width = width;
    video.height = height;
    video.averageBitRate = averageBitRate;
    video.expectedSourceFrameRate = frameRate;
    // Counted in pictures, so the frame rate itself means one second: at 30 fps, a key frame at
    // least every 30 pictures.
    video.maxKeyFrameInterval = frameRate;
    return video;
}

inline SampleBuffer videoFrame(const QByteArray &bytes, int width, int height, double seconds, double frameRate)
{
    // Rows are packed with no padding (width * 4 bytes each), so `bytes` must hold width * height
    // * 4. The duration is one frame period, 33.3 ms at 30 fps.
    return SampleBuffer::packedVideoFrame(PixelFormat::BGRA, width, height, width * 4, bytes,
                                          MediaTime::fromSeconds(seconds),
                                          MediaTime::fromSeconds(1.0 / frameRate));
}

// Interleaved S16 stereo: silence, or a 1 kHz tone at half scale.
inline QByteArray pcmBytes(int frames, int channels, bool tone, int sampleRate, int64_t firstFrame = 0)
{
    // Two bytes per sample, and zero is silence in S16, so without a tone the buffer is ready as
    // it is.
    QByteArray bytes(frames * channels * 2, '\0');
    if (tone) {
        auto *samples = reinterpret_cast<int16_t *>(bytes.data());
        for (int i = 0; i < frames; ++i) {
            // Time counts from firstFrame, so a caller that passes the running frame number gets a
            // tone that continues smoothly from one buffer to the next.
            const double t = double(firstFrame + i) / sampleRate;
            // The peak is 16000 / 32768 = 0.49 of full scale, well above the 0.25 at which
            // probeFile calls a sample loud.
            const auto value = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * t));
            for (int c = 0; c < channels; ++c)
                samples[i * channels + c] = value;
        }
    }
    return bytes;
}

inline SampleBuffer audioBlock(double seconds, int frames = 1024, int sampleRate = 44100, int channels = 2,
                               bool tone = false)
{
    // No first frame is passed on, so the tone starts at phase 0 in each block. 1024 frames at
    // 44100 Hz hold 23.2 periods, so the wave jumps where two such blocks meet.
    return SampleBuffer::audioBlock(SampleFormat::S16, sampleRate, channels,
                                    pcmBytes(frames, channels, tone, sampleRate), MediaTime::fromSeconds(seconds));
}

// What probeFile gathers from one stream. The time and duration lists grow together, one entry per
// decoded frame, and endTime relies on that; frameLuma and bFrames are filled for pictures only.
struct StreamInfo
{
    AVCodecID codec = AV_CODEC_ID_NONE;
    int profile = FF_PROFILE_UNKNOWN;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    int bFrames = 0;
    int decodeErrors = 0;
    std::vector<double> frameTimes; // seconds, in decode order
    std::vector<double> frameDurations;
    std::vector<double> frameLuma;  // mean Y of each picture
    int64_t audioSamples = 0;
    // Stays -1 when no sample is loud enough.
    double firstLoudTime = -1; // first audio sample above a quarter of full scale
    double firstTime() const { return frameTimes.empty() ? 0 : frameTimes.front(); }
    double endTime() const { return frameTimes.empty() ? 0 : frameTimes.back() + frameDurations.back(); }
};

// Holds one stream of each kind, so it suits files with at most one picture track and one sound
// track. An empty optional means that the file has no such stream; a stream whose decoder did not
// open is present but has no frames.
struct FileInfo
{
    bool opened = false;
    std::optional<StreamInfo> video;
    std::optional<StreamInfo> audio;
};

// Sample `index` of the first channel, scaled to -1 .. 1. Planar formats keep a channel in a plane
// of its own; in interleaved S16 the channels alternate, so stereo sample 5 is at position 10.
// Formats not listed read as 0, which probeFile takes for silence.
inline double sampleValue(const AVFrame *frame, int index)
{
    switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
        return reinterpret_cast<const float *>(frame->extended_data[0])[index];
    case AV_SAMPLE_FMT_S16P:
        return reinterpret_cast<const int16_t *>(frame->extended_data[0])[index] / 32768.0;
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t *>(frame->data[0])[index * frame->ch_layout.nb_channels] / 32768.0;
    case AV_SAMPLE_FMT_S32P:
        return reinterpret_cast<const int32_t *>(frame->extended_data[0])[index] / 2147483648.0;
    default:
        return 0;
    }
}

// Decodes the first stream of `type` and hands every frame, with its stream's time base, to
// `each`, in display order. False when the file or its decoder cannot be opened.
inline bool decodeFrames(const QString &path, AVMediaType type, const std::function<void(const AVFrame *, AVRational)> &each)
{
    AVFormatContext *format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(format, nullptr);
    // Negative when the file has no stream of this type; the decoder then stays null, nothing is
    // read and the result is false.
    const int stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
    AVCodecContext *decoder = nullptr;
    if (stream >= 0) {
        const AVCodec *codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
        // The unit of the packets' timestamps, which the decoder cannot learn from the codec
        // parameters.
        decoder->pkt_timebase = format->streams[stream]->time_base;
        // On failure, freeing also sets `decoder` to null, and the code below tests for that.
        if (avcodec_open2(decoder, codec, nullptr) < 0)
            avcodec_free_context(&decoder);
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto drain = [&] {
        // Receives until the decoder wants more input or is at its end; both come back as negative
        // values. `each` may use the frame only during the call, since its data is released right
        // after.
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            each(frame, format->streams[stream]->time_base);
            av_frame_unref(frame);
        }
    };
    while (decoder && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            avcodec_send_packet(decoder, packet);
            drain();
        }
        av_packet_unref(packet);
    }
    // Noted before the context is freed, because freeing sets the pointer to null.
    const bool opened = decoder != nullptr;
    if (decoder) {
        // A null packet tells the decoder that the input is over, so it gives out the frames it
        // still holds back for reordering. Without it the last pictures could be missing.
        avcodec_send_packet(decoder, nullptr);
        drain();
        avcodec_free_context(&decoder);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return opened;
}

// Decodes every packet of the file (a truncated file is read as far as it goes).
inline FileInfo probeFile(const QString &path)
{
    FileInfo info;
    AVFormatContext *format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return info;
    info.opened = true;
    avformat_find_stream_info(format, nullptr);
    // One slot per stream, by stream index. It stays null for streams that are neither picture nor
    // sound and for those whose decoder does not open.
    std::vector<AVCodecContext *> decoders(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        StreamInfo stream;
        stream.codec = par->codec_id;
        stream.profile = par->profile;
        stream.width = par->width;
        stream.height = par->height;
        stream.sampleRate = par->sample_rate;
        stream.channels = par->ch_layout.nb_channels;
        (par->codec_type == AVMEDIA_TYPE_VIDEO ? info.video : info.audio) = stream;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        AVCodecContext *context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, par);
        context->pkt_timebase = format->streams[i]->time_base;
        if (avcodec_open2(context, codec, nullptr) >= 0)
            decoders[i] = context;
        else
            avcodec_free_context(&context);
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto drain = [&](unsigned index) {
        // Needs an open decoder in this slot, which both callers check first. The StreamInfo was
        // stored when the decoder was set up, so the optional holds a value.
        AVCodecContext *context = decoders[index];
        const AVRational timeBase = format->streams[index]->time_base;
        StreamInfo &stream = context->codec_type == AVMEDIA_TYPE_VIDEO ? *info.video : *info.audio;
        while (avcodec_receive_frame(context, frame) >= 0) {
            const int64_t pts = frame->best_effort_timestamp;
            // A frame without a timestamp counts as time 0. Otherwise the time is ticks times the
            // time base: 512 ticks of 1/15360 s are 33.3 ms.
            const double time = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(timeBase);
            stream.frameTimes.push_back(time);
            if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
                stream.frameDurations.push_back(frame->pkt_duration * av_q2d(timeBase));
                if (frame->pict_type == AV_PICTURE_TYPE_B)
                    ++stream.bFrames;
                // Averages plane 0, taken as one byte of luma per pixel. Rows are linesize bytes
                // apart, which may be more than the width because of padding, so the width cannot
                // serve as the step.
                double sum = 0;
                for (int y = 0; y < frame->height; ++y)
                    for (int x = 0; x < frame->width; ++x)
                        sum += frame->data[0][y * frame->linesize[0] + x];
                stream.frameLuma.push_back(sum / (double(frame->width) * frame->height));
            } else {
                stream.frameDurations.push_back(double(frame->nb_samples) / frame->sample_rate);
                // Looks only until the first loud sample is found. Its time is the frame's time
                // plus its place in the frame: sample 441 at 44100 Hz adds 10 ms.
                if (stream.firstLoudTime < 0) {
                    for (int s = 0; s < frame->nb_samples; ++s) {
                        if (std::fabs(sampleValue(frame, s)) > 0.25) {
                            stream.firstLoudTime = time + double(s) / frame->sample_rate;
                            break;
                        }
                    }
                }
                stream.audioSamples += frame->nb_samples;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const unsigned index = packet->stream_index;
        // The demuxer may add streams while reading; those have no slot here, hence the range
        // check before the lookup.
        if (index < decoders.size() && decoders[index]) {
            // Counts packets that the decoder refuses. An error while receiving frames just ends
            // the drain and is not counted.
            if (avcodec_send_packet(decoders[index], packet) < 0) {
                StreamInfo &stream = decoders[index]->codec_type == AVMEDIA_TYPE_VIDEO ? *info.video : *info.audio;
                ++stream.decodeErrors;
            }
            drain(index);
        }
        av_packet_unref(packet);
    }
    // Flushes the decoders once all packets are in, so that frames held back still reach the lists
    // and the counts.
    for (unsigned i = 0; i < decoders.size(); ++i) {
        if (decoders[i]) {
            avcodec_send_packet(decoders[i], nullptr);
            drain(i);
            avcodec_free_context(&decoders[i]);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return info;
}

// The types of the file's top-level boxes (ISO base media / QuickTime).
inline QList<QByteArray> topLevelBoxes(const QString &path)
{
    QList<QByteArray> boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    const QByteArray data = file.readAll();
    qint64 offset = 0;
    while (offset + 8 <= data.size()) {
        const auto *p = reinterpret_cast<const uint8_t *>(data.constData() + offset);
        uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
        // Listed before its size is checked, so a box that is cut off at the end of the file still
        // appears.
        boxes.append(data.mid(offset + 4, 4));
        // Size 1 means that the real size is in the 8 bytes after the type. If those are not all
        // there, the size stays 1 and the check below ends the walk.
        if (size == 1 && offset + 16 <= data.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | p[i];
        } else if (size == 0) {
            break;
        }
        // No box is smaller than its 8-byte header; going on with such a size could loop without
        // moving forward.
        if (size < 8)
            break;
        offset += qint64(size);
    }
    return boxes;
}

// The file's length as ffprobe reads it (the container's duration); negative when it cannot.
inline double ffprobeDuration(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("format=duration"), QStringLiteral("-of"),
                                            QStringLiteral("default=nw=1:nk=1"), path});
    // Also false when ffprobe is not installed or takes longer than 30 seconds, so the caller gets
    // -1 in those cases too.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    // The output options leave just the bare number. Text that is no number, such as N/A for an
    // unknown duration, gives -1 instead of passing for a length of 0.
    bool ok = false;
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

// Fragmented files hold movie fragment boxes; indexed ones do not.
inline bool hasMovieFragments(const QString &path)
{
    return topLevelBoxes(path).contains("moof");
}

} // namespace media_test
