/*
 * Decodes the pictures and the sound of a composition plan in timeline order from the source files
 * its segments name. Both sides rest on openDecoder() and decodeNext(), which feed the packets of
 * one stream to one decoder. For pictures, VideoTimelineReader walks the segments and has a
 * SegmentPictureReader cut each stretch out of its source; gaps give pictures without a frame. For
 * sound, AudioTimelineReader fills frames by sample position from SourceAudioDecoder, which
 * resamples into a FIFO. Decoders are kept per source path, so a new segment repositions an open
 * decoder instead of opening the file again.
 */
#include "platform/media/MediaTimelineReader.h"

#include <QFile>

#include <algorithm>

MediaTime mediaTimeFromTimestamp(int64_t timestamp, AVRational timeBase)
{
    // Keeps the value exact by moving only the numerator into it: timestamp 2 in base 1001/30000
    // becomes 2002/30000 s.
    return MediaTime(timestamp * timeBase.num, timeBase.den);
}

namespace {

// A time as a timestamp of `timeBase`, rounded down (the picture shown at a time starts
// at or before it).
int64_t timestampAtOrBefore(const MediaTime &time, AVRational timeBase)
{
    // Solves value / timescale = t x num / den for t. 333/1000 s in base 1/30 is 9.99, so 9 here
    // and 10 in timestampAtOrAfter().
    return av_rescale_rnd(time.value(), timeBase.den, int64_t(time.timescale()) * timeBase.num, AV_ROUND_DOWN);
}

// Opens the file and a decoder for one of its streams. `out` is set only on success, while `input`
// may already be open when an error is returned. With `threads` 0 FFmpeg chooses the number of
// threads itself and works on whole frames in parallel.
Error openDecoder(const MediaInfoPtr &info, int streamIndex, ffmpeg::InputFile *input, ffmpeg::CodecContextPtr *out,
                  int threads = 2)
{
    const QByteArray name = QFile::encodeName(info->path);
    int result = avformat_open_input(&input->context, name.constData(), nullptr, nullptr);
    if (result >= 0)
        result = avformat_find_stream_info(input->context, nullptr);
    // The index comes from the earlier probe, so it is checked against the file as it opens now
    // before it is used as a subscript.
    if (result < 0 || streamIndex < 0 || unsigned(streamIndex) >= input->context->nb_streams)
        return MediaEditError::make(MediaEditError::Unreadable,
                                    QStringLiteral("%1 cannot be read: %2").arg(info->path, ffmpeg::errorText(result)));
    // The demuxer can then skip the packets of the other streams instead of returning them.
    for (unsigned i = 0; i < input->context->nb_streams; ++i)
        input->context->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVStream *stream = input->context->streams[streamIndex];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    ffmpeg::CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context)
        return MediaEditError::make(MediaEditError::DecodeFailed, QStringLiteral("no decoder for %1").arg(info->path));
    avcodec_parameters_to_context(context.get(), stream->codecpar);
    // Codec parameters carry no time base, so the decoder has to be told the unit of the packets'
    // timestamps.
    context->pkt_timebase = stream->time_base;
    context->thread_count = threads;
    if (threads == 0)
        context->thread_type = FF_THREAD_FRAME;
    result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0)
        return MediaEditError::make(MediaEditError::DecodeFailed, QStringLiteral("%1 cannot be decoded: %2")
                                                                      .arg(info->path, ffmpeg::errorText(result)));
    *out = std::move(context);
    return {};
}

