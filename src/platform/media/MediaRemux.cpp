#include "platform/media/MediaRemux.h"

#include "platform/media/FFmpegUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <vector>

namespace {

Error copyStreams(const QString &source, const QString &target, const char *muxerName)
{
    ffmpeg::InputFile input;
    const QByteArray sourcePath = QFile::encodeName(source);
    // Our movies are written by the same family of muxers; name the demuxer rather than probe.
    int result = avformat_open_input(&input.context, sourcePath.constData(), av_find_input_format("mov"), nullptr);
    if (result < 0)
        return ffmpeg::makeError(QStringLiteral("cannot open the recorded file"), result);
    // No probing: the demuxer reads every stream's parameters from the file's headers,
    // and probing would decode pictures of a file that is only copied.

    ffmpeg::OutputFile output;
    const QByteArray targetPath = QFile::encodeName(target);
    result = avformat_alloc_output_context2(&output.context, nullptr, muxerName, targetPath.constData());
    if (result < 0)
        return ffmpeg::makeError(QStringLiteral("cannot create the indexed file"), result);

    std::vector<int> streamMap(input.context->nb_streams, -1);
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        const AVStream *in = input.context->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_VIDEO && in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVStream *out = avformat_new_stream(output.context, nullptr);
        if (!out)
            return ffmpeg::makeError(QStringLiteral("cannot add a stream"), AVERROR(ENOMEM));
        if ((result = avcodec_parameters_copy(out->codecpar, in->codecpar)) < 0)
            return ffmpeg::makeError(QStringLiteral("cannot copy stream parameters"), result);
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        streamMap[i] = out->index;
    }

    if ((result = avio_open(&output.context->pb, targetPath.constData(), AVIO_FLAG_WRITE)) < 0)
        return ffmpeg::makeError(QStringLiteral("cannot open the indexed file"), result);
    if ((result = avformat_write_header(output.context, nullptr)) < 0)
        return ffmpeg::makeError(QStringLiteral("cannot write the indexed file's header"), result);

    ffmpeg::PacketPtr packet(av_packet_alloc());
    while ((result = av_read_frame(input.context, packet.get())) >= 0) {
        const int target = streamMap[packet->stream_index];
        if (target < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_rescale_ts(packet.get(), input.context->streams[packet->stream_index]->time_base,
                             output.context->streams[target]->time_base);
        packet->stream_index = target;
        packet->pos = -1;
        result = av_interleaved_write_frame(output.context, packet.get());
        av_packet_unref(packet.get());
        if (result < 0)
            return ffmpeg::makeError(QStringLiteral("cannot write the indexed file"), result);
    }
    if (result != AVERROR_EOF)
        return ffmpeg::makeError(QStringLiteral("cannot read the recorded file"), result);
    if ((result = av_write_trailer(output.context)) < 0)
        return ffmpeg::makeError(QStringLiteral("cannot finish the indexed file"), result);
    if ((result = avio_closep(&output.context->pb)) < 0)
        return ffmpeg::makeError(QStringLiteral("cannot close the indexed file"), result);
    return {};
}

} // namespace

Error remuxToIndexedFile(const QString &path, const char *muxerName)
{
    const QFileInfo info(path);
    const QString temporary = info.dir().filePath(QStringLiteral(".%1.indexing").arg(info.fileName()));
    Error error = copyStreams(path, temporary, muxerName);
    if (!error && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        error = ffmpeg::makeError(QStringLiteral("cannot replace the recorded file"), AVERROR(errno));
    if (error)
        QFile::remove(temporary);
    return error;
}
