// The list of recordings survives its database: a damaged file is moved aside and the
// recordings folder listed again, a locked one keeps the rows it cannot take yet, and the
// launch scan lists each recording that has no row once, never a temporary file.
#include "engine/ConfigManager.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordFileRecovery.h"
#include "engine/RecordFileRepair.h"
#include "engine/RecordStore.h"
#include "engine_test_home.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using RecordFileRecovery::Orphan;

// Another program's connection to the database file, holding it locked until released.
class OtherProgram
{
public:
    // A second SQLite connection, even in the same process, is locked out and locks others out as
    // another program's would be.
    explicit OtherProgram(const QString &path)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
    }
    // The rollback comes first so that no transaction is open when the connection closes. After an
    // earlier release() it merely fails, and the result is ignored.
    ~OtherProgram()
    {
        release();
        sqlite3_close(m_db);
    }
    // EXCLUSIVE takes the lock at once instead of at the first write, and the tests count on it to
    // stop reads as well as writes. Returns false if the lock cannot be had.
    bool lockExclusively() { return sqlite3_exec(m_db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK; }
    void release() { sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr); }

private:
    sqlite3 *m_db = nullptr;
};

// A movie as a killed recording leaves it: written in fragments, with no index at its end.
void writeMovie(const QString &path, double seconds, bool fragmented, bool withSound = false)
{
    constexpr double kRate = 30.0;
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    QFile::remove(path);
    Error error;
    // The container follows the file's suffix: mp4 gives MPEG-4, anything else QuickTime.
    const QString type = QFileInfo(path).suffix() == QLatin1String("mp4") ? QString(MediaFileTypeId::MPEG4)
                                                                           : QString(MediaFileTypeId::QuickTimeMovie);
    auto writer = MediaWriter::create(path, type, &error);
    ASSERT_TRUE(writer) << error.description().toStdString();
    // The sense is reversed here: a fragmented movie is one the writer does not turn into an
    // indexed file when it finishes.
    writer->setFinishesAsIndexedFile(!fragmented);
    const VideoOutputSettings video = media_test::smallVideoSettings(kWidth, kHeight, kRate, 200000);
    ASSERT_TRUE(writer->addVideoInput(video));
    if (withSound) {
        ASSERT_TRUE(writer->addAudioInput(AudioOutputSettings::recordingAac()));
    }
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    const QByteArray grey = media_test::greyFrameBytes(kWidth, kHeight, 100);
    // Rounds down to whole frames: 1.5 seconds at 30 a second gives 45 frames, the last one
    // starting at 44/30 seconds.
    const int frames = int(seconds * kRate);
    for (int f = 0; f < frames; ++f)
        ASSERT_TRUE(writer->appendVideo(media_test::videoFrame(grey, kWidth, kHeight, f / kRate, kRate)));
    if (withSound) {
        // The sound goes in after all the video, in steps of 1024 samples with each block's time
        // worked out from its first sample.
        for (int64_t at = 0; at < int64_t(seconds * 44100); at += 1024)
            ASSERT_TRUE(writer->appendAudio(media_test::audioBlock(double(at) / 44100)));
    }
    ASSERT_TRUE(writer->finishWriting());
}

// A microphone file as its recorder writes it (fragmented AAC in M4A), with a tone.
void writeMicrophone(const QString &path, double seconds)
{
    QFile::remove(path);
    Error error;
    auto writer = MediaWriter::create(path, QString(MediaFileTypeId::AppleM4A), &error);
    ASSERT_TRUE(writer) << error.description().toStdString();
    writer->setFinishesAsIndexedFile(false);
    ASSERT_TRUE(writer->addAudioInput(AudioOutputSettings::recordingAac()));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    // The last block may run past the asked length: 1.5 seconds is 66150 samples, which takes 65
    // blocks of 1024, or 66560 samples.
    for (int64_t at = 0; at < int64_t(seconds * 44100); at += 1024) {
        const SampleBuffer block = SampleBuffer::audioBlock(SampleFormat::S16, 44100, 2,
                                                            media_test::pcmBytes(1024, 2, true, 44100, at),
                                                            MediaTime::fromSeconds(double(at) / 44100));
        ASSERT_TRUE(writer->appendAudio(block));
    }
    ASSERT_TRUE(writer->finishWriting());
}

// Truncating matters where a path is used again, as in the damaged database cases, which write
// over the new database the case before has left.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing or unreadable file gives empty bytes, the same as an empty one, so a comparison with
// real content fails when the file has gone.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets a file's modification time `secondsAgo` in the past.
void age(const QString &path, int secondsAgo = 60)
{
    // A minute by default, well before the start time the scans are given, so that a file the test
    // has just written does not count as changed since the scan began.
    const time_t then = time(nullptr) - secondsAgo;
    utimbuf times{then, then};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
}