// Reads packets of `stream` into `decoder` until it hands out a frame or ends.
Error decodeNext(AVFormatContext *format, int stream, AVCodecContext *decoder, AVPacket *packet, AVFrame *frame,
                 bool *drained, bool *end, const QString &path)
{
    *end = false;
    for (;;) {
        // Asks for a frame before feeding more, since one packet may yield several frames and a
        // reordering decoder holds some back. Only EAGAIN, meaning that input is needed, leads on
        // to reading a packet.
        int result = avcodec_receive_frame(decoder, frame);
        if (result >= 0)
            return {};
        if (result == AVERROR_EOF) {
            *end = true;
            return {};
        }
        if (result != AVERROR(EAGAIN))
            return MediaEditError::make(MediaEditError::DecodeFailed,
                                        QStringLiteral("%1: %2").arg(path, ffmpeg::errorText(result)));
        if (*drained) {
            *end = true;
            return {};
        }
        result = av_read_frame(format, packet);
        if (result < 0) {
            if (result != AVERROR_EOF)
                return MediaEditError::make(MediaEditError::DecodeFailed,
                                            QStringLiteral("%1: %2").arg(path, ffmpeg::errorText(result)));
            // A null packet starts draining: the decoder gives out the frames it still holds and
            // then reports the end. `drained` lives with the caller, because those frames come out
            // over several calls.
            avcodec_send_packet(decoder, nullptr);
            *drained = true;
            continue;
        }
        if (packet->stream_index == stream) {
            result = avcodec_send_packet(decoder, packet);
            // A damaged packet is skipped and decoding goes on with the next; other refusals end
            // the read with an error.
            if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_INVALIDDATA) {
                av_packet_unref(packet);
                return MediaEditError::make(MediaEditError::DecodeFailed,
                                            QStringLiteral("%1: %2").arg(path, ffmpeg::errorText(result)));
            }
        }
        av_packet_unref(packet);
    }
}

} // namespace

int64_t timestampAtOrAfter(const MediaTime &time, AVRational timeBase)
{
    // Rounding up suits an exclusive end: a timestamp lies before `time` exactly when it is less
    // than this result.
    return av_rescale_rnd(time.value(), timeBase.den, int64_t(time.timescale()) * timeBase.num, AV_ROUND_UP);
}

// ---- pictures of one source ----

SourceVideoDecoder::~SourceVideoDecoder() = default;

Error SourceVideoDecoder::open(const MediaInfoPtr &info, int threads)
{
    m_info = info;
    if (!info->video)
        return MediaEditError::make(MediaEditError::NoTracks, QStringLiteral("%1 has no picture").arg(info->path));
    if (Error error = openDecoder(info, info->video->streamIndex, &m_input, &m_decoder, threads))
        return error;
    m_packet.reset(av_packet_alloc());
    m_timeBase = m_input.context->streams[info->video->streamIndex]->time_base;
    return {};
}

