#pragma once

// Test media for the editing layer: movies whose every picture carries its number as a
// barcode, and sound that carries short tone bursts at known times, written by the
// recorder's own writer; and readers that tell which picture and which burst landed where.

#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <cmath>
#include <functional>
#include <vector>

namespace edit_test {

constexpr int kBits = 16;          // barcode cells across the picture
constexpr double kBurstLength = 0.04; // seconds
constexpr double kBurstFrequency = 1000;
constexpr int kSampleRate = 44100;

struct TestMovie
{
    QString fileType = MediaFileTypeId::MPEG4;
    int width = 320;
    int height = 180;
    int frameRate = 30;
    int keyInterval = 30;  // pictures
    double seconds = 4;
    bool picture = true;
    bool sound = true;
    int firstCode = 1;     // the code of picture 0 (0 is black)
    double firstBurst = 0.25; // bursts at firstBurst + k x burstSpacing
    double burstSpacing = 0.5;
    int64_t bitRate = 400000;
    bool busy = false; // changing noise below the barcode, as a screen with motion
    // x264's speed preset; empty: the writer's choice for the cores of this process.
    QByteArray preset;
    // The writer's encoder threads; 0: the writer's choice for the cores of this process.
    int encoderThreads = 0;
};

// The barcode of `code`: kBits cells in the upper half, white for a set bit (highest first).
inline void paintBarcode(uchar *bgra, int width, int height, int stride, int code)
{
    for (int y = 0; y < height / 2; ++y) {
        uchar *row = bgra + y * stride;
        for (int x = 0; x < width; ++x) {
            const int bit = kBits - 1 - x * kBits / width;
            const uchar level = (code >> bit) & 1 ? 235 : 16;
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = level;
            row[4 * x + 3] = 255;
        }
    }
}

// Reads the code back from a luma plane (or any grey picture): the centre of each cell.
inline int readBarcode(const std::function<int(int x, int y)> &luma, int width, int height)
{
    int code = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const int x = (2 * bit + 1) * width / (2 * kBits);
        code = (code << 1) | (luma(x, height / 4) > 128 ? 1 : 0);
    }
    return code;
}

inline int readBarcode(const QImage &image)
{
    return readBarcode([&](int x, int y) { return qGray(image.pixel(x, y)); }, image.width(), image.height());
}

inline std::vector<double> burstTimes(const TestMovie &movie)
{
    std::vector<double> times;
    for (double t = movie.firstBurst; t + kBurstLength <= movie.seconds; t += movie.burstSpacing)
        times.push_back(t);
    return times;
}

inline QByteArray burstBlock(const TestMovie &movie, int64_t first, int frames)
{
    QByteArray bytes(frames * 4, '\0');
    auto *samples = reinterpret_cast<int16_t *>(bytes.data());
    for (int i = 0; i < frames; ++i) {
        const double t = double(first + i) / kSampleRate;
        const double k = std::floor((t - movie.firstBurst) / movie.burstSpacing);
        const double into = t - movie.firstBurst - k * movie.burstSpacing;
        if (k >= 0 && into < kBurstLength && t + kBurstLength - into <= movie.seconds) {
            const auto v = int16_t(16000 * std::sin(2 * M_PI * kBurstFrequency * into));
            samples[2 * i] = samples[2 * i + 1] = v;
        }
    }
    return bytes;
}