// Each test gets a database path and a recordings folder in separate temporary directories. No
// manager is opened here, because many tests must first write, damage or lock the database file
// that the manager will meet.
class RecordStoreTest : public ::testing::Test
{
protected:
    QString folder = testing_support::makeTempDir(QStringLiteral("store"));
    QString dbPath = folder + QStringLiteral("/qv_data.db");
    QString recordings = testing_support::makeTempDir(QStringLiteral("recordings"));
    // Handed to scanFolder by scan() and left false throughout; the test of cancelling brings its
    // own flag.
    std::atomic<bool> notCancelled{false};

    // Builds a row that is not stored yet. The path is used as text only, so no file has to exist
    // there, and the duration is a made-up second.
    RecordFileModelPtr row(const QString &path)
    {
        auto model = std::make_shared<RecordFileModel>();
        model->setFilePath(path);
        model->setFileName(QFileInfo(path).fileName());
        model->setFileDuration(1.0);
        model->setCreateTime(QDateTime::currentDateTime());
        return model;
    }

    // Sorted, so that a test can compare without knowing the order in which the manager lists its
    // rows. A list that could not be read looks empty here; a test that must tell the two apart
    // asks getAllRecordFileData() itself.
    QStringList listedPaths(RecordFileManager &manager)
    {
        QStringList paths;
        for (const RecordFileModelPtr &model : manager.getAllRecordFileData().value_or(QList<RecordFileModelPtr>()))
            paths << model->filePath();
        paths.sort();
        return paths;
    }

    // Damaged databases stay in the database's own folder under its name with a corrupt- suffix,
    // so the pattern finds them and not the live file.
    QStringList movedAside() const
    {
        return QDir(folder).entryList({QStringLiteral("qv_data.db.corrupt-*")}, QDir::Files, QDir::Name);
    }

    // The scan's start time is the moment of this call, which is why the tests age their files
    // beforehand.
    RecordFileRecovery::ScanResult scan(RecordFileManager &manager)
    {
        return RecordFileRecovery::scanFolder(manager, recordings, QDateTime::currentDateTime(), notCancelled, 100ms);
    }

    // A real database with enough rows to span several pages.
    QByteArray realDatabase()
    {
        {
            // The inner scope ends the manager before the file is read, so that the bytes are
            // those left on disk once it is done with them.
            RecordFileManager creator(dbPath);
            for (int i = 0; i < 60; ++i) {
                // The 200 letters stand in the model's path and again in its file name, about
                // 24000 bytes over 60 rows, against the 16384 asked for below.
                RecordFileModelPtr model = row(recordings + QStringLiteral("/old-%1-%2.mov").arg(i).arg(QString(200, 'x')));
                EXPECT_TRUE(creator.insertDataWithModel(*model));
            }
        }
        const QByteArray bytes = readBytes(dbPath);
        // Removed so that the test starts with nothing at the path and decides itself what the
        // manager finds there.
        QFile::remove(dbPath);
        EXPECT_GT(bytes.size(), 4 * 4096);
        return bytes;
    }
};

