// What a run that ended early leaves, mended by the next: a row left at size 0 by a kill
// during the microphone merge (with the microphone file and the merge's cut output beside
// it) is finished by the launch scan, and a movie cut off inside its last fragment is
// repaired without the packet it was cut in.
#include "engine/RecordFileManager.h"
#include "engine/RecordFileRecovery.h"
#include "engine/RecordFileRepair.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "support/test_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utime.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr double kRate = 30.0;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// A movie as the recorder leaves it for the merge: fragmented, picture only unless asked.
void writeMovie(const QString &path, double seconds, bool withSound)
{
    Error error;
    auto writer = MediaWriter::create(path, MediaFileTypeId::QuickTimeMovie, &error);
    ASSERT_TRUE(writer) << error.description().toStdString();
    writer->setFinishesAsIndexedFile(false);
    ASSERT_TRUE(writer->addVideoInput(media_test::smallVideoSettings(kWidth, kHeight, kRate, 200000)));
    if (withSound) {
        ASSERT_TRUE(writer->addAudioInput(AudioOutputSettings::recordingAac()));
    }
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    int64_t sound = 0;
    for (int f = 0; f < int(seconds * kRate); ++f) {
        const double t = f / kRate;
        ASSERT_TRUE(writer->appendVideo(
            media_test::videoFrame(media_test::noiseFrameBytes(kWidth, kHeight, f % 5 + 1), kWidth, kHeight, t, kRate)));
        for (; withSound && double(sound) / 44100 < t + 1 / kRate; sound += 1024)
            ASSERT_TRUE(writer->appendAudio(media_test::audioBlock(double(sound) / 44100, 1024, 44100, 2, true)));
    }
    ASSERT_TRUE(writer->finishWriting());
}

// A microphone file as its recorder writes it (fragmented AAC in M4A), with a tone.
void writeMicrophone(const QString &path, double seconds)
{
    Error error;
    auto writer = MediaWriter::create(path, QString(MediaFileTypeId::AppleM4A), &error);
    ASSERT_TRUE(writer) << error.description().toStdString();
    writer->setFinishesAsIndexedFile(false);
    ASSERT_TRUE(writer->addAudioInput(AudioOutputSettings::recordingAac()));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    for (int64_t at = 0; at < int64_t(seconds * 44100); at += 1024)
        ASSERT_TRUE(writer->appendAudio(SampleBuffer::audioBlock(SampleFormat::S16, 44100, 2,
                                                                 media_test::pcmBytes(1024, 2, true, 44100, at),
                                                                 MediaTime::fromSeconds(double(at) / 44100))));
    ASSERT_TRUE(writer->finishWriting());
}

void age(const QString &path)
{
    const time_t then = time(nullptr) - 60;
    utimbuf times{then, then};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
}

