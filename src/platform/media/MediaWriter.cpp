#include "platform/media/MediaWriter.h"

#include "platform/core/Log.h"
#include "platform/media/AudioBlockConverter.h"
#include "platform/media/AudioEncoder.h"
#include "platform/media/CafPacketTable.h"
#include "platform/media/FFmpegUtil.h"
#include "platform/media/MediaRemux.h"
#include "platform/media/VideoFrameConverter.h"
#include "platform/media/X264Encoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>

const QString MediaWriter::kErrorDomain = QStringLiteral("com.tolvane.movira.mediawriter");
const QString MediaWriter::kSavedElsewhereKey = QStringLiteral("savedElsewhere");

namespace {

// Video times are kept in 1/90000 s: fine enough for any capture rate, and the unit in
// which a repeated frame time moves on by one.
constexpr AVRational kVideoTimeBase{1, 90000};

// "zerolatency" hands every frame out at once (no frame threads, no look-ahead), so a
// killed recording loses at most the last fragment.
constexpr const char *kX264Tune = "zerolatency";

// Frames of 1920x1080 one core encodes per second at the bit rate recordings use, on
// busy screen content (FFmpeg 5.1, the lower end of what was measured): "superfast"
// 50-100, "ultrafast" 140-175. "veryfast" (30-50) leaves no headroom on two cores.
struct PresetSpeed
{
    const char *name;
    double fullHdFramesPerCoreSecond;
};
constexpr PresetSpeed kPresetSpeeds[] = {{"superfast", 50.0}, {"ultrafast", 140.0}};
// The share of the usable cores the encoder may plan to take; the grab, the colour
// conversion, the sound and everything else on the machine need the rest.
constexpr double kEncoderCoreShare = 0.35;

// Longest stretch written as one fragment while recording (microseconds).
constexpr const char *kFragmentDuration = "500000";

int evenDown(double value)
{
    return static_cast<int>(value) & ~1;
}

} // namespace

struct MediaWriter::Impl
{
    std::optional<VideoOutputSettings> videoSettings;
    std::optional<AudioOutputSettings> audioSettings;

    ffmpeg::OutputFile output;
    std::unique_ptr<X264Encoder> video;
    int videoWidth = 0;
    int videoHeight = 0;
    AVRational videoFrameRate{30, 1};
    ffmpeg::CodecContextPtr audio;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    ffmpeg::PacketPtr packet{av_packet_alloc()};
    std::unique_ptr<VideoFrameConverter> frameConverter;
    std::unique_ptr<AudioBlockConverter> audioConverter;

    bool headerWritten = false;
    MediaTime sessionStart;

    // Video: times handed to the encoder, with the duration of each, so that packets
    // (which come out in the same order, there being no reordering) get theirs.
    int64_t lastVideoPts = AV_NOPTS_VALUE;
    std::deque<std::pair<int64_t, int64_t>> pendingDurations;
    int64_t defaultVideoDuration = 3000;
    // The last frame the encoder got, when its source tells its changes: the next frame's
    // changes since it say which macroblocks x264 may leave unanalysed.
    bool encodedFrameKnown = false;
    uint64_t encodedSource = 0;
    uint64_t encodedSequence = 0;
    qint64 framesEncoded = 0;
    qint64 framesWithUnchanged = 0;

    // Audio: the FIFO's first sample has time fifoPts (in samples); input since the
    // anchor ends at anchorPts + (input frames since then, at the output rate).
    bool audioAnchored = false;
    int64_t fifoPts = 0;
    int64_t anchorPts = 0;
    int64_t inputFramesSinceAnchor = 0;
    int inputRateAtAnchor = 0;
    // How far the blocks' own times run ahead of where their count places them
    // (output frames, averaged over the last blocks).
    double audioDrift = 0;
    double audioSteerDrift = 0; // the same, averaged longer
    int audioFrameSize = 1024;
    bool audioTakesSmallLastFrame = true;
    int64_t audioFramesWritten = 0; // at the output rate, as the file's packets hold them

    MediaTime videoEnd = MediaTime::zero(); // file time
    qint64 bytes = 0;

    // The file as it was opened, read-only: should its folder be removed or moved while
    // it is written, this keeps its data (the muxer's own descriptor closes at the end)
    // until it is saved again.
    int openedFile = -1;

    void forgetOpenedFile()
    {
        if (openedFile >= 0)
            ::close(openedFile);
        openedFile = -1;
    }
    ~Impl() { forgetOpenedFile(); }

