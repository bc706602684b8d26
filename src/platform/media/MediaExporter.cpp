#include "platform/media/MediaExporter.h"

#include "platform/core/Log.h"
#include "platform/media/AudioEncoder.h"
#include "platform/media/FFmpegUtil.h"
#include "platform/media/MediaTimelineReader.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <fcntl.h>

namespace {

// Pictures are timed in 1/90000 s, as the recorder's writer does.
constexpr AVRational kTicks{1, 90000};

Error writeError(const QString &what, int code)
{
    return MediaEditError::make(MediaEditError::WriteFailed, QStringLiteral("%1: %2").arg(what, ffmpeg::errorText(code)));
}

// libx264 writes the colour description into every SPS it emits (and so into the
// stream's parameters, the container's colour box).
Error openVideoEncoder(QSize size, AVRational rate, int64_t bitRate, bool globalHeader,
                       const ffmpeg::ColourDescription &colours, ffmpeg::CodecContextPtr *out)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return MediaEditError::make(MediaEditError::WriteFailed, QStringLiteral("the H.264 encoder is missing"));
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = size.width();
    context->height = size.height();
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = kTicks;
    context->framerate = rate;
    context->gop_size = std::max(1, int(std::lround(av_q2d(rate))));
    context->max_b_frames = 0;
    context->bit_rate = bitRate > 0 ? bitRate : int64_t(size.width()) * size.height() * 3;
    context->thread_count = 0;
    colours.applyTo(context.get());
    if (globalHeader)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", "superfast", 0);
    av_dict_set(&options, "profile", "high", 0);
    const int result = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (result < 0)
        return Error(MediaEditError::kDomain, MediaEditError::EncoderRefused,
                     QStringLiteral("the H.264 encoder refused %1x%2 pictures: %3")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(ffmpeg::errorText(result)),
                     {{MediaEditError::kPictureSizeKey, size}});
    *out = std::move(context);
    return {};
}

// H.264 in Annex B form (start codes) to the length-prefixed form of MP4 files.
QByteArray annexBToLengthPrefixed(const uint8_t *data, int size, int lengthSize)
{
    QByteArray out;
    int i = 0;
    auto startCodeAt = [&](int at) {
        return at + 3 <= size && data[at] == 0 && data[at + 1] == 0
               && (data[at + 2] == 1 || (at + 4 <= size && data[at + 2] == 0 && data[at + 3] == 1));
    };
    auto skipStartCode = [&](int at) { return data[at + 2] == 1 ? at + 3 : at + 4; };
    while (i < size && !startCodeAt(i))
        ++i;
    while (i < size) {
        const int begin = skipStartCode(i);
        int end = begin;
        while (end < size && !startCodeAt(end))
            ++end;
        int nalEnd = end;
        while (nalEnd > begin && data[nalEnd - 1] == 0 && end < size)
            --nalEnd;
        const int length = nalEnd - begin;
        for (int b = lengthSize - 1; b >= 0; --b)
            out.append(char((length >> (8 * b)) & 0xff));
        out.append(reinterpret_cast<const char *>(data + begin), length);
        i = end;
    }
    return out;
}

// The parameter sets of an avcC record as length-prefixed units, and its length size.
bool parameterSetsOf(const AVCodecParameters *par, QByteArray *sets, int *lengthSize)
{
    const uint8_t *p = par->extradata;
    const int size = par->extradata_size;
    if (!p || size < 7 || p[0] != 1)
        return false;
    *lengthSize = (p[4] & 3) + 1;
    int at = 5;
    for (int kind = 0; kind < 2; ++kind) {
        if (at >= size)
            return false;
        const int count = kind == 0 ? (p[at] & 0x1f) : p[at];
        ++at;
        for (int n = 0; n < count; ++n) {
            if (at + 2 > size)
                return false;
            const int length = (p[at] << 8) | p[at + 1];
            at += 2;
            if (at + length > size)
                return false;
            for (int b = *lengthSize - 1; b >= 0; --b)
                sets->append(char((length >> (8 * b)) & 0xff));
            sets->append(reinterpret_cast<const char *>(p + at), length);
            at += length;
        }
    }
    return true;
}