TEST_F(RecordStoreTest, ADatabaseThatCannotBeReadIsMovedAsideAndANewOneMade)
{
    const QByteArray database = realDatabase();
    QByteArray random(3 * 4096, '\0');
    for (char &byte : random)
        byte = char(QRandomGenerator::global()->bounded(256));
    QByteArray zeroedPages = database;
    // Overwrites bytes 4096 to 12287 and keeps the length. With pages of 4096 bytes the first page
    // and its header stay whole, so the damage shows only when reading goes further.
    zeroedPages.replace(4096, 4096 * 2, QByteArray(4096 * 2, '\0'));
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // The cases run from files that are no database at all to ones with a good header. SQLite's
    // header takes 100 bytes, so 60 cuts into it, while 4096 keeps it and loses the pages it
    // refers to.
    const Case cases[] = {
        {"random bytes", random},
        {"a text file", QByteArray("this is the user's shopping list, not a database\n").repeated(40)},
        {"cut inside its header", database.left(60)},
        {"cut after its first page", database.left(4096)},
        {"cut in half", database.left(database.size() / 2)},
        {"pages overwritten with zeros", zeroedPages},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away what the previous case moved aside, since exactly one such file is expected
        // below.
        for (const QString &old : movedAside())
            QFile::remove(QDir(folder).filePath(old));
        writeBytes(dbPath, c.bytes);
        int announced = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(RecordFileManager::kNotificationRecordDatabaseMovedAside), &context,
            [&announced](const Notification &) { ++announced; });

        RecordFileManager manager(dbPath);
        const auto rows = manager.getAllRecordFileData();
        // There must be a list, and it must be empty: a damaged database is replaced at once,
        // where a locked one gives no list at all.
        ASSERT_TRUE(rows.has_value());
        EXPECT_TRUE(rows->isEmpty());
        // The damaged file is kept, byte for byte.
        const QStringList aside = movedAside();
        ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
        const QString asidePath = QDir(folder).filePath(aside.first());
        EXPECT_EQ(readBytes(asidePath), c.bytes);
        EXPECT_EQ(manager.takeMovedAsidePath(), asidePath);
        EXPECT_TRUE(manager.takeMovedAsidePath().isEmpty()) << "told once";
        // The announcement may arrive after the call that moved the file has returned, so the test
        // waits for it.
        EXPECT_TRUE(testing_support::waitFor([&announced] { return announced == 1; }));
        // The new database takes rows.
        RecordFileModelPtr model = row(recordings + QStringLiteral("/new.mov"));
        EXPECT_EQ(manager.storeRow(model), RecordFileManager::StoreOutcome::Stored);
        EXPECT_EQ(listedPaths(manager), QStringList{model->filePath()});
        // The callback holds a reference to this round's counter, so it must be gone before the
        // next round begins.
        NotificationCenter::defaultCenter().removeObserver(&context);
    }
}

TEST_F(RecordStoreTest, ALockedDatabaseIsNeitherMovedAsideNorReadAsEmpty)
{
    {
        // Leaves a good database with one row, so there is something to lose if the lock were
        // mistaken for damage or for an empty list.
        RecordFileManager creator(dbPath);
        ASSERT_TRUE(creator.insertDataWithModel(*row(recordings + QStringLiteral("/a.mov"))));
    }
    const QByteArray before = readBytes(dbPath);
    OtherProgram other(dbPath);
    ASSERT_TRUE(other.lockExclusively());
    RecordFileManager manager(dbPath);
    EXPECT_FALSE(manager.getAllRecordFileData().has_value()) << "a list that could not be read is no empty list";
    EXPECT_EQ(manager.lastUnavailability(), RecordFileManager::Unavailability::Locked);
    EXPECT_TRUE(movedAside().isEmpty());
    other.release();
    // The same manager is asked again, which shows that one failed read does not stick.
    EXPECT_EQ(listedPaths(manager), QStringList{recordings + QStringLiteral("/a.mov")});
    // Neither the failed read nor the good one may have changed a byte of the file.
    EXPECT_EQ(readBytes(dbPath), before);
    EXPECT_TRUE(manager.takeMovedAsidePath().isEmpty());
}

TEST_F(RecordStoreTest, RowsThatCannotBeWrittenNowAreWrittenInOrderOnceTheDatabaseIsFree)
{
    RecordFileManager manager(dbPath);
    // The table is made before the lock is taken, so the inserts alone have to wait.
    ASSERT_TRUE(manager.createPhotosTable());
    QList<qint64> inserted;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(RecordFileManager::kNotificationRecordFileDataChanged), &context,
        [&inserted](const Notification &n) {
            // One notification name serves several kinds of change, and only the inserts are
            // gathered, in the order they arrive.
            if (n.userInfo.value(QString::fromLatin1(RecordFileManager::kChangeKindKey)).toString() ==
                QLatin1String(RecordFileManager::kChangeInserted))
                inserted << n.userInfo.value(QString::fromLatin1(RecordFileManager::kChangedIdKey)).toLongLong();
        });

    OtherProgram other(dbPath);
    ASSERT_TRUE(other.lockExclusively());
    RecordFileModelPtr first = row(recordings + QStringLiteral("/first.mov"));
    RecordFileModelPtr second = row(recordings + QStringLiteral("/second.mov"));
    EXPECT_EQ(manager.storeRow(first), RecordFileManager::StoreOutcome::Kept);
    EXPECT_EQ(manager.lastUnavailability(), RecordFileManager::Unavailability::Locked);
    EXPECT_EQ(manager.storeRow(second), RecordFileManager::StoreOutcome::Kept);
    // This compares pointers: the manager keeps the caller's own models, and so can write the ids
    // into them once they are stored.
    EXPECT_EQ(manager.keptRows(), (QList<RecordFileModelPtr>{first, second}));
    // The merge's size, measured while the row still waits, goes in with it.
    first->setFileSize(123456);
    EXPECT_TRUE(manager.updateMeasuresOfStoredRow(first));
    // Still 0 because the row has no id before it reaches the database; the update above was
    // accepted all the same.
    EXPECT_EQ(first->fileId(), 0);

    other.release();
    // The test does not store the rows again: the manager must write them itself once the lock is
    // gone. Both conditions are needed, since the list of kept rows can be empty before the second
    // announcement has arrived.
    ASSERT_TRUE(testing_support::waitFor([&] { return manager.keptRows().isEmpty() && inserted.size() == 2; }, 60s));
    EXPECT_GT(first->fileId(), 0);
    // Rising ids show that the rows went in by the order of the storeRow calls, and the
    // announcements below must follow the same order.
    EXPECT_GT(second->fileId(), first->fileId());
    EXPECT_EQ(inserted, (QList<qint64>{first->fileId(), second->fileId()}));
    EXPECT_EQ(manager.getDataWithFileId(first->fileId()).row->fileSize(), 123456);
    EXPECT_EQ(listedPaths(manager), (QStringList{first->filePath(), second->filePath()}));
    // Stored now: the size goes to the row itself.
    first->setFileSize(654321);
    EXPECT_TRUE(manager.updateMeasuresOfStoredRow(first));
    EXPECT_EQ(manager.getDataWithFileId(first->fileId()).row->fileSize(), 654321);
    NotificationCenter::defaultCenter().removeObserver(&context);
}

