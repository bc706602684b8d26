/*
 * Runs RecordFileManager against a real SQLite file in a temporary folder and compares what the
 * manager reads back with the files on disk and the notifications it posts. The first fixture
 * holds the folder, the database path and a log of notifications; each test makes its own manager,
 * so it can first prepare the file with raw SQL, garbage or a folder. Notifications arrive later
 * on the main queue, so their number is read through settledNotifications() and not straight after
 * a call. Lock tests open a second SQLite connection that plays the other program. The last
 * fixture takes the other way in, through the model's own methods and the store of the shared
 * ConfigManager, which loads its configuration first.
 */
#include "engine/ConfigManager.h"
#include "engine/RecordStore.h"
#include "engine/RecordFileManager.h"
#include "engine_test_home.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QThread>

#include <sqlite3.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The order of the members matters: dbPath is built from folder, so folder has to be declared
// before it. The manager is left to the tests, because some must change or spoil the database file
// before a manager touches it.
class RecordDatabaseTest : public ::testing::Test
{
protected:
    QString folder = testing_support::makeTempDir(QStringLiteral("records"));
    QString dbPath = folder + QStringLiteral("/qv_data.db");
    // Lags behind the calls that cause it until the main queue has run.
    int notifications = 0;
    // Kept in order of arrival, so a test can compare the whole sequence and not just the number
    // of changes.
    QList<std::pair<qint64, QString>> changes; // the row and the kind of change of each notification
    // Also true when nothing was posted at all, so it says something only together with a count
    // above zero.
    bool notifiedOnMainThread = true;
    QObject context;

    void SetUp() override
    {
        NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("kNotificationRecordFileDataChanged"), &context, [this](const Notification &n) {
                ++notifications;
                // A key missing from userInfo gives 0 or an empty string here, which then shows up
                // as a mismatch in the compared list.
                changes << std::pair{n.userInfo.value(QStringLiteral("id")).toLongLong(),
                                     n.userInfo.value(QStringLiteral("change")).toString()};
                // Joined with its old value, so one delivery on another thread keeps it false for
                // the rest of the test.
                notifiedOnMainThread = notifiedOnMainThread && QThread::currentThread() == qApp->thread();
            });
    }

    // Notifications come later, on the main queue: once the queue has run past what was
    // put on it so far, every notification of the calls before has been delivered.
    int settledNotifications()
    {
        bool drained = false;
        DispatchQueue::main().async([&drained] { drained = true; });
        EXPECT_TRUE(testing_support::waitFor([&drained] { return drained; }));
        // A running total since SetUp, not the number since the last call: a test that inserts
        // once and then fails a rename still expects 1.
        return notifications;
    }

    // The name may contain a subfolder, but that folder must exist already, as opening a QFile
    // does not create it. The QFile closes when the function returns, so the content is written
    // out before the caller uses the path.
    QString makeFile(const QString &name, const QByteArray &content = "movie")
    {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Builds the object alone: neither a file nor a row comes into being, and the id is set only
    // by the insert. Tests that need the file on disk pass a path from makeFile().
    static RecordFileModel model(const QString &path, const QDateTime &created, double duration = 1.0)
    {
        RecordFileModel m;
        m.setFilePath(path);
        m.setFileName(QFileInfo(path).fileName());
        m.setCreateTime(created);
        m.setFileDuration(duration);
        return m;
    }

    // Runs raw SQL on the database file, outside the manager.
    void rawSql(const char *sql)
    {
        sqlite3 *db = nullptr;
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
        char *error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // The message was allocated by SQLite and must go back to it. After a success the pointer
        // is null, which sqlite3_free accepts.
        sqlite3_free(error);
        sqlite3_close(db);
    }
    QString schema()
    {
        // Returns the text SQLite stores for the table, or an empty string when there is no such
        // table.
        sqlite3 *db = nullptr;
        sqlite3_open(dbPath.toUtf8().constData(), &db);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = 'qv_record_file'", -1, &statement, nullptr);
        QString sql;
        if (sqlite3_step(statement) == SQLITE_ROW)
            sql = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        // The text pointer of a column dies with its statement, so the copy into the QString has
        // to come before this.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return sql;
    }
};