bool isFullRangeFormat(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P
           || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// Picture of any size into the output size, kept in proportion on black, in the output's
// range (limited or full) whatever the source's.
class PictureFitter
{
public:
    PictureFitter(QSize size, AVColorRange range) : m_size(size), m_fullRange(range == AVCOL_RANGE_JPEG) {}
    ~PictureFitter() { sws_freeContext(m_scaler); }
    Error fit(const AVFrame *source, AVFrame *out)
    {
        out->format = AV_PIX_FMT_YUV420P;
        out->width = m_size.width();
        out->height = m_size.height();
        int result = av_frame_get_buffer(out, 0);
        if (result < 0)
            return writeError(QStringLiteral("cannot hold a picture"), result);
        if (!source) {
            fillBlack(out);
            return {};
        }
        const double scale = std::min(double(m_size.width()) / source->width, double(m_size.height()) / source->height);
        const int w = std::clamp(int(std::lround(source->width * scale)) & ~1, 2, m_size.width());
        const int h = std::clamp(int(std::lround(source->height * scale)) & ~1, 2, m_size.height());
        const int x = ((m_size.width() - w) / 2) & ~1;
        const int y = ((m_size.height() - h) / 2) & ~1;
        if (w != m_size.width() || h != m_size.height())
            fillBlack(out);
        SwsContext *scaler = sws_getCachedContext(m_scaler, source->width, source->height, AVPixelFormat(source->format),
                                                  w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            return MediaEditError::make(MediaEditError::WriteFailed, QStringLiteral("cannot convert a picture"));
        const bool sourceFull = source->color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(source->format);
        if (scaler != m_scaler || sourceFull != m_sourceFull) {
            // The ranges set once per context: the matrices stay as they are (the same table both sides).
            const int *table = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(scaler, table, sourceFull ? 1 : 0, table, m_fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
            m_sourceFull = sourceFull;
        }
        m_scaler = scaler;
        uint8_t *planes[3] = {out->data[0] + y * out->linesize[0] + x,
                              out->data[1] + (y / 2) * out->linesize[1] + x / 2,
                              out->data[2] + (y / 2) * out->linesize[2] + x / 2};
        sws_scale(m_scaler, source->data, source->linesize, 0, source->height, planes, out->linesize);
        return {};
    }

private:
    void fillBlack(AVFrame *frame) const
    {
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? frame->height : frame->height / 2;
            const int width = plane == 0 ? frame->width : frame->width / 2;
            const int black = plane != 0 ? 128 : (m_fullRange ? 0 : 16);
            for (int r = 0; r < rows; ++r)
                memset(frame->data[plane] + r * frame->linesize[plane], black, width);
        }
    }
    QSize m_size;
    bool m_fullRange = false;
    bool m_sourceFull = false;
    SwsContext *m_scaler = nullptr;
};

} // namespace

std::optional<MediaFileType> exportFileTypeForPath(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("mov"))
        return MediaFileType::QuickTimeMovie;
    if (extension == QLatin1String("mp4"))
        return MediaFileType::MPEG4;
    if (extension == QLatin1String("m4v"))
        return MediaFileType::AppleM4V;
    if (extension == QLatin1String("m4a"))
        return MediaFileType::AppleM4A;
    if (extension == QLatin1String("caf"))
        return MediaFileType::CoreAudioFormat;
    return std::nullopt;
}

// ---- the writing itself ----

struct MediaExportJob::Writer
{
    const MediaCompositionPlan &plan;
    MediaFileType type;
    bool copyPictures = false;
    ffmpeg::OutputFile output;
    ffmpeg::ColourDescription colours; // of every picture written, encoded or copied
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;