TEST_F(RecordStoreTest, ARowTheDatabaseRefusesIsNotKept)
{
    RecordFileManager manager(dbPath);
    ASSERT_TRUE(manager.createPhotosTable());
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
    // With this trigger the database is free and readable but turns down every insert into the
    // table. Waiting would not help such a row, so storeRow must answer Failed and not Kept.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON qv_record_file BEGIN SELECT RAISE(ABORT, 'no'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the insert, so that a lock from this connection cannot be the reason for the
    // failure.
    sqlite3_close(db);
    EXPECT_EQ(manager.storeRow(row(recordings + QStringLiteral("/a.mov"))), RecordFileManager::StoreOutcome::Failed);
    EXPECT_TRUE(manager.keptRows().isEmpty());
}

// What the scan is given, hostile entries included: which files it takes as recordings
// without a row, and which it must leave alone.
TEST_F(RecordStoreTest, TheScanFindsRecordingsWithoutARowAndNothingElse)
{
    const QString r = recordings + QLatin1Char('/');
    struct Entry
    {
        const char *name;
        // Fresh is written like File but keeps its present modification time.
        enum Kind { File, Folder, Link, Pipe, Fresh } kind;
        const char *why;
    };
    const Entry entries[] = {
        {"20260101_100000.mov", Entry::File, "a movie without a row"},
        {"20260101_110000.mp4", Entry::File, "a movie with its microphone file"},
        {"20260101_110000(1).m4a", Entry::File, "the microphone file of the movie above"},
        {"20260101_120000(1).caf", Entry::File, "a microphone file whose movie is gone"},
        {"listed.mov", Entry::File, "a movie with a row"},
        {"listed(1).m4a", Entry::File, "the microphone file of a listed movie"},
        {"busy.mov", Entry::File, "a movie being recorded now"},
        {"busy(1).m4a", Entry::File, "the microphone file of the recording under way"},
        {"fresh.mov", Entry::Fresh, "changed after the scan began"},
        {"20260101_100000_merge.mov", Entry::File, "a merge's output cut short"},
        {"lone_merge.mov", Entry::File, "a movie whose name ends in _merge, on its own"},
        {".20260101_100000.mov.indexing", Entry::File, "a rewrite's temporary file"},
        {".export.0.part.mp4", Entry::File, "an export's temporary file"},
        {".hidden.mov", Entry::File, "a hidden file"},
        {"notes.txt", Entry::File, "not a recording"},
        {"noextension", Entry::File, "not a recording"},
        {"folder.mov", Entry::Folder, "a folder"},
        {"link.mov", Entry::Link, "a link"},
        {"pipe.mov", Entry::Pipe, "a pipe: reading it would never end"},
        {"UPPER.MOV", Entry::File, "an extension in capitals"},
        {"voice.wav", Entry::File, "a sound recording"},
        {"(1).m4a", Entry::File, "a microphone mark and nothing else"},
        {"name with spaces, 'quotes'; and $(dollar).m4v", Entry::File, "a name a shell would choke on"},
        {"名字.m4a", Entry::File, "a name in Chinese"},
    };
    // Builds the folder from the table. The link points to the first movie, which has been written
    // by then, and the pipe has no writer, so a scan that opened it for reading would hang.
    for (const Entry &e : entries) {
        const QString path = r + QString::fromUtf8(e.name);
        switch (e.kind) {
        case Entry::File:
        case Entry::Fresh: writeBytes(path, "bytes"); break;
        case Entry::Folder: ASSERT_TRUE(QDir().mkpath(path)); break;
        case Entry::Link: ASSERT_TRUE(QFile::link(r + QStringLiteral("20260101_100000.mov"), path)); break;
        case Entry::Pipe: ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
        }
        // Only the File entries are moved back by 60 seconds; the Fresh one must stay newer than
        // the start time set below.
        if (e.kind == Entry::File)
            age(path);
    }
    RecordFileRecovery::ScanInput input;
    input.folder = recordings;
    // The second path lies in a folder that does not exist, so a listed file from elsewhere must
    // not disturb the result.
    input.listedPaths = {r + QStringLiteral("listed.mov"), r + QStringLiteral("elsewhere/other.mov")};
    input.busyPaths = {r + QStringLiteral("busy.mov"), r + QStringLiteral("busy(1).m4a")};
    // Five seconds ago: the aged files lie about 55 seconds before this and the fresh one about 5
    // seconds after it.
    input.startedAt = QDateTime::currentDateTime().addSecs(-5);

    // Sorted by path, capitals before small letters, with the paired microphone file second. A
    // microphone file stands alone if its movie is gone or already has a row, as listed(1).m4a
    // does. 20260101_100000_merge.mov is left out because 20260101_100000.mov lies beside it,
    // while lone_merge.mov has no such movie and counts as a recording.
    const QList<Orphan> expected{
        {r + QStringLiteral("(1).m4a"), {}},
        {r + QStringLiteral("20260101_100000.mov"), {}},
        {r + QStringLiteral("20260101_110000.mp4"), r + QStringLiteral("20260101_110000(1).m4a")},
        {r + QStringLiteral("20260101_120000(1).caf"), {}},
        {r + QStringLiteral("UPPER.MOV"), {}},
        {r + QStringLiteral("listed(1).m4a"), {}},
        {r + QStringLiteral("lone_merge.mov"), {}},
        {r + QStringLiteral("name with spaces, 'quotes'; and $(dollar).m4v"), {}},
        {r + QStringLiteral("voice.wav"), {}},
        {r + QStringLiteral("名字.m4a"), {}},
    };
    const QList<Orphan> found = RecordFileRecovery::findOrphans(input);
    QStringList foundText;
    for (const Orphan &o : found)
        foundText << o.path + QStringLiteral(" + ") + o.microphonePath;
    EXPECT_EQ(found, expected) << foundText.join(QLatin1Char('\n')).toStdString();

    // Through a link to the folder, the listed files are still known by their real path.
    const QString viaLink = testing_support::makeTempDir(QStringLiteral("via")) + QStringLiteral("/recordings");
    ASSERT_TRUE(QFile::link(recordings, viaLink));
    input.folder = viaLink;
    // Only the number is compared, since the paths found may be spelled through the link.
    EXPECT_EQ(RecordFileRecovery::findOrphans(input).size(), expected.size());

    // A folder that is not there, or none at all: nothing.
    input.folder = recordings + QStringLiteral("/missing");
    EXPECT_TRUE(RecordFileRecovery::findOrphans(input).isEmpty());
    input.folder.clear();
    EXPECT_TRUE(RecordFileRecovery::findOrphans(input).isEmpty());
}

