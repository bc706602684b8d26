#include "platform/media/X264Encoder.h"

#include "platform/core/Log.h"

extern "C" {
#include <x264.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

Error encoderError(const QString &what)
{
    return ffmpeg::makeError(what, AVERROR_EXTERNAL);
}

// x264's warnings and errors go to the log; its information lines are its settings and
// statistics, which the log does not need for every recording.
void logFromX264(void *, int level, const char *format, va_list arguments)
{
    if (level > X264_LOG_WARNING)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    const QString line = QStringLiteral("x264: %1").arg(QString::fromLocal8Bit(text).trimmed());
    if (level == X264_LOG_ERROR)
        LOG_ERROR(line);
    else
        LOG_WARN(line);
}

} // namespace

struct X264Encoder::Impl
{
    x264_param_t params{};
    x264_t *encoder = nullptr;
    int width = 0;
    int height = 0;
    // The unchanged-macroblock flags of every picture x264 still holds, each let go when
    // x264 hands that picture back (the picture's opaque pointer is its flags' address).
    // x264 is not given them to free: its own release (mb_info_free) runs in the thread of
    // the picture's last slice as soon as that slice and the one above it are done, and
    // clears its pointer to them, while the threads of the other slices may still be
    // reading them (slice threads, as "zerolatency" has: a null or freed pointer followed,
    // a crash). x264 reads the flags only while it analyses the picture's slices, and
    // hands the picture back only once every slice of it is written.
    std::vector<MacroblockMask> flagsInUse;

    ~Impl()
    {
        if (encoder)
            x264_encoder_close(encoder); // joins x264's threads before the flags go
    }

    void release(const void *flags)
    {
        if (!flags)
            return;
        const auto found = std::find_if(flagsInUse.begin(), flagsInUse.end(),
                                        [flags](const MacroblockMask &mask) { return mask.data() == flags; });
        if (found != flagsInUse.end())
            flagsInUse.erase(found);
    }
};

X264Encoder::X264Encoder() : d(new Impl) {}

X264Encoder::~X264Encoder() = default;

std::unique_ptr<X264Encoder> X264Encoder::open(const Settings &settings, Error *error)
{
    std::unique_ptr<X264Encoder> encoder(new X264Encoder);
    x264_param_t &p = encoder->d->params;
    if (x264_param_default_preset(&p, settings.preset.constData(),
                                  settings.tune.isEmpty() ? nullptr : settings.tune.constData()) < 0) {
        *error = encoderError(QStringLiteral("the H.264 encoder does not know the preset \"%1\" or the tuning \"%2\"")
                                  .arg(QString::fromLatin1(settings.preset), QString::fromLatin1(settings.tune)));
        return nullptr;
    }
    p.pf_log = logFromX264;
    p.p_log_private = nullptr;
    p.i_log_level = X264_LOG_WARNING;
    p.i_csp = X264_CSP_NV12;
    p.i_width = settings.width;
    p.i_height = settings.height;
    p.i_fps_num = std::uint32_t(settings.frameRate.num);
    p.i_fps_den = std::uint32_t(settings.frameRate.den);
    p.i_timebase_num = std::uint32_t(settings.timeBase.num);
    p.i_timebase_den = std::uint32_t(settings.timeBase.den);
    p.i_threads = settings.threads;
    p.i_keyint_max = std::max(1, settings.keyFrameInterval);
    p.i_bframe = std::max(0, settings.bFrames);
    p.b_open_gop = 0;
    if (settings.bitRate > 0) {
        p.rc.i_bitrate = int(settings.bitRate / 1000);
        p.rc.i_rc_method = X264_RC_ABR;
    }
    if (settings.primaries != AVCOL_PRI_UNSPECIFIED)
        p.vui.i_colorprim = settings.primaries;
    if (settings.transfer != AVCOL_TRC_UNSPECIFIED)
        p.vui.i_transfer = settings.transfer;
    if (settings.matrix != AVCOL_SPC_UNSPECIFIED)
        p.vui.i_colmatrix = settings.matrix;
    p.vui.b_fullrange = settings.range == AVCOL_RANGE_JPEG;
    // Parameter sets once, for the container's header; packets in Annex B form, which
    // the muxer rewrites into its own.
    p.b_repeat_headers = 0;
    p.b_annexb = 1;
    p.analyse.b_mb_info = settings.acceptsUnchangedMacroblocks ? 1 : 0;
    if (!settings.profile.isEmpty() && x264_param_apply_profile(&p, settings.profile.constData()) < 0) {
        *error = encoderError(QStringLiteral("the H.264 encoder cannot use the profile \"%1\"")
                                  .arg(QString::fromLatin1(settings.profile)));
        return nullptr;
    }
    encoder->d->width = settings.width;
    encoder->d->height = settings.height;
    encoder->d->encoder = x264_encoder_open(&p);
    if (!encoder->d->encoder) {
        *error = encoderError(QStringLiteral("cannot open the H.264 encoder for %1x%2").arg(settings.width).arg(settings.height));
        return nullptr;
    }
    x264_encoder_parameters(encoder->d->encoder, &p);

    x264_nal_t *nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder->d->encoder, &nals, &count) < 0) {
        *error = encoderError(QStringLiteral("the H.264 encoder gave no stream headers"));
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray payload(reinterpret_cast<const char *>(nals[i].p_payload), nals[i].i_payload);
        if (nals[i].i_type == NAL_SEI) {
            encoder->m_sei = payload;
            const int start = payload.indexOf("options: ");
            if (start >= 0) {
                const int from = start + int(std::strlen("options: "));
                int end = payload.indexOf('\0', from);
                if (end < 0)
                    end = payload.size();
                encoder->m_optionString = payload.mid(from, end - from);
            }
            continue;
        }
        if (nals[i].i_type == NAL_SPS && payload.size() > 7) {
            // After the start code (4 bytes) and the NAL header: profile_idc, flags, level_idc.
            encoder->m_profileIdc = std::uint8_t(payload[5]);
            encoder->m_levelIdc = std::uint8_t(payload[7]);
        }
        encoder->m_extradata += payload;
    }
    if (encoder->m_extradata.isEmpty()) {
        *error = encoderError(QStringLiteral("the H.264 encoder gave no parameter sets"));
        return nullptr;
    }
    return encoder;
}