TEST_F(RecordDatabaseTest, TableIsCreatedByTheFixedStatement)
{
    RecordFileManager manager(dbPath);
    ASSERT_TRUE(manager.createPhotosTable());
    // SQLite keeps the statement's text without its "IF NOT EXISTS".
    QString expected = QString::fromLatin1(RecordFileManager::kCreateTableStatement);
    // The blank after EXISTS is part of what is cut, so that one blank and not two remains between
    // TABLE and the table's name.
    expected.replace(QStringLiteral("IF NOT EXISTS "), QString());
    EXPECT_EQ(schema(), expected);
    // The check above would still pass if the constant and the table changed together. This
    // literal pins the statement itself, so a changed column has to be changed here too.
    EXPECT_EQ(expected,
              QStringLiteral("CREATE TABLE qv_record_file ( id integer PRIMARY KEY AUTOINCREMENT NOT NULL, file_name "
                             "varchar(256), file_duration integer, file_size integer, file_path varchar(256), "
                             "is_audio integer(2), create_time datetime, update_time datetime )"));
    const auto rows = manager.getAllRecordFileData();
    // An empty optional means the table could not be read, an empty list that it has no rows. The
    // two must not be mixed up.
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->isEmpty());
}

// No table is created beforehand: the insert has to manage on a fresh database.
TEST_F(RecordDatabaseTest, InsertOfAnEmptyModelStoresEmptyTextsAndNow)
{
    RecordFileManager manager(dbPath);
    RecordFileModel empty;
    // One second of slack, in case the stored time is coarser than the clock.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_TRUE(manager.insertDataWithModel(empty));
    // The insert writes the new row's id back into the model it was given, which is why it takes
    // one that can be changed.
    EXPECT_GT(empty.fileId(), 0);
    EXPECT_FALSE(empty.createTime().isValid()); // the fallback time is only bound

    const RecordFileModelPtr row = manager.getDataWithFileId(empty.fileId()).row;
    ASSERT_NE(row, nullptr);
    // A null and an empty QString compare equal, so this holds for both.
    EXPECT_EQ(row->fileName(), QString());
    EXPECT_EQ(row->filePath(), QString());
    EXPECT_GE(row->createTime(), before);
    EXPECT_GE(row->updateTime(), before);
    EXPECT_EQ(settledNotifications(), 1);
    EXPECT_TRUE(notifiedOnMainThread);
}

TEST_F(RecordDatabaseTest, AnInsertWaitsForAnotherProgramsReadToEnd)
{
    RecordFileManager manager(dbPath);
    ASSERT_TRUE(manager.createPhotosTable());
    // Another connection (as another program would) holds a read transaction, so the file
    // has a shared lock; it lets go a moment later from its own thread.
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &reader), SQLITE_OK);
    // BEGIN alone takes no lock. The SELECT takes the shared one, and the open transaction keeps
    // it until the COMMIT in the thread below.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM qv_record_file;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([reader] {
        std::this_thread::sleep_for(400ms); // how long the other program holds its read: the insert meets the lock
        sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
    });
    RecordFileModel recording = model(makeFile(QStringLiteral("a.mp4")), QDateTime::currentDateTime());
    // The result is stored and checked only after the join: an ASSERT that returned from here
    // would destroy a thread still joinable, which ends the process.
    const bool inserted = manager.insertDataWithModel(recording);
    // The thread uses the reader connection until its COMMIT is done, so the join has to come
    // before the close.
    release.join();
    sqlite3_close(reader);
    EXPECT_TRUE(inserted);
    const auto rows = manager.getAllRecordFileData();
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 1);
}