TEST_F(RecordStoreTest, KeptFilesThatDoNotPlayGetNoRow)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // Each of these must give no row, and the attempt must neither change nor remove the file,
    // because it may be all the user has left.
    const Case cases[] = {
        {"empty.mov", QByteArray()},
        {"random.mp4", QByteArray(20000, 'z')},
        {"text.m4a", QByteArray("just words\n").repeated(100)},
        {"header-only.mov", QByteArray::fromHex("0000001466747970717420202005030071742020")},
        {"huge-box.mp4", QByteArray::fromHex("7fffffff6d646174") + QByteArray(100, 'x')},
        {"looping-box.mov", QByteArray::fromHex("000000006d6f6f66") + QByteArray(64, '\0')},
    };
    for (const Case &c : cases) {
        const QString path = recordings + QLatin1Char('/') + QLatin1String(c.name);
        writeBytes(path, c.bytes);
        EXPECT_TRUE(RecordFileRecovery::rowsForKeptFiles(path).isEmpty()) << c.name;
        EXPECT_EQ(readBytes(path), c.bytes) << c.name << " is left as it was";
    }
    // A movie cut short in its last fragment still plays up to it.
    const QString cut = recordings + QStringLiteral("/cut.mov");
    writeMovie(cut, 3.0, true);
    QFile file(cut);
    // Takes 3000 bytes off the end, as when writing stopped in the middle of a fragment.
    ASSERT_TRUE(file.resize(file.size() - 3000));
    const QList<RecordFileModelPtr> rows = RecordFileRecovery::rowsForKeptFiles(cut);
    ASSERT_EQ(rows.size(), 1);
    // Bounds instead of an exact length, because how much playing time the lost bytes held depends
    // on the encoder.
    EXPECT_GT(rows.first()->fileDuration(), 0.5);
    EXPECT_LT(rows.first()->fileDuration(), 3.0);
    // The movie was written fragmented, so making its row has also rewritten it as an indexed
    // file.
    EXPECT_FALSE(RecordFileRepair::isFragmentedMovie(cut));
}