    // Pictures
    ffmpeg::CodecContextPtr videoEncoder; // the whole picture track, when encoding it all
    std::unique_ptr<VideoTimelineReader> videoReader;
    std::unique_ptr<PictureFitter> fitter;
    ffmpeg::PacketPtr pendingVideo; // written once the next one tells its duration
    int64_t lastVideoPts = -1;
    int64_t videoPosition = 0; // ticks
    bool videoDone = true;
    // Copying: the current segment and its state.
    size_t copySegment = 0;
    std::unique_ptr<SourceVideoDecoder> headDecoder;
    ffmpeg::InputFile copyInput;
    QByteArray parameterSets;
    int lengthSize = 4;
    bool needParameterSets = false;
    enum class CopyStage { Next, Copy } copyStage = CopyStage::Next;
    int64_t copyEnd = 0; // source time base: packets before it belong to the segment
    MediaTime copyFrom;  // source time of the segment's start

    // Sound
    ffmpeg::CodecContextPtr audioEncoder;
    std::unique_ptr<AudioTimelineReader> audioReader;
    int audioFrameSize = 1024;
    bool audioDone = true;

    explicit Writer(const MediaCompositionPlan &p, MediaFileType t) : plan(p), type(t) {}

    Error open(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        int result = avformat_alloc_output_context2(&output.context, nullptr, muxerNameForFileType(type), name.constData());
        if (result < 0)
            return writeError(QStringLiteral("cannot create %1").arg(path), result);
        const bool globalHeader = output.context->oformat->flags & AVFMT_GLOBALHEADER;
        if (plan.hasVideo) {
            videoStream = avformat_new_stream(output.context, nullptr);
            if (copyPictures) {
                const MediaInfoPtr source = plan.singleSource();
                headDecoder = std::make_unique<SourceVideoDecoder>();
                if (Error error = headDecoder->open(source))
                    return error;
                const QByteArray sourceName = QFile::encodeName(source->path);
                if ((result = avformat_open_input(&copyInput.context, sourceName.constData(), nullptr, nullptr)) < 0
                    || (result = avformat_find_stream_info(copyInput.context, nullptr)) < 0)
                    return writeError(QStringLiteral("cannot read %1").arg(source->path), result);
                const AVStream *in = copyInput.context->streams[source->video->streamIndex];
                for (unsigned i = 0; i < copyInput.context->nb_streams; ++i)
                    copyInput.context->streams[i]->discard =
                        int(i) == source->video->streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
                avcodec_parameters_copy(videoStream->codecpar, in->codecpar);
                videoStream->codecpar->codec_tag = 0;
                // The copied pictures keep the source's colours, and the pictures encoded
                // around the cuts state the same.
                ffmpeg::ColourDescription stated = source->video->colours;
                if (stated.range == AVCOL_RANGE_UNSPECIFIED && isFullRangeFormat(source->video->pixelFormat))
                    stated.range = AVCOL_RANGE_JPEG;
                colours = stated.completedWith(ffmpeg::ColourDescription::bt709Limited());
                colours.applyTo(videoStream->codecpar);
                parameterSetsOf(in->codecpar, &parameterSets, &lengthSize);
            } else {
                const MediaInfoPtr first = firstVideoSource();
                // The first source's colours (the recorder's when it states none); the
                // fitter turns every picture to limited range.
                colours = (first ? first->video->colours : ffmpeg::ColourDescription())
                              .completedWith(ffmpeg::ColourDescription::bt709Limited());
                colours.range = AVCOL_RANGE_MPEG;
                if (Error error = openVideoEncoder(plan.videoSize, plan.frameRate, first ? first->video->bitRate : 0,
                                                   globalHeader, colours, &videoEncoder))
                    return error;
                avcodec_parameters_from_context(videoStream->codecpar, videoEncoder.get());
                videoReader = std::make_unique<VideoTimelineReader>(plan);
                if (Error error = videoReader->seek(MediaTime::zero()))
                    return error;
            }
            fitter = std::make_unique<PictureFitter>(plan.videoSize, colours.range);
            videoStream->time_base = kTicks;
            videoStream->avg_frame_rate = plan.frameRate;
            pendingVideo.reset();
            videoDone = false;
        }
        if (plan.hasAudio) {
            AudioOutputSettings settings = AudioOutputSettings::recordingAac();
            settings.encoderBitRate = 128000;
            if (Error error = openAudioEncoder(settings, type, output.context->oformat, &audioEncoder))
                return error;
            audioStream = avformat_new_stream(output.context, nullptr);
            avcodec_parameters_from_context(audioStream->codecpar, audioEncoder.get());
            audioStream->time_base = audioEncoder->time_base;
            audioFrameSize = audioEncoderFrameSize(audioEncoder.get());
            if (audioFrameSize <= 0)
                audioFrameSize = 1024;
            audioReader = std::make_unique<AudioTimelineReader>(plan, audioEncoder->sample_rate,
                                                                audioEncoder->ch_layout.nb_channels,
                                                                audioEncoder->sample_fmt);
            audioDone = false;
        }
        if (!(output.context->oformat->flags & AVFMT_NOFILE)
            && (result = avio_open(&output.context->pb, name.constData(), AVIO_FLAG_WRITE)) < 0)
            return writeError(QStringLiteral("cannot create %1").arg(path), result);
        if ((result = avformat_write_header(output.context, nullptr)) < 0)
            return writeError(QStringLiteral("cannot write %1").arg(path), result);
        return {};
    }

