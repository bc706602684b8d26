#pragma once

#include "platform/core/Error.h"

#include <QString>

#include <cstdint>
#include <optional>

// The packet table ('pakt' chunk) of a Core Audio Format file: how many packets the
// file holds and how many of their frames are sound. FFmpeg's CAF muxer states every
// packet as full (4096 frames for ALAC), so a file it finishes seems up to one packet
// longer than the sound it holds; the writers state the frames they wrote once the
// file is closed. Every chunk size is checked against the file: a file laid out in any
// other way is refused as it is, never changed.
namespace CafPacketTable {

struct Counts
{
    double sampleRate = 0;
    int64_t framesPerPacket = 0;
    int64_t packets = 0;
    int64_t validFrames = 0;
    int64_t primingFrames = 0;
    int64_t remainderFrames = 0;
};

// The file's packet table; nothing and `error` set when the file is no CAF file with a
// consistent table of whole packets.
std::optional<Counts> read(const QString &path, Error *error = nullptr);

// States `frames` as the sound the file holds: its count of valid frames, the rest of
// its last packet as remainder frames. Refused (the file untouched) when the file is
// not as read() accepts or `frames` does not end in its last packet.
Error stateValidFrames(const QString &path, int64_t frames);

// The same for a writer that has just finished `path`: a refusal is logged, the file
// then keeps the whole packets' length it was written with.
void stateValidFramesOrLog(const QString &path, int64_t frames);

} // namespace CafPacketTable