TEST_F(RecordStoreTest, TheScanListsEachKeptRecordingOnceWithItsTrueDurationAndMicrophone)
{
    const QString movie = recordings + QStringLiteral("/20260101_100000.mov");
    const QString withMicrophone = recordings + QStringLiteral("/20260101_110000.mov");
    const QString microphone = recordings + QStringLiteral("/20260101_110000(1).m4a");
    // A merge cut short beside its movie: the movie's own merge starts it afresh.
    const QString partialMerge = recordings + QStringLiteral("/20260101_110000_merge.mov");
    const QString temporary = recordings + QStringLiteral("/.export.0.part.mp4");
    writeMovie(movie, 2.0, true);
    writeMovie(withMicrophone, 1.5, true);
    writeMicrophone(microphone, 1.5);
    writeBytes(partialMerge, QByteArray(5000, 'm'));
    writeBytes(temporary, QByteArray(5000, 't'));
    for (const QString &path : {movie, withMicrophone, microphone, partialMerge, temporary})
        age(path);
    // When each recording began: its file's birth (the modification time where the file
    // system keeps no birth).
    QHash<QString, QDateTime> began;
    // Noted before the scan, because rewriting a file can give it new times, and the row must
    // still carry the old one.
    for (const QString &path : {movie, withMicrophone}) {
        const QFileInfo info(path);
        began.insert(path, info.birthTime().isValid() ? info.birthTime() : info.lastModified());
    }

    RecordFileManager manager(dbPath);
    const RecordFileRecovery::ScanResult first = scan(manager);
    EXPECT_TRUE(first.completed);
    // Two rows from five files: the microphone file belongs to its movie's row, and the merge
    // output and the temporary file get none.
    EXPECT_EQ(first.stored, 2);
    const QList<RecordFileModelPtr> rows = manager.getAllRecordFileData().value_or(QList<RecordFileModelPtr>());
    ASSERT_EQ(rows.size(), 2);
    for (const RecordFileModelPtr &model : rows) {
        const double expected = model->filePath() == movie ? 2.0 : 1.5;
        EXPECT_NEAR(model->fileDuration(), expected, 0.2) << model->filePath().toStdString();
        // The size must be that of the file as it is now, after the mixing and rewriting, and not
        // the size the scan first met.
        EXPECT_EQ(model->fileSize(), QFileInfo(model->filePath()).size());
        EXPECT_FALSE(model->isAudio());
        EXPECT_FALSE(RecordFileRepair::isFragmentedMovie(model->filePath())) << "rewritten as the list rewrites its rows";
        EXPECT_LE(std::abs(model->createTime().msecsTo(began.value(model->filePath()))), 1000)
            << "the time the recording began";
    }
    // The microphone was mixed into its movie, and its file went.
    EXPECT_FALSE(QFileInfo::exists(microphone));
    const media_test::FileInfo mixed = media_test::probeFile(withMicrophone);
    EXPECT_TRUE(mixed.video);
    ASSERT_TRUE(mixed.audio);
    EXPECT_GE(mixed.audio->firstLoudTime, 0) << "the microphone's tone is in the movie";
    // Temporary files are never listed; another program's is not touched.
    EXPECT_EQ(listedPaths(manager), (QStringList{movie, withMicrophone}));
    // The 5000 filler bytes must be gone, whether the file was replaced or removed; readBytes
    // gives empty bytes for a missing one.
    EXPECT_NE(readBytes(partialMerge), QByteArray(5000, 'm'));
    EXPECT_EQ(readBytes(temporary), QByteArray(5000, 't'));

    // A second launch lists nothing more; nor does one after the user deleted a row (the
    // file goes to the trash with it).
    EXPECT_EQ(scan(manager).stored, 0);
    const RecordFileModelPtr deleted = rows.first();
    // The file has to go along with the row: left in the folder, it would be a recording without a
    // row, and the next scan would list it again.
    ASSERT_TRUE(QFile::remove(deleted->filePath()));
    ASSERT_TRUE(manager.deleteDataWithModel(*deleted));
    {
        // A new manager on the same database stands for the next launch and knows only what was
        // written to disk.
        RecordFileManager relaunched(dbPath);
        EXPECT_EQ(scan(relaunched).stored, 0);
        EXPECT_EQ(listedPaths(relaunched).size(), 1);
    }
}

