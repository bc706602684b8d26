// A CAF file states the length of the sound it holds, not that of its whole ALAC packets;
// a file that is not laid out as expected is never changed when its length is stated.

#include "platform/media/CafPacketTable.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "platform/media/mix_test_support.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The rate that turns frame counts into times here: the blocks' start times and the expected
// durations both divide by it.
constexpr int kRate = 44100;
// Frames in one block handed to the writer, so four blocks fill one packet of 4096 frames.
constexpr int kBlock = 1024;
constexpr int kPacket = 4096; // ALAC's frames a packet

// A file that cannot be opened reads as an empty array, just as an empty file does.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncating matters because one path is written again for each case, and the tail of a longer
// case must not stay behind a shorter one. A failed ASSERT leaves only this helper, not the test
// that called it.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A sound recording of `blocks` blocks of 1024 frames, as the recorder writes it.
QString recordCaf(const QString &path, int blocks)
{
    Error error;
    auto writer = MediaWriter::create(path, MediaFileTypeId::CoreAudioFormat, &error);
    EXPECT_TRUE(writer) << error.description().toStdString();
    // ASSERT macros need a void function, so a failed create is reported above and told to the
    // caller by an empty path, which callers check.
    if (!writer)
        return {};
    EXPECT_TRUE(writer->addAudioInput(AudioOutputSettings{}));
    EXPECT_TRUE(writer->startWriting()) << writer->error().description().toStdString();
    writer->startSession(MediaTime::zero());
    // Each block is stamped with its start in seconds: block 0 at 0, block 1 at 1024 / 44100 =
    // 0.0232.
    for (int block = 0; block < blocks; ++block)
        EXPECT_TRUE(writer->appendAudio(media_test::audioBlock(double(block) * kBlock / kRate)));
    EXPECT_TRUE(writer->finishWriting()) << writer->error().description().toStdString();
    return path;
}

// Where a chunk's header starts (-1: none of that type).
qsizetype chunkAt(const QByteArray &bytes, const char *type)
{
    // The file header takes the first 8 bytes, so the first chunk starts there.
    qsizetype at = 8;
    // A chunk header is 12 bytes, a type of 4 and a size of 8, and must fit whole before it is
    // read.
    while (at + 12 <= bytes.size()) {
        if (bytes.mid(at, 4) == type)
            return at;
        const auto size = qFromBigEndian<qint64>(bytes.constData() + at + 4);
        // A negative size gives no next chunk to step to. Stopping here also keeps the walk moving
        // forward by at least 12 bytes a turn, so it ends.
        if (size < 0)
            return -1;
        // The stated size leaves out the header: a chunk at 8 with 32 bytes of content is followed
        // by one at 8 + 12 + 32 = 52.
        at += 12 + size;
    }
    return -1;
}

// GoogleTest makes a new fixture object for each test, so the folder is made anew for each and
// their files do not meet.
class CafLengthTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }
    QString m_dir = testing_support::makeTempDir(QStringLiteral("caf-length"));
};

} // namespace

TEST_F(CafLengthTest, ARecordingStatesTheFramesItHolds)
{
    // 11.25 packets.
    const int blocks = 45;
    const int64_t frames = int64_t(blocks) * kBlock;
    // With a whole number of packets the remainder would be zero, and a table that counts whole
    // packets would pass unnoticed.
    ASSERT_NE(frames % kPacket, 0);
    const QString file = recordCaf(path(QStringLiteral("sound.caf")), blocks);
    ASSERT_FALSE(file.isEmpty());

    const mix_test::DecodedSound sound = mix_test::decodeSound(file);
    EXPECT_EQ(int64_t(sound.samples.size()), frames);

    Error error;
    const std::optional<CafPacketTable::Counts> table = CafPacketTable::read(file, &error);
    ASSERT_TRUE(table) << error.description().toStdString();
    // 45 x 1024 = 46080 frames need 12 packets, which have room for 49152, so 3072 frames of the
    // last one are remainder.
    EXPECT_EQ(table->packets, 12);
    EXPECT_EQ(table->framesPerPacket, kPacket);
    EXPECT_EQ(table->validFrames, frames);
    EXPECT_EQ(table->primingFrames, 0);
    EXPECT_EQ(table->remainderFrames, 12 * kPacket - frames);

    // The probe keeps its results, so the cache is emptied to have this one read from the file.
    MediaProbe::clearCache();
    const MediaInfoPtr info = MediaProbe::probe(file, &error);
    ASSERT_TRUE(info) << error.description().toStdString();
    ASSERT_TRUE(info->audio);
    // 46080 / 44100 is 1.045 s; the length of the whole packets would be 1.115 s.
    EXPECT_EQ(info->audio->duration, MediaTime(frames, kRate)) << info->audio->duration.seconds();
    EXPECT_EQ(info->duration, MediaTime(frames, kRate));
    EXPECT_EQ(info->containerDuration, MediaTime(frames, kRate));
}