    void noteBytes()
    {
        if (output.context && output.context->pb)
            bytes = std::max<qint64>(bytes, avio_tell(output.context->pb));
    }
};

MediaWriter::MediaWriter(QString path, MediaFileType type) : m_path(std::move(path)), m_fileType(type), d(new Impl) {}

std::unique_ptr<MediaWriter> MediaWriter::create(const QString &path, const QString &fileTypeIdentifier, Error *error)
{
    const std::optional<MediaFileType> type = mediaFileTypeFromIdentifier(fileTypeIdentifier);
    if (!type || path.isEmpty()) {
        if (error)
            *error = Error(kErrorDomain, UnsupportedFileType,
                           QStringLiteral("cannot write a file of type \"%1\" to \"%2\"").arg(fileTypeIdentifier, path));
        return nullptr;
    }
    return std::unique_ptr<MediaWriter>(new MediaWriter(path, *type));
}

MediaWriter::~MediaWriter()
{
    // Left while writing: keep what is on disk playable.
    if (m_status == Status::Writing)
        closeAfterFailure();
}

bool MediaWriter::canAddVideoInput(const VideoOutputSettings &settings) const
{
    return m_status == Status::Unknown && !d->videoSettings && fileTypeHoldsVideo(m_fileType) &&
           settings.codec == VideoOutputSettings::Codec::H264 && evenDown(settings.width) >= 2 &&
           evenDown(settings.height) >= 2 && settings.width <= 16384 && settings.height <= 16384;
}

bool MediaWriter::addVideoInput(const VideoOutputSettings &settings)
{
    if (!canAddVideoInput(settings))
        return false;
    d->videoSettings = settings;
    return true;
}

bool MediaWriter::canAddAudioInput(const AudioOutputSettings &settings) const
{
    return m_status == Status::Unknown && !d->audioSettings && settings.formatID == kAudioFormatMPEG4AAC &&
           settings.numberOfChannels >= 1 && settings.numberOfChannels <= 8 && settings.sampleRate >= 8000 &&
           settings.sampleRate <= 96000;
}

bool MediaWriter::addAudioInput(const AudioOutputSettings &settings)
{
    if (!canAddAudioInput(settings))
        return false;
    d->audioSettings = settings;
    return true;
}

bool MediaWriter::hasVideoInput() const
{
    return d->videoSettings.has_value();
}

bool MediaWriter::hasAudioInput() const
{
    return d->audioSettings.has_value();
}

bool MediaWriter::fail(const Error &error)
{
    if (m_status != Status::Failed) {
        m_status = Status::Failed;
        m_error = error;
        LOG_ERROR(QStringLiteral("media writer failed: %1").arg(error.description()));
    }
    return false;
}