TEST_F(RecordDatabaseTest, ListIsNewestFirstAndKeepsEveryField)
{
    RecordFileManager manager(dbPath);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
    // The rows go in as a, c, b, so neither the order of insertion nor that of the ids gives the
    // expected c, b, a; only sorting by creation time does.
    RecordFileModel older = model(folder + "/a.mov", base, 12.5);
    // Larger than 32 bits can hold (4294967295), so a size cut to an int on its way in or out
    // would show.
    older.setFileSize(123456789012);
    older.setIsAudio(true);
    RecordFileModel newest = model(folder + "/c.mov", base.addSecs(20));
    // The half second matters: a time stored in whole seconds would come back as 10 s after the
    // base instead of 10.5 s.
    RecordFileModel middle = model(folder + "/b.mov", base.addMSecs(10500));
    for (RecordFileModel *m : {&older, &newest, &middle})
        ASSERT_TRUE(manager.insertDataWithModel(*m));
    EXPECT_LT(older.fileId(), newest.fileId());

    const auto rows = manager.getAllRecordFileData();
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 3);
    EXPECT_EQ(rows->at(0)->fileName(), QStringLiteral("c.mov"));
    EXPECT_EQ(rows->at(1)->fileName(), QStringLiteral("b.mov"));
    EXPECT_EQ(rows->at(1)->createTime(), base.addMSecs(10500));
    const RecordFileModelPtr last = rows->at(2);
    EXPECT_EQ(last->fileId(), older.fileId());
    // The column is declared integer, yet SQLite keeps a value with a fraction as it is, so 12.5
    // is not rounded.
    EXPECT_DOUBLE_EQ(last->fileDuration(), 12.5);
    EXPECT_EQ(last->fileSize(), 123456789012);
    EXPECT_EQ(last->filePath(), folder + "/a.mov");
    EXPECT_TRUE(last->isAudio());
    EXPECT_FALSE(rows->at(0)->isAudio());
    EXPECT_EQ(settledNotifications(), 3);
}

TEST_F(RecordDatabaseTest, UpdateWritesNameSizePathAndTimeOnly)
{
    RecordFileManager manager(dbPath);
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1600000000);
    RecordFileModel m = model(folder + "/a.mov", created, 7.0);
    ASSERT_TRUE(manager.insertDataWithModel(m));
    m.setFileName(QStringLiteral("b.mov"));
    m.setFilePath(folder + "/b.mov");
    m.setFileSize(4096);
    // The duration, the audio flag and the creation time are changed in the model only to show
    // that they do not reach the row, which keeps 7.0, false and the first creation time.
    m.setFileDuration(99);
    m.setIsAudio(true);
    m.setCreateTime(created.addDays(1));
    // An update time set by the caller is stored as given, not replaced by the current time.
    m.setUpdateTime(created.addDays(2));
    ASSERT_TRUE(manager.updateDataWithModel(m));

    const RecordFileModelPtr row = manager.getDataWithFileId(m.fileId()).row;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fileName(), QStringLiteral("b.mov"));
    EXPECT_EQ(row->filePath(), folder + "/b.mov");
    EXPECT_EQ(row->fileSize(), 4096);
    EXPECT_EQ(row->updateTime(), created.addDays(2));
    EXPECT_DOUBLE_EQ(row->fileDuration(), 7.0);
    EXPECT_FALSE(row->isAudio());
    EXPECT_EQ(row->createTime(), created);
    EXPECT_EQ(settledNotifications(), 2);
}

TEST_F(RecordDatabaseTest, UpdateOfAMissingRowFailsAndPostsNothing)
{
    RecordFileManager manager(dbPath);
    RecordFileModel ghost = model(folder + "/ghost.mov", QDateTime::currentDateTime());
    // No row has this id. SQLite does not treat an UPDATE that matches nothing as an error, so the
    // caller depends on the manager to report it.
    ghost.setFileId(4242);
    EXPECT_FALSE(manager.updateDataWithModel(ghost));
    EXPECT_FALSE(manager.updateFileSizeWithModel(ghost));
    EXPECT_EQ(settledNotifications(), 0);
    EXPECT_TRUE(manager.getAllRecordFileData()->isEmpty());
}

TEST_F(RecordDatabaseTest, SizeUpdateKeepsARenameMadeMeanwhile)
{
    RecordFileManager manager(dbPath);
    RecordFileModel recording = model(makeFile("20240305_140709.mov"), QDateTime::currentDateTime());
    ASSERT_TRUE(manager.insertDataWithModel(recording));
    // From here two copies go separate ways: this one still holds the old name and path after the
    // other is renamed.
    RecordFileModel finishing = recording; // the merge holds its own copy

    RecordFileModel listed = *manager.getDataWithFileId(recording.fileId()).row;
    // renameFile changes the file and the model but not the row, so the update after it is needed.
    // renameRecord does both in one call.
    ASSERT_TRUE(manager.renameFile(QStringLiteral("holiday"), listed));
    ASSERT_TRUE(manager.updateDataWithModel(listed));

    finishing.setFileSize(777);
    // Had the whole stale copy been written, the row would point to 20240305_140709.mov again, a
    // file that no longer exists. Writing the size alone gives holiday.mov with 777 bytes.
    ASSERT_TRUE(manager.updateFileSizeWithModel(finishing));
    const RecordFileModelPtr row = manager.getDataWithFileId(recording.fileId()).row;
    EXPECT_EQ(row->fileName(), QStringLiteral("holiday.mov"));
    EXPECT_EQ(row->filePath(), folder + "/holiday.mov");
    EXPECT_EQ(row->fileSize(), 777);
}