Error SourceVideoDecoder::seek(const MediaTime &time)
{
    // Lands on a key picture at or before `time`, as later pictures cannot be decoded without it.
    // The first pictures read may therefore lie well before `time`, and passing over them is left
    // to the caller.
    const int64_t target = timestampAtOrBefore(time, m_timeBase);
    const int result = av_seek_frame(m_input.context, m_info->video->streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        return MediaEditError::make(MediaEditError::DecodeFailed, QStringLiteral("%1: cannot seek: %2")
                                                                      .arg(m_info->path, ffmpeg::errorText(result)));
    // Frames from the old position must not come out after the seek. The flush also ends draining,
    // which is why m_drained is cleared with it: a decoder read to its end can be used again.
    avcodec_flush_buffers(m_decoder.get());
    m_drained = false;
    return {};
}

Error SourceVideoDecoder::read(AVFrame *frame, bool *end)
{
    if (Error error = decodeNext(m_input.context, m_info->video->streamIndex, m_decoder.get(), m_packet.get(), frame,
                                 &m_drained, end, m_info->path))
        return error;
    // Callers look only at pts, so the decoder's best estimate is put there when it has one. At
    // the end the frame holds no picture and is left alone.
    if (!*end)
        frame->pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    return {};
}

// ---- one stretch of pictures ----

Error SegmentPictureReader::start(SourceVideoDecoder *decoder, const MediaSegment &segment, const MediaTime &from)
{
    m_decoder = decoder;
    m_segment = segment;
    // One reader serves the segments in turn, so the picture held back from the previous stretch
    // must go.
    m_pending.reset();
    m_done = false;
    const AVRational base = decoder->timeBase();
    // Maps the timeline to the source: with the segment at 10 s showing its source from 4 s, a
    // start at 12 s reads from 6 s. The end is kept as a rounded-up timestamp, so a picture
    // starting exactly there is already outside.
    const MediaTime sourceFrom = segment.sourceStart + (from - segment.timelineStart);
    // Exact: a timestamp t lies before `sourceFrom` when t x base < sourceFrom.
    m_end = timestampAtOrAfter(segment.sourceStart + segment.duration, base);
    m_fromTime = sourceFrom;
    // The decoder may have been left anywhere by another segment of the same file, so each start
    // seeks, even when the stretches adjoin.
    return decoder->seek(sourceFrom);
}

TimelinePicture SegmentPictureReader::make(ffmpeg::FramePtr frame) const
{
    TimelinePicture picture;
    const MediaTime shown = mediaTimeFromTimestamp(frame->pts, m_decoder->timeBase());
    // A picture that began before the stretch is stamped with the stretch's start. With a source
    // start of 4 s and a timeline start of 10 s, a picture from 3.98 s is given 10 s, not 9.98 s.
    picture.time = m_segment.timelineStart + (std::max(shown, m_fromTime) - m_segment.sourceStart);
    picture.rotation = m_decoder->info()->video->rotation;
    picture.frame = std::move(frame);
    return picture;
}

// Works one picture behind the decoder, because only the next picture's start tells how long the
// pending one is shown. From 1.00 s, pictures at 0.96, 1.00 and 1.04 s give the one at 1.00: it
// replaces 0.96, and 1.04 then releases it.
Error SegmentPictureReader::read(TimelinePicture *out, bool *end)
{
    *end = false;
    while (!m_done) {
        ffmpeg::FramePtr frame(av_frame_alloc());
        bool last = false;
        if (Error error = m_decoder->read(frame.get(), &last))
            return error;
        if (last) {
            m_done = true;
            // The source's last picture has no successor to release it, so it is handed out here
            // if it starts before the end. m_done is already set, so the next call reports the
            // end.
            if (m_pending && m_pending->pts < m_end) {
                *out = make(std::move(m_pending));
                return {};
            }
            break;
        }
        // The pending picture starts at or after the end of the stretch, and those behind it are
        // later still, so decoding stops here.
        if (m_pending && m_pending->pts >= m_end) {
            m_done = true;
            break;
        }
        // A picture shown until the next one starts: the pending one meets the stretch when the
        // next starts after `from`.
        const MediaTime next = mediaTimeFromTimestamp(frame->pts, m_decoder->timeBase());
        if (!m_pending || next <= m_fromTime) {
            m_pending = std::move(frame);
            continue;
        }
        ffmpeg::FramePtr shown = std::move(m_pending);
        m_pending = std::move(frame);
        if (shown->pts >= m_end) {
            m_done = true;
            break;
        }
        *out = make(std::move(shown));
        return {};
    }
    *end = true;
    return {};
}

// ---- the time line's pictures ----

SourceVideoDecoder *VideoTimelineReader::decoderFor(const MediaInfoPtr &info, Error *error)
{
    // The map owns the decoder. If opening fails the slot stays empty, and the next call for this
    // path tries again.
    auto &slot = m_decoders[info->path];
    if (!slot) {
        auto decoder = std::make_unique<SourceVideoDecoder>();
        if ((*error = decoder->open(info, m_decoderThreads)))
            return nullptr;
        slot = std::move(decoder);
    }
    return slot.get();
}

Error VideoTimelineReader::startSegment(size_t index, const MediaTime &from)
{
    m_segment = index;
    // An index past the last segment is the end state: read() then reports the end without
    // touching a decoder.
    if (index >= m_plan.video.size())
        return {};
    const MediaSegment &segment = m_plan.video[index];
    if (segment.isGap()) {
        // A gap needs no source, only a clock that read() moves on frame by frame.
        m_gapTime = from;
        return {};
    }
    Error error;
    SourceVideoDecoder *decoder = decoderFor(segment.source, &error);
    if (!decoder)
        return error;
    return m_reader.start(decoder, segment, from);
}

Error VideoTimelineReader::seek(const MediaTime &time)
{
    // Takes the first segment that ends after `time`, which relies on the plan listing them in
    // time order. Ends are exclusive: a time exactly on a cut belongs to the following segment. A
    // time before the segment found is moved up to its start.
    for (size_t i = 0; i < m_plan.video.size(); ++i)
        if (time < m_plan.video[i].timelineEnd())
            return startSegment(i, std::max(time, m_plan.video[i].timelineStart));
    m_segment = m_plan.video.size();
    return {};
}

Error VideoTimelineReader::read(TimelinePicture *out, bool *end)
{
    *end = false;
    while (m_segment < m_plan.video.size()) {
        const MediaSegment &segment = m_plan.video[m_segment];
        if (segment.isGap()) {
            if (m_gapTime < segment.timelineEnd()) {
                // A null frame stands for black; the caller has to draw it.
                out->frame.reset();
                out->time = m_gapTime;
                out->rotation = 0;
                const AVRational rate = m_plan.frameRate;
                // The next black picture on the gap's own grid of frames.
                const MediaTime step(rate.den, rate.num);
                m_gapTime += step;
                return {};
            }
        } else {
            bool done = false;
            if (Error error = m_reader.read(out, &done))
                return error;
            if (!done)
                return {};
        }
        // A finished segment leads straight into the next within the same call, so the caller sees
        // no break between them. `end` is set only after the last one.
        if (Error error = startSegment(m_segment + 1, m_segment + 1 < m_plan.video.size()
                                                           ? m_plan.video[m_segment + 1].timelineStart
                                                           : m_plan.duration))
            return error;
    }
    *end = true;
    return {};
}

// ---- sound of one source ----

SourceAudioDecoder::~SourceAudioDecoder()
{
    swr_free(&m_resampler);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
}

// Needs a source with a sound track. The rate, channels and format given here are those of the
// output, and the sample positions in seek() and read() count in that rate, not the source's.
Error SourceAudioDecoder::open(const MediaInfoPtr &info, int sampleRate, int channels, AVSampleFormat format)
{
    m_info = info;
    m_rate = sampleRate;
    m_channels = channels;
    m_format = format;
    if (Error error = openDecoder(info, info->audio->streamIndex, &m_input, &m_decoder))
        return error;
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    AVChannelLayout inLayout;
    // Some streams state only how many channels they have. The usual layout for that number stands
    // in, so that the resampler knows which channel is which.
    if (m_decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, m_decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &m_decoder->ch_layout);
    int result = swr_alloc_set_opts2(&m_resampler, &layout, format, sampleRate, &inLayout, m_decoder->sample_fmt,
                                     m_decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (result >= 0)
        result = swr_init(m_resampler);
    if (result < 0)
        return MediaEditError::make(MediaEditError::DecodeFailed, QStringLiteral("%1: cannot convert the sound: %2")
                                                                      .arg(info->path, ffmpeg::errorText(result)));
    // 4096 samples is only the initial size; the FIFO grows when more is written.
    m_fifo = av_audio_fifo_alloc(format, channels, 4096);
    return {};
}

Error SourceAudioDecoder::seek(int64_t sample)
{
    // A little earlier, so that the decoder has settled by the sample asked for.
    const int64_t preRoll = m_rate / 10;
    AVStream *stream = m_input.context->streams[m_info->audio->streamIndex];
    // At 48000 Hz the lead is 4800 samples: a seek to sample 96000 aims at 91200, converted to the
    // stream's own time base. read() discards the surplus.
    int64_t target = av_rescale_q(std::max<int64_t>(0, sample - preRoll), AVRational{1, m_rate}, stream->time_base);
    // Near the start, from the very first packet: the encoder's priming packets lie before
    // time 0, and a decoder started after them lacks the overlap of its first block, which
    // then comes out silent (some 10 ms of it).
    if (sample - preRoll <= 0)
        if (const AVIndexEntry *first = avformat_index_get_entry(stream, 0))
            target = std::min(target, first->timestamp);
    av_seek_frame(m_input.context, m_info->audio->streamIndex, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(m_decoder.get());
    // Initialising again drops the samples the resampler still holds from the old position; the
    // FIFO is emptied for the same reason.
    swr_init(m_resampler);
    av_audio_fifo_reset(m_fifo);
    // Where the FIFO starts is unknown until the first frame after the seek has been decoded.
    m_positioned = false;
    m_ended = false;
    m_drained = false;
    return {};
}

Error SourceAudioDecoder::decodeMore(bool *end)
{
    if (Error error = decodeNext(m_input.context, m_info->audio->streamIndex, m_decoder.get(), m_packet.get(),
                                 m_frame.get(), &m_drained, end, m_info->path))
        return error;
    if (*end)
        return {};
    const AVRational base = m_input.context->streams[m_info->audio->streamIndex]->time_base;
    const int64_t pts = m_frame->best_effort_timestamp;
    if (!m_positioned) {
        // Only the first frame after a seek sets the position; from then on samples are counted. A
        // timestamp of 1024 in base 1/44100 becomes sample 1115 at 48000 Hz.
        m_fifoStart = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, base, AVRational{1, m_rate});
        m_positioned = true;
    }
    // An upper bound that includes what the resampler holds back. The conversion may return fewer
    // samples, or none at all, which is not an error.
    const int capacity = swr_get_out_samples(m_resampler, m_frame->nb_samples);
    uint8_t **buffer = nullptr;
    int result = av_samples_alloc_array_and_samples(&buffer, nullptr, m_channels, std::max(capacity, 1), m_format, 0);
    if (result >= 0) {
        result = swr_convert(m_resampler, buffer, capacity, const_cast<const uint8_t **>(m_frame->extended_data),
                             m_frame->nb_samples);
        if (result > 0)
            av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(buffer), result);
    }
    // There are two allocations: the sample data, which starts at the first pointer, and the array
    // of pointers itself. Both are freed before the result is checked, so the error path does not
    // leak them.
    if (buffer)
        av_freep(&buffer[0]);
    av_freep(&buffer);
    av_frame_unref(m_frame.get());
    if (result < 0)
        return MediaEditError::make(MediaEditError::DecodeFailed,
                                    QStringLiteral("%1: %2").arg(m_info->path, ffmpeg::errorText(result)));
    return {};
}

// Writes exactly `count` samples into `out` from `offset` on unless it fails, with silence
// wherever the source has no sound. `out` must already have room for them in the format and
// channels given to open().
Error SourceAudioDecoder::read(int64_t sample, int count, AVFrame *out, int offset)
{
    // Mostly called with the sample that follows the last one read; anything else seeks.
    if (sample != m_expected)
        seek(sample);
    m_expected = sample + count;
    int filled = 0;
    while (filled < count) {
        // Decodes until the FIFO reaches beyond the next sample wanted or the source ends. After a
        // seek this also runs through the lead-in.
        while (!m_ended && (!m_positioned || m_fifoStart + av_audio_fifo_size(m_fifo) <= sample + filled)) {
            bool end = false;
            if (Error error = decodeMore(&end))
                return error;
            if (end)
                m_ended = true;
        }
        const int64_t want = sample + filled;
        if (!m_positioned || want >= m_fifoStart + av_audio_fifo_size(m_fifo)) {
            // Past the end of the source's sound: silence.
            av_samples_set_silence(out->extended_data, offset + filled, count - filled, m_channels, m_format);
            return {};
        }
        // The source's sound begins later than the sample wanted: silence fills up to its first
        // sample, and the loop then goes on with real samples.
        if (want < m_fifoStart) {
            const int silent = int(std::min<int64_t>(m_fifoStart - want, count - filled));
            av_samples_set_silence(out->extended_data, offset + filled, silent, m_channels, m_format);
            filled += silent;
            continue;
        }
        // Drops what lies before the wanted sample, such as the lead-in after a seek: with the
        // FIFO starting at 43008 and 48000 wanted, 4992 samples go. In consecutive reads this is
        // 0.
        av_audio_fifo_drain(m_fifo, int(want - m_fifoStart));
        m_fifoStart = want;
        const int take = std::min(count - filled, av_audio_fifo_size(m_fifo));
        void *planes[AV_NUM_DATA_POINTERS] = {};
        const int planar = av_sample_fmt_is_planar(m_format);
        // Planar formats keep one channel per plane, interleaved ones keep all channels in the
        // first. One step in a plane is thus 4 bytes for planar float, and also 4 for interleaved
        // 16-bit stereo (2 x 2).
        const int bytes = av_get_bytes_per_sample(m_format) * (planar ? 1 : m_channels);
        for (int p = 0; p < (planar ? m_channels : 1); ++p)
            planes[p] = out->extended_data[p] + (offset + filled) * bytes;
        const int read = av_audio_fifo_read(m_fifo, planes, take);
        m_fifoStart += read;
        filled += read;
    }
    return {};
}

// ---- the time line's sound ----

AudioTimelineReader::AudioTimelineReader(const MediaCompositionPlan &plan, int sampleRate, int channels,
                                         AVSampleFormat format)
    : m_plan(plan), m_rate(sampleRate), m_channels(channels), m_format(format)
{
}

int64_t AudioTimelineReader::sampleAt(const MediaTime &time) const
{
    // Equal times round to the same sample, so a segment that ends where the next begins leaves
    // neither a hole nor an overlap between them.
    return time.convertedTo(m_rate).value();
}

int64_t AudioTimelineReader::totalSamples() const
{
    return sampleAt(m_plan.duration);
}

SourceAudioDecoder *AudioTimelineReader::decoderFor(const MediaInfoPtr &info, Error *error)
{
    // Segments of the same file share this decoder and its position; a jump between them shows up
    // in its read() as an unexpected sample and makes it seek.
    auto &slot = m_decoders[info->path];
    if (!slot) {
        auto decoder = std::make_unique<SourceAudioDecoder>();
        if ((*error = decoder->open(info, m_rate, m_channels, m_format)))
            return nullptr;
        slot = std::move(decoder);
    }
    return slot.get();
}

Error AudioTimelineReader::read(int count, AVFrame *frame)
{
    const int64_t total = totalSamples();
    // Shortens the last read to what remains. Once the timeline is used up the frame comes back
    // with 0 samples and no error, which is how a caller recognises the end.
    count = int(std::clamp<int64_t>(total - m_position, 0, count));
    av_frame_unref(frame);
    frame->nb_samples = count;
    frame->format = m_format;
    // The frame may be reused from an earlier call, so it is cleared first. Its format, layout and
    // sample count must be set before av_frame_get_buffer(), which sizes the planes from them.
    frame->sample_rate = m_rate;
    av_channel_layout_default(&frame->ch_layout, m_channels);
    if (count == 0)
        return {};
    const int result = av_frame_get_buffer(frame, 0);
    if (result < 0)
        return ffmpeg::makeError(QStringLiteral("cannot hold the sound"), result);
    int filled = 0;
    while (filled < count) {
        const int64_t at = m_position + filled;
        const MediaSegment *segment = nullptr;
        int64_t segmentStart = 0, segmentEnd = 0;
        for (const MediaSegment &candidate : m_plan.audio) {
            // Start inclusive, end exclusive, compared in whole samples. The search runs anew for
            // each piece, because one frame may span several segments.
            const int64_t start = sampleAt(candidate.timelineStart), end = sampleAt(candidate.timelineEnd());
            if (at >= start && at < end) {
                segment = &candidate;
                segmentStart = start;
                segmentEnd = end;
                break;
            }
        }
        // Silence lasts to the end of the gap or, where no segment covers the position, to the
        // nearest later start; with neither, to the end of the frame.
        if (!segment || segment->isGap()) {
            int64_t until = count - filled;
            if (segment)
                until = std::min<int64_t>(until, segmentEnd - at);
            else
                for (const MediaSegment &candidate : m_plan.audio)
                    if (sampleAt(candidate.timelineStart) > at)
                        until = std::min<int64_t>(until, sampleAt(candidate.timelineStart) - at);
            av_samples_set_silence(frame->extended_data, filled, int(until), m_channels, m_format);
            filled += int(until);
            continue;
        }
        Error error;
        SourceAudioDecoder *decoder = decoderFor(segment->source, &error);
        if (!decoder)
            return error;
        const int take = int(std::min<int64_t>(count - filled, segmentEnd - at));
        // The start is rounded once and whole samples are added, so successive pieces join exactly
        // and the decoder need not seek. For a segment at 10 s showing its source from 4 s at
        // 48000 Hz, timeline sample 480480 is source sample 192000 + 480 = 192480.
        const int64_t sourceSample = sampleAt(segment->sourceStart) + (at - segmentStart);
        if ((error = decoder->read(sourceSample, take, frame, filled)))
            return error;
        filled += take;
    }
    // The timestamp is the timeline position in samples. The position moves only after the whole
    // frame is filled, so a failed read leaves it where it was.
    frame->pts = m_position;
    m_position += count;
    return {};
}