// Each stream's packets in file order, by their bytes.
std::map<AVMediaType, std::vector<QByteArray>> packetsOf(const QString &path)
{
    std::map<AVMediaType, std::vector<QByteArray>> packets;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return packets;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        packets[format->streams[packet->stream_index]->codecpar->codec_type].push_back(
            QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

} // namespace

// Killed during the merge: the row at size 0, the microphone file, the merge's cut output.
// The next scan mixes the microphone in, removes the cut output and measures the row; the
// microphone gets no row of its own.
TEST(UnfinishedRecordingScan, ARowLeftAtSizeZeroByAMergeCutShortIsFinishedAtTheNextScan)
{
    const QString recordings = testing_support::makeTempDir(QStringLiteral("unfinished"));
    const QString database = testing_support::makeTempDir(QStringLiteral("unfinished-db")) + QStringLiteral("/qv_data.db");
    const QString movie = recordings + QStringLiteral("/20260101_120000.mov");
    const QString microphone = recordings + QStringLiteral("/20260101_120000(1).m4a");
    const QString merge = recordings + QStringLiteral("/20260101_120000_merge.mov");
    ASSERT_NO_FATAL_FAILURE(writeMovie(movie, 2.0, false));
    ASSERT_NO_FATAL_FAILURE(writeMicrophone(microphone, 2.0));
    {
        QFile cut(merge);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(QByteArray::fromHex("0000001466747970717420202005030071742020") + QByteArray(3000, 'm'));
    }
    for (const QString &path : {movie, microphone, merge})
        ASSERT_NO_FATAL_FAILURE(age(path));

    RecordFileManager manager(database);
    auto row = std::make_shared<RecordFileModel>();
    row->setFilePath(movie);
    row->setFileName(QFileInfo(movie).fileName());
    row->setFileDuration(2.0);
    row->setFileSize(0);
    row->setCreateTime(QDateTime::currentDateTime().addSecs(-60));
    ASSERT_TRUE(manager.insertDataWithModel(*row));

    const std::atomic<bool> notCancelled{false};
    const RecordFileRecovery::ScanResult result =
        RecordFileRecovery::scanFolder(manager, recordings, QDateTime::currentDateTime(), notCancelled, 100ms);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.finished, 1);
    EXPECT_EQ(result.stored, 0) << "the microphone was listed on its own";

    EXPECT_FALSE(QFileInfo::exists(merge)) << "the merge's cut output is left";
    EXPECT_FALSE(QFileInfo::exists(microphone)) << "the microphone was not mixed in";
    const std::optional<QList<RecordFileModelPtr>> rows = manager.getAllRecordFileData();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->first()->filePath(), movie);
    EXPECT_EQ(rows->first()->fileSize(), QFileInfo(movie).size());
    EXPECT_GT(rows->first()->fileSize(), 0);
    EXPECT_NEAR(rows->first()->fileDuration(), 2.0, 0.2);
    const media_test::FileInfo mixed = media_test::probeFile(movie);
    EXPECT_TRUE(mixed.video);
    ASSERT_TRUE(mixed.audio) << "no sound in the movie";
    EXPECT_GE(mixed.audio->firstLoudTime, 0) << "the microphone's tone is not in the movie";
    EXPECT_FALSE(RecordFileRepair::isFragmentedMovie(movie));

    // Done once: a second scan finds nothing left to finish.
    EXPECT_EQ(RecordFileRecovery::scanFolder(manager, recordings, QDateTime::currentDateTime(), notCancelled, 100ms).finished, 0);
}

// A movie cut off inside its last fragment (the disk filled, a file-size limit): the repair
// keeps only whole packets, each as it was written.
TEST(UnfinishedRecordingScan, ARepairedCutMovieHoldsOnlyWholePackets)
{
    const QString folder = testing_support::makeTempDir(QStringLiteral("cut-packet"));
    const QString movie = folder + QStringLiteral("/cut.mov");
    ASSERT_NO_FATAL_FAILURE(writeMovie(movie, 3.0, true));
    const auto whole = packetsOf(movie);
    ASSERT_FALSE(whole.empty());
    for (const qint64 cutBy : {qint64(700), qint64(3000)}) {
        SCOPED_TRACE(cutBy);
        const QString cut = folder + QStringLiteral("/cut-%1.mov").arg(cutBy);
        ASSERT_TRUE(QFile::copy(movie, cut));
        QFile file(cut);
        ASSERT_TRUE(file.resize(file.size() - cutBy));
        EXPECT_GT(RecordFileRepair::repairFile(cut), 0);
        EXPECT_FALSE(RecordFileRepair::isFragmentedMovie(cut));
        const auto repaired = packetsOf(cut);
        ASSERT_EQ(repaired.size(), whole.size());
        for (const auto &[type, packets] : repaired) {
            const std::vector<QByteArray> &original = whole.at(type);
            ASSERT_LE(packets.size(), original.size());
            EXPECT_GT(packets.size(), original.size() / 2) << "more than the cut went";
            for (std::size_t i = 0; i < packets.size(); ++i)
                ASSERT_EQ(packets[i], original[i]) << "packet " << i << " of " << packets.size() << " is not as written";
        }
    }
}
