/*
 * Reads a CAF file's packet table and rewrites the stated length in place. Both read() and
 * stateValidFrames() go through locate(), which walks the chunks from the file header, remembers
 * where the table starts and returns counts only when they add up. The writing path relies on that
 * check for its own arithmetic. Rewriting overwrites 16 bytes inside the table, so the file keeps
 * its size and every chunk its position.
 */
#include "platform/media/CafPacketTable.h"

#include "platform/core/Log.h"
#include "platform/media/MediaProbe.h"

#include <QFile>
#include <QtEndian>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 kFileHeaderBytes = 8;  // "caff", version, flags
constexpr qint64 kChunkHeaderBytes = 12; // type, size
constexpr qint64 kDescriptionBytes = 32;
constexpr qint64 kTableHeaderBytes = 24; // packets, valid frames, priming, remainder
// A file of more chunks than this is not one our writers made.
constexpr int kMostChunks = 1024;

struct Layout
{
    CafPacketTable::Counts counts;
    qint64 tableAt = -1; // where the packet table's header starts
};

Error refuse(const QString &path, const QString &why)
{
    return MediaEditError::make(MediaEditError::Unreadable,
                                QStringLiteral("%1: no packet table of whole packets (%2)").arg(path, why));
}

template<typename T>
T bigEndianAt(const char *bytes)
{
    return qFromBigEndian<T>(bytes);
}

// A short read counts as a failure, so callers never decode bytes left over from an earlier read.
bool readExactly(QFile &file, qint64 at, char *into, qint64 size)
{
    return file.seek(at) && file.read(into, size) == size;
}

// Walks the chunks of the open file; every size is checked against what the file holds.
std::optional<Layout> locate(QFile &file, const QString &path, Error *error)
{
    const qint64 fileSize = file.size();
    // One buffer serves the file header, the chunk headers and the bodies. A chunk's type and size
    // are therefore copied out before its body is read over them.
    std::array<char, kDescriptionBytes> buffer{};
    if (fileSize < kFileHeaderBytes || !readExactly(file, 0, buffer.data(), kFileHeaderBytes)
        || std::memcmp(buffer.data(), "caff", 4) != 0 || bigEndianAt<quint16>(buffer.data() + 4) != 1) {
        *error = refuse(path, QStringLiteral("not a CAF file"));
        return std::nullopt;
    }
    Layout layout;
    bool described = false;
    qint64 at = kFileHeaderBytes;
    // Each turn moves on by at least the 12 header bytes, even for an empty chunk, so the walk
    // ends. The chunk limit bounds it further for a file made of tiny chunks.
    for (int chunks = 0; at < fileSize; ++chunks) {
        if (chunks == kMostChunks) {
            *error = refuse(path, QStringLiteral("more than %1 chunks").arg(kMostChunks));
            return std::nullopt;
        }
        if (fileSize - at < kChunkHeaderBytes || !readExactly(file, at, buffer.data(), kChunkHeaderBytes)) {
            *error = refuse(path, QStringLiteral("a chunk header cut short at byte %1").arg(at));
            return std::nullopt;
        }
        const QByteArray type(buffer.data(), 4);
        const auto size = bigEndianAt<qint64>(buffer.data() + 4);
        const qint64 body = at + kChunkHeaderBytes;
        // A size of -1 gives no position for a following chunk, so the walk stops here. A table is
        // found in such a file only if it came before the sound.
        if (size == -1 && type == "data")
            break; // sound up to the end: a file never finished
        // Written as a subtraction because body + size could overflow for a huge stated size. The
        // header check above ensures that body is not past the end of the file.
        if (size < 0 || size > fileSize - body) {
            *error = refuse(path, QStringLiteral("the chunk \"%1\" at byte %2 overruns the file")
                                      .arg(QString::fromLatin1(type.toPercentEncoding()))
                                      .arg(at));
            return std::nullopt;
        }
        if (chunks == 0 && (type != "desc" || size != kDescriptionBytes)) {
            *error = refuse(path, QStringLiteral("no description first"));
            return std::nullopt;
        }
        if (type == "desc") {
            if (described || size != kDescriptionBytes || !readExactly(file, body, buffer.data(), kDescriptionBytes)) {
                *error = refuse(path, QStringLiteral("a second description, or one of another size"));
                return std::nullopt;
            }
            described = true;
            // The rate is a big-endian 64-bit float: its bytes are swapped as an integer and only
            // then taken as a double. The frames per packet follow at byte 20, after the rate,
            // format id, format flags and bytes per packet.
            layout.counts.sampleRate = std::bit_cast<double>(bigEndianAt<quint64>(buffer.data()));
            layout.counts.framesPerPacket = bigEndianAt<quint32>(buffer.data() + 20);
        } else if (type == "pakt") {
            if (layout.tableAt >= 0 || size < kTableHeaderBytes
                || !readExactly(file, body, buffer.data(), kTableHeaderBytes)) {
                *error = refuse(path, QStringLiteral("a packet table cut short, or a second one"));
                return std::nullopt;
            }
            layout.tableAt = body;
            layout.counts.packets = bigEndianAt<qint64>(buffer.data());
            layout.counts.validFrames = bigEndianAt<qint64>(buffer.data() + 8);
            layout.counts.primingFrames = bigEndianAt<qint32>(buffer.data() + 16);
            layout.counts.remainderFrames = bigEndianAt<qint32>(buffer.data() + 20);
        }
        at = body + size;
    }
    const CafPacketTable::Counts &counts = layout.counts;
    if (layout.tableAt < 0) {
        *error = refuse(path, QStringLiteral("no packet table"));
        return std::nullopt;
    }
    // Only whole packets of one size (as ALAC's), and counts that add up.
    const bool sized = counts.sampleRate > 0 && std::isfinite(counts.sampleRate) && counts.framesPerPacket > 0
                       && counts.framesPerPacket <= std::numeric_limits<qint32>::max() && counts.packets >= 0
                       && counts.packets <= std::numeric_limits<qint64>::max() / counts.framesPerPacket;
    // The product cannot overflow: `sized` has bounded the packets by the largest qint64 divided
    // by the packet length, after checking that this length is not zero.
    const int64_t total = sized ? counts.packets * counts.framesPerPacket : 0;
    // Valid, priming and remainder frames must fill the packets exactly. With 3 packets of 4096
    // frames (12288), 10000 valid and no priming, the remainder has to be 2288. The sum is tested
    // by subtraction, so large counts cannot overflow it.
    if (!sized || counts.validFrames < 0 || counts.primingFrames < 0 || counts.remainderFrames < 0
        || counts.validFrames > total || counts.primingFrames > total - counts.validFrames
        || counts.remainderFrames != total - counts.validFrames - counts.primingFrames) {
        *error = refuse(path, QStringLiteral("a packet table whose counts do not add up"));
        return std::nullopt;
    }
    return layout;
}

} // namespace

