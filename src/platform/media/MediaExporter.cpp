#include "platform/media/MediaExporter.h"

#include "platform/core/Log.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/media/AudioEncoder.h"
#include "platform/media/CafPacketTable.h"
#include "platform/media/FFmpegUtil.h"
#include "platform/media/MediaTimelineReader.h"
#include "platform/media/MediaWriter.h"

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

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <pthread.h>

namespace {

// Pictures are timed in 1/90000 s, as the recorder's writer does.
constexpr AVRational kTicks{1, 90000};

// How many items each stage may hold ahead of the next: two pictures, enough to ride out
// one stage's uneven pace (a key picture, a group's start) and no more. A 1080p picture
// is 3 MB, and x264's frame threads already hold some thirty of them (its threads' own
// pictures and their half-pixel planes): four between each two stages made the peak of a
// whole busy re-encode some 15 MB more, for no gain in speed.
constexpr size_t kPicturesAhead = 2;
constexpr size_t kPacketsAhead = 16;
// Encoded sound waits for the pictures it goes with; about 12 s of AAC (47 s of ALAC),
// so that the sound's thread rarely waits for the file.
constexpr size_t kSoundPacketsAhead = 512;
// Cuts whose pictures are encoded again at the same time, while the copying goes on.
constexpr size_t kHeadsAtOnce = 3;
// A long AAC track is encoded in pieces side by side: each at least 10 s and at most 60 s
// long, at most one a processor (and eight) at a time, each encoder started 1 s before its
// piece and reading four blocks past its end (see encodeSoundPiece). Pieces done wait
// for the writer, at most twice the number of encoders ahead of it.
constexpr int kSoundPieceMinSeconds = 10;
constexpr int kSoundPieceMaxSeconds = 60;
constexpr unsigned kSoundEncodersAtOnce = 8;
constexpr int kSoundWarmUpSeconds = 1;
constexpr int64_t kSoundSeamBlocks = 4;

// The sound encoders that run at once on `processors`.
unsigned soundEncoders(int processors)
{
    return unsigned(std::clamp(processors, 1, int(kSoundEncodersAtOnce)));
}

void nameThisThread(const char *name) // at most 15 characters
{
    pthread_setname_np(pthread_self(), name);
}

// A short queue between two stages. push() waits while it is full, pop() while it is
// empty; both give up (false) once the export is stopped. pop() also answers false at the
// end: closed by the producer and empty.
template <typename T>
class StageQueue
{
public:
    StageQueue(size_t capacity, std::stop_token stop) : m_capacity(capacity), m_stop(std::move(stop)) {}

    bool push(T item)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait(lock, m_stop, [&] { return m_items.size() < m_capacity; }))
            return false;
        m_items.push_back(std::move(item));
        m_changed.notify_all();
        return true;
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    // The next item, left in the queue (one consumer: it stays in place until taken).
    T *front()
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait(lock, m_stop, [&] { return !m_items.empty() || m_closed; }) || m_items.empty())
            return nullptr;
        return &m_items.front();
    }
    bool pop(T *out)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait(lock, m_stop, [&] { return !m_items.empty() || m_closed; }) || m_items.empty())
            return false;
        *out = std::move(m_items.front());
        m_items.pop_front();
        m_changed.notify_all();
        return true;
    }

private:
    const size_t m_capacity;
    const std::stop_token m_stop;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<T> m_items;
    bool m_closed = false;
};

// What the stages of one export share: the stop of all of them (a cancel, or the first
// failure of any) and that failure.
struct Pipeline
{
    std::stop_source stop;
    std::mutex mutex;
    Error failure;

    void fail(const Error &error)
    {
        {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = error;
        }
        stop.request_stop();
    }
    Error firstFailure()
    {
        std::lock_guard lock(mutex);
        return failure;
    }
};

// The stage threads of one export, stopped and joined when it leaves.
class StageThreads
{
public:
    explicit StageThreads(Pipeline &pipeline) : m_pipeline(pipeline) {}
    ~StageThreads() { stopAndJoin(); }
    template <typename F>
    void start(const char *name, F body)
    {
        m_threads.emplace_back([name, body = std::move(body)]() mutable {
            nameThisThread(name);
            body();
        });
    }
    // Waits for the stages to end by themselves (their input ended or the pipeline stopped).
    void join()
    {
        for (std::thread &thread : m_threads)
            if (thread.joinable())
                thread.join();
    }
    void stopAndJoin()
    {
        if (std::any_of(m_threads.begin(), m_threads.end(), [](const std::thread &t) { return t.joinable(); }))
            m_pipeline.stop.request_stop();
        join();
    }

private:
    Pipeline &m_pipeline;
    std::vector<std::thread> m_threads;
};

Error writeError(const QString &what, int code)
{
    return MediaEditError::make(MediaEditError::WriteFailed, QStringLiteral("%1: %2").arg(what, ffmpeg::errorText(code)));
}