    MediaInfoPtr firstVideoSource() const
    {
        for (const MediaSegment &segment : plan.video)
            if (!segment.isGap())
                return segment.source;
        return nullptr;
    }

    int64_t totalTicks() const { return toTicks(plan.duration, kTicks.den); }

    // ---- picture packets: each written once the next one tells its duration ----
    Error writeVideoPacket(ffmpeg::PacketPtr packet)
    {
        if (packet && packet->pts <= lastVideoPts)
            packet->pts = lastVideoPts + 1;
        if (packet) {
            packet->dts = packet->pts;
            lastVideoPts = packet->pts;
            videoPosition = packet->pts;
        }
        if (pendingVideo) {
            const int64_t end = packet ? packet->pts : std::max(totalTicks(), pendingVideo->pts + 1);
            pendingVideo->duration = end - pendingVideo->pts;
            AVPacket *out = pendingVideo.get();
            out->stream_index = videoStream->index;
            av_packet_rescale_ts(out, kTicks, videoStream->time_base);
            const int result = av_interleaved_write_frame(output.context, out);
            if (result < 0)
                return writeError(QStringLiteral("cannot write a picture"), result);
        }
        pendingVideo = std::move(packet);
        return {};
    }

    Error drainEncoder(AVCodecContext *encoder, bool annexB)
    {
        for (;;) {
            ffmpeg::PacketPtr packet(av_packet_alloc());
            const int result = avcodec_receive_packet(encoder, packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return {};
            if (result < 0)
                return writeError(QStringLiteral("cannot encode a picture"), result);
            if (annexB) {
                // Encoded around a cut, to sit between copied pictures: its own parameter
                // sets travel with it, in the copied pictures' framing.
                const QByteArray body = annexBToLengthPrefixed(packet->data, packet->size, lengthSize);
                ffmpeg::PacketPtr framed(av_packet_alloc());
                av_new_packet(framed.get(), int(body.size()));
                memcpy(framed->data, body.constData(), body.size());
                framed->pts = packet->pts;
                framed->flags = packet->flags;
                packet = std::move(framed);
                needParameterSets = true;
            }
            if (Error error = writeVideoPacket(std::move(packet)))
                return error;
        }
    }

    Error encodePicture(AVCodecContext *encoder, const TimelinePicture &picture, bool annexB)
    {
        ffmpeg::FramePtr fitted(av_frame_alloc());
        if (Error error = fitter->fit(picture.frame.get(), fitted.get()))
            return error;
        fitted->pts = toTicks(picture.time, kTicks.den);
        fitted->pict_type = AV_PICTURE_TYPE_NONE;
        const int result = avcodec_send_frame(encoder, fitted.get());
        if (result < 0)
            return writeError(QStringLiteral("cannot encode a picture"), result);
        return drainEncoder(encoder, annexB);
    }

    Error finishVideo()
    {
        if (videoEncoder) {
            avcodec_send_frame(videoEncoder.get(), nullptr);
            if (Error error = drainEncoder(videoEncoder.get(), false))
                return error;
        }
        videoDone = true;
        videoPosition = totalTicks();
        return writeVideoPacket(nullptr);
    }

    // One step of the picture track.
    Error stepVideo()
    {
        if (copyPictures)
            return stepCopy();
        TimelinePicture picture;
        bool end = false;
        if (Error error = videoReader->read(&picture, &end))
            return error;
        if (end)
            return finishVideo();
        return encodePicture(videoEncoder.get(), picture, false);
    }

    // Copying: the pictures from the segment's start to the next key picture are encoded
    // again (a fresh encoder, starting with a key picture of its own); from there on the
    // packets are copied up to the segment's end.
    Error stepCopy()
    {
        if (copyStage == CopyStage::Copy)
            return copyPacket();
        if (copySegment >= plan.video.size())
            return finishVideo();
        const MediaSegment &segment = plan.video[copySegment];
        const int index = segment.source->video->streamIndex;
        const AVRational base = copyInput.context->streams[index]->time_base;
        copyFrom = segment.sourceStart;
        copyEnd = timestampAtOrAfter(segment.sourceStart + segment.duration, base);
        // Find the picture shown at the start and the first key picture after it.
        int64_t start = av_rescale_rnd(copyFrom.value(), base.den, int64_t(copyFrom.timescale()) * base.num, AV_ROUND_DOWN);
        int result = av_seek_frame(copyInput.context, index, start, AVSEEK_FLAG_BACKWARD);
        if (result < 0)
            return writeError(QStringLiteral("cannot seek"), result);
        ffmpeg::PacketPtr packet(av_packet_alloc());
        int64_t shown = AV_NOPTS_VALUE;
        bool shownIsKey = false;
        int64_t key = AV_NOPTS_VALUE;
        while ((result = av_read_frame(copyInput.context, packet.get())) >= 0) {
            if (packet->stream_index == index) {
                const MediaTime time = mediaTimeFromTimestamp(packet->pts, base);
                if (time <= copyFrom) {
                    shown = packet->pts;
                    shownIsKey = packet->flags & AV_PKT_FLAG_KEY;
                } else if (shown != AV_NOPTS_VALUE && (packet->flags & AV_PKT_FLAG_KEY)) {
                    key = packet->pts;
                    av_packet_unref(packet.get());
                    break;
                } else if (shown == AV_NOPTS_VALUE) {
                    shown = packet->pts; // the source starts after the cut
                    shownIsKey = packet->flags & AV_PKT_FLAG_KEY;
                }
                if (packet->pts >= copyEnd) {
                    av_packet_unref(packet.get());
                    break;
                }
            }
            av_packet_unref(packet.get());
        }
        int64_t copyStart = AV_NOPTS_VALUE;
        if (shownIsKey) {
            copyStart = shown;
        } else {
            // Encode again from the cut up to the key picture (or the segment's end).
            MediaSegment head = segment;
            if (key != AV_NOPTS_VALUE && key < copyEnd) {
                head.duration = mediaTimeFromTimestamp(key, base) - segment.sourceStart;
                copyStart = key;
            }
            if (Error error = encodeHead(head))
                return error;
        }
        if (copyStart == AV_NOPTS_VALUE) {
            ++copySegment;
            return {};
        }
        if ((result = av_seek_frame(copyInput.context, index, copyStart, AVSEEK_FLAG_BACKWARD)) < 0)
            return writeError(QStringLiteral("cannot seek"), result);
        copyStage = CopyStage::Copy;
        return {};
    }

    Error encodeHead(const MediaSegment &head)
    {
        ffmpeg::CodecContextPtr encoder;
        const MediaInfoPtr &source = head.source;
        if (Error error = openVideoEncoder(plan.videoSize, plan.frameRate, source->video->bitRate, false, colours, &encoder))
            return error;
        SegmentPictureReader reader;
        if (Error error = reader.start(headDecoder.get(), head, head.timelineStart))
            return error;
        for (;;) {
            TimelinePicture picture;
            bool end = false;
            if (Error error = reader.read(&picture, &end))
                return error;
            if (end)
                break;
            if (Error error = encodePicture(encoder.get(), picture, true))
                return error;
        }
        avcodec_send_frame(encoder.get(), nullptr);
        return drainEncoder(encoder.get(), true);
    }

    Error copyPacket()
    {
        const MediaSegment &segment = plan.video[copySegment];
        const int index = segment.source->video->streamIndex;
        const AVRational base = copyInput.context->streams[index]->time_base;
        ffmpeg::PacketPtr packet(av_packet_alloc());
        for (;;) {
            const int result = av_read_frame(copyInput.context, packet.get());
            if (result < 0 || (packet->stream_index == index && packet->pts >= copyEnd)) {
                copyStage = CopyStage::Next;
                ++copySegment;
                return {};
            }
            if (packet->stream_index == index)
                break;
            av_packet_unref(packet.get());
        }
        const MediaTime time = std::max(mediaTimeFromTimestamp(packet->pts, base), copyFrom);
        ffmpeg::PacketPtr out(av_packet_alloc());
        if (needParameterSets && (packet->flags & AV_PKT_FLAG_KEY)) {
            // After encoded pictures the decoder holds their parameter sets: give back the source's.
            av_new_packet(out.get(), int(parameterSets.size()) + packet->size);
            memcpy(out->data, parameterSets.constData(), parameterSets.size());
            memcpy(out->data + parameterSets.size(), packet->data, packet->size);
            out->flags = packet->flags;
            needParameterSets = false;
        } else {
            av_packet_ref(out.get(), packet.get());
        }
        out->pts = toTicks(segment.timelineStart + (time - segment.sourceStart), kTicks.den);
        out->pos = -1;
        return writeVideoPacket(std::move(out));
    }

    // ---- sound ----
    int64_t audioPositionTicks() const
    {
        return av_rescale_q(audioReader->position(), AVRational{1, audioEncoder->sample_rate}, kTicks);
    }

    Error drainAudio()
    {
        for (;;) {
            ffmpeg::PacketPtr packet(av_packet_alloc());
            int result = avcodec_receive_packet(audioEncoder.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return {};
            if (result < 0)
                return writeError(QStringLiteral("cannot encode the sound"), result);
            packet->stream_index = audioStream->index;
            av_packet_rescale_ts(packet.get(), audioEncoder->time_base, audioStream->time_base);
            if ((result = av_interleaved_write_frame(output.context, packet.get())) < 0)
                return writeError(QStringLiteral("cannot write the sound"), result);
        }
    }

    Error stepAudio()
    {
        ffmpeg::FramePtr frame(av_frame_alloc());
        if (Error error = audioReader->read(audioFrameSize, frame.get()))
            return error;
        int result;
        if (frame->nb_samples == 0) {
            audioDone = true;
            result = avcodec_send_frame(audioEncoder.get(), nullptr);
        } else {
            if (frame->nb_samples < audioFrameSize && !audioEncoderTakesSmallLastFrame(audioEncoder.get())) {
                // Pad the last block with silence for encoders that take whole blocks only.
                ffmpeg::FramePtr full(av_frame_alloc());
                full->nb_samples = audioFrameSize;
                full->format = frame->format;
                full->sample_rate = frame->sample_rate;
                av_channel_layout_copy(&full->ch_layout, &frame->ch_layout);
                av_frame_get_buffer(full.get(), 0);
                av_samples_set_silence(full->extended_data, 0, audioFrameSize, full->ch_layout.nb_channels,
                                       AVSampleFormat(full->format));
                av_samples_copy(full->extended_data, frame->extended_data, 0, 0, frame->nb_samples,
                                full->ch_layout.nb_channels, AVSampleFormat(full->format));
                full->pts = frame->pts;
                frame = std::move(full);
            }
            result = avcodec_send_frame(audioEncoder.get(), frame.get());
        }
        if (result < 0)
            return writeError(QStringLiteral("cannot encode the sound"), result);
        return drainAudio();
    }

    Error finish()
    {
        int result = av_write_trailer(output.context);
        if (result < 0)
            return writeError(QStringLiteral("cannot finish the file"), result);
        if (output.context->pb && (result = avio_closep(&output.context->pb)) < 0)
            return writeError(QStringLiteral("cannot close the file"), result);
        return {};
    }
};

MediaExportJob::MediaExportJob(MediaCompositionPlan plan, QString path) : m_plan(std::move(plan)), m_path(std::move(path))
{
}

bool MediaExportJob::canCopyPictures(const MediaCompositionPlan &plan, MediaFileType type)
{
    const MediaInfoPtr source = plan.singleSource();
    if (!source || !source->video || !plan.hasVideo || !fileTypeHoldsVideo(type))
        return false;
    const MediaVideoTrackInfo &video = *source->video;
    if (video.codec != AV_CODEC_ID_H264 || video.reorders || video.rotation != 0
        || (video.pixelFormat != AV_PIX_FMT_YUV420P && video.pixelFormat != AV_PIX_FMT_YUVJ420P)
        || QSize(video.width, video.height) != plan.videoSize)
        return false;
    for (const MediaSegment &segment : plan.video)
        if (segment.isGap())
            return false;
    return true;
}

std::vector<QString> MediaExportJob::sourcePaths(const MediaCompositionPlan &plan)
{
    std::vector<QString> paths;
    for (const std::vector<MediaSegment> *track : {&plan.video, &plan.audio})
        for (const MediaSegment &segment : *track)
            if (!segment.isGap() && std::find(paths.begin(), paths.end(), segment.source->path) == paths.end())
                paths.push_back(segment.source->path);
    return paths;
}

Error MediaExportJob::checkSources(const std::vector<QString> &paths)
{
    for (const QString &path : paths) {
        QFile file(path);
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
            continue;
        return Error(MediaEditError::kDomain, MediaEditError::SourceMissing,
                     QStringLiteral("the source %1 cannot be read").arg(path), {{MediaEditError::kSourcePathKey, path}});
    }
    return {};
}

MediaExportJob::Method MediaExportJob::method() const
{
    const std::optional<MediaFileType> type = exportFileTypeForPath(m_path);
    return !m_forceReencode && type && canCopyPictures(m_plan, *type) ? Method::CopyPictures : Method::Reencode;
}

Error MediaExportJob::run(const Progress &progress)
{
    using Clock = std::chrono::steady_clock;
    auto lastReport = Clock::now();
    double lastFraction = 0;
    auto report = [&](double fraction, bool force) {
        fraction = std::clamp(fraction, lastFraction, 1.0);
        const auto now = Clock::now();
        if (!progress || (!force && now - lastReport < m_progressInterval))
            return;
        lastReport = now;
        lastFraction = fraction;
        progress(fraction);
    };
    report(0, true);

    const std::optional<MediaFileType> type = exportFileTypeForPath(m_path);
    if (!type)
        return MediaEditError::make(MediaEditError::UnsupportedType,
                                    QStringLiteral("%1: no container for this extension").arg(m_path));
    if (m_plan.duration <= MediaTime::zero() || (!m_plan.hasVideo && !m_plan.hasAudio))
        return MediaEditError::make(MediaEditError::Empty, QStringLiteral("nothing to export"));
    if (m_plan.hasVideo && !fileTypeHoldsVideo(*type))
        return MediaEditError::make(MediaEditError::UnsupportedType,
                                    QStringLiteral("%1 cannot hold pictures").arg(QFileInfo(m_path).fileName()));
    if (QFileInfo::exists(m_path))
        return MediaEditError::make(MediaEditError::FileExists, QStringLiteral("%1 exists already").arg(m_path));
    // A source renamed, moved or deleted since it was opened fails at once, by name.
    if (Error error = checkSources(sourcePaths(m_plan)))
        return error;

    const QFileInfo target(m_path);
    const QString temporary = target.dir().filePath(QStringLiteral(".%1.%2.part.%3")
                                                        .arg(target.completeBaseName(),
                                                             QUuid::createUuid().toString(QUuid::Id128).left(8),
                                                             target.suffix()));
    Error error;
    {
        Writer writer(m_plan, *type);
        writer.copyPictures = method() == Method::CopyPictures;
        error = writer.open(temporary);
        const int64_t total = std::max<int64_t>(1, writer.totalTicks());
        while (!error && !(writer.videoDone && writer.audioDone)) {
            if (m_cancelled) {
                error = MediaEditError::make(MediaEditError::Cancelled, QStringLiteral("the export was cancelled"));
                break;
            }
            const int64_t video = writer.videoDone ? total : writer.videoPosition;
            const int64_t audio = writer.audioDone ? total : writer.audioPositionTicks();
            error = !writer.videoDone && (writer.audioDone || video <= audio) ? writer.stepVideo() : writer.stepAudio();
            report(0.99 * double(std::min(video, audio)) / total, false);
        }
        if (!error)
            error = writer.finish();
    }
    if (!error) {
        // Never over a file that appeared meanwhile.
        const QByteArray from = QFile::encodeName(temporary), to = QFile::encodeName(m_path);
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
            error = MediaEditError::make(errno == EEXIST ? MediaEditError::FileExists : MediaEditError::WriteFailed,
                                         QStringLiteral("cannot move the export into place: %1")
                                             .arg(QString::fromLocal8Bit(strerror(errno))));
    }
    if (error && error.code() != MediaEditError::Cancelled) {
        // A source that went away during the work is what failed, not the writing.
        if (Error missing = checkSources(sourcePaths(m_plan)))
            error = missing;
    }
    if (error) {
        QFile::remove(temporary);
        LOG_WARN(QStringLiteral("export to %1 failed: %2").arg(m_path, error.description()));
        return error;
    }
    report(1, true);
    return {};
}

// ---- on a worker, reporting on the GUI thread ----

MediaExporter::MediaExporter(MediaCompositionPlan plan, QString path, QObject *parent)
    : QObject(parent), m_job(std::make_shared<MediaExportJob>(std::move(plan), std::move(path)))
{
}

MediaExporter::~MediaExporter()
{
    m_job->cancel();
}

MediaExportJob::Method MediaExporter::method() const
{
    return m_job->method();
}

void MediaExporter::cancel()
{
    m_job->cancel();
}

namespace {

// The exports at work. An export has a thread of its own (it holds it for its whole
// length, which must not hold Qt's shared pool); the end of the application object waits
// for those still running, as it waits for its pool.
struct RunningExports
{
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    bool waitAdded = false; // for the current application object
};

RunningExports &runningExports()
{
    static RunningExports instance;
    return instance;
}

void waitForExportsAtTeardown()
{
    {
        RunningExports &running = runningExports();
        std::lock_guard lock(running.mutex);
        running.waitAdded = false;
    }
    MediaExporter::waitForRunningExports();
}

} // namespace

void MediaExporter::waitForRunningExports()
{
    RunningExports &running = runningExports();
    std::unique_lock lock(running.mutex);
    running.changed.wait(lock, [&] { return running.count == 0; });
}

void MediaExporter::start()
{
    if (m_started)
        return;
    m_started = true;
    QPointer<MediaExporter> self(this);
    std::shared_ptr<MediaExportJob> job = m_job;
    {
        RunningExports &running = runningExports();
        std::lock_guard lock(running.mutex);
        ++running.count;
        if (QCoreApplication::instance() && !running.waitAdded) {
            qAddPostRoutine(waitForExportsAtTeardown);
            running.waitAdded = true;
        }
    }
    std::thread([self, job] {
        const Error error = job->run([self](double fraction) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, fraction] {
                if (self)
                    emit self->progress(fraction);
            }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, error] {
            if (self)
                emit self->finished(error);
        }, Qt::QueuedConnection);
        RunningExports &running = runningExports();
        {
            std::lock_guard lock(running.mutex);
            --running.count;
        }
        running.changed.notify_all();
    }).detach();
}
