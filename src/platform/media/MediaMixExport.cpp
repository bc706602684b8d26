/*
 * Makes one file from a movie and an optional second sound file: the movie's picture packets are
 * copied without decoding, while its sound and the second sound are decoded, mixed by a
 * libavfilter graph and encoded again. The movie's packets drive the work in a single loop: they
 * move the known end of the movie forward, the second sound is decoded about a second ahead, and
 * mixed frames are encoded once they lie wholly before that end. After the last packet the sound
 * is cut, or filled with silence, to the movie's length. A failed or cancelled run removes the
 * output file.
 */
#include "platform/media/MediaMixExport.h"

#include "platform/core/Log.h"
#include "platform/media/AudioEncoder.h"
#include "platform/media/CafPacketTable.h"
#include "platform/media/FFmpegUtil.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

#include <QFile>

#include <algorithm>
#include <deque>

const QString MediaMixExport::kErrorDomain = QStringLiteral("com.tolvane.movira.mediamixexport");

namespace {

// A zero `ffmpegCode` means that the failure has no FFmpeg cause, and the message stays as given;
// otherwise FFmpeg's text follows after a colon.
Error mixError(int code, const QString &what, int ffmpegCode = 0)
{
    const QString message = ffmpegCode ? QStringLiteral("%1: %2").arg(what, ffmpeg::errorText(ffmpegCode)) : what;
    return Error(MediaMixExport::kErrorDomain, code, message);
}

struct FilterGraphDeleter
{
    // FFmpeg wants the address of a pointer so that it can null it; the parameter is a copy, which
    // is enough because the unique_ptr lets go of its own.
    void operator()(AVFilterGraph *graph) const { avfilter_graph_free(&graph); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

struct FilterInOutDeleter
{
    // Frees the whole linked list, so owning the head means owning every entry behind it.
    void operator()(AVFilterInOut *list) const { avfilter_inout_free(&list); }
};
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FilterInOutDeleter>;

// Takes the first stream in file order, or -1 when there is none; a second sound track of the
// movie therefore does not reach the mix.
int firstStreamOfType(const AVFormatContext *format, AVMediaType type)
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == type)
            return int(i);
    }
    return -1;
}

// Opened with probing: a sound-only recording may be any of the audio containers.
Error openInput(const QString &path, ffmpeg::InputFile *input, int code)
{
    // `code` is the caller's, so the same fault is reported as an unreadable movie or as an
    // unreadable sound.
    const QByteArray name = QFile::encodeName(path);
    int result = avformat_open_input(&input->context, name.constData(), nullptr, nullptr);
    if (result < 0)
        return mixError(code, QStringLiteral("cannot open \"%1\"").arg(path), result);
    // Some containers describe their streams only in part at the start; this reads ahead to
    // complete the codec parameters that the decoders are set up from.
    if ((result = avformat_find_stream_info(input->context, nullptr)) < 0)
        return mixError(code, QStringLiteral("cannot read \"%1\"").arg(path), result);
    return {};
}