TEST_F(RecordDatabaseTest, DeleteRemovesTheRowAndPosts)
{
    RecordFileManager manager(dbPath);
    RecordFileModel keep = model(folder + "/keep.mov", QDateTime::currentDateTime());
    RecordFileModel drop = model(folder + "/drop.mov", QDateTime::currentDateTime());
    ASSERT_TRUE(manager.insertDataWithModel(keep));
    ASSERT_TRUE(manager.insertDataWithModel(drop));
    // Neither path exists on disk: removing a row does not depend on its file.
    ASSERT_TRUE(manager.deleteDataWithModel(drop));
    EXPECT_EQ(manager.getDataWithFileId(drop.fileId()).status, RecordRowRead::Status::Absent);
    ASSERT_EQ(manager.getAllRecordFileData()->size(), 1);
    EXPECT_EQ(settledNotifications(), 3);

    // Ids are never reused.
    RecordFileModel next = model(folder + "/next.mov", QDateTime::currentDateTime());
    // The deleted row had the highest id, the very case where SQLite would hand the number out
    // again without AUTOINCREMENT. With ids 1 and 2 given out and 2 deleted, the next one is 3.
    ASSERT_TRUE(manager.insertDataWithModel(next));
    EXPECT_GT(next.fileId(), drop.fileId());
}

// Each change names its row and its kind, so a list can touch that row alone.
TEST_F(RecordDatabaseTest, EachChangeNamesItsRowAndKind)
{
    RecordFileManager manager(dbPath);
    RecordFileModel a = model(makeFile(QStringLiteral("a.mov")), QDateTime::currentDateTime());
    RecordFileModel b = model(makeFile(QStringLiteral("b.mov")), QDateTime::currentDateTime());
    ASSERT_TRUE(manager.insertDataWithModel(a));
    ASSERT_TRUE(manager.insertDataWithModel(b));
    // Moves the file and writes the row, but counts as one update.
    ASSERT_TRUE(manager.renameRecord(QStringLiteral("renamed"), a));
    b.setFileSize(99);
    ASSERT_TRUE(manager.updateFileSizeWithModel(b));
    ASSERT_TRUE(manager.deleteDataWithModel(a));
    // Two inserts, the rename, the size and the delete. Waiting here also makes the list complete
    // before it is compared.
    ASSERT_EQ(settledNotifications(), 5);
    const QList<std::pair<qint64, QString>> expected{
        {a.fileId(), "insert"}, {b.fileId(), "insert"}, {a.fileId(), "update"}, {b.fileId(), "update"}, {a.fileId(), "delete"}};
    EXPECT_EQ(changes, expected);
}