namespace {

Error openVideoEncoder(const VideoOutputSettings &settings, std::unique_ptr<X264Encoder> *out,
                       X264Encoder::Settings *chosen)
{
    const double rate = settings.expectedSourceFrameRate > 0 ? settings.expectedSourceFrameRate : 30.0;
    X264Encoder::Settings x264;
    x264.width = evenDown(settings.width);
    x264.height = evenDown(settings.height);
    x264.frameRate = av_d2q(rate, 1001000);
    x264.timeBase = kVideoTimeBase;
    x264.keyFrameInterval = std::max(1, static_cast<int>(std::lround(settings.maxKeyFrameInterval > 0
                                                                         ? settings.maxKeyFrameInterval
                                                                         : rate)));
    x264.bFrames = settings.allowFrameReordering ? 3 : 0;
    x264.bitRate = settings.averageBitRate > 0 ? settings.averageBitRate : 0;
    x264.threads = std::max(0, settings.encoderThreads); // 0: x264 counts the cores of the process's affinity mask
    x264.preset = !settings.encoderSpeedPreset.isEmpty()
                      ? settings.encoderSpeedPreset
                      : MediaWriter::x264PresetForPixelRate(std::llround(double(x264.width) * x264.height * rate),
                                                            MediaWriter::usableCores())
                            .toLatin1();
    x264.tune = kX264Tune;
    x264.profile = "high";
    // The colours the converter's frames will carry, for the stream's headers.
    ffmpeg::CodecContextPtr colours(avcodec_alloc_context3(nullptr));
    if (!colours)
        return ffmpeg::makeError(QStringLiteral("cannot create the H.264 encoder"), AVERROR(ENOMEM));
    colours->width = x264.width;
    colours->height = x264.height;
    VideoFrameConverter::describeColours(colours.get());
    x264.primaries = colours->color_primaries;
    x264.transfer = colours->color_trc;
    x264.matrix = colours->colorspace;
    x264.range = colours->color_range;
    Error error;
    *out = X264Encoder::open(x264, &error);
    if (!*out)
        return error;
    *chosen = x264;
    return {};
}

Error addVideoStream(AVFormatContext *format, const X264Encoder &encoder, const X264Encoder::Settings &settings,
                     AVStream **out)
{
    AVStream *stream = avformat_new_stream(format, nullptr);
    if (!stream)
        return ffmpeg::makeError(QStringLiteral("cannot add a stream"), AVERROR(ENOMEM));
    AVCodecParameters *parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = settings.width;
    parameters->height = settings.height;
    parameters->format = AV_PIX_FMT_NV12;
    parameters->profile = encoder.profileIdc();
    parameters->level = encoder.levelIdc();
    parameters->color_primaries = settings.primaries;
    parameters->color_trc = settings.transfer;
    parameters->color_space = settings.matrix;
    parameters->color_range = settings.range;
    parameters->sample_aspect_ratio = AVRational{0, 1};
    parameters->video_delay = settings.bFrames > 0 ? 1 : 0;
    const QByteArray &extradata = encoder.extradata();
    parameters->extradata = static_cast<uint8_t *>(av_mallocz(std::size_t(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata)
        return ffmpeg::makeError(QStringLiteral("cannot describe a stream"), AVERROR(ENOMEM));
    std::memcpy(parameters->extradata, extradata.constData(), std::size_t(extradata.size()));
    parameters->extradata_size = int(extradata.size());
    stream->time_base = kVideoTimeBase;
    stream->avg_frame_rate = settings.frameRate;
    *out = stream;
    return {};
}

Error addStream(AVFormatContext *format, AVCodecContext *codec, AVStream **out)
{
    AVStream *stream = avformat_new_stream(format, nullptr);
    if (!stream)
        return ffmpeg::makeError(QStringLiteral("cannot add a stream"), AVERROR(ENOMEM));
    const int result = avcodec_parameters_from_context(stream->codecpar, codec);
    if (result < 0)
        return ffmpeg::makeError(QStringLiteral("cannot describe a stream"), result);
    stream->time_base = codec->time_base;
    *out = stream;
    return {};
}

} // namespace

bool MediaWriter::startWriting()
{
    if (m_status != Status::Unknown)
        return fail(Error(kErrorDomain, NotWriting, QStringLiteral("the writer was already started")));
    const QByteArray path = QFile::encodeName(m_path);
    int result = avformat_alloc_output_context2(&d->output.context, nullptr, muxerNameForFileType(m_fileType),
                                                path.constData());
    if (result < 0)
        return fail(ffmpeg::makeError(QStringLiteral("cannot create the file writer"), result));
    AVFormatContext *format = d->output.context;
    Error error;
    if (d->videoSettings) {
        X264Encoder::Settings chosen;
        error = openVideoEncoder(*d->videoSettings, &d->video, &chosen);
        if (!error)
            error = addVideoStream(format, *d->video, chosen, &d->videoStream);
        if (!error) {
            d->videoWidth = chosen.width;
            d->videoHeight = chosen.height;
            d->videoFrameRate = chosen.frameRate;
            d->frameConverter = std::make_unique<VideoFrameConverter>(chosen.width, chosen.height, AV_PIX_FMT_NV12);
            d->defaultVideoDuration = av_rescale_q(1, av_inv_q(chosen.frameRate), kVideoTimeBase);
        }
    }
    if (!error && d->audioSettings) {
        error = openAudioEncoder(*d->audioSettings, m_fileType, format->oformat, &d->audio);
        if (!error)
            error = addStream(format, d->audio.get(), &d->audioStream);
        if (!error) {
            d->audioConverter = std::make_unique<AudioBlockConverter>(d->audio->sample_fmt, d->audio->sample_rate,
                                                                       d->audio->ch_layout);
            const int capabilities = d->audio->codec->capabilities;
            d->audioFrameSize = d->audio->frame_size > 0 ? d->audio->frame_size : 1024;
            d->audioTakesSmallLastFrame =
                (capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
        }
    }
    if (!error && !d->video && !d->audio)
        error = Error(kErrorDomain, NotWriting, QStringLiteral("the writer has no input"));
    if (error)
        return fail(error);

    if ((result = avio_open(&format->pb, path.constData(), AVIO_FLAG_WRITE)) < 0)
        return fail(ffmpeg::makeError(QStringLiteral("cannot create \"%1\"").arg(m_path), result));
    d->openedFile = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // Every packet reaches the file at once, so a crash loses nothing the muxer let go.
    format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    AVDictionary *options = nullptr;
    if (fileTypeIsFragmentable(m_fileType)) {
        // The movie header goes out with the first fragment rather than before it, so
        // that it can carry the AAC encoder's priming as an edit list: otherwise the
        // muxer shifts the sound by those samples and it lags the picture (and every
        // file's sound grows by one frame).
        av_dict_set(&options, "movflags", "frag_keyframe+delay_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", kFragmentDuration, 0);
    }
    result = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (result < 0)
        return fail(ffmpeg::makeError(QStringLiteral("cannot write the file header"), result));
    d->headerWritten = true;
    m_status = Status::Writing;
    return true;
}

void MediaWriter::startSession(MediaTime sourceTime)
{
    if (m_sessionStarted || !sourceTime.isValid())
        return;
    d->sessionStart = sourceTime;
    m_sessionStarted = true;
}

MediaTime MediaWriter::sessionStartTime() const
{
    return m_sessionStarted ? d->sessionStart : MediaTime::invalid();
}

MediaTime MediaWriter::writtenDuration() const
{
    MediaTime end = d->videoEnd;
    if (d->audio && d->audioAnchored) {
        const int rate = d->audio->sample_rate;
        const int64_t samples =
            d->anchorPts + av_rescale(d->inputFramesSinceAnchor, rate, std::max(1, d->inputRateAtAnchor));
        end = std::max(end, MediaTime(samples, rate));
    }
    return end;
}

qint64 MediaWriter::writtenBytes() const
{
    return d->bytes;
}

qint64 MediaWriter::videoFramesEncoded() const
{
    return d->framesEncoded;
}

qint64 MediaWriter::videoFramesWithUnchangedMacroblocks() const
{
    return d->framesWithUnchanged;
}

namespace {

// Moves every packet the encoder has ready into the file, adding the frames they hold to `frames`.
Error writePackets(AVFormatContext *format, AVCodecContext *codec, AVStream *stream, AVPacket *packet, int64_t *frames)
{
    for (;;) {
        int result = avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return {};
        if (result < 0)
            return ffmpeg::makeError(QStringLiteral("cannot encode"), result);
        *frames += av_rescale_q(packet->duration, codec->time_base, AVRational{1, codec->sample_rate});
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        result = av_write_frame(format, packet);
        av_packet_unref(packet);
        if (result < 0)
            return ffmpeg::makeError(QStringLiteral("cannot write to the file"), result);
    }
}

// Writes one encoded picture with the duration noted for its time.
Error writeVideoPacket(AVFormatContext *format, AVStream *stream, AVPacket *packet,
                       std::deque<std::pair<int64_t, int64_t>> *durations)
{
    while (!durations->empty() && durations->front().first < packet->pts)
        durations->pop_front();
    if (!durations->empty() && durations->front().first == packet->pts) {
        packet->duration = durations->front().second;
        durations->pop_front();
    }
    av_packet_rescale_ts(packet, kVideoTimeBase, stream->time_base);
    packet->stream_index = stream->index;
    const int result = av_write_frame(format, packet);
    if (result < 0)
        return ffmpeg::makeError(QStringLiteral("cannot write to the file"), result);
    return {};
}

} // namespace

bool MediaWriter::appendVideo(const SampleBuffer &sample)
{
    if (m_status != Status::Writing)
        return m_status == Status::Failed ? false
                                          : fail(Error(kErrorDomain, NotWriting, QStringLiteral("not writing")));
    if (!d->video || !m_sessionStarted || sample.mediaType() != MediaType::Video)
        return true;
    const MediaTime offset = sample.presentationTime() - d->sessionStart;
    if (!offset.isValid() || offset < MediaTime::zero())
        return true; // before the file's start
    int64_t pts = offset.convertedTo(kVideoTimeBase.den).value();
    // Two frames may carry the same time; the file needs rising times.
    if (d->lastVideoPts != AV_NOPTS_VALUE && pts <= d->lastVideoPts)
        pts = d->lastVideoPts + 1;

    Error error;
    ffmpeg::FramePtr frame = d->frameConverter->convert(sample, &error);
    if (!frame)
        return fail(error);
    frame->pts = pts;
    const MediaTime duration = sample.duration();
    const int64_t ticks = duration.isValid() && duration.value() > 0 ? duration.convertedTo(kVideoTimeBase.den).value()
                                                                     : d->defaultVideoDuration;
    d->pendingDurations.emplace_back(pts, std::max<int64_t>(1, ticks));

    // A screen picture converted at its own size that tells where it changed since the
    // frame the encoder got last: the macroblocks outside those areas are the same.
    const ChangedRows *changed = sample.changedRows();
    const bool sameSize = sample.width() == d->videoWidth && sample.height() == d->videoHeight &&
                          (sample.pixelFormat() == PixelFormat::BGRA || sample.pixelFormat() == PixelFormat::RGBA);
    X264Encoder::MacroblockMask unchanged;
    if (changed && changed->areasKnown && sameSize && d->encodedFrameKnown && changed->source == d->encodedSource &&
        changed->basis() == d->encodedSequence)
        unchanged = X264Encoder::unchangedMacroblocks(d->videoWidth, d->videoHeight, changed->areas);
    if (!unchanged.empty())
        ++d->framesWithUnchanged;
    ++d->framesEncoded;
    d->encodedFrameKnown = changed && sameSize;
    if (changed) {
        d->encodedSource = changed->source;
        d->encodedSequence = changed->sequence;
    }

    error = d->video->encode(frame.get(), std::move(unchanged), [this](AVPacket *packet) {
        return writeVideoPacket(d->output.context, d->videoStream, packet, &d->pendingDurations);
    });
    if (error) {
        d->encodedFrameKnown = false;
        return fail(error);
    }
    d->lastVideoPts = pts;
    d->videoEnd = std::max(d->videoEnd, MediaTime(pts + std::max<int64_t>(1, ticks), kVideoTimeBase.den));
    d->noteBytes();
    return error ? fail(error) : true;
}

namespace {

Error encodeAudioFrames(AVFormatContext *format, AVCodecContext *codec, AVStream *stream, AVPacket *packet,
                        AVAudioFifo *fifo, int frameSize, bool takesSmallLastFrame, bool flush, int64_t *fifoPts,
                        int64_t *framesWritten)
{
    while (av_audio_fifo_size(fifo) >= frameSize || (flush && av_audio_fifo_size(fifo) > 0)) {
        const int available = std::min(frameSize, av_audio_fifo_size(fifo));
        ffmpeg::FramePtr frame(av_frame_alloc());
        if (!frame)
            return ffmpeg::makeError(QStringLiteral("cannot allocate audio"), AVERROR(ENOMEM));
        frame->nb_samples = takesSmallLastFrame ? available : frameSize;
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        int result = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
        if (result >= 0)
            result = av_frame_get_buffer(frame.get(), 0);
        if (result < 0)
            return ffmpeg::makeError(QStringLiteral("cannot allocate audio"), result);
        if (frame->nb_samples > available)
            av_samples_set_silence(frame->extended_data, available, frame->nb_samples - available,
                                   codec->ch_layout.nb_channels, codec->sample_fmt);
        if (av_audio_fifo_read(fifo, reinterpret_cast<void **>(frame->extended_data), available) < available)
            return ffmpeg::makeError(QStringLiteral("cannot read queued audio"), AVERROR_BUG);
        frame->pts = *fifoPts;
        *fifoPts += frame->nb_samples;
        if ((result = avcodec_send_frame(codec, frame.get())) < 0)
            return ffmpeg::makeError(QStringLiteral("cannot encode audio"), result);
        if (Error error = writePackets(format, codec, stream, packet, framesWritten))
            return error;
    }
    return {};
}

} // namespace

// A capture's count of frames and its clock part slowly: a sound card's crystal by a
// few hundredths of a percent, PipeWire's streams under load by 2-4% (measured on the
// test servers: they hand over fewer frames than the clock passes, the blocks' times
// 15-35 ms ahead of their count after one second; on PulseAudio within 2 ms). Placed by
// count alone, the sound then slides against the picture.
//
// The blocks' own times jitter, so their distance from the placement is averaged: over
// about half a second for steering, over about 40 ms for splicing (a longer average
// lags behind a fast drift). The resampler is steered to take up the slow average within
// about half a second, at most 0.5% off its rate (under a tenth of a semitone, which no
// one hears), and not for the first millisecond, so that times that only jitter leave
// the count alone. What that cannot catch (a drift faster than 0.5%) is spliced once
// the fast average passes 4 ms: a crossfade into the sound shifted by that much, which
// keeps the pitch. Either way the placement moves with what was added or removed.
namespace {
constexpr double kSteerAveragingSeconds = 0.5;
constexpr double kSteerWithinSeconds = 0.5;
constexpr double kSteerDeadBandSeconds = 0.001;
constexpr double kSteerMostRatio = 0.005;
constexpr double kSpliceAveragingSeconds = 0.04;
constexpr double kSpliceBeyondSeconds = 0.004;
} // namespace

int MediaWriter::followAudioDrift(int64_t gap, int64_t blockFrames, int outputRate)
{
    const auto follow = [&](double &average, double seconds) {
        const double weight = std::min(1.0, double(blockFrames) / (seconds * outputRate));
        average += (double(gap) - average) * weight;
    };
    follow(d->audioDrift, kSpliceAveragingSeconds);
    follow(d->audioSteerDrift, kSteerAveragingSeconds);

    const double deadBand = kSteerDeadBandSeconds * outputRate;
    const double excess = std::abs(d->audioSteerDrift) > deadBand
                              ? d->audioSteerDrift - std::copysign(deadBand, d->audioSteerDrift)
                              : 0.0;
    const int distance = static_cast<int>(std::lround(kSteerWithinSeconds * outputRate));
    const double most = kSteerMostRatio * distance;
    d->audioConverter->steer(static_cast<int>(std::lround(std::clamp(excess, -most, most))), distance);

    if (std::abs(d->audioDrift) <= kSpliceBeyondSeconds * outputRate)
        return 0;
    return static_cast<int>(std::lround(d->audioDrift));
}

void MediaWriter::forgetAudioDrift()
{
    d->audioDrift = 0;
    d->audioSteerDrift = 0;
    d->audioConverter->steer(0, 0);
}

bool MediaWriter::appendAudio(const SampleBuffer &sample)
{
    if (m_status != Status::Writing)
        return m_status == Status::Failed ? false
                                          : fail(Error(kErrorDomain, NotWriting, QStringLiteral("not writing")));
    if (!d->audio || !m_sessionStarted || sample.mediaType() != MediaType::Audio || sample.frameCount() == 0)
        return true;
    const int outputRate = d->audio->sample_rate;
    const int inputRate = sample.sampleRate();
    const MediaTime offset = sample.presentationTime() - d->sessionStart;
    if (!offset.isValid())
        return true;
    int64_t pts = offset.convertedTo(outputRate).value();
    const int frames = sample.frameCount();
    const int64_t outputFrames = av_rescale(frames, outputRate, inputRate);
    int skip = 0;
    int splice = 0;
    // Capture clocks jitter; only larger jumps are filled with silence or cut.
    const int64_t tolerance = outputRate / 20;
    Error error;

    if (!d->audioAnchored) {
        if (pts + av_rescale(frames, outputRate, inputRate) <= 0)
            return true; // wholly before the file's start
        if (pts < 0) {
            skip = static_cast<int>(av_rescale(-pts, inputRate, outputRate));
            pts = 0;
        }
        d->audioAnchored = true;
        d->fifoPts = pts;
        d->anchorPts = pts;
        d->inputFramesSinceAnchor = 0;
        d->inputRateAtAnchor = inputRate;
    } else {
        if (inputRate != d->inputRateAtAnchor) {
            d->anchorPts += av_rescale(d->inputFramesSinceAnchor, outputRate, d->inputRateAtAnchor);
            d->inputFramesSinceAnchor = 0;
            d->inputRateAtAnchor = inputRate;
        }
        const int64_t end = d->anchorPts + av_rescale(d->inputFramesSinceAnchor, outputRate, inputRate);
        const int64_t gap = pts - end;
        if (gap > tolerance) {
            if (!d->audioConverter->appendSilence(gap, &error))
                return fail(error);
            d->anchorPts = pts;
            d->inputFramesSinceAnchor = 0;
            forgetAudioDrift();
        } else if (gap < -tolerance) {
            skip = static_cast<int>(std::min<int64_t>(frames, av_rescale(-gap, inputRate, outputRate)));
            forgetAudioDrift();
        } else {
            splice = followAudioDrift(gap, outputFrames, outputRate);
        }
    }
    if (skip >= frames)
        return true;
    int spliced = 0;
    const int64_t steeredBefore = d->audioConverter->steeredFrames();
    if (!d->audioConverter->append(sample, skip, &error, splice, &spliced))
        return fail(error);
    const int64_t moved = spliced + (d->audioConverter->steeredFrames() - steeredBefore);
    d->inputFramesSinceAnchor += frames - skip;
    d->anchorPts += moved;
    d->audioDrift -= double(moved);
    d->audioSteerDrift -= double(moved);
    error = encodeAudioFrames(d->output.context, d->audio.get(), d->audioStream, d->packet.get(),
                              d->audioConverter->fifo(), d->audioFrameSize, d->audioTakesSmallLastFrame, false,
                              &d->fifoPts, &d->audioFramesWritten);
    d->noteBytes();
    return error ? fail(error) : true;
}

bool MediaWriter::finishWriting()
{
    if (m_status != Status::Writing)
        return m_status == Status::Failed ? false
                                          : fail(Error(kErrorDomain, NotWriting, QStringLiteral("not writing")));
    AVFormatContext *format = d->output.context;
    Error error;
    if (d->video) {
        error = d->video->flush([this, format](AVPacket *packet) {
            return writeVideoPacket(format, d->videoStream, packet, &d->pendingDurations);
        });
    }
    if (!error && d->audio) {
        if (d->audioConverter->drain(&error))
            error = encodeAudioFrames(format, d->audio.get(), d->audioStream, d->packet.get(), d->audioConverter->fifo(),
                                      d->audioFrameSize, d->audioTakesSmallLastFrame, true, &d->fifoPts,
                                      &d->audioFramesWritten);
        if (!error) {
            int result = avcodec_send_frame(d->audio.get(), nullptr);
            if (result < 0)
                error = ffmpeg::makeError(QStringLiteral("cannot drain the audio encoder"), result);
            else
                error = writePackets(format, d->audio.get(), d->audioStream, d->packet.get(), &d->audioFramesWritten);
        }
    }
    if (!error) {
        d->headerWritten = false;
        const int result = av_write_trailer(format);
        if (result < 0)
            error = ffmpeg::makeError(QStringLiteral("cannot finish the file"), result);
    }
    if (!error) {
        d->noteBytes();
        const int result = avio_closep(&format->pb);
        if (result < 0)
            error = ffmpeg::makeError(QStringLiteral("cannot close the file"), result);
    }
    if (error) {
        fail(error);
        closeAfterFailure();
        return false;
    }
    d->output.close();
    error = saveAgainWhereItBelongs();
    d->forgetOpenedFile();
    if (error) {
        fail(error);
        return false;
    }
    if (m_fileType == MediaFileType::CoreAudioFormat)
        CafPacketTable::stateValidFramesOrLog(m_path, d->audioFramesWritten);
    m_status = Status::Completed;
    if (d->video)
        LOG_INFO(QStringLiteral("video frames encoded: %1, %2 of them with the unchanged macroblocks marked")
                     .arg(d->framesEncoded)
                     .arg(d->framesWithUnchanged));

    if (fileTypeIsFragmentable(m_fileType) && m_finishesAsIndexedFile) {
        // The fragmented file is complete and plays; an indexed one is what other tools
        // expect. Should the rewrite fail, the fragmented file stays.
        if (Error remuxError = remuxToIndexedFile(m_path, muxerNameForFileType(m_fileType)))
            LOG_WARN(QStringLiteral("keeping the fragmented file: %1").arg(remuxError.description()));
    }
    return true;
}

namespace {

// Copies what the open file `from` holds into a new file `to` (never over another file).
// 0, or the errno of the failure (the new file is removed then).
int copyOpenFile(int from, const QString &to)
{
    const QByteArray target = QFile::encodeName(to);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return errno;
    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    int failure = 0;
    for (;;) {
        const ssize_t read = ::pread(from, buffer.data(), buffer.size(), offset);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            failure = errno;
            break;
        }
        if (read == 0)
            break;
        for (ssize_t written = 0; written < read && !failure;) {
            const ssize_t n = ::write(out, buffer.data() + written, std::size_t(read - written));
            if (n < 0 && errno != EINTR)
                failure = errno;
            else if (n > 0)
                written += n;
        }
        if (failure)
            break;
        offset += read;
    }
    if (!failure && ::fsync(out) != 0)
        failure = errno;
    if (::close(out) != 0 && !failure)
        failure = errno;
    if (failure)
        ::unlink(target.constData());
    return failure;
}

// A name for `fileName` in `folder` that no file has yet.
QString freeNameIn(const QString &folder, const QString &fileName)
{
    const QFileInfo name(fileName);
    QString path = QDir(folder).filePath(fileName);
    for (int n = 2; QFileInfo::exists(path); ++n) {
        const QString numbered = QStringLiteral("%1 (%2)").arg(name.completeBaseName()).arg(n);
        path = QDir(folder).filePath(name.suffix().isEmpty() ? numbered : numbered + QLatin1Char('.') + name.suffix());
    }
    return path;
}

} // namespace

Error MediaWriter::saveAgainWhereItBelongs()
{
    const int opened = d->openedFile;
    struct stat written {};
    if (opened < 0 || ::fstat(opened, &written) != 0)
        return {};
    const QByteArray path = QFile::encodeName(m_path);
    struct stat named {};
    if (::stat(path.constData(), &named) == 0 && named.st_dev == written.st_dev && named.st_ino == written.st_ino)
        return {}; // where it was written
    const QString folder = QFileInfo(m_path).absolutePath();
    LOG_WARN(QStringLiteral("%1 is gone from its folder (removed or moved while it was written): it is saved again")
                 .arg(m_path));
    const QByteArray openedPath = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(opened);
    int failure = 0;
    if (QDir().mkpath(folder)) {
        // Still named somewhere on the same disk (its folder moved): a second name costs
        // nothing; else (removed) a copy of what the open file holds.
        if (written.st_nlink > 0 &&
            ::linkat(AT_FDCWD, openedPath.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0)
            failure = 0;
        else
            failure = copyOpenFile(opened, m_path);
        if (!failure) {
            LOG_INFO(QStringLiteral("%1 is saved again, in its folder made anew").arg(m_path));
            return {};
        }
    } else {
        failure = errno ? errno : EACCES;
    }
    // The folder cannot be had: the first folder that takes the file keeps it, and the
    // error says where.
    const QString why = QString::fromLocal8Bit(std::strerror(failure));
    for (const QString &elsewhere : {QStandardPaths::writableLocation(QStandardPaths::MoviesLocation),
                                     QDir::homePath(), QDir::tempPath()}) {
        if (elsewhere.isEmpty() || !QDir().mkpath(elsewhere))
            continue;
        const QString saved = freeNameIn(elsewhere, QFileInfo(m_path).fileName());
        if (copyOpenFile(opened, saved) != 0)
            continue;
        LOG_WARN(QStringLiteral("%1 cannot be saved in its folder (%2): saved at %3").arg(m_path, why, saved));
        return Error(kErrorDomain, -failure,
                     QStringLiteral("the folder of \"%1\" is gone and cannot be made again (%2); the recording is "
                                    "saved at %3")
                         .arg(m_path, why, saved),
                     {{Error::kFilePathKey, m_path}, {kSavedElsewhereKey, saved}});
    }
    return Error(kErrorDomain, -failure,
                 QStringLiteral("the folder of \"%1\" is gone and the file cannot be saved anywhere (%2)").arg(m_path, why),
                 {{Error::kFilePathKey, m_path}});
}

void MediaWriter::closeAfterFailure()
{
    AVFormatContext *format = d->output.context;
    // Writes out the pending fragment when the disk still takes it; the fragments
    // already on disk play either way.
    if (format && format->pb && d->headerWritten)
        av_write_trailer(format);
    d->headerWritten = false;
    d->output.close();
    // The part written is kept, even when its folder went meanwhile.
    if (const Error notSaved = saveAgainWhereItBelongs())
        LOG_ERROR(notSaved.description());
    d->forgetOpenedFile();
    if (m_status == Status::Writing)
        m_status = Status::Failed;
}

void MediaWriter::cancelWriting()
{
    const bool opened = d->output.context != nullptr;
    d->output.close();
    d->forgetOpenedFile();
    if (opened)
        QFile::remove(m_path);
    m_status = Status::Cancelled;
}

QString MediaWriter::x264PresetForPixelRate(qint64 pixelsPerSecond, int cores)
{
    constexpr double kFullHdPixels = 1920.0 * 1080.0;
    const double budget = kEncoderCoreShare * std::max(1, cores);
    for (const PresetSpeed &speed : kPresetSpeeds) {
        if (double(pixelsPerSecond) / kFullHdPixels / speed.fullHdFramesPerCoreSecond <= budget)
            return QString::fromLatin1(speed.name);
    }
    return QString::fromLatin1(std::end(kPresetSpeeds)[-1].name);
}

int MediaWriter::usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}
