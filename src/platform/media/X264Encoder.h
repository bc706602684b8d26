#pragma once

#include "platform/core/Error.h"
#include "platform/media/FFmpegUtil.h"
#include "platform/media/SampleBuffer.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// H.264 through libx264 itself rather than FFmpeg's wrapper, so that each picture can tell
// x264 which macroblocks did not change since the picture before it: x264 then leaves
// their analysis out and codes them as skipped where it can.
//
// Takes NV12 frames (what x264 keeps its pictures in: no conversion on its side) and hands
// out Annex B packets. The stream's parameter sets come out of extradata() for the
// container's header; x264's own description of its settings (an SEI) goes ahead of the
// first packet, as the command-line tools write it.
class X264Encoder
{
public:
    struct Settings
    {
        int width = 0;
        int height = 0;
        AVRational frameRate{30, 1};
        AVRational timeBase{1, 90000}; // of the frames' pts and the packets' times
        int keyFrameInterval = 30;
        int bFrames = 0;
        std::int64_t bitRate = 0; // bits per second; 0: x264's default rate control
        QByteArray preset = "superfast";
        QByteArray tune = "zerolatency";
        QByteArray profile = "high";
        int threads = 0; // 0: x264 counts the cores of the process's affinity mask
        AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
        AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
        AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
        AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
        // Take per-picture lists of unchanged macroblocks (encode()'s `unchanged`).
        bool acceptsUnchangedMacroblocks = true;
    };

    // One macroblock flag per byte, raster order: 1 where the macroblock's pixels are
    // exactly those of the previous picture handed to the encoder.
    using MacroblockMask = std::vector<std::uint8_t>;

    static int macroblockColumns(int width) { return (width + 15) / 16; }
    static int macroblockRows(int height) { return (height + 15) / 16; }

    // The macroblocks of a picture of `width` x `height` that none of `areas` touches once
    // each area is widened by the pixels the colour conversion reads around a changed one
    // (its chroma filter reaches one row beyond a row pair).
    static MacroblockMask unchangedMacroblocks(int width, int height, const std::vector<ChangedArea> &areas);
    static constexpr int kConversionReach = 2;

    using PacketSink = std::function<Error(AVPacket *)>;

    // Null with `error` set when x264 refuses the settings.
    static std::unique_ptr<X264Encoder> open(const Settings &settings, Error *error);
    ~X264Encoder();
    X264Encoder(const X264Encoder &) = delete;
    X264Encoder &operator=(const X264Encoder &) = delete;

    // The sequence and picture parameter sets, Annex B.
    const QByteArray &extradata() const { return m_extradata; }
    int profileIdc() const { return m_profileIdc; }
    int levelIdc() const { return m_levelIdc; }
    // x264's settings as it writes them into the stream ("cabac=1 ref=1 ...").
    const QByteArray &optionString() const { return m_optionString; }

    // Encodes one NV12 frame of the settings' size (its pts in the time base) and hands
    // the packets that came out to `sink`. `unchanged`, when not empty, has one byte per
    // macroblock (see MacroblockMask).
    Error encode(const AVFrame *frame, MacroblockMask unchanged, const PacketSink &sink);
    // Hands out the pictures x264 still holds.
    Error flush(const PacketSink &sink);

private:
    struct Impl;
    X264Encoder();
    Error handOut(int payloadBytes, int nalCount, const void *nals, const void *picture, const PacketSink &sink);

    std::unique_ptr<Impl> d;
    QByteArray m_extradata;
    QByteArray m_sei; // goes ahead of the first packet
    QByteArray m_optionString;
    int m_profileIdc = 0;
    int m_levelIdc = 0;
};