// Another program holds the database past the wait for its lock: a rename does not half
// happen. The file gets its old name back, and row and model keep theirs.
// A row that is not there and a row that could not be read are different answers: the
// list removes the one and keeps the other.
TEST_F(RecordDatabaseTest, AReadOfOneRowTellsAbsentFromFailed)
{
    RecordFileManager manager(dbPath);
    RecordFileModel clip = model(makeFile(QStringLiteral("clip.mov")), QDateTime::currentDateTime());
    ASSERT_TRUE(manager.insertDataWithModel(clip));

    const RecordRowRead found = manager.getDataWithFileId(clip.fileId());
    EXPECT_EQ(found.status, RecordRowRead::Status::Found);
    ASSERT_NE(found.row, nullptr);
    EXPECT_EQ(found.row->filePath(), clip.filePath());
    EXPECT_FALSE(found.error.isError());

    // The only row has the id before this one, so this id is free.
    const RecordRowRead absent = manager.getDataWithFileId(clip.fileId() + 1);
    EXPECT_EQ(absent.status, RecordRowRead::Status::Absent);
    EXPECT_EQ(absent.row, nullptr);
    EXPECT_FALSE(absent.error.isError());

    // Another program holds the file locked for longer than the read waits.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
    // An exclusive lock keeps out readers too; a plain write lock would still let the read
    // through.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // Returns only when the wait for the lock has run out. The result is checked after the
    // rollback, so that a failed check cannot leave the database locked.
    const RecordRowRead locked = manager.getDataWithFileId(clip.fileId());
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(locked.status, RecordRowRead::Status::Failed);
    EXPECT_EQ(locked.row, nullptr);
    // SQLite's extended codes carry the primary code in their low byte: 517, one of the busy
    // variants, gives 5, which is SQLITE_BUSY.
    EXPECT_EQ(locked.error.code & 0xff, SQLITE_BUSY) << locked.error.text().toStdString();
    EXPECT_EQ(locked.error.path, dbPath);
    EXPECT_EQ(manager.lastUnavailability(), RecordFileManager::Unavailability::Locked);

    // The same manager is asked again: one failed read must not leave it unusable.
    EXPECT_EQ(manager.getDataWithFileId(clip.fileId()).status, RecordRowRead::Status::Found) << "once it is free again";
}

TEST_F(RecordDatabaseTest, ARenameWhoseRowCannotBeWrittenPutsTheFileBack)
{
    RecordFileManager manager(dbPath);
    RecordFileModel clip = model(makeFile(QStringLiteral("clip.mov")), QDateTime::currentDateTime());
    ASSERT_TRUE(manager.insertDataWithModel(clip));
    // A copy, because renameRecord may change the model it is given and the checks below need the
    // old values.
    const RecordFileModel before(clip);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const bool renamed = manager.renameRecord(QStringLiteral("new name"), clip);
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(renamed);
    EXPECT_TRUE(QFileInfo::exists(before.filePath()));
    // A file left under the new name would be lost to the list, as the row still holds the old
    // path.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/new name.mov")));
    EXPECT_EQ(clip.filePath(), before.filePath());
    EXPECT_EQ(clip.fileName(), before.fileName());
    EXPECT_EQ(manager.getDataWithFileId(clip.fileId()).row->filePath(), before.filePath());
    EXPECT_EQ(settledNotifications(), 1) << "only the insert changed the database";
}

TEST_F(RecordDatabaseTest, RowsWithNullsReadAsEmptyValues)
{
    {
        // The inner block ends this manager before the raw SQL runs; it is needed only to create
        // the table.
        RecordFileManager creator(dbPath);
        ASSERT_TRUE(creator.createPhotosTable());
    }
    rawSql("INSERT INTO qv_record_file (file_name, file_duration, file_size, file_path, is_audio, create_time, "
           "update_time) VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    // Columns not named here are NULL. The 2 must read as not audio, so a plain test for non-zero
    // would fail, and SQLite accepts the text in a datetime column, so the parsing has to cope
    // with it.
    rawSql("INSERT INTO qv_record_file (file_name, is_audio, create_time) VALUES ('x.mov', 2, 'not a time')");
    RecordFileManager manager(dbPath);
    const auto rows = manager.getAllRecordFileData();
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2);
    for (const RecordFileModelPtr &row : *rows) {
        EXPECT_FALSE(row->isAudio());
        EXPECT_FALSE(row->updateTime().isValid());
        EXPECT_EQ(row->fileSize(), 0);
        // Rows without a duration or a usable date still have to be shown in a list, so formatting
        // them must not throw.
        EXPECT_NO_THROW(row->durationString());
        EXPECT_NO_THROW(row->dateString());
        EXPECT_FALSE(row->fileExists());
    }
}