TEST_F(RecordStoreTest, ADamagedDatabaseAtLaunchIsKeptAsideAndTheFolderListedAgain)
{
    const QString a = recordings + QStringLiteral("/20260101_100000.mov");
    const QString b = recordings + QStringLiteral("/20260101_110000.mp4");
    // One indexed movie without sound and one fragmented movie with it, so that listing the folder
    // again is tried on both forms.
    writeMovie(a, 1.0, false);
    writeMovie(b, 1.0, true, true);
    age(a);
    age(b);
    // SQLite's opening text is 15 letters and a zero byte. Here a 0x7f follows the letters, so the
    // file looks like a database at first sight but is not one.
    const QByteArray damaged = QByteArray("SQLite format 3") + QByteArray(5000, '\x7f');
    writeBytes(dbPath, damaged);

    RecordFileManager manager(dbPath);
    const RecordFileRecovery::ScanResult result = scan(manager);
    EXPECT_TRUE(result.completed);
    // The rows are in the new database within the same run; no second launch is needed to get the
    // list back.
    EXPECT_EQ(listedPaths(manager), (QStringList{a, b}));
    ASSERT_EQ(movedAside().size(), 1);
    EXPECT_EQ(readBytes(QDir(folder).filePath(movedAside().first())), damaged);
    EXPECT_EQ(scan(manager).stored, 0);
}

TEST_F(RecordStoreTest, AScanWaitsForALockedDatabaseAndListsEachRecordingOnce)
{
    const QString a = recordings + QStringLiteral("/20260101_100000.mov");
    const QString listed = recordings + QStringLiteral("/20260101_090000.mov");
    writeMovie(a, 1.0, true);
    writeMovie(listed, 1.0, false);
    age(a);
    age(listed);
    {
        // One of the two movies has its row already, so the scan has to read the list before it
        // can know what is new.
        RecordFileManager creator(dbPath);
        ASSERT_TRUE(creator.insertDataWithModel(*row(listed)));
    }
    OtherProgram other(dbPath);
    ASSERT_TRUE(other.lockExclusively());
    RecordFileManager manager(dbPath);
    RecordFileRecovery::ScanResult result;
    // The scan blocks while the database is locked, so it runs on a thread of its own. It writes
    // result there, which is why the test reads it only after join().
    std::thread scanning([&] { result = scan(manager); });
    // The scan has met the lock (and waits) before the other program lets go.
    EXPECT_TRUE(testing_support::waitFor(
        [&] { return manager.lastUnavailability() == RecordFileManager::Unavailability::Locked; }, 30s));
    other.release();
    scanning.join();
    EXPECT_TRUE(result.completed);
    // Had the locked list been taken for an empty one, both movies would have been stored and this
    // would be 2.
    EXPECT_EQ(result.stored, 1);
    EXPECT_EQ(listedPaths(manager), (QStringList{listed, a}));
    EXPECT_TRUE(movedAside().isEmpty());
}

TEST_F(RecordStoreTest, ACancelledScanWaitingForTheDatabaseEndsWithoutListing)
{
    writeMovie(recordings + QStringLiteral("/a.mov"), 1.0, false);
    age(recordings + QStringLiteral("/a.mov"));
    RecordFileManager creatorManager(dbPath);
    // Makes the database and its table first, so that the manager below meets a lock on a finished
    // database and not a missing file.
    ASSERT_TRUE(creatorManager.createPhotosTable());
    OtherProgram other(dbPath);
    ASSERT_TRUE(other.lockExclusively());
    RecordFileManager manager(dbPath);
    std::atomic<bool> cancelled{false};
    RecordFileRecovery::ScanResult result;
    // Set to the opposite of what is expected, so that the false checked below must have come from
    // the scan.
    result.completed = true;
    std::thread scanning([&] {
        result = RecordFileRecovery::scanFolder(manager, recordings, QDateTime::currentDateTime(), cancelled, 100ms);
    });
    EXPECT_TRUE(testing_support::waitFor(
        [&] { return manager.lastUnavailability() == RecordFileManager::Unavailability::Locked; }, 30s));
    // The other program still holds its lock here, so the flag alone can end the wait.
    cancelled = true;
    scanning.join();
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.stored, 0);
}