X264Encoder::MacroblockMask X264Encoder::unchangedMacroblocks(int width, int height, const std::vector<ChangedArea> &areas)
{
    const int columns = macroblockColumns(width), rows = macroblockRows(height);
    if (width <= 0 || height <= 0)
        return {};
    MacroblockMask mask(std::size_t(columns) * std::size_t(rows), 1);
    for (const ChangedArea &area : areas) {
        if (area.width <= 0 || area.height <= 0)
            continue;
        const int left = std::max(0, area.x - kConversionReach);
        const int top = std::max(0, area.y - kConversionReach);
        const int right = std::min(width, area.x + area.width + kConversionReach);    // exclusive
        const int bottom = std::min(height, area.y + area.height + kConversionReach); // exclusive
        if (left >= right || top >= bottom)
            continue;
        for (int row = top / 16; row <= (bottom - 1) / 16; ++row)
            std::fill_n(mask.begin() + std::ptrdiff_t(row) * columns + left / 16, (right - 1) / 16 - left / 16 + 1, 0);
    }
    return mask;
}

Error X264Encoder::handOut(int payloadBytes, int nalCount, const void *nalsPointer, const void *picturePointer,
                        const PacketSink &sink)
{
    if (nalCount <= 0 || payloadBytes <= 0)
        return {};
    const auto *nals = static_cast<const x264_nal_t *>(nalsPointer);
    const auto *picture = static_cast<const x264_picture_t *>(picturePointer);
    ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), int(m_sei.size()) + payloadBytes) < 0)
        return ffmpeg::makeError(QStringLiteral("cannot allocate an encoded picture"), AVERROR(ENOMEM));
    std::uint8_t *out = packet->data;
    if (!m_sei.isEmpty()) {
        std::memcpy(out, m_sei.constData(), std::size_t(m_sei.size()));
        out += m_sei.size();
        m_sei.clear();
    }
    // x264 lays the units of one picture out one after the other.
    std::memcpy(out, nals[0].p_payload, std::size_t(payloadBytes));
    packet->size = int(out - packet->data) + payloadBytes;
    packet->pts = picture->i_pts;
    packet->dts = picture->i_dts;
    if (picture->b_keyframe)
        packet->flags |= AV_PKT_FLAG_KEY;
    return sink(packet.get());
}

Error X264Encoder::encode(const AVFrame *frame, MacroblockMask unchanged, const PacketSink &sink)
{
    if (!frame || frame->format != AV_PIX_FMT_NV12 || frame->width != d->width || frame->height != d->height)
        return ffmpeg::makeError(QStringLiteral("the H.264 encoder takes NV12 pictures of %1x%2")
                                     .arg(d->width)
                                     .arg(d->height),
                                 AVERROR(EINVAL));
    x264_picture_t picture;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_NV12;
    picture.img.i_plane = 2;
    for (int plane = 0; plane < 2; ++plane) {
        picture.img.plane[plane] = frame->data[plane];
        picture.img.i_stride[plane] = frame->linesize[plane];
    }
    picture.i_pts = frame->pts;
    picture.i_type = X264_TYPE_AUTO;
    const std::size_t macroblocks = std::size_t(macroblockColumns(d->width)) * std::size_t(macroblockRows(d->height));
    if (d->params.analyse.b_mb_info && unchanged.size() == macroblocks) {
        // One flag per macroblock in x264's raster order (its rows are as wide as the
        // picture's macroblock columns), kept unchanged until x264 hands the picture back.
        for (std::uint8_t &flag : unchanged)
            flag = flag ? X264_MBINFO_CONSTANT : 0;
        d->flagsInUse.push_back(std::move(unchanged));
        picture.prop.mb_info = d->flagsInUse.back().data();
        picture.prop.mb_info_free = nullptr;
        picture.opaque = picture.prop.mb_info;
    }
    x264_nal_t *nals = nullptr;
    int count = 0;
    x264_picture_t out;
    x264_picture_init(&out);
    const int bytes = x264_encoder_encode(d->encoder, &nals, &count, &picture, &out);
    if (bytes < 0)
        return encoderError(QStringLiteral("cannot encode a video frame"));
    d->release(out.opaque);
    return handOut(bytes, count, nals, &out, sink);
}

Error X264Encoder::flush(const PacketSink &sink)
{
    while (x264_encoder_delayed_frames(d->encoder) > 0) {
        x264_nal_t *nals = nullptr;
        int count = 0;
        x264_picture_t out;
        x264_picture_init(&out);
        const int bytes = x264_encoder_encode(d->encoder, &nals, &count, nullptr, &out);
        if (bytes < 0)
            return encoderError(QStringLiteral("cannot drain the video encoder"));
        d->release(out.opaque);
        if (Error error = handOut(bytes, count, nals, &out, sink))
            return error;
    }
    return {};
}