// The user's file is never overwritten: it is moved aside whole, and the list starts anew.
TEST_F(RecordDatabaseTest, ACorruptDatabaseFileIsKeptAsideNeverOverwritten)
{
    // Well over the 100 bytes of an SQLite header, so the file is read as something that is not a
    // database and not as one still empty.
    const QByteArray garbage = QByteArray("this is not a database, it is the user's text file\n").repeated(50);
    QFile file(dbPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(garbage);
    // Closed by hand, because the QFile lives to the end of the test and its bytes must be on disk
    // before the manager opens the path.
    file.close();

    RecordFileManager manager(dbPath);
    RecordFileModel m = model(folder + "/a.mov", QDateTime::currentDateTime());
    EXPECT_TRUE(manager.insertDataWithModel(m));
    EXPECT_GT(m.fileId(), 0);
    // A failed read counts as 0 rows here instead of dereferencing an empty optional.
    EXPECT_EQ(manager.getAllRecordFileData().value_or(QList<RecordFileModelPtr>()).size(), 1);

    const QString aside = manager.takeMovedAsidePath();
    ASSERT_FALSE(aside.isEmpty());
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte: the file was moved, not rewritten or cut.
    EXPECT_EQ(kept.readAll(), garbage);
}

TEST_F(RecordDatabaseTest, ADatabaseThatCannotBeOpenedAnswersNothing)
{
    const QString blocked = folder + QStringLiteral("/folder.db");
    // SQLite cannot open a folder as a database. Unlike the corrupt file above, the folder stays
    // where it is, as the last check shows.
    QDir().mkpath(blocked);
    RecordFileManager manager(blocked);
    EXPECT_FALSE(manager.createPhotosTable());
    EXPECT_FALSE(manager.getAllRecordFileData().has_value());
    RecordFileModel m;
    EXPECT_FALSE(manager.insertDataWithModel(m));
    EXPECT_TRUE(QFileInfo(blocked).isDir());
}

TEST_F(RecordDatabaseTest, RenameKeepsTheFolderAndExtension)
{
    RecordFileManager manager(dbPath);
    RecordFileModel m = model(makeFile("20240305_140709.mov"), QDateTime::currentDateTime());
    ASSERT_TRUE(manager.renameFile(QStringLiteral("Trip to the sea"), m));
    EXPECT_EQ(m.fileName(), QStringLiteral("Trip to the sea.mov"));
    EXPECT_EQ(m.filePath(), folder + QStringLiteral("/Trip to the sea.mov"));
    EXPECT_TRUE(QFileInfo::exists(m.filePath()));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/20240305_140709.mov")));

    // The same name again: the target exists.
    EXPECT_FALSE(manager.renameFile(QStringLiteral("Trip to the sea"), m));
    EXPECT_TRUE(QFileInfo::exists(m.filePath()));

    RecordFileModel bare = model(makeFile("noextension"), QDateTime::currentDateTime());
    ASSERT_TRUE(manager.renameFile(QStringLiteral("renamed"), bare));
    // The dot is put in even when there is no extension: "renamed", a dot and an empty suffix.
    EXPECT_EQ(bare.fileName(), QStringLiteral("renamed."));
}

TEST_F(RecordDatabaseTest, RenameRefusesNamesThatLeaveTheFolderOrAreNotNames)
{
    RecordFileManager manager(dbPath);
    // Puts the database file on disk now, so that the count of two files further down holds.
    ASSERT_TRUE(manager.createPhotosTable());
    // With this folder present, "a/b" would be a move that works, so its failure shows that the
    // name was refused and not that the target folder was missing.
    QDir().mkpath(folder + QStringLiteral("/a"));
    const QString path = makeFile("clip.mov");
    const QString refused[] = {QStringLiteral("../x"), QStringLiteral("a/b"), QString(), QStringLiteral("."),
                               QStringLiteral(".."), QStringLiteral("tab\there"), QStringLiteral("line\nbreak"),
                               QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), QStringLiteral("/abs")};
    for (const QString &name : refused) {
        RecordFileModel m = model(path, QDateTime::currentDateTime());
        EXPECT_FALSE(manager.renameFile(name, m)) << name.toStdString();
        // A refusal leaves the model as it was, so the caller can go on using it.
        EXPECT_EQ(m.filePath(), path);
        EXPECT_EQ(m.fileName(), QStringLiteral("clip.mov"));
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2); // clip.mov and the database
    EXPECT_TRUE(QDir(folder + QStringLiteral("/a")).isEmpty());
    // Where "../x" would have put the file: one level above the folder, with the extension added.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder).absolutePath() + QStringLiteral("/x.mov")));
}

