#pragma once

// Synthetic movies and sound files written with MediaWriter, and the readings the mix
// tests take of a file: its picture packets, its sound decoded, the pitch of a stretch.

#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "support/sound_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QString>

#include <cmath>
#include <vector>

namespace mix_test {

struct TestFile
{
    QString fileType = MediaFileTypeId::MPEG4;
    double seconds = 1.5;
    bool picture = true;
    double toneFrequency = 440; // 0: no sound
    double toneAmplitude = 0.25;
    bool fragmented = true; // as a recording leaves it before its finishing rewrite
    double soundStart = 0;  // where the sound begins (a capture that began after the first picture)
};

inline QByteArray toneBlock(double frequency, double amplitude, int64_t firstFrame, int frames, int rate = 44100)
{
    QByteArray bytes(frames * 2 * 2, '\0');
    auto *samples = reinterpret_cast<int16_t *>(bytes.data());
    for (int i = 0; i < frames; ++i) {
        const auto value =
            static_cast<int16_t>(32767 * amplitude * std::sin(2 * M_PI * frequency * double(firstFrame + i) / rate));
        samples[2 * i] = samples[2 * i + 1] = value;
    }
    return bytes;
}

// Writes a small movie (160x120, 15 fps, changing pictures) or sound file.
inline bool writeTestFile(const QString &path, const TestFile &spec)
{
    constexpr int width = 160, height = 120, frameRate = 15, rate = 44100, block = 1024;
    Error error;
    std::unique_ptr<MediaWriter> writer = MediaWriter::create(path, spec.fileType, &error);
    if (!writer)
        return false;
    writer->setFinishesAsIndexedFile(!spec.fragmented);
    if (spec.picture) {
        VideoOutputSettings video;
        video.width = width;
        video.height = height;
        video.averageBitRate = 200000;
        video.expectedSourceFrameRate = frameRate;
        video.maxKeyFrameInterval = frameRate;
        if (!writer->addVideoInput(video))
            return false;
    }
    if (spec.toneFrequency > 0 && !writer->addAudioInput(AudioOutputSettings()))
        return false;
    if (!writer->startWriting())
        return false;
    writer->startSession(MediaTime::zero());
    const int frames = int(std::lround(spec.seconds * frameRate));
    const int64_t samples = int64_t(std::lround(spec.seconds * rate));
    int64_t written = int64_t(std::lround(spec.soundStart * rate));
    for (int f = 0; f <= frames; ++f) {
        const double t = double(f) / frameRate;
        if (spec.picture && f < frames) {
            const QByteArray picture = media_test::noiseFrameBytes(width, height, uint32_t(f % 5 + 1));
            if (!writer->appendVideo(media_test::videoFrame(picture, width, height, t, frameRate)))
                return false;
        }
        if (spec.toneFrequency <= 0)
            continue;
        const int64_t until = f < frames ? int64_t(std::lround((t + 1.0 / frameRate) * rate)) : samples;
        while (written < std::min(until, samples)) {
            const int count = int(std::min<int64_t>(block, samples - written));
            const SampleBuffer sample = SampleBuffer::audioBlock(
                SampleFormat::S16, rate, 2, toneBlock(spec.toneFrequency, spec.toneAmplitude, written, count),
                MediaTime(written, rate));
            if (!writer->appendAudio(sample))
                return false;
            written += count;
        }
    }
    return writer->finishWriting();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The data of every packet of the first video stream, in file order.
inline std::vector<QByteArray> videoPackets(const QString &path)
{
    std::vector<QByteArray> packets;
    AVFormatContext *format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return packets;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket *packet = av_packet_alloc();
    while (stream >= 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream)
            packets.emplace_back(reinterpret_cast<const char *>(packet->data), packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// The first channel of the first audio stream, decoded.
struct DecodedSound
{
    int rate = 0;
    std::vector<double> samples;
    double seconds() const { return rate ? double(samples.size()) / rate : 0; }
    // The amplitude of `frequency` between two times. Over more than 0.1 s it is the mean
    // of the amplitudes in 50 ms stretches (Hann-windowed, half overlapping), as a level
    // meter shows it: a tone whose phase jumps somewhere (a pause's join, a splice that
    // keeps the sound in time) keeps its level, where one transform over the whole span
    // would let its parts cancel.
    double level(double frequency, double from, double to) const
    {
        const auto first = size_t(std::max(0.0, from) * rate);
        const auto last = std::min(samples.size(), size_t(std::max(0.0, to) * rate));
        if (first >= last)
            return 0;
        const auto stretch = size_t(rate / 20);
        if (last - first <= 2 * stretch)
            return testing_support::toneAmplitude(
                std::vector<double>(samples.begin() + long(first), samples.begin() + long(last)), frequency, uint32_t(rate));
        double sum = 0;
        int count = 0;
        for (size_t start = first; start + stretch <= last; start += stretch / 2) {
            double real = 0;
            double imaginary = 0;
            double weights = 0;
            for (size_t i = 0; i < stretch; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(stretch - 1));
                const double phase = 2 * M_PI * frequency * double(start + i) / rate;
                real += w * samples[start + i] * std::cos(phase);
                imaginary += w * samples[start + i] * std::sin(phase);
                weights += w;
            }
            sum += 2 * std::hypot(real, imaginary) / weights;
            ++count;
        }
        return sum / count;
    }
};

inline DecodedSound decodeSound(const QString &path)
{
    DecodedSound sound;
    media_test::decodeFrames(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame *frame, AVRational) {
        sound.rate = frame->sample_rate;
        for (int i = 0; i < frame->nb_samples; ++i)
            sound.samples.push_back(media_test::sampleValue(frame, i));
    });
    return sound;
}

// The picture of a movie shown at `seconds` (the last one before it), in RGB.
inline QImage pictureAt(const QString &path, double seconds)
{
    QImage image;
    media_test::decodeFrames(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *frame, AVRational base) {
        if (!image.isNull() && frame->best_effort_timestamp * av_q2d(base) > seconds)
            return;
        // The scaler may write whole blocks past a row's end: rows and rows below to spare.
        QImage padded((frame->width + 63) / 64 * 64, frame->height + 2, QImage::Format_RGB32);
        SwsContext *scale = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t *planes[4] = {padded.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(padded.bytesPerLine()), 0, 0, 0};
        sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(scale);
        image = padded.copy(0, 0, frame->width, frame->height);
    });
    return image;
}

} // namespace mix_test
