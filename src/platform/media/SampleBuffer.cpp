/*
 * Builds video and audio samples from raw bytes and merges the change records of successive
 * frames. The factories check their input first and answer a default, null sample when it does not
 * hold, so a non-null sample has been through those checks. Both packed overloads end in
 * videoFrame(), which keeps the plane check in one place.
 */
#include "platform/media/SampleBuffer.h"

#include <algorithm>

namespace {

// Rows and bytes per row of each plane of a format.
struct PlaneShape
{
    int rows;
    // Bytes of picture data in a row, without padding; the stride of a real plane may be larger.
    int minStride;
};

// Halves round up so that an odd edge still has chroma: a 5x3 picture has 2 chroma rows, of 3
// bytes in YUV420P and 6 in NV12.
PlaneShape planeShape(PixelFormat format, int plane, int width, int height)
{
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
    switch (format) {
    case PixelFormat::BGRA:
    case PixelFormat::RGBA:
        return {height, width * 4};
    case PixelFormat::NV12:
        return plane == 0 ? PlaneShape{height, width} : PlaneShape{halfHeight, halfWidth * 2};
    case PixelFormat::YUV420P:
        return plane == 0 ? PlaneShape{height, width} : PlaneShape{halfHeight, halfWidth};
    }
    return {0, 0};
}

} // namespace

int SampleBuffer::planeCount(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGRA:
    case PixelFormat::RGBA:
        return 1;
    case PixelFormat::NV12:
        return 2;
    case PixelFormat::YUV420P:
        return 3;
    }
    return 0;
}

int SampleBuffer::bytesPerSample(SampleFormat format)
{
    return format == SampleFormat::S16 ? 2 : 4;
}

SampleBuffer SampleBuffer::videoFrame(PixelFormat format, int width, int height, const std::array<Plane, 3> &planes,
                                      QByteArray bytes, MediaTime presentationTime, MediaTime duration)
{
    if (width <= 0 || height <= 0)
        return {};
    for (int i = 0; i < planeCount(format); ++i) {
        const PlaneShape shape = planeShape(format, i, width, height);
        // The last row needs no padding after it: BGRA 10x4 with stride 64 needs 64 * 3 + 40 = 232
        // bytes, not 256. The sum is done in 64 bits because offset and stride times rows can
        // exceed an int.
        const qint64 end = qint64(planes[i].offset) + qint64(planes[i].stride) * (shape.rows - 1) + shape.minStride;
        if (planes[i].offset < 0 || planes[i].stride < shape.minStride || end > bytes.size())
            return {};
    }
    SampleBuffer sample;
    sample.m_type = MediaType::Video;
    sample.m_pixelFormat = format;
    sample.m_width = width;
    sample.m_height = height;
    sample.m_planes = planes;
    sample.m_bytes = std::move(bytes);
    sample.m_pts = presentationTime;
    sample.m_duration = duration;
    return sample;
}

SampleBuffer SampleBuffer::packedVideoFrame(PixelFormat format, int width, int height, int stride, QByteArray bytes,
                                            MediaTime presentationTime, MediaTime duration)
{
    // A single stride cannot describe a format with several planes.
    if (planeCount(format) != 1)
        return {};
    return videoFrame(format, width, height, {Plane{0, stride}, Plane{}, Plane{}}, std::move(bytes), presentationTime,
                      duration);
}

SampleBuffer SampleBuffer::packedVideoFrame(PixelFormat format, int width, int height, int stride,
                                            const uint8_t *pixels, qsizetype size, std::shared_ptr<const void> owner,
                                            MediaTime presentationTime, MediaTime duration)
{
    // Without an owner nothing would keep the pixels alive, since the array made below only points
    // at them.
    if (!pixels || !owner)
        return {};
    SampleBuffer sample = packedVideoFrame(format, width, height, stride,
                                           QByteArray::fromRawData(reinterpret_cast<const char *>(pixels), size),
                                           presentationTime, duration);
    if (!sample.isNull())
        sample.m_owner = std::move(owner);
    return sample;
}

SampleBuffer SampleBuffer::audioBlock(SampleFormat format, int sampleRate, int channels, QByteArray bytes,
                                      MediaTime presentationTime)
{
    // The sign checks come first, so the remainder never divides by zero. 16-bit stereo has 4
    // bytes per frame: 4096 bytes pass, 4098 do not. An empty block passes with zero frames.
    if (sampleRate <= 0 || channels <= 0 || bytes.size() % (bytesPerSample(format) * channels) != 0)
        return {};
    SampleBuffer sample;
    sample.m_type = MediaType::Audio;
    sample.m_sampleFormat = format;
    sample.m_sampleRate = sampleRate;
    sample.m_channels = channels;
    sample.m_bytes = std::move(bytes);
    sample.m_pts = presentationTime;
    // frameCount() reads the type, format, channels and bytes, so those are set before this: 1024
    // frames at 48000 Hz last 1024/48000 s.
    sample.m_duration = MediaTime(sample.frameCount(), sampleRate);
    return sample;
}

int SampleBuffer::frameCount() const
{
    // Also guards the division below, as the channel count is 0 outside audio samples.
    if (m_type != MediaType::Audio)
        return 0;
    return static_cast<int>(m_bytes.size() / (bytesPerSample(m_sampleFormat) * m_channels));
}

SampleBuffer SampleBuffer::withTiming(MediaTime presentationTime, MediaTime duration) const
{
    SampleBuffer copy = *this;
    copy.m_pts = presentationTime;
    copy.m_duration = duration;
    return copy;
}

void ChangedRows::foldIn(const ChangedRows &later)
{
    std::vector<std::pair<int, int>> all = bands;
    all.insert(all.end(), later.bands.begin(), later.bands.end());
    // Sorting by first row lets one pass merge overlapping and touching bands: [10, 20), [30, 40),
    // [15, 30) become [10, 40).
    std::sort(all.begin(), all.end());
    bands.clear();
    for (const auto &band : all) {
        if (!bands.empty() && band.first <= bands.back().second)
            bands.back().second = std::max(bands.back().second, band.second);
        else
            bands.push_back(band);
    }
    // One side without known areas makes the union unknown, so a partial list is never kept.
    areasKnown = areasKnown && later.areasKnown;
    if (areasKnown)
        areas.insert(areas.end(), later.areas.begin(), later.areas.end());
    else
        areas.clear();
    // The basis stays that of the earlier record: sequence 5 over 1 frame, then 6 over 1, gives 6
    // over 2, still relative to frame 4.
    frames += later.frames;
    sequence = later.sequence;
}