// The store's answers come on the caller's thread, in the order asked, and not at all to a
// caller that is gone by then.
TEST_F(RecordStoreTest, TheStoreAnswersOnTheCallersThreadInOrderAndNeverToACallerThatHasGone)
{
    RecordStore store(dbPath);
    QObject caller;
    QStringList answers;
    RecordFileModelPtr model = row(recordings + QStringLiteral("/a.mov"));
    // The insert is queued first, so the reads asked for afterwards must already see its row.
    store.insertRow(model, &caller, [&](bool stored) {
        EXPECT_EQ(QThread::currentThread(), caller.thread());
        answers << (stored ? QStringLiteral("stored") : QStringLiteral("refused"));
    });
    auto gone = std::make_unique<QObject>();
    store.readAll(gone.get(), [&](const RecordStore::ListRead &) { answers << QStringLiteral("to the gone caller"); });
    // The caller goes right after its question was queued. The answer would be delivered on this
    // same thread, which has not returned to its event loop in between, so it cannot have arrived
    // yet.
    gone.reset();
    store.readAll(&caller, [&](const RecordStore::ListRead &read) {
        EXPECT_EQ(QThread::currentThread(), caller.thread());
        // A read that failed would show up as -1 rows and not pass for an empty list.
        answers << QStringLiteral("%1 rows").arg(read.rows ? read.rows->size() : -1);
    });
    // Waits for two or more, so that a wrongly delivered third answer fails the comparison below
    // instead of the wait.
    ASSERT_TRUE(testing_support::waitFor([&] { return answers.size() >= 2; }));
    // The read after the gone caller's has been answered: the gone caller's answer would have come before it.
    EXPECT_EQ(answers, (QStringList{QStringLiteral("stored"), QStringLiteral("1 rows")}));
    EXPECT_GT(model->fileId(), 0);
}

// At the application's end the store's queue is drained with a deadline: work that has not
// started by then is dropped, and no work is taken afterwards.
TEST_F(RecordStoreTest, AShutdownDrainsTheQueueWithinItsDeadlineAndThenTakesNoWork)
{
    {
        // The scope ends this store before the second one opens the same database.
        RecordStore store(dbPath);
        std::atomic<int> ran{0};
        for (int i = 0; i < 3; ++i)
            store.perform([&ran](RecordFileManager &database) {
                if (database.createPhotosTable())
                    ++ran;
            });
        // The minute is a ceiling and not a pause: shutdown returns once the three short jobs are
        // done.
        EXPECT_TRUE(store.shutdown(std::chrono::seconds(60)));
        EXPECT_EQ(ran.load(), 3) << "everything queued before the shutdown ran";
        // Refused work is reported and not silently lost: perform returns false, and
        // performAndWait returns an empty optional.
        EXPECT_FALSE(store.perform([&ran](RecordFileManager &) { ++ran; }));
        EXPECT_FALSE(store.performAndWait([](RecordFileManager &) { return true; }).has_value());
        EXPECT_EQ(ran.load(), 3);
    }
    RecordStore store(dbPath);
    std::promise<void> release;
    // The job takes its own copy of the shared future, so it can wait on it for as long as it
    // runs.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false};
    std::atomic<int> ranAfter{0};
    store.perform([&started, released](RecordFileManager &) {
        started = true;
        released.wait(); // a statement that takes its time
    });
    // These queue up behind the blocked job and cannot start before the deadline passes.
    for (int i = 0; i < 3; ++i)
        store.perform([&ranAfter](RecordFileManager &) { ++ranAfter; });
    // The first job must be running before the shutdown. Otherwise it would be dropped with the
    // others, and nothing would outlast the deadline.
    ASSERT_TRUE(testing_support::waitFor([&] { return started.load(); }));
    EXPECT_FALSE(store.shutdown(std::chrono::milliseconds(100))) << "the work under way outlasted the deadline";
    EXPECT_TRUE(store.isShutDown());
    // Lets the blocked job return; until then the last shutdown below could not finish.
    release.set_value();
    // What was queued behind it is dropped, not run late.
    EXPECT_FALSE(store.performAndWait([](RecordFileManager &) { return true; }).has_value());
    // Shutting down again is allowed and now waits for the job that was under way. After it
    // returns true no work is left, so the count below is final.
    EXPECT_TRUE(store.shutdown(std::chrono::seconds(60)));
    EXPECT_EQ(ranAfter.load(), 0);
}

} // namespace