TEST_F(RecordDatabaseTest, RenameOfAFileThatIsGoneFails)
{
    RecordFileManager manager(dbPath);
    RecordFileModel m = model(folder + QStringLiteral("/gone.mov"), QDateTime::currentDateTime());
    EXPECT_FALSE(manager.renameFile(QStringLiteral("new"), m));
    // The model takes the new name only once the file has really moved.
    EXPECT_EQ(m.fileName(), QStringLiteral("gone.mov"));
}

TEST_F(RecordDatabaseTest, DeleteFileRemovesFilesAndLinksButNeverFolders)
{
    RecordFileManager manager(dbPath);
    const QString target = makeFile("target.mov");
    const QString link = folder + QStringLiteral("/link.mov");
    ASSERT_TRUE(QFile::link(target, link));
    // Only the path matters to this call, so the creation time may be invalid, and no row is
    // needed in the database.
    EXPECT_TRUE(manager.deleteFileWithModel(model(link, QDateTime())));
    // Asks about the link itself, whereas exists() would follow it to the target.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));

    EXPECT_TRUE(manager.deleteFileWithModel(model(target, QDateTime())));
    EXPECT_FALSE(QFileInfo::exists(target));
    // A missing file counts as success: what is asked for is that it be gone.
    EXPECT_TRUE(manager.deleteFileWithModel(model(target, QDateTime()))); // already gone

    const QString tree = folder + QStringLiteral("/tree");
    QDir().mkpath(tree + QStringLiteral("/inner"));
    makeFile(QStringLiteral("tree/inner/precious.txt"));
    // A path that turned out to be a folder would otherwise take everything below it along.
    EXPECT_FALSE(manager.deleteFileWithModel(model(tree, QDateTime())));
    EXPECT_TRUE(QFileInfo::exists(tree + QStringLiteral("/inner/precious.txt")));
}

class SharedRecordDatabaseTest : public ::testing::Test
{
protected:
    // Members are built before SetUp runs, so the home is in place when the configuration is
    // loaded, and it lasts until the test is over.
    EngineTestHome home;
    void SetUp() override { ConfigManager::sharedInstance().loadConfiguration(); }
};

TEST_F(SharedRecordDatabaseTest, DeletingARowWhosePathIsAFolderLeavesTheFolder)
{
    const QString tree = testing_support::makeTempDir(QStringLiteral("tree"));
    QFile file(tree + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    RecordFileModel m;
    m.setFilePath(tree);
    ASSERT_TRUE(m.saveDataToDB());
    // False reports that the path was not deleted, yet the row is gone all the same, as the check
    // below shows. A caller must not take false to mean that nothing changed.
    EXPECT_FALSE(m.deleteDataFromDB());
    EXPECT_TRUE(QFileInfo::exists(tree + QStringLiteral("/keep.txt")));
    EXPECT_EQ(ConfigManager::sharedInstance().recordStore()->database().getDataWithFileId(m.fileId()).status,
              RecordRowRead::Status::Absent);
}

TEST_F(SharedRecordDatabaseTest, ModelOperationsGoThroughTheSharedDatabase)
{
    const QString folder = testing_support::makeTempDir(QStringLiteral("shared"));
    QFile file(folder + QStringLiteral("/20240101_000000.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    RecordFileModel m;
    m.setFilePath(file.fileName());
    m.setFileName(QStringLiteral("20240101_000000.mp4"));
    ASSERT_TRUE(m.saveDataToDB());
    ASSERT_TRUE(m.renameRecord(QStringLiteral("new year")));
    // The store belongs to the shared instance; the pointer is only borrowed and must not be
    // deleted.
    RecordFileManager *manager = &ConfigManager::sharedInstance().recordStore()->database();
    EXPECT_EQ(manager->getDataWithFileId(m.fileId()).row->fileName(), QStringLiteral("new year.mp4"));
    // The refusal reaches the model's method as well, and the row keeps the name from the rename
    // before it.
    EXPECT_FALSE(m.renameRecord(QStringLiteral("../escape")));
    EXPECT_EQ(manager->getDataWithFileId(m.fileId()).row->fileName(), QStringLiteral("new year.mp4"));
    EXPECT_TRUE(m.deleteDataFromDB());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/new year.mp4")));
    // Holds only if the shared database was empty when the test began; a row left by another test
    // would make it fail.
    EXPECT_TRUE(manager->getAllRecordFileData()->isEmpty());
}

} // namespace