TEST_F(CafLengthTest, AFileNotAsExpectedIsLeftUntouchedAndTheFailureLogged)
{
    const QString good = recordCaf(path(QStringLiteral("good.caf")), 45);
    ASSERT_FALSE(good.isEmpty());
    const QByteArray bytes = bytesOf(good);
    // The cases below patch fields by their distance from these chunk starts. After the 12 header
    // bytes, "desc" holds the sample rate at 0 and the frames a packet at 20; "pakt" holds the
    // packet count at 0, the valid frames at 8, the priming frames at 16 and the remainder frames
    // at 20.
    const qsizetype pakt = chunkAt(bytes, "pakt");
    const qsizetype desc = chunkAt(bytes, "desc");
    const qsizetype data = chunkAt(bytes, "data");
    ASSERT_GT(pakt, 0);
    ASSERT_EQ(desc, 8);
    ASSERT_GT(data, 0);
    const int64_t frames = 45 * kBlock;

    // Overwrites as many bytes as the part has, in a copy, so the size and every other offset stay
    // as they were.
    const auto with = [&](qsizetype at, const QByteArray &part) { return QByteArray(bytes).replace(at, part.size(), part); };
    // CAF stores its numbers with the highest byte first, whatever the order of the machine.
    const auto bigEndian64 = [](qint64 value) {
        QByteArray out(8, '\0');
        qToBigEndian<qint64>(value, out.data());
        return out;
    };
    const auto bigEndian32 = [](qint32 value) {
        QByteArray out(4, '\0');
        qToBigEndian<qint32>(value, out.data());
        return out;
    };
    // A second packet table after the first.
    const QByteArray twoTables = bytes + bytes.mid(pakt);
    // Many empty chunks before the table.
    QByteArray manyChunks = bytes.left(pakt);
    for (int i = 0; i < 5000; ++i)
        manyChunks += QByteArray("free") + bigEndian64(0);
    manyChunks += bytes.mid(pakt);

    // The content is what is written to the file, and the frames are the count that is then asked
    // to be stated for it.
    struct Case
    {
        const char *name;
        QByteArray content;
        int64_t frames;
    };
    // Most cases spoil the bytes and ask for the right count. The last three keep the bytes and
    // ask for a count that does not end in the twelfth packet: 49153 is one more than the packets
    // hold, 45056 fills exactly eleven, and -1 is no count. Half the largest 64-bit number
    // overflows once multiplied by 4096 frames a packet.
    const Case cases[] = {
        {"empty", QByteArray(), frames},
        {"the file header alone", bytes.left(8), frames},
        {"cut in the description", bytes.left(20), frames},
        {"cut in the packet table's header", bytes.left(pakt + 12 + 10), frames},
        {"cut before the packet table", bytes.left(pakt), frames},
        {"not a CAF file", with(0, "RIFF"), frames},
        {"another version", with(4, QByteArray("\x00\x02", 2)), frames},
        {"a chunk that overruns the file", with(data + 4, bigEndian64(qint64(1) << 40)), frames},
        {"a chunk of negative size", with(data + 4, bigEndian64(-5)), frames},
        {"the largest chunk size", with(data + 4, bigEndian64(std::numeric_limits<qint64>::max())), frames},
        {"sound up to the end (never finished)", with(data + 4, bigEndian64(-1)), frames},
        {"no description first", with(desc, "free"), frames},
        {"no frames a packet", with(desc + 12 + 20, bigEndian32(0)), frames},
        {"no sample rate", with(desc + 12, bigEndian64(0)), frames},
        {"counts that do not add up", with(pakt + 12 + 8, bigEndian64(frames + 1)), frames},
        {"a negative packet count", with(pakt + 12, bigEndian64(-1)), frames},
        {"a packet count that overflows", with(pakt + 12, bigEndian64(std::numeric_limits<qint64>::max() / 2)), frames},
        {"negative remainder frames", with(pakt + 12 + 20, bigEndian32(-1)), frames},
        {"a packet table too small", with(pakt + 4, bigEndian64(16)), frames},
        {"two packet tables", twoTables, frames},
        {"too many chunks", manyChunks, frames},
        {"more frames than the packets hold", bytes, 12 * kPacket + 1},
        {"frames that end before the last packet", bytes, 11 * kPacket},
        {"negative frames", bytes, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("hostile.caf"));
        writeBytes(file, c.content);
        {
            // The capture lives for this block only, so each case is judged by its own messages.
            testing_support::LogCapture log;
            CafPacketTable::stateValidFramesOrLog(file, c.frames);
            EXPECT_TRUE(log.contains(QStringLiteral("[Warn]"))) << log.text().toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("keeps the length of whole packets"))) << log.text().toStdString();
        }
        EXPECT_EQ(bytesOf(file), c.content);
        // The file still holds the case's content, so the same refusal must now come back as an
        // error instead of a log line.
        EXPECT_TRUE(CafPacketTable::stateValidFrames(file, c.frames));
    }

    // Neither a missing file nor a folder is made or changed.
    EXPECT_TRUE(CafPacketTable::stateValidFrames(path(QStringLiteral("missing.caf")), frames));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("missing.caf"))));
    EXPECT_TRUE(CafPacketTable::stateValidFrames(m_dir, frames));

    // The good file itself takes any count that ends in its last packet, and only its table changes.
    const int64_t shorter = 11 * kPacket + 1;
    // 11 x 4096 + 1 = 45057 is the smallest count that still reaches into the twelfth packet.
    ASSERT_FALSE(CafPacketTable::stateValidFrames(good, shorter));
    const QByteArray after = bytesOf(good);
    ASSERT_EQ(after.size(), bytes.size());
    // The bytes up to and including the packet count are the same, and so is all that follows the
    // 24 bytes of fixed fields; only the valid, priming and remainder counts between them may
    // differ.
    EXPECT_EQ(after.left(pakt + 12 + 8), bytes.left(pakt + 12 + 8));
    EXPECT_EQ(after.mid(pakt + 12 + 24), bytes.mid(pakt + 12 + 24));
    const std::optional<CafPacketTable::Counts> table = CafPacketTable::read(good);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->validFrames, shorter);
    // 49152 - 45057 = 4095, all of the last packet but one frame.
    EXPECT_EQ(table->remainderFrames, kPacket - 1);
}
