#include "platform/media/MediaRemux.h"

#include "platform/media/FFmpegUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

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
        // A packet the file ends inside of (the disk filled, the process was stopped) is
        // read short and marked corrupt: it would only decode to damage.
        if (target < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT)) {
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

bool trimToWholeFragments(const QString &path, Error *error)
{
    Error ignored;
    Error *out = error ? error : &ignored;
    *out = {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *out = ffmpeg::makeError(QStringLiteral("cannot open %1").arg(path), AVERROR(EIO));
        return false;
    }
    const qint64 fileSize = file.size();
    qint64 offset = 0;
    qint64 wholeEnd = 0;     // where the last whole fragment (or the header before any) ends
    bool sawMovieHeader = false;
    bool fragmentOpen = false; // a "moof" whose "mdat" has not come yet
    bool sawWholeFragment = false;
    bool first = true;
    while (offset + 8 <= fileSize) {
        if (!file.seek(offset))
            return false;
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            break;
        quint64 boxSize = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (first && type != "ftyp")
            return false; // not an ISO movie
        first = false;
        if (boxSize == 1) { // a 64-bit size follows the type
            if (header.size() < 16)
                break;
            boxSize = qFromBigEndian<quint64>(header.constData() + 8);
        } else if (boxSize == 0) { // the box runs to the end of the file
            boxSize = quint64(fileSize - offset);
        }
        if (boxSize < 8)
            return false; // damaged, not cut off: nothing is taken away
        if (boxSize > quint64(fileSize - offset))
            break; // cut off inside this box
        offset += qint64(boxSize);
        if (type == "moov") {
            sawMovieHeader = true;
        } else if (type == "moof") {
            fragmentOpen = true;
            continue;
        } else if (type == "mdat" && fragmentOpen) {
            fragmentOpen = false;
            sawWholeFragment = true;
        } else if (fragmentOpen) {
            continue; // belongs to the fragment still open
        }
        wholeEnd = offset;
    }
    if (offset == fileSize && !fragmentOpen)
        return false; // ends on a whole box: nothing cut off
    if (!sawMovieHeader || !sawWholeFragment || wholeEnd <= 0 || wholeEnd >= fileSize)
        return false; // nothing that shortening would make readable
    file.close();
    if (!QFile::resize(path, wholeEnd)) {
        *out = ffmpeg::makeError(QStringLiteral("cannot shorten %1 to its whole fragments").arg(path), AVERROR(EIO));
        return false;
    }
    return true;
}

bool movieHasFragments(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 fileSize = file.size();
    qint64 offset = 0;
    while (offset + 8 <= fileSize) {
        if (!file.seek(offset))
            return false;
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return false;
        quint64 boxSize = qFromBigEndian<quint32>(header.constData());
        if (header.mid(4, 4) == "moof")
            return true;
        if (boxSize == 1) {
            if (header.size() < 16)
                return false;
            boxSize = qFromBigEndian<quint64>(header.constData() + 8);
        } else if (boxSize == 0) {
            return false; // the last box runs to the end of the file
        }
        if (boxSize < 8)
            return false; // not an ISO movie (or a damaged one)
        offset += qint64(boxSize);
    }
    return false;
}