// Hands each packet the encoder has ready to `take`, until none is left or `take` answers
// false; a failure of the encoder is an error saying `what`.
Error receivePackets(AVCodecContext *encoder, const QString &what, const std::function<bool(ffmpeg::PacketPtr)> &take)
{
    for (;;) {
        ffmpeg::PacketPtr packet(av_packet_alloc());
        const int result = avcodec_receive_packet(encoder, packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return {};
        if (result < 0)
            return writeError(what, result);
        if (!take(std::move(packet)))
            return {};
    }
}

// libx264 writes the colour description into every SPS it emits (and so into the
// stream's parameters, the container's colour box).
// `use`: what the encoder is for.
// - The whole track: x264's frame threads (one per processor) kept busy by a long run of
//   pictures, at the average bit rate of the (first) source. One per processor, not x264's
//   own choice of one and a half per processor: with those a whole 1080p re-encode took a
//   third longer on 8 processors (the ffmpeg command line's too, which makes the same choice).
// - The pictures from a cut to the next key picture, several of them encoded side by side:
//   so short a run would hardly fill frame threads, and each would hold pictures of its
//   own, so two slices of each picture instead. And at a constant quality: a fresh encoder
//   at the average rate of a recording of a still screen (some 100 kbit/s) spends it all on
//   the first picture and leaves the next ones unchanged from it, hiding what changed on
//   screen right after the cut.
// The whole track's rate control has the same weakness at such a rate. A still screen's
// recording on one or two processors averages still less (some 40 kbit/s at 1080p: the
// recorder's encoder cuts a picture into a slice per thread, and fewer slices cost fewer
// bits), and at that rate x264 coded the pictures right after the export's first so
// coarsely that they showed the one before again, with one frame thread or two. Its
// quantizer is held to at most kWholeTrackMostQuantizer, where a change on screen always
// shows; beyond that the rate gives way.
enum class EncoderUse { WholeTrack, CutHead };
constexpr int kCutHeadQuality = 20; // x264's constant rate factor
constexpr int kWholeTrackMostQuantizer = 36;
constexpr int kMaxFrameThreads = 16; // beyond this a 1080p picture has too few rows to share

// The whole track's decoder: frame threads on half the processors, at least two. Each
// frame thread holds a picture of its own besides the source's reference pictures; FFmpeg's
// own choice (a thread per processor and one more) held some 25 MB more at the peak of a
// busy 1080p re-encode on 8 processors, and decoding does not need them: x264 takes more
// than twice the decoder's time for a picture (a busy minute at 10 Mbit/s: some 15 s of
// CPU to decode, 35 s to encode), and its frame threads fill only about half the processors.
int wholeTrackDecoderThreads(int processors)
{
    return std::clamp(processors / 2, 2, kMaxFrameThreads / 2);
}

Error openVideoEncoder(QSize size, AVRational rate, int64_t bitRate, bool globalHeader,
                       const ffmpeg::ColourDescription &colours, int processors, ffmpeg::CodecContextPtr *out,
                       EncoderUse use = EncoderUse::WholeTrack)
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
    context->thread_count = std::clamp(processors, 1, kMaxFrameThreads);
    if (use == EncoderUse::CutHead) {
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = 2;
    } else {
        context->bit_rate = bitRate > 0 ? bitRate : int64_t(size.width()) * size.height() * 3;
        context->qmax = kWholeTrackMostQuantizer;
    }
    colours.applyTo(context.get());
    if (globalHeader)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", "superfast", 0);
    av_dict_set(&options, "profile", "high", 0);
    if (use == EncoderUse::CutHead)
        av_dict_set_int(&options, "crf", kCutHeadQuality, 0);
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
        if (source && source->buf[0] && source->format == AV_PIX_FMT_YUV420P && source->width == m_size.width()
            && source->height == m_size.height() && !m_fullRange && source->color_range != AVCOL_RANGE_JPEG) {
            // Already the output's picture: the decoder's buffers, shared (a conversion would
            // copy them unchanged). Only the picture itself, none of the decoder's notes.
            out->format = source->format;
            out->width = source->width;
            out->height = source->height;
            for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
                out->data[plane] = source->data[plane];
                out->linesize[plane] = source->linesize[plane];
                if (source->buf[plane] && !(out->buf[plane] = av_buffer_ref(source->buf[plane])))
                    return writeError(QStringLiteral("cannot hold a picture"), AVERROR(ENOMEM));
            }
            out->extended_data = out->data;
            return {};
        }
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
    if (extension == QLatin1String("wav"))
        return MediaFileType::WAVE;
    return std::nullopt;
}

// ---- the writing itself ----

struct MediaExportJob::Writer
{
    const MediaCompositionPlan &plan;
    MediaFileType type;
    int processors = 1; // the threads of every stage are planned for these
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
    MediaInfoPtr copySource;
    ffmpeg::InputFile copyInput;
    QByteArray parameterSets;
    int lengthSize = 4;
    bool needParameterSets = false;
    enum class CopyStage { Next, Copy } copyStage = CopyStage::Next;
    int64_t copyEnd = 0; // source time base: packets before it belong to the segment
    MediaTime copyFrom;  // source time of the segment's start