// Gives a name such as "stereo", the form in which filter arguments take a layout.
QString layoutName(const AVChannelLayout &layout)
{
    char buffer[128] = {};
    av_channel_layout_describe(&layout, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

// One decoded audio stream that feeds one input of the mix.
struct AudioSource
{
    AVFormatContext *format = nullptr; // not owned
    int stream = -1;
    ffmpeg::CodecContextPtr decoder;
    // Set by buildMix() and owned by the graph; frames can be handed over only after that.
    AVFilterContext *mixInput = nullptr;
    // Counted at the decoder's rate, leading silence included, and also the stamp of the next
    // frame.
    int64_t samples = 0;  // handed to the mix so far
    bool ended = false;   // the end was handed to the mix
    // The file has no more packets, though the decoder may still hold frames until end() drains
    // it.
    bool fileEnded = false;

    bool isActive() const { return decoder != nullptr; }
    // Measures the sound handed over, not the file's stamps: 96000 samples at 48000 Hz are 2
    // seconds.
    double seconds() const { return decoder ? double(samples) / decoder->sample_rate : 0; }

    // The decoder is built in a local pointer and becomes the member in the last step, so a source
    // whose opening failed stays inactive.
    Error open(AVFormatContext *input, int index, int code)
    {
        format = input;
        stream = index;
        const AVCodecParameters *parameters = input->streams[index]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            return mixError(code, QStringLiteral("no decoder for the sound"), AVERROR_DECODER_NOT_FOUND);
        ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
        if (!context)
            return mixError(code, QStringLiteral("cannot create a decoder"), AVERROR(ENOMEM));
        int result = avcodec_parameters_to_context(context.get(), parameters);
        if (result >= 0) {
            // Tells the decoder the unit of the packets' stamps; deliverFrames() converts stamps
            // to samples with it.
            context->pkt_timebase = input->streams[index]->time_base;
            result = avcodec_open2(context.get(), codec, nullptr);
        }
        if (result < 0)
            return mixError(code, QStringLiteral("cannot open the sound's decoder"), result);
        // Some files tell only the number of channels. buildMix() has to name a layout to the
        // graph, so the default one for that number is taken, stereo for 2. The number is saved
        // first because the uninit clears it.
        if (context->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            const int channels = context->ch_layout.nb_channels;
            av_channel_layout_uninit(&context->ch_layout);
            av_channel_layout_default(&context->ch_layout, channels);
        }
        // The rate is a divisor in seconds() and in movieEndSamples(), so it must be positive from
        // here on.
        if (context->sample_rate <= 0 || context->ch_layout.nb_channels <= 0)
            return mixError(code, QStringLiteral("the sound has no sample rate or channels"));
        decoder = std::move(context);
        return {};
    }

    // Drops the first `count` samples by moving the data pointers, without copying; `count` must
    // be below the frame's sample count. Planar sound has one plane per channel, interleaved sound
    // a single one for all: 100 samples of interleaved 16-bit stereo move it by 100 * 2 * 2 = 400
    // bytes.
    static void trimFront(AVFrame *frame, int count)
    {
        const auto format = AVSampleFormat(frame->format);
        const bool planar = av_sample_fmt_is_planar(format);
        const int channels = frame->ch_layout.nb_channels;
        const int step = count * av_get_bytes_per_sample(format) * (planar ? 1 : channels);
        for (int plane = 0; plane < (planar ? channels : 1); ++plane) {
            frame->extended_data[plane] += step;
            // `data` has room for only the first AV_NUM_DATA_POINTERS planes, while
            // `extended_data` lists them all; the two must agree where they overlap.
            if (plane < AV_NUM_DATA_POINTERS)
                frame->data[plane] = frame->extended_data[plane];
        }
        frame->nb_samples -= count;
    }

    // Decodes what the decoder has ready into the mix.
    Error deliverFrames(AVFrame *frame)
    {
        for (;;) {
            int result = avcodec_receive_frame(decoder.get(), frame);
            // EAGAIN asks for the next packet and EOF ends a drain; neither is a failure.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return {};
            if (result < 0)
                return mixError(MediaMixExport::WriteFailed, QStringLiteral("cannot decode the sound"), result);
            // The encoder's priming lies before zero (a fragmented file keeps it in the
            // stream): it is no part of the sound.
            const int64_t stamp = frame->best_effort_timestamp;
            if (stamp != AV_NOPTS_VALUE && stamp < 0) {
                const int64_t before =
                    av_rescale_q(-stamp, decoder->pkt_timebase, AVRational{1, decoder->sample_rate});
                // With 1024 samples per frame at 48000 Hz, a frame that starts 1024 samples before
                // zero is dropped whole; one that starts 500 before loses 500 and keeps 524.
                if (before >= frame->nb_samples) {
                    av_frame_unref(frame);
                    continue;
                }
                trimFront(frame, int(before));
            }
            // A sound that begins after zero (its capture began after the first picture) begins
            // there in the mix too: silence up to it.
            if (samples == 0 && stamp != AV_NOPTS_VALUE && stamp > 0) {
                // A first stamp of 0.5 s at 48000 Hz gives 24000 samples of silence. A stamp of
                // less than half a sample rounds to 0 and needs none. Since `samples` grows from
                // here on, this happens only once per source.
                const int64_t lead = av_rescale_q(stamp, decoder->pkt_timebase, AVRational{1, decoder->sample_rate});
                if (lead > 0) {
                    if (Error error = deliverSilence(frame, lead))
                        return error;
                }
            }
            // Both sounds run on without holes from there: count samples, not stamps.
            frame->pts = samples;
            samples += frame->nb_samples;
            result = av_buffersrc_add_frame(mixInput, frame);
            // On success the mix has taken over the frame's data and this changes nothing; on
            // failure the frame still holds it and must be emptied here.
            av_frame_unref(frame);
            if (result < 0)
                return mixError(MediaMixExport::WriteFailed, QStringLiteral("cannot mix the sound"), result);
        }
    }

    // Hands `count` samples of silence to the mix, in the format of `like` (a decoded
    // frame), a second at most per frame.
    Error deliverSilence(const AVFrame *like, int64_t count)
    {
        while (count > 0) {
            ffmpeg::FramePtr silence(av_frame_alloc());
            if (!silence)
                return mixError(MediaMixExport::WriteFailed, QStringLiteral("cannot make silence"), AVERROR(ENOMEM));
            silence->format = like->format;
            silence->sample_rate = like->sample_rate;
            int result = av_channel_layout_copy(&silence->ch_layout, &like->ch_layout);
            // The lower bound of one sample makes the loop advance even if the frame carries no
            // rate. At 48000 Hz, 120000 samples go out as 48000, 48000 and 24000.
            silence->nb_samples = int(std::min<int64_t>(count, std::max(like->sample_rate, 1)));
            if (result >= 0)
                result = av_frame_get_buffer(silence.get(), 0);
            if (result < 0)
                return mixError(MediaMixExport::WriteFailed, QStringLiteral("cannot make silence"), result);
            // A new buffer's content is undefined, and silence is not zero in every format:
            // unsigned 8-bit samples rest at 128.
            av_samples_set_silence(silence->extended_data, 0, silence->nb_samples, silence->ch_layout.nb_channels,
                                   AVSampleFormat(silence->format));
            silence->pts = samples;
            samples += silence->nb_samples;
            count -= silence->nb_samples;
            result = av_buffersrc_add_frame(mixInput, silence.get());
            if (result < 0)
                return mixError(MediaMixExport::WriteFailed, QStringLiteral("cannot mix the sound"), result);
        }
        return {};
    }

    // A null packet starts the drain. The decoder is emptied after each packet, so the next one
    // does not find it full.
    Error decode(const AVPacket *packet, AVFrame *frame)
    {
        const int result = avcodec_send_packet(decoder.get(), packet);
        if (result == AVERROR_INVALIDDATA) {
            LOG_WARN(QStringLiteral("skipping a damaged sound packet"));
            return {};
        }
        // EOF says that the decoder was already told to drain; what it still holds is fetched all
        // the same.
        if (result < 0 && result != AVERROR_EOF)
            return mixError(MediaMixExport::WriteFailed, QStringLiteral("cannot decode the sound"), result);
        return deliverFrames(frame);
    }

    // Drains the decoder and tells the mix that this input is over.
    Error end(AVFrame *frame)
    {
        // The second sound can be ended by feedSound() when its file is over and again by run();
        // the flag makes the later call do nothing.
        if (ended)
            return {};
        ended = true;
        if (Error error = decode(nullptr, frame))
            return error;
        // A null frame marks the end of this input; the graph's padding goes on with silence from
        // there.
        const int result = av_buffersrc_add_frame(mixInput, nullptr);
        if (result < 0)
            return mixError(MediaMixExport::WriteFailed, QStringLiteral("cannot end the sound"), result);
        return {};
    }
};

} // namespace

// The state of one run, on which the steps build in order: openInputs() finds the streams,
// openOutput() sets up the encoder and the mix for them, and run() moves the packets. It keeps
// references to the exporter and the progress function, so both must outlive it.
struct MediaMixExport::Job
{
    const MediaMixExport &owner;
    const Progress &progress;

    ffmpeg::InputFile movie;
    ffmpeg::InputFile sound;
    // -1 for a movie without pictures, whose sound then sets the length.
    int movieVideo = -1;
    AudioSource movieAudio;
    AudioSource soundAudio;

    ffmpeg::OutputFile output;
    AVStream *videoOut = nullptr;
    AVStream *audioOut = nullptr;
    // Stays null when neither file has sound, which switches off the sound steps in run().
    ffmpeg::CodecContextPtr encoder;
    FilterGraphPtr graph;
    AVFilterContext *mixOutput = nullptr;

    // Shared by the movie loop and feedSound(): one must empty it before the other reads into it.
    ffmpeg::PacketPtr packet{av_packet_alloc()};
    ffmpeg::PacketPtr encoded{av_packet_alloc()};
    ffmpeg::FramePtr frame{av_frame_alloc()};

    int64_t videoEnd = 0; // microseconds: the end of the latest picture copied
    std::deque<ffmpeg::FramePtr> mixed; // waiting until the cut is known to lie beyond them
    // At the output rate; also the stamp of the next frame for the encoder and, in CAF, the length
    // stated at the end.
    int64_t encodedSamples = 0;

    int64_t position = 0;       // microseconds: the latest movie packet read
    int64_t movieDuration = 0;  // microseconds, when the movie's index tells it
    std::chrono::steady_clock::time_point lastReport;
    bool reported = false;
    // The highest value told so far, so that the progress never runs backwards.
    double reportedProgress = 0;

    Job(const MediaMixExport &owner, const Progress &progress) : owner(owner), progress(progress) {}

    Error openInputs()
    {
        if (Error error = openInput(owner.m_moviePath, &movie, UnreadableMovie))
            return error;
        movieVideo = firstStreamOfType(movie.context, AVMEDIA_TYPE_VIDEO);
        const int audio = firstStreamOfType(movie.context, AVMEDIA_TYPE_AUDIO);
        // A movie without sound is accepted: the second sound, if there is one, then makes up the
        // mix alone.
        if (audio >= 0) {
            if (Error error = movieAudio.open(movie.context, audio, UnreadableMovie))
                return error;
        }
        if (movieVideo < 0 && audio < 0)
            return mixError(NothingToExport, QStringLiteral("\"%1\" has neither picture nor sound").arg(owner.m_moviePath));
        // An empty path asks for no second sound, and `soundAudio` stays inactive.
        if (owner.m_soundPath.isEmpty())
            return {};
        if (Error error = openInput(owner.m_soundPath, &sound, UnreadableSound))
            return error;
        const int soundStream = firstStreamOfType(sound.context, AVMEDIA_TYPE_AUDIO);
        // A sound file that was named must have a sound stream, whereas the movie may lack one.
        if (soundStream < 0)
            return mixError(UnreadableSound, QStringLiteral("\"%1\" has no sound").arg(owner.m_soundPath));
        return soundAudio.open(sound.context, soundStream, UnreadableSound);
    }

    // The streams have to exist before the header is written, and the encoder has to be open
    // before its parameters can describe the sound stream. The output file itself is opened only
    // after all of that has worked.
    Error openOutput()
    {
        const QByteArray path = QFile::encodeName(owner.m_outputPath);
        int result = avformat_alloc_output_context2(&output.context, nullptr, muxerNameForFileType(owner.m_outputType),
                                                    path.constData());
        if (result < 0)
            return mixError(WriteFailed, QStringLiteral("cannot create the mixed file"), result);
        if (movieVideo >= 0) {
            if (!fileTypeHoldsVideo(owner.m_outputType))
                return mixError(WriteFailed, QStringLiteral("the container cannot hold the picture"));
            const AVStream *in = movie.context->streams[movieVideo];
            videoOut = avformat_new_stream(output.context, nullptr);
            if (!videoOut)
                return mixError(WriteFailed, QStringLiteral("cannot add the picture"), AVERROR(ENOMEM));
            if ((result = avcodec_parameters_copy(videoOut->codecpar, in->codecpar)) < 0)
                return mixError(WriteFailed, QStringLiteral("cannot copy the picture's parameters"), result);
            // The tag comes from the source's container and may not be valid in the target's; 0
            // lets the muxer pick its own.
            videoOut->codecpar->codec_tag = 0;
            // Only a wish: writing the header may replace it, so copyPicture() converts each
            // packet to the stream's actual unit.
            videoOut->time_base = in->time_base;
        }
        if (movieAudio.isActive() || soundAudio.isActive()) {
            if (Error error = openAudioEncoder(owner.m_audioSettings, owner.m_outputType, output.context->oformat,
                                               &encoder))
                return error;
            audioOut = avformat_new_stream(output.context, nullptr);
            if (!audioOut)
                return mixError(WriteFailed, QStringLiteral("cannot add the sound"), AVERROR(ENOMEM));
            if ((result = avcodec_parameters_from_context(audioOut->codecpar, encoder.get())) < 0)
                return mixError(WriteFailed, QStringLiteral("cannot describe the sound"), result);
            audioOut->time_base = encoder->time_base;
            // Comes after the encoder is open, because the mix is shaped to its sample format,
            // rate, layout and frame size.
            if (Error error = buildMix())
                return error;
        }
        // An existing file at this path is overwritten.
        if ((result = avio_open(&output.context->pb, path.constData(), AVIO_FLAG_WRITE)) < 0)
            return mixError(WriteFailed, QStringLiteral("cannot create \"%1\"").arg(owner.m_outputPath), result);
        if ((result = avformat_write_header(output.context, nullptr)) < 0)
            return mixError(WriteFailed, QStringLiteral("cannot write the mixed file's header"), result);
        return {};
    }

    // in0 (and in1) -> common format -> amix without the division by the input count
    // -> the encoder's format, in frames of the encoder's size. The mix never ends by
    // itself: it is taken up to the movie's duration.
    Error buildMix()
    {
        graph.reset(avfilter_graph_alloc());
        if (!graph)
            return mixError(WriteFailed, QStringLiteral("cannot create the mix"), AVERROR(ENOMEM));
        // The order fixes the names: the movie's sound, when there is one, is in0, and the second
        // sound takes the next free number.
        std::vector<AudioSource *> sources;
        for (AudioSource *source : {&movieAudio, &soundAudio}) {
            if (source->isActive())
                sources.push_back(source);
        }
        FilterInOutPtr outputs;
        for (size_t i = 0; i < sources.size(); ++i) {
            const AVCodecContext *decoder = sources[i]->decoder.get();
            // Gives, for example,
            // "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=stereo". One
            // tick of the time base is one sample, which is why a running sample count serves as
            // the frames' stamp.
            const QString args = QStringLiteral("time_base=1/%1:sample_rate=%1:sample_fmt=%2:channel_layout=%3")
                                     .arg(decoder->sample_rate)
                                     .arg(QLatin1String(av_get_sample_fmt_name(decoder->sample_fmt)),
                                          layoutName(decoder->ch_layout));
            const QByteArray name = QStringLiteral("in%1").arg(i).toLatin1();
            int result = avfilter_graph_create_filter(&sources[i]->mixInput, avfilter_get_by_name("abuffer"),
                                                      name.constData(), args.toLatin1().constData(), nullptr,
                                                      graph.get());
            if (result < 0)
                return mixError(WriteFailed, QStringLiteral("cannot create the mix's input"), result);
            // Seen from the parser, the open end of an abuffer is an output, to be linked to the
            // label of the same name in the description. Entries are matched by name, so putting
            // each new one in front of the list does no harm.
            AVFilterInOut *entry = avfilter_inout_alloc();
            entry->name = av_strdup(name.constData());
            entry->filter_ctx = sources[i]->mixInput;
            entry->pad_idx = 0;
            entry->next = outputs.release();
            outputs.reset(entry);
        }
        int result = avfilter_graph_create_filter(&mixOutput, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                                  nullptr, graph.get());
        if (result < 0)
            return mixError(WriteFailed, QStringLiteral("cannot create the mix's output"), result);
        FilterInOutPtr inputs(avfilter_inout_alloc());
        // The mirror case: the description's [out] label leads into the sink.
        inputs->name = av_strdup("out");
        inputs->filter_ctx = mixOutput;
        inputs->pad_idx = 0;
        inputs->next = nullptr;

        const QString target = QStringLiteral("aformat=sample_fmts=%1:sample_rates=%2:channel_layouts=%3")
                                   .arg(QLatin1String(av_get_sample_fmt_name(encoder->sample_fmt)))
                                   .arg(encoder->sample_rate)
                                   .arg(layoutName(encoder->ch_layout));
        // Every input goes on as silence after its end (apad): amix drops what its first
        // input still holds when that input ends, and the cut is ours to make anyway.
        QString description;
        // Both sounds are brought to float samples at the encoder's rate and layout before they
        // are added. With normalize=0 they keep their full level: 0.5 and 0.5 give 1.0, where amix
        // would otherwise scale them down.
        if (sources.size() == 2) {
            const QString common = QStringLiteral("aformat=sample_fmts=fltp:sample_rates=%1:channel_layouts=%2,apad")
                                       .arg(encoder->sample_rate)
                                       .arg(layoutName(encoder->ch_layout));
            description = QStringLiteral("[in0]%1[a0];[in1]%1[a1];"
                                         "[a0][a1]amix=inputs=2:duration=longest:dropout_transition=0:normalize=0,"
                                         "%2[out]")
                              .arg(common, target);
        } else {
            // Exactly one source here, since the mix is built only if a sound is active. It is
            // padded too, so a sound shorter than the movie is filled with silence.
            description = QStringLiteral("[in0]%1,apad[out]").arg(target);
        }
        // The parser takes the bare lists and leaves in them what it did not link. The owners
        // therefore let go, and both lists are freed below whether or not the parsing worked.
        AVFilterInOut *inputList = inputs.release();
        AVFilterInOut *outputList = outputs.release();
        result = avfilter_graph_parse_ptr(graph.get(), description.toLatin1().constData(), &inputList, &outputList,
                                          nullptr);
        avfilter_inout_free(&inputList);
        avfilter_inout_free(&outputList);
        if (result < 0 || (result = avfilter_graph_config(graph.get(), nullptr)) < 0)
            return mixError(WriteFailed, QStringLiteral("cannot set up the mix"), result);
        // With a positive size the sink regroups the mix into frames of exactly that many samples,
        // as encoders with a fixed frame size need; otherwise the frames come as the graph makes
        // them.
        if (const int frameSize = audioEncoderFrameSize(encoder.get()); frameSize > 0)
            av_buffersink_set_frame_size(mixOutput, unsigned(frameSize));
        return {};
    }

    // The muxer orders the streams by decoding time, so a packet may wait inside it until the
    // other stream catches up. It takes over the packet's data and leaves the packet blank.
    Error writePacket(AVPacket *packet)
    {
        const int result = av_interleaved_write_frame(output.context, packet);
        if (result < 0)
            return mixError(WriteFailed, QStringLiteral("cannot write the mixed file"), result);
        return {};
    }

    Error copyPicture(AVPacket *packet)
    {
        const AVStream *in = movie.context->streams[movieVideo];
        if (packet->pts != AV_NOPTS_VALUE) {
            // Computed before the stamps are converted in place below. Reordered pictures do not
            // arrive in display order, hence the maximum. In a time base of 1/30, a picture at 29
            // with duration 1 ends at 30, which is 1000000 microseconds.
            const int64_t end = packet->pts + std::max<int64_t>(0, packet->duration);
            videoEnd = std::max(videoEnd, av_rescale_q(end, in->time_base, AV_TIME_BASE_Q));
        }
        av_packet_rescale_ts(packet, in->time_base, videoOut->time_base);
        packet->stream_index = videoOut->index;
        // The byte position belongs to the source file; -1 marks it as unknown in the new one.
        packet->pos = -1;
        return writePacket(packet);
    }

    Error receiveEncoded()
    {
        for (;;) {
            int result = avcodec_receive_packet(encoder.get(), encoded.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return {};
            if (result < 0)
                return mixError(WriteFailed, QStringLiteral("cannot encode the sound"), result);
            // The encoder's stamps are in its own time base, and the stream's may have been
            // changed by the header.
            av_packet_rescale_ts(encoded.get(), encoder->time_base, audioOut->time_base);
            encoded->stream_index = audioOut->index;
            if (Error error = writePacket(encoded.get()))
                return error;
        }
    }

    // Takes what the mix has ready, up to `until` samples in all (the padding goes on
    // for ever once the sounds have ended). At the end (`final`), the padding fills
    // what the sounds lack.
    Error collectMix(int64_t until, bool final)
    {
        if (!mixOutput)
            return {};
        for (;;) {
            // Counts what is encoded and what is held, so the endless padding cannot be collected
            // without limit; the last frame taken may reach past `until`.
            if (encodedSamples + heldSamples() >= until)
                return {};
            ffmpeg::FramePtr mixedFrame(av_frame_alloc());
            const int result = av_buffersink_get_frame(mixOutput, mixedFrame.get());
            // Before the end, EAGAIN only says that an input needs more decoded sound, which later
            // packets bring.
            if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && !final))
                return {};
            // At the end every input is closed and padded, so a mix that still asks for more can
            // never reach `until`.
            if (result == AVERROR(EAGAIN))
                return mixError(WriteFailed, QStringLiteral("the mix stopped before the movie's end"), result);
            if (result < 0)
                return mixError(WriteFailed, QStringLiteral("cannot mix the sound"), result);
            mixed.push_back(std::move(mixedFrame));
        }
    }

    int64_t heldSamples() const
    {
        int64_t samples = 0;
        for (const ffmpeg::FramePtr &held : mixed)
            samples += held->nb_samples;
        return samples;
    }

    // Encodes the mixed frames that end by `limit` (samples at the output rate). At the
    // end, the frame across the limit is cut there and the rest is dropped.
    Error encodeMix(int64_t limit, bool final)
    {
        while (!mixed.empty()) {
            AVFrame *next = mixed.front().get();
            // With frames of 1024 and a limit of 48000, 46 frames make 47104 samples and the next
            // would end at 48128. It waits while the movie may still grow; at the end it is cut to
            // the remaining 896.
            if (encodedSamples + next->nb_samples > limit) {
                if (!final)
                    return {};
                const int64_t remaining = limit - encodedSamples;
                // If the encoder does not take a shorter last frame, the tail is dropped whole and
                // the sound ends less than one frame before the limit.
                if (remaining <= 0 || !audioEncoderTakesSmallLastFrame(encoder.get())) {
                    mixed.clear();
                    return {};
                }
                next->nb_samples = int(remaining);
            }
            next->pts = encodedSamples;
            encodedSamples += next->nb_samples;
            const int result = avcodec_send_frame(encoder.get(), next);
            // `next` points into the front element, so the frame may leave the queue only after it
            // was sent; the encoder keeps its own reference to the data.
            mixed.pop_front();
            if (result < 0)
                return mixError(WriteFailed, QStringLiteral("cannot encode the sound"), result);
            if (Error error = receiveEncoded())
                return error;
        }
        return {};
    }

    // The movie's duration so far, in samples at the output rate: the end of its
    // picture, or of its sound when it has none.
    int64_t movieEndSamples() const
    {
        // Needs the encoder and, for a movie without pictures, its sound decoder; openInputs()
        // refuses a movie with neither. A picture end of 2500000 microseconds at 48000 Hz gives
        // 120000 samples.
        const int rate = encoder->sample_rate;
        if (movieVideo >= 0)
            return av_rescale(videoEnd, rate, AV_TIME_BASE);
        return av_rescale(movieAudio.samples, rate, movieAudio.decoder->sample_rate);
    }

    // Keeps the second sound decoded a little ahead of `seconds`, so the mix can go on.
    Error feedSound(double seconds)
    {
        if (!soundAudio.isActive())
            return {};
        // Goes by the sound already handed to the mix. Packets of other streams in the file are
        // read and dropped on the way.
        while (!soundAudio.fileEnded && soundAudio.seconds() < seconds) {
            const int result = av_read_frame(sound.context, packet.get());
            if (result == AVERROR_EOF) {
                soundAudio.fileEnded = true;
                break;
            }
            if (result < 0)
                return mixError(UnreadableSound, QStringLiteral("cannot read the sound file"), result);
            Error error;
            if (packet->stream_index == soundAudio.stream)
                error = soundAudio.decode(packet.get(), frame.get());
            av_packet_unref(packet.get());
            if (error)
                return error;
        }
        // Ending the input as soon as its file is over lets silence follow, so a second sound
        // shorter than the movie does not hold up the mix.
        if (soundAudio.fileEnded)
            return soundAudio.end(frame.get());
        return {};
    }

    void report(bool force)
    {
        if (!progress)
            return;
        const auto now = std::chrono::steady_clock::now();
        // `force` lets the first report through; later ones are held back until the interval has
        // passed.
        if (reported && !force && now - lastReport < owner.m_progressInterval)
            return;
        double value = 0;
        // By time where the movie's index tells its duration; by bytes read where it
        // does not (a fragmented movie, read front to back).
        if (movieDuration > 0) {
            value = std::clamp(double(position) / double(movieDuration), 0.0, 1.0);
        } else if (movie.context->pb) {
            // A source that cannot tell its size gives a negative value here, and the progress
            // stays where it was.
            const int64_t size = avio_size(movie.context->pb);
            if (size > 0)
                value = std::clamp(double(avio_tell(movie.context->pb)) / double(size), 0.0, 1.0);
        }
        reportedProgress = std::max(reportedProgress, value);
        reported = true;
        lastReport = now;
        progress(reportedProgress);
    }

    Error run()
    {
        if (Error error = openInputs())
            return error;
        if (Error error = openOutput())
            return error;
        // In microseconds, FFmpeg's unit for a whole file; 0 stands for unknown and makes report()
        // go by bytes.
        movieDuration = movie.context->duration != AV_NOPTS_VALUE ? movie.context->duration : 0;
        report(true);

        const double lookAhead = 1.0; // seconds of the second sound decoded ahead of the movie
        int result = 0;
        while ((result = av_read_frame(movie.context, packet.get())) >= 0) {
            // Looked at once per movie packet, so a cancellation takes effect at the next one
            // read.
            if (owner.m_cancelled) {
                av_packet_unref(packet.get());
                return mixError(Cancelled, QStringLiteral("the export was cancelled"));
            }
            Error error;
            const AVStream *stream = movie.context->streams[packet->stream_index];
            // Stays negative for a packet without a stamp; the time of the movie's decoded sound
            // then decides how far feedSound() reads.
            double seconds = -1;
            if (packet->pts != AV_NOPTS_VALUE) {
                seconds = packet->pts * av_q2d(stream->time_base);
                position = std::max(position, av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q));
            }
            if (packet->stream_index == movieVideo)
                error = copyPicture(packet.get());
            else if (movieAudio.isActive() && packet->stream_index == movieAudio.stream)
                error = movieAudio.decode(packet.get(), frame.get());
            // Emptied before feedSound(), which reads into the same packet.
            av_packet_unref(packet.get());
            if (!error && encoder) {
                // The order matters: the mix can give only what was fed to it, and only what was
                // collected can be encoded. With the movie at 3 s, the second sound is decoded up
                // to at least 4 s, unless its file ends sooner.
                error = feedSound(std::max(seconds, movieAudio.seconds()) + lookAhead);
                if (!error)
                    error = collectMix(movieEndSamples(), false);
                if (!error)
                    error = encodeMix(movieEndSamples(), false);
            }
            if (error)
                return error;
            report(false);
        }
        // The loop stops on any negative result; only EOF means that the whole movie was read.
        if (result != AVERROR_EOF)
            return mixError(UnreadableMovie, QStringLiteral("cannot read the movie"), result);

        if (encoder) {
            // Drained before the cut is computed: for a movie without pictures, the frames still
            // in the decoder add to its length.
            if (movieAudio.isActive()) {
                if (Error error = movieAudio.end(frame.get()))
                    return error;
            }
            const int64_t cut = movieEndSamples();
            // Reads a tenth of a second past the cut as a margin: a cut at 120000 samples and
            // 48000 Hz is 2.5 s, so the sound is decoded up to 2.6 s.
            if (Error error = feedSound(double(cut) / encoder->sample_rate + 0.1))
                return error;
            // The second sound may go on beyond the movie. Closing its input here lets the mix run
            // to the cut without waiting for packets that are no longer read.
            if (soundAudio.isActive()) {
                if (Error error = soundAudio.end(frame.get()))
                    return error;
            }
            if (Error error = collectMix(cut, true))
                return error;
            if (Error error = encodeMix(cut, true))
                return error;
            // A null frame makes the encoder give out the packets it still holds, which must reach
            // the muxer before the trailer.
            if ((result = avcodec_send_frame(encoder.get(), nullptr)) < 0)
                return mixError(WriteFailed, QStringLiteral("cannot drain the sound encoder"), result);
            if (Error error = receiveEncoded())
                return error;
        }
        // Writes out the packets the muxer still holds and completes the file, so it needs the
        // output to be still open.
        if ((result = av_write_trailer(output.context)) < 0)
            return mixError(WriteFailed, QStringLiteral("cannot finish the mixed file"), result);
        // Checked on its own, because the last buffered bytes may fail to be written only now.
        if ((result = avio_closep(&output.context->pb)) < 0)
            return mixError(WriteFailed, QStringLiteral("cannot close the mixed file"), result);
        output.close();
        // Works on the file by its path, so it comes after the closing. The count is that of the
        // samples given to the encoder, and the outcome does not change the result of the export.
        if (owner.m_outputType == MediaFileType::CoreAudioFormat && audioOut)
            CafPacketTable::stateValidFramesOrLog(owner.m_outputPath, encodedSamples);
        return {};
    }
};