std::optional<CafPacketTable::Counts> CafPacketTable::read(const QString &path, Error *error)
{
    Error ignored;
    // locate() writes through its error pointer unconditionally, so a caller that passes null gets
    // a local one.
    Error *out = error ? error : &ignored;
    *out = {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *out = refuse(path, file.errorString());
        return std::nullopt;
    }
    std::optional<Layout> layout = locate(file, path, out);
    if (!layout)
        return std::nullopt;
    return layout->counts;
}

Error CafPacketTable::stateValidFrames(const QString &path, int64_t frames)
{
    QFile file(path);
    // Without ExistingOnly, opening for reading and writing would create a missing file.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return refuse(path, file.errorString());
    Error error;
    std::optional<Layout> layout = locate(file, path, &error);
    if (!layout)
        return error;
    const Counts &counts = layout->counts;
    // The frames left for sound once priming is taken off. For 3 packets of 4096 without priming
    // it is 12288, and 8193 to 12288 are accepted: 8192 would leave the last packet without sound.
    // A file of no packets accepts only 0.
    const int64_t capacity = counts.packets * counts.framesPerPacket - counts.primingFrames;
    const bool inLastPacket =
        frames <= capacity && (counts.packets == 0 ? frames == 0 : frames > capacity - counts.framesPerPacket);
    // Negative counts need their own test. One packet of 4096 with 2112 priming frames has a
    // capacity of 1984, which puts the lower bound at -2112, and a small negative count would pass
    // it.
    if (frames < 0 || !inLastPacket)
        return refuse(path,
                      QStringLiteral("%1 frames do not end in the last of its %2 packets").arg(frames).arg(counts.packets));
    if (frames == counts.validFrames)
        return {};
    // Smaller than one packet after the check above, and locate() limits a packet to the qint32
    // range, so the cast below loses nothing.
    const int64_t remainder = capacity - frames;
    std::array<char, 16> table{};
    qToBigEndian<qint64>(frames, table.data());
    qToBigEndian<qint32>(qint32(counts.primingFrames), table.data() + 8);
    qToBigEndian<qint32>(qint32(remainder), table.data() + 12);
    // Starts 8 bytes into the table to leave the packet count alone; valid, priming and remainder
    // frames fill the next 16 bytes. The flush brings out a failed buffered write here, while it
    // can still be reported.
    if (!file.seek(layout->tableAt + 8) || file.write(table.data(), qint64(table.size())) != qint64(table.size())
        || !file.flush())
        return MediaEditError::make(MediaEditError::WriteFailed,
                                    QStringLiteral("%1: cannot state its length: %2").arg(path, file.errorString()));
    return {};
}

void CafPacketTable::stateValidFramesOrLog(const QString &path, int64_t frames)
{
    if (const Error error = stateValidFrames(path, frames))
        LOG_WARN(QStringLiteral("the CAF file keeps the length of whole packets: %1").arg(error.message()));
}