    // Sound
    AudioOutputSettings audioSettings;
    ffmpeg::CodecContextPtr audioEncoder; // the stream's parameters; each piece has an encoder of its own
    int audioFrameSize = 1024;
    // Encoded on a thread of its own, written here beside the pictures it goes with.
    std::unique_ptr<StageQueue<ffmpeg::PacketPtr>> audioPackets;
    int64_t audioWritten = 0; // ticks: the time of the sound written so far
    int64_t audioFramesWritten = 0; // at the output rate, as the file's packets hold them
    QString outputPath;

    // Set by the job before run(): the stop and failure every stage shares, and a call
    // after each step of the writing (for progress).
    Pipeline *pipeline = nullptr;
    std::function<void()> stepDone;

    explicit Writer(const MediaCompositionPlan &p, MediaFileType t) : plan(p), type(t) {}

    Error open(const QString &path)
    {
        outputPath = path;
        const QByteArray name = QFile::encodeName(path);
        int result = avformat_alloc_output_context2(&output.context, nullptr, muxerNameForFileType(type), name.constData());
        if (result < 0)
            return writeError(QStringLiteral("cannot create %1").arg(path), result);
        const bool globalHeader = output.context->oformat->flags & AVFMT_GLOBALHEADER;
        if (plan.hasVideo) {
            videoStream = avformat_new_stream(output.context, nullptr);
            if (copyPictures) {
                const MediaInfoPtr source = plan.singleSource();
                copySource = source;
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
                                                   globalHeader, colours, processors, &videoEncoder))
                    return error;
                avcodec_parameters_from_context(videoStream->codecpar, videoEncoder.get());
                videoReader = std::make_unique<VideoTimelineReader>(plan);
                videoReader->setDecoderThreads(wholeTrackDecoderThreads(processors));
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
            audioSettings = AudioOutputSettings::recordingAac();
            audioSettings.encoderBitRate = 128000;
            if (Error error = openAudioEncoder(audioSettings, type, output.context->oformat, &audioEncoder))
                return error;
            audioStream = avformat_new_stream(output.context, nullptr);
            avcodec_parameters_from_context(audioStream->codecpar, audioEncoder.get());
            audioStream->time_base = audioEncoder->time_base;
            audioFrameSize = audioEncoderFrameSize(audioEncoder.get());
            if (audioFrameSize <= 0)
                audioFrameSize = 1024;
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
            // The sound up to this picture first, so that the two stay interleaved.
            if (Error error = writeSoundUntil(out->pts))
                return error;
            out->stream_index = videoStream->index;
            av_packet_rescale_ts(out, kTicks, videoStream->time_base);
            const int result = av_interleaved_write_frame(output.context, out);
            if (result < 0)
                return writeError(QStringLiteral("cannot write a picture"), result);
        }
        pendingVideo = std::move(packet);
        return {};
    }

    // The pictures encoded around a cut, to sit between copied pictures: their own
    // parameter sets travel with them, in the copied pictures' framing.
    Error drainHead(AVCodecContext *encoder, std::vector<ffmpeg::PacketPtr> *out) const
    {
        return receivePackets(encoder, QStringLiteral("cannot encode a picture"), [&](ffmpeg::PacketPtr packet) {
            const QByteArray body = annexBToLengthPrefixed(packet->data, packet->size, lengthSize);
            ffmpeg::PacketPtr framed(av_packet_alloc());
            av_new_packet(framed.get(), int(body.size()));
            memcpy(framed->data, body.constData(), body.size());
            framed->pts = packet->pts;
            framed->flags = packet->flags;
            out->push_back(std::move(framed));
            return true;
        });
    }

    Error finishVideo()
    {
        videoDone = true;
        if (Error error = writeVideoPacket(nullptr))
            return error;
        videoPosition = totalTicks();
        return {};
    }

    // The whole picture track encoded: decoding, fitting and encoding each on a thread of
    // its own, this thread writing what the encoder hands out.
    Error encodeAllPictures()
    {
        const std::stop_token stop = pipeline->stop.get_token();
        StageQueue<TimelinePicture> decoded(kPicturesAhead, stop);
        StageQueue<ffmpeg::FramePtr> fitted(kPicturesAhead, stop);
        StageQueue<ffmpeg::PacketPtr> encoded(kPacketsAhead, stop);
        StageThreads stages(*pipeline);
        stages.start("mx-decode", [&] {
            for (;;) {
                TimelinePicture picture;
                bool end = false;
                if (Error error = videoReader->read(&picture, &end))
                    return pipeline->fail(error);
                if (end)
                    return decoded.close();
                if (!decoded.push(std::move(picture)))
                    return;
            }
        });
        stages.start("mx-convert", [&] {
            TimelinePicture picture;
            while (decoded.pop(&picture)) {
                ffmpeg::FramePtr frame(av_frame_alloc());
                if (Error error = fitter->fit(picture.frame.get(), frame.get()))
                    return pipeline->fail(error);
                frame->pts = toTicks(picture.time, kTicks.den);
                frame->pict_type = AV_PICTURE_TYPE_NONE;
                picture.frame.reset();
                if (!fitted.push(std::move(frame)))
                    return;
            }
            if (!stop.stop_requested())
                fitted.close();
        });
        stages.start("mx-encode", [&] {
            AVCodecContext *encoder = videoEncoder.get();
            // False once the export stops (a failure or a cancel).
            auto drain = [&]() -> bool {
                bool pushed = true;
                if (Error error = receivePackets(encoder, QStringLiteral("cannot encode a picture"), [&](ffmpeg::PacketPtr packet) {
                        return pushed = encoded.push(std::move(packet));
                    })) {
                    pipeline->fail(error);
                    return false;
                }
                return pushed;
            };
            ffmpeg::FramePtr frame;
            while (fitted.pop(&frame)) {
                const int result = avcodec_send_frame(encoder, frame.get());
                frame.reset();
                if (result < 0)
                    return pipeline->fail(writeError(QStringLiteral("cannot encode a picture"), result));
                if (!drain())
                    return;
            }
            if (stop.stop_requested())
                return;
            avcodec_send_frame(encoder, nullptr);
            if (drain())
                encoded.close();
        });
        ffmpeg::PacketPtr packet;
        while (encoded.pop(&packet)) {
            if (Error error = writeVideoPacket(std::move(packet))) {
                pipeline->fail(error);
                break;
            }
            if (stepDone)
                stepDone();
        }
        stages.join(); // each ends by itself: its input ended, or the pipeline stopped
        if (stop.stop_requested())
            return {};
        return finishVideo();
    }

    // ---- copying ----
    // Each segment: the pictures from its start to the next key picture are encoded again
    // (a fresh encoder, starting with a key picture of its own), and from there on the
    // packets are copied up to the segment's end. The encoding of every segment's head
    // runs ahead on threads of their own ("mx-head1" to "mx-head3"), a few at a time, while this thread
    // copies.
    struct SegmentCopy
    {
        MediaTime from;                   // source time of the segment's start
        int64_t end = 0;                  // source time base: packets before it belong to the segment
        int64_t copyStart = AV_NOPTS_VALUE; // the key picture copying starts at (none: nothing copied)
        std::optional<MediaSegment> head; // what is encoded again
    };
    struct HeadResult
    {
        bool ready = false;
        Error error;
        std::vector<ffmpeg::PacketPtr> packets;
    };
    std::vector<SegmentCopy> copies;
    std::vector<HeadResult> heads;
    std::mutex headsMutex;
    std::condition_variable_any headsChanged;

    Error copyAllPictures()
    {
        const std::stop_token stop = pipeline->stop.get_token();
        for (const MediaSegment &segment : plan.video) {
            SegmentCopy copy;
            if (Error error = planSegmentCopy(segment, &copy))
                return error;
            copies.push_back(std::move(copy));
        }
        heads = std::vector<HeadResult>(copies.size());
        std::atomic<size_t> nextHead{0};
        StageThreads workers(*pipeline);
        const size_t headCount = size_t(std::count_if(copies.begin(), copies.end(), [](const SegmentCopy &c) { return c.head.has_value(); }));
        const size_t workerCount = std::min<size_t>(headCount, kHeadsAtOnce);
        static constexpr const char *kNames[kHeadsAtOnce] = {"mx-head1", "mx-head2", "mx-head3"};
        for (size_t w = 0; w < workerCount; ++w)
            workers.start(kNames[w], [&] { encodeHeads(&nextHead); });
        Error error;
        while (!videoDone && !error) {
            if (stop.stop_requested())
                break;
            error = stepCopy();
            if (stepDone)
                stepDone();
        }
        if (error)
            pipeline->fail(error);
        workers.join();
        return error;
    }

    // Finds the picture shown at the segment's start and the first key picture after it.
    Error planSegmentCopy(const MediaSegment &segment, SegmentCopy *copy)
    {
        const int index = segment.source->video->streamIndex;
        const AVRational base = copyInput.context->streams[index]->time_base;
        copy->from = segment.sourceStart;
        copy->end = timestampAtOrAfter(segment.sourceStart + segment.duration, base);
        const MediaTime from = copy->from;
        int64_t start = av_rescale_rnd(from.value(), base.den, int64_t(from.timescale()) * base.num, AV_ROUND_DOWN);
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
                if (time <= from) {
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
                if (packet->pts >= copy->end) {
                    av_packet_unref(packet.get());
                    break;
                }
            }
            av_packet_unref(packet.get());
        }
        if (shownIsKey) {
            copy->copyStart = shown;
        } else {
            // Encode again from the cut up to the key picture (or the segment's end).
            MediaSegment head = segment;
            if (key != AV_NOPTS_VALUE && key < copy->end) {
                head.duration = mediaTimeFromTimestamp(key, base) - segment.sourceStart;
                copy->copyStart = key;
            }
            copy->head = head;
        }
        return {};
    }

    // A head worker: takes the next head not yet taken until none is left.
    void encodeHeads(std::atomic<size_t> *next)
    {
        const std::stop_token stop = pipeline->stop.get_token();
        SourceVideoDecoder decoder;
        PictureFitter headFitter(plan.videoSize, colours.range);
        bool opened = false;
        for (size_t i = (*next)++; i < copies.size() && !stop.stop_requested(); i = (*next)++) {
            if (!copies[i].head)
                continue;
            HeadResult result;
            if (!opened) {
                result.error = decoder.open(copySource);
                opened = !result.error;
            }
            if (!result.error)
                result.error = encodeHead(&decoder, &headFitter, *copies[i].head, &result.packets);
            std::lock_guard lock(headsMutex);
            heads[i] = std::move(result);
            heads[i].ready = true;
            headsChanged.notify_all();
        }
    }

    // One step of copying: the next segment's start, or one packet.
    Error stepCopy()
    {
        if (copyStage == CopyStage::Copy)
            return copyPacket();
        if (copySegment >= plan.video.size())
            return finishVideo();
        const SegmentCopy &copy = copies[copySegment];
        copyFrom = copy.from;
        copyEnd = copy.end;
        if (copy.head) {
            std::unique_lock lock(headsMutex);
            if (!headsChanged.wait(lock, pipeline->stop.get_token(), [&] { return heads[copySegment].ready; }))
                return {}; // stopped
            HeadResult result = std::move(heads[copySegment]);
            lock.unlock();
            if (result.error)
                return result.error;
            for (ffmpeg::PacketPtr &packet : result.packets) {
                needParameterSets = true;
                if (Error error = writeVideoPacket(std::move(packet)))
                    return error;
            }
        }
        if (copy.copyStart == AV_NOPTS_VALUE) {
            ++copySegment;
            return {};
        }
        const int index = plan.video[copySegment].source->video->streamIndex;
        const int result = av_seek_frame(copyInput.context, index, copy.copyStart, AVSEEK_FLAG_BACKWARD);
        if (result < 0)
            return writeError(QStringLiteral("cannot seek"), result);
        copyStage = CopyStage::Copy;
        return {};
    }

    Error encodeHead(SourceVideoDecoder *decoder, PictureFitter *headFitter, const MediaSegment &head,
                     std::vector<ffmpeg::PacketPtr> *out) const
    {
        ffmpeg::CodecContextPtr encoder;
        const MediaInfoPtr &source = head.source;
        if (Error error = openVideoEncoder(plan.videoSize, plan.frameRate, source->video->bitRate, false, colours,
                                           processors, &encoder, EncoderUse::CutHead))
            return error;
        SegmentPictureReader reader;
        if (Error error = reader.start(decoder, head, head.timelineStart))
            return error;
        const std::stop_token stop = pipeline->stop.get_token();
        while (!stop.stop_requested()) {
            TimelinePicture picture;
            bool end = false;
            if (Error error = reader.read(&picture, &end))
                return error;
            if (end)
                break;
            ffmpeg::FramePtr fitted(av_frame_alloc());
            if (Error error = headFitter->fit(picture.frame.get(), fitted.get()))
                return error;
            fitted->pts = toTicks(picture.time, kTicks.den);
            fitted->pict_type = AV_PICTURE_TYPE_NONE;
            const int result = avcodec_send_frame(encoder.get(), fitted.get());
            if (result < 0)
                return writeError(QStringLiteral("cannot encode a picture"), result);
            if (Error error = drainHead(encoder.get(), out))
                return error;
        }
        if (stop.stop_requested())
            return {};
        avcodec_send_frame(encoder.get(), nullptr);
        return drainHead(encoder.get(), out);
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

    // ---- sound: encoded on its own thread ("mx-audio"), written here ----

    // Writes the encoded sound that starts at or before `ticks` (all of it: INT64_MAX),
    // waiting for the sound's thread where it is behind.
    Error writeSoundUntil(int64_t ticks)
    {
        if (!audioPackets)
            return {};
        for (;;) {
            ffmpeg::PacketPtr *next = audioPackets->front();
            if (!next)
                return {}; // all written, or stopped
            const int64_t at = av_rescale_q((*next)->pts, audioStream->time_base, kTicks);
            if (at > ticks)
                return {};
            ffmpeg::PacketPtr packet;
            audioPackets->pop(&packet);
            audioWritten = at + av_rescale_q(packet->duration, audioStream->time_base, kTicks);
            audioFramesWritten +=
                av_rescale_q(packet->duration, audioStream->time_base, AVRational{1, audioStream->codecpar->sample_rate});
            const int result = av_interleaved_write_frame(output.context, packet.get());
            if (result < 0)
                return writeError(QStringLiteral("cannot write the sound"), result);
            if (stepDone)
                stepDone();
        }
    }

    // The sound track is encoded on "mx-audio": at once, or, for a long AAC track, in
    // pieces encoded side by side ("mx-sound1".."mx-sound8") and handed on in order. AAC
    // codes each block with the one before it, so a piece's encoder starts a second before
    // the piece (its window choices and levels then follow the sound, not where it began)
    // and reads a few blocks past its end: the blocks on both sides of a seam are coded from
    // the same sound, and the decoder joins them as it joins any two blocks. Only the
    // packets of the piece's own blocks are kept.
    struct SoundPiece
    {
        int64_t from = 0;        // samples: the piece's first block
        int64_t to = INT64_MAX;  // the next piece's first block (the last piece: the end)
        bool ready = false;
        Error error;
        std::vector<ffmpeg::PacketPtr> packets;
    };
    std::vector<SoundPiece> soundPieces;
    std::mutex soundMutex;
    std::condition_variable_any soundChanged;
    size_t soundHandedOn = 0; // pieces whose packets went to the writer

    int64_t totalSamples() const { return toTicks(plan.duration, audioEncoder->sample_rate); }

    void planSoundPieces()
    {
        soundPieces.clear();
        const int64_t total = totalSamples();
        const int64_t block = audioFrameSize;
        const int64_t rate = audioEncoder->sample_rate;
        const unsigned encoders = soundEncoders(processors);
        if (audioEncoder->codec_id != AV_CODEC_ID_AAC || encoders < 2 || total < 2 * kSoundPieceMinSeconds * rate) {
            soundPieces.push_back({});
            return;
        }
        int64_t length = std::clamp<int64_t>((total + encoders - 1) / encoders, kSoundPieceMinSeconds * rate,
                                             kSoundPieceMaxSeconds * rate);
        length = (length + block - 1) / block * block;
        for (int64_t from = 0;; from += length) {
            // A short rest joins the piece before it.
            const bool last = total - (from + length) < kSoundPieceMinSeconds * rate;
            SoundPiece &piece = soundPieces.emplace_back();
            piece.from = from;
            piece.to = last ? INT64_MAX : from + length;
            if (last)
                break;
        }
    }

    // Encodes the blocks of [from, to) (to INT64_MAX: to the end, the encoder emptied),
    // handing each packet to `take`, in order; false from `take` stops it.
    Error encodeSoundPiece(int64_t from, int64_t to, const std::function<bool(ffmpeg::PacketPtr)> &take) const
    {
        const std::stop_token stop = pipeline->stop.get_token();
        // The first piece takes the encoder the stream was described from; the others open their own.
        ffmpeg::CodecContextPtr own;
        if (from != 0)
            if (Error error = openAudioEncoder(audioSettings, type, output.context->oformat, &own))
                return error;
        AVCodecContext *encoder = from == 0 ? audioEncoder.get() : own.get();
        AudioTimelineReader reader(plan, encoder->sample_rate, encoder->ch_layout.nb_channels, encoder->sample_fmt);
        const int64_t block = audioFrameSize;
        const int64_t warmUp = from == 0 ? 0 : int64_t(kSoundWarmUpSeconds) * encoder->sample_rate / block * block;
        const int64_t readEnd = to == INT64_MAX ? INT64_MAX : to + kSoundSeamBlocks * block;
        reader.seek(std::max<int64_t>(0, from - warmUp));
        // A packet's time is that of its block less the encoder's delay.
        const int64_t delay = encoder->initial_padding;
        bool taking = true;
        auto drain = [&]() -> Error {
            return receivePackets(encoder, QStringLiteral("cannot encode the sound"), [&](ffmpeg::PacketPtr packet) {
                const int64_t at = packet->pts + delay;
                if (at < from || at >= to)
                    return true; // another piece's
                packet->stream_index = audioStream->index;
                av_packet_rescale_ts(packet.get(), encoder->time_base, audioStream->time_base);
                return taking = take(std::move(packet));
            });
        };
        bool end = false;
        while (!end && taking && !stop.stop_requested() && reader.position() < readEnd) {
            ffmpeg::FramePtr frame(av_frame_alloc());
            if (Error error = reader.read(int(std::min<int64_t>(block, readEnd - reader.position())), frame.get()))
                return error;
            int result;
            if (frame->nb_samples == 0) {
                end = true;
                result = avcodec_send_frame(encoder, nullptr);
            } else {
                if (frame->nb_samples < block && !audioEncoderTakesSmallLastFrame(encoder))
                    frame = paddedToBlock(std::move(frame));
                result = avcodec_send_frame(encoder, frame.get());
            }
            if (result < 0)
                return writeError(QStringLiteral("cannot encode the sound"), result);
            if (Error error = drain())
                return error;
        }
        return {};
    }

    // The last block padded with silence, for encoders that take whole blocks only.
    ffmpeg::FramePtr paddedToBlock(ffmpeg::FramePtr frame) const
    {
        ffmpeg::FramePtr full(av_frame_alloc());
        full->nb_samples = audioFrameSize;
        full->format = frame->format;
        full->sample_rate = frame->sample_rate;
        av_channel_layout_copy(&full->ch_layout, &frame->ch_layout);
        av_frame_get_buffer(full.get(), 0);
        av_samples_set_silence(full->extended_data, 0, audioFrameSize, full->ch_layout.nb_channels,
                               AVSampleFormat(full->format));
        av_samples_copy(full->extended_data, frame->extended_data, 0, 0, frame->nb_samples, full->ch_layout.nb_channels,
                        AVSampleFormat(full->format));
        full->pts = frame->pts;
        return full;
    }

    // A piece encoder: takes the next piece not yet taken, no further than allowed ahead of
    // the writer, until none is left.
    void encodeSoundPieces(std::atomic<size_t> *next, size_t ahead)
    {
        const std::stop_token stop = pipeline->stop.get_token();
        for (size_t i = (*next)++; i < soundPieces.size() && !stop.stop_requested(); i = (*next)++) {
            {
                std::unique_lock lock(soundMutex);
                if (!soundChanged.wait(lock, stop, [&] { return i < soundHandedOn + ahead; }))
                    return;
            }
            std::vector<ffmpeg::PacketPtr> packets;
            Error error = encodeSoundPiece(soundPieces[i].from, soundPieces[i].to, [&](ffmpeg::PacketPtr packet) {
                packets.push_back(std::move(packet));
                return true;
            });
            std::lock_guard lock(soundMutex);
            soundPieces[i].error = std::move(error);
            soundPieces[i].packets = std::move(packets);
            soundPieces[i].ready = true;
            soundChanged.notify_all();
        }
    }

    // "mx-audio": the whole sound track into `audioPackets`.
    void encodeSound()
    {
        const std::stop_token stop = pipeline->stop.get_token();
        planSoundPieces();
        auto handOn = [&](ffmpeg::PacketPtr packet) { return audioPackets->push(std::move(packet)); };
        if (soundPieces.size() == 1) {
            if (Error error = encodeSoundPiece(0, INT64_MAX, handOn))
                return pipeline->fail(error);
        } else {
            static constexpr const char *kNames[kSoundEncodersAtOnce] = {"mx-sound1", "mx-sound2", "mx-sound3",
                                                                         "mx-sound4", "mx-sound5", "mx-sound6",
                                                                         "mx-sound7", "mx-sound8"};
            const size_t encoders =
                std::min<size_t>(soundPieces.size(), soundEncoders(processors));
            std::atomic<size_t> next{0};
            StageThreads workers(*pipeline);
            for (size_t w = 0; w < encoders; ++w)
                workers.start(kNames[w], [this, &next, encoders] { encodeSoundPieces(&next, 2 * encoders); });
            for (size_t i = 0; i < soundPieces.size(); ++i) {
                std::vector<ffmpeg::PacketPtr> packets;
                {
                    std::unique_lock lock(soundMutex);
                    if (!soundChanged.wait(lock, stop, [&] { return soundPieces[i].ready; }))
                        return;
                    if (soundPieces[i].error)
                        return pipeline->fail(soundPieces[i].error);
                    packets = std::move(soundPieces[i].packets);
                }
                for (ffmpeg::PacketPtr &packet : packets)
                    if (!handOn(std::move(packet)))
                        return; // stopped
                std::lock_guard lock(soundMutex);
                ++soundHandedOn;
                soundChanged.notify_all();
            }
            workers.join();
        }
        if (!stop.stop_requested())
            audioPackets->close();
    }

    // Everything but the file's end: the stages started, the file written as they hand
    // out, the stages joined. A stop (cancel or a stage's failure) ends it early; the
    // caller tells which.
    Error writeAll()
    {
        StageThreads sound(*pipeline);
        if (audioEncoder) {
            audioPackets = std::make_unique<StageQueue<ffmpeg::PacketPtr>>(kSoundPacketsAhead, pipeline->stop.get_token());
            sound.start("mx-audio", [this] { encodeSound(); });
        }
        Error error;
        if (videoStream)
            error = copyPictures ? copyAllPictures() : encodeAllPictures();
        if (!error)
            error = writeSoundUntil(INT64_MAX);
        if (error)
            pipeline->fail(error);
        sound.join();
        audioWritten = totalTicks();
        return error;
    }

    Error finish()
    {
        int result = av_write_trailer(output.context);
        if (result < 0)
            return writeError(QStringLiteral("cannot finish the file"), result);
        if (output.context->pb && (result = avio_closep(&output.context->pb)) < 0)
            return writeError(QStringLiteral("cannot close the file"), result);
        if (type == MediaFileType::CoreAudioFormat && audioStream)
            CafPacketTable::stateValidFramesOrLog(outputPath, audioFramesWritten);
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
    if (m_stop.stop_requested())
        return MediaEditError::make(MediaEditError::Cancelled, QStringLiteral("the export was cancelled"));

    const QFileInfo target(m_path);
    const QString temporary = target.dir().filePath(QStringLiteral(".%1.%2.part.%3")
                                                        .arg(target.completeBaseName(),
                                                             QUuid::createUuid().toString(QUuid::Id128).left(8),
                                                             target.suffix()));
    Error error;
    {
        Pipeline pipeline;
        // A cancel stops every stage.
        const std::stop_callback cancelled(m_stop.get_token(), [&pipeline] { pipeline.stop.request_stop(); });
        Writer writer(m_plan, *type);
        writer.copyPictures = method() == Method::CopyPictures;
        writer.processors = m_processors > 0 ? m_processors : MediaWriter::usableCores();
        writer.pipeline = &pipeline;
        const int64_t total = std::max<int64_t>(1, writer.totalTicks());
        writer.stepDone = [&] {
            const int64_t video = writer.videoStream && !writer.videoDone ? writer.videoPosition : total;
            const int64_t audio = writer.audioEncoder ? writer.audioWritten : total;
            report(0.99 * double(std::min(video, audio)) / total, false);
        };
        error = writer.open(temporary);
        if (!error)
            error = writer.writeAll();
        if (!error)
            error = pipeline.firstFailure();
        if (m_stop.stop_requested())
            error = MediaEditError::make(MediaEditError::Cancelled, QStringLiteral("the export was cancelled"));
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

// The export threads, each held until it is joined: by the next start once it has ended,
// by waitAll, or at the process's end (when nothing shut the exports down before).
class ExportThreads
{
public:
    void start(std::shared_ptr<MediaExportJob> job, std::function<void()> body)
    {
        std::list<std::thread> ended;
        {
            std::lock_guard lock(m_mutex);
            takeEnded(&ended);
            const uint64_t id = ++m_lastId;
            Entry &entry = m_entries.emplace_back();
            entry.id = id;
            entry.job = std::move(job);
            // The entry is complete before the thread can look for it (it takes the lock).
            entry.thread = std::thread([this, id, body = std::move(body)] {
                nameThisThread("mx-export");
                body();
                std::lock_guard lock(m_mutex);
                for (Entry &e : m_entries)
                    if (e.id == id) {
                        e.ended = true;
                        e.job.reset();
                    }
                m_changed.notify_all();
            });
        }
        for (std::thread &thread : ended)
            thread.join(); // ended already: returns at once
    }

    void cancelAll()
    {
        std::lock_guard lock(m_mutex);
        for (Entry &entry : m_entries)
            if (entry.job)
                entry.job->cancel();
    }

    bool joinEnded(std::chrono::milliseconds deadline)
    {
        std::list<std::thread> ended;
        bool all = false;
        {
            std::unique_lock lock(m_mutex);
            all = m_changed.wait_for(lock, deadline, [&] {
                return std::all_of(m_entries.begin(), m_entries.end(), [](const Entry &e) { return e.ended; });
            });
            takeEnded(&ended);
        }
        for (std::thread &thread : ended)
            thread.join();
        return all;
    }

private:
    struct Entry
    {
        uint64_t id = 0;
        std::thread thread;
        std::shared_ptr<MediaExportJob> job; // until it ends, for cancelAll
        bool ended = false;
    };
    void takeEnded(std::list<std::thread> *ended)
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->ended) {
                ended->push_back(std::move(it->thread));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Entry> m_entries;
    uint64_t m_lastId = 0;
};

// Each export gets this long to stop at the process's end once it is called off.
constexpr std::chrono::milliseconds kProcessEndDeadline{5000};

ExportThreads &exportThreads()
{
    // Never destroyed: the process's end joins the threads, before anything they use goes.
    static ExportThreads *instance = [] {
        atProcessEnd(QStringLiteral("the exports"), ProcessEndStage::BeforeQueuesEnd, [] {
            exportThreads().cancelAll();
            if (!exportThreads().joinEnded(kProcessEndDeadline))
                LOG_WARN(QStringLiteral("an export did not stop within %1 ms of the process's end")
                             .arg(kProcessEndDeadline.count()));
        });
        return new ExportThreads;
    }();
    return *instance;
}

// Runs `call` on the application object's thread, unless the application has ended.
template <typename F>
void postToApplication(F call)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

} // namespace

void MediaExporter::cancelAll()
{
    exportThreads().cancelAll();
}

bool MediaExporter::waitAll(std::chrono::milliseconds deadline)
{
    return exportThreads().joinEnded(deadline);
}

void MediaExporter::waitForRunningExports()
{
    while (!waitAll(std::chrono::minutes(1))) {
    }
}

void MediaExporter::start()
{
    if (m_started)
        return;
    m_started = true;
    QPointer<MediaExporter> self(this);
    std::shared_ptr<MediaExportJob> job = m_job;
    exportThreads().start(job, [self, job] {
        const Error error = job->run([self](double fraction) {
            postToApplication([self, fraction] {
                if (self)
                    emit self->progress(fraction);
            });
        });
        // What the export's decoders, pictures and encoders took goes back to the system.
        ProcessMemory::giveBackFreeMemory();
        postToApplication([self, error] {
            if (self)
                emit self->finished(error);
        });
    });
}