MediaMixExport::MediaMixExport(QString moviePath, QString soundPath, QString outputPath, MediaFileType outputType,
                               AudioOutputSettings audioSettings)
    : m_moviePath(std::move(moviePath)), m_soundPath(std::move(soundPath)), m_outputPath(std::move(outputPath)),
      m_outputType(outputType), m_audioSettings(std::move(audioSettings))
{
}

// Works on the calling thread and returns when the file is complete or removed.
Error MediaMixExport::run(const Progress &progress)
{
    Error error;
    {
        Job job(*this, progress);
        error = job.run();
        // The job closes the output file before it is removed.
    }
    if (error) {
        QFile::remove(m_outputPath);
        LOG_WARN(QStringLiteral("mix export failed: %1").arg(error.description()));
    }
    return error;
}

// Looks for an actual packet, since a container can list a sound stream without holding any data
// for it. Nothing is decoded.
bool MediaMixExport::fileHasReadableAudio(const QString &path)
{
    ffmpeg::InputFile input;
    if (openInput(path, &input, UnreadableSound))
        return false;
    const int stream = firstStreamOfType(input.context, AVMEDIA_TYPE_AUDIO);
    if (stream < 0)
        return false;
    ffmpeg::PacketPtr packet(av_packet_alloc());
    // Stops at the first packet with content in the chosen stream; a file without one is read to
    // its end, and a read error counts as no sound.
    while (av_read_frame(input.context, packet.get()) >= 0) {
        const bool found = packet->stream_index == stream && packet->size > 0;
        av_packet_unref(packet.get());
        if (found)
            return true;
    }
    return false;
}