inline bool writeTestMovie(const QString &path, const TestMovie &movie)
{
    Error error;
    std::unique_ptr<MediaWriter> writer = MediaWriter::create(path, movie.fileType, &error);
    if (!writer)
        return false;
    if (movie.picture) {
        VideoOutputSettings video;
        video.width = movie.width;
        video.height = movie.height;
        video.averageBitRate = movie.bitRate;
        video.expectedSourceFrameRate = movie.frameRate;
        video.maxKeyFrameInterval = movie.keyInterval;
        video.encoderSpeedPreset = movie.preset;
        video.encoderThreads = movie.encoderThreads;
        if (!writer->addVideoInput(video))
            return false;
    }
    if (movie.sound && !writer->addAudioInput(AudioOutputSettings()))
        return false;
    if (!writer->startWriting())
        return false;
    writer->startSession(MediaTime::zero());
    const int frames = int(std::lround(movie.seconds * movie.frameRate));
    const int64_t samples = int64_t(std::lround(movie.seconds * kSampleRate));
    int64_t written = 0;
    QByteArray bytes(movie.width * movie.height * 4, '\0');
    for (int f = 0; f <= frames; ++f) {
        if (movie.picture && f < frames) {
            if (movie.busy) {
                const QByteArray noise = media_test::noiseFrameBytes(movie.width, movie.height / 2, uint32_t(f % 7 + 1));
                memcpy(bytes.data() + bytes.size() / 2, noise.constData(), std::min(noise.size(), bytes.size() / 2));
            }
            paintBarcode(reinterpret_cast<uchar *>(bytes.data()), movie.width, movie.height, movie.width * 4,
                         movie.firstCode + f);
            const SampleBuffer sample = SampleBuffer::packedVideoFrame(
                PixelFormat::BGRA, movie.width, movie.height, movie.width * 4, bytes, MediaTime(f, movie.frameRate),
                MediaTime(1, movie.frameRate));
            if (!writer->appendVideo(sample))
                return false;
        }
        if (!movie.sound)
            continue;
        const int64_t until = f < frames ? int64_t(std::lround(double(f + 1) / movie.frameRate * kSampleRate)) : samples;
        while (written < std::min(until, samples)) {
            const int count = int(std::min<int64_t>(1024, samples - written));
            if (!writer->appendAudio(SampleBuffer::audioBlock(SampleFormat::S16, kSampleRate, 2,
                                                              burstBlock(movie, written, count),
                                                              MediaTime(written, kSampleRate))))
                return false;
            written += count;
        }
    }
    return writer->finishWriting();
}

struct ReadPicture
{
    double time = 0; // seconds
    double end = 0;
    int code = 0;
};

// Every picture of the file with its time and code, in display order.
inline std::vector<ReadPicture> readPictures(const QString &path)
{
    std::vector<ReadPicture> pictures;
    media_test::decodeFrames(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *frame, AVRational base) {
        ReadPicture picture;
        picture.time = frame->best_effort_timestamp * av_q2d(base);
        picture.end = picture.time + frame->pkt_duration * av_q2d(base);
        picture.code = readBarcode([&](int x, int y) { return frame->data[0][y * frame->linesize[0] + x]; }, frame->width,
                                   frame->height);
        pictures.push_back(picture);
    });
    return pictures;
}

// A movie and a sound-only file in a fresh folder, shared by the tests of one program.
struct MovieAndSound
{
    QString dir, movie, sound;
};

inline MovieAndSound writeMovieAndSound(const QString &prefix, const QString &movieName, double movieSeconds,
                                        double soundSeconds)
{
    MovieAndSound made;
    made.dir = testing_support::makeTempDir(prefix);
    made.movie = QDir(made.dir).filePath(movieName);
    made.sound = QDir(made.dir).filePath(QStringLiteral("sound.m4a"));
    TestMovie movie;
    movie.fileType = movieName.endsWith(QLatin1String(".mov")) ? MediaFileTypeId::QuickTimeMovie : MediaFileTypeId::MPEG4;
    movie.seconds = movieSeconds;
    TestMovie sound;
    sound.fileType = MediaFileTypeId::AppleM4A;
    sound.picture = false;
    sound.seconds = soundSeconds;
    if (!writeTestMovie(made.movie, movie) || !writeTestMovie(made.sound, sound))
        made.movie.clear();
    return made;
}

// Starts of tone bursts in a run of samples: a loud sample after at least 10 ms of quiet.
inline std::vector<double> burstStarts(const std::vector<double> &samples, int rate)
{
    std::vector<double> starts;
    int64_t quiet = rate; // counts as quiet before the start
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.2) {
            if (quiet >= rate / 100)
                starts.push_back(double(i) / rate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

} // namespace edit_test
