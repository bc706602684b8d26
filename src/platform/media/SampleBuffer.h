#pragma once

#include "platform/media/MediaTime.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

enum class MediaType { None, Video, Audio };

enum class PixelFormat {
    BGRA, // 32-bit B, G, R, A in memory (what an X11 grab of a 24/32-bit visual gives)
    RGBA,
    NV12,
    YUV420P,
};

enum class SampleFormat {
    S16, // interleaved signed 16-bit
    F32, // interleaved 32-bit float
};

// A rectangle of a frame, in its pixels.
struct ChangedArea
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Which rows of a frame differ from an earlier frame of its source (the one just before
// it, unless frames in between were set aside and their changes folded into this one):
// bands of rows [first, end). A source that keeps one picture and updates it where the
// screen changed says so, and a converter that saw that earlier frame can redo only those
// rows. `sequence` numbers a source's frames one by one, so a frame lost in between shows.
struct ChangedRows
{
    std::uint64_t source = 0; // unique per capture run
    std::uint64_t sequence = 0;
    // How many frames these changes span: they are relative to frame `sequence - frames`.
    std::uint64_t frames = 1;
    std::vector<std::pair<int, int>> bands;
    // The changed rectangles within those rows, when the source knows them (a picture
    // read whole does not say where it changed): everything outside them is unchanged.
    bool areasKnown = false;
    std::vector<ChangedArea> areas;

    std::uint64_t basis() const { return sequence - frames; }
    // These changes followed by `later`'s (the next frame of the same source).
    void foldIn(const ChangedRows &later);
};

// One video frame or one block of PCM audio with its presentation time and duration.
// The payload is held by reference: copies of a sample, and copies with new times,
// share the same bytes, so shifting a sample on the time line never copies pictures.
class SampleBuffer
{
public:
    struct Plane
    {
        int offset = 0; // from the start of the payload
        int stride = 0; // bytes per row
    };

    SampleBuffer() = default; // no media: mediaType() is None

    // A frame whose planes lie in `bytes` (packed formats use one plane, NV12 two,
    // YUV420P three). Answers a null sample when the planes do not fit in `bytes`.
    static SampleBuffer videoFrame(PixelFormat format, int width, int height, const std::array<Plane, 3> &planes,
                                   QByteArray bytes, MediaTime presentationTime, MediaTime duration = {});
    // A packed frame (BGRA, RGBA) with `stride` bytes per row.
    static SampleBuffer packedVideoFrame(PixelFormat format, int width, int height, int stride, QByteArray bytes,
                                         MediaTime presentationTime, MediaTime duration = {});
    // A packed frame in memory the sample does not own (a shared-memory image, say):
    // `owner` keeps `pixels` alive and is let go with the last copy of the sample.
    static SampleBuffer packedVideoFrame(PixelFormat format, int width, int height, int stride, const uint8_t *pixels,
                                         qsizetype size, std::shared_ptr<const void> owner, MediaTime presentationTime,
                                         MediaTime duration = {});
    // Interleaved PCM; the duration follows from the frame count and the rate.
    static SampleBuffer audioBlock(SampleFormat format, int sampleRate, int channels, QByteArray bytes,
                                   MediaTime presentationTime);

    bool isNull() const { return m_type == MediaType::None; }
    MediaType mediaType() const { return m_type; }
    MediaTime presentationTime() const { return m_pts; }
    MediaTime duration() const { return m_duration; }

    // A copy with other times that shares this sample's payload.
    SampleBuffer withTiming(MediaTime presentationTime, MediaTime duration) const;

    // Video
    PixelFormat pixelFormat() const { return m_pixelFormat; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::array<Plane, 3> &planes() const { return m_planes; }
    // What changed since the source's frame before, when the source knows; null: unknown.
    const ChangedRows *changedRows() const { return m_changedRows.get(); }
    void setChangedRows(std::shared_ptr<const ChangedRows> rows) { m_changedRows = std::move(rows); }

    // Audio
    SampleFormat sampleFormat() const { return m_sampleFormat; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    int frameCount() const;

    // For a frame wrapped around memory it does not own, the array refers to that
    // memory without owning it: keep the sample (not the array) as long as the bytes
    // are needed, or copy them.
    const QByteArray &bytes() const { return m_bytes; }
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(m_bytes.constData()); }

    static int planeCount(PixelFormat format);
    static int bytesPerSample(SampleFormat format);

private:
    MediaType m_type = MediaType::None;
    MediaTime m_pts;
    MediaTime m_duration;
    PixelFormat m_pixelFormat = PixelFormat::BGRA;
    int m_width = 0;
    int m_height = 0;
    std::array<Plane, 3> m_planes{};
    SampleFormat m_sampleFormat = SampleFormat::S16;
    int m_sampleRate = 0;
    int m_channels = 0;
    QByteArray m_bytes; // implicitly shared: copying only takes a reference
    std::shared_ptr<const void> m_owner; // keeps memory alive that m_bytes only refers to
    std::shared_ptr<const ChangedRows> m_changedRows;
};
