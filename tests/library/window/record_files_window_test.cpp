/*
 * Drives the recordings window through its public actions and checks what follows on disk, in the
 * SQLite database, on the session bus and on screen. A fixture supplies a home folder with
 * recordings and a database, catches file URLs that would go to the desktop, and collects the
 * event strings the window reports. A typical test adds recordings, builds the window, waits until
 * its list is loaded, selects rows and calls an action. The record store works on a thread of its
 * own and answers through the event loop, so many checks wait for a signal or a condition. The
 * hooks on the window class and the kit are static and shared by the whole process, so they are
 * put back after a test.
 */
#include "window_test_support.h"

#include "support/main_thread_gaps.h"

#include "library/RecordRenameViewController.h"
#include "engine/RecordSession.h"
#include "engine/EngineLocalization.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/QKTextField.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <QLabel>
#include <QThread>

#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <optional>
#include <thread>

#include <gtest/gtest.h>

using namespace library_testing;

namespace {

// Stands in for the desktop's handler of file URLs (the player, the file manager's folder).
class FileUrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Qt calls the handler by slot name, so the string must match the slot below and that slot
    // must take one QUrl. The registration holds for the whole process: while a recorder lives, a
    // file URL given to QDesktopServices::openUrl() lands in it and no program starts.
    FileUrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Gives the scheme back to the desktop, so the next fixture registers its own recorder from a
    // clean start.
    ~FileUrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    // Runs inside openUrl() on the calling thread, which is why the tests can read the list right
    // after an action without waiting.
    void open(const QUrl &url) { opened << url; }
};

// Plays the desktop's file manager on the session bus. The class info sets the D-Bus interface
// name; without it QtDBus would make one up from the class name, and a call addressed to
// org.freedesktop.FileManager1 would find no such method.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry for each call received, holding that call's URIs, so the size tells one call with
    // three files from three calls with one file.
    QList<QStringList> calls;
public slots:
    // The parameter types make up the D-Bus signature: a list of strings and one string. The
    // second argument has to stay although it is ignored, or calls with two arguments would no
    // longer match the slot.
    void ShowItems(const QStringList &uris, const QString &) { calls << uris; }
};

// Waits until what was sent to the file manager so far has reached it and its answers have
// come back and been handled: a ping behind the calls on the same connection comes back,
// twice (the second behind the answers to the first), each time followed by the main
// thread's event loop.
bool fileManagerPassed()
{
    for (int round = 0; round < 2; ++round) {
        // Ping belongs to the standard Peer interface, which the D-Bus library answers by itself,
        // so the fake needs no slot for it and the ping leaves no trace in its calls.
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        // BlockWithGui keeps an event loop running during the wait. The fake lives on this same
        // thread, and the calls queued for it are delivered through that loop. An error reply, or
        // none within 30 seconds, makes the helper answer false.
        if (QDBusConnection::sessionBus().call(ping, QDBus::BlockWithGui, 30000).type() != QDBusMessage::ReplyMessage)
            return false;
        if (!testing_support::eventLoopPassed())
            return false;
    }
    return true;
}

// Common ground of the tests. Windows are locals of a test body, so they are gone before
// TearDown() clears the hooks and before the home folder goes with the fixture.
class RecordFilesWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The handlers are static and capture this fixture. They must be cleared in TearDown(),
        // because gtest destroys the fixture after its one test and a later event would write into
        // a dead object.
        RecordFilesWindowController::setFileOperateEventHandler([this](const QString &v) { fileEvents << v; });
        RecordFilesWindowController::setUploadEventHandler([this](const QString &v) { uploadEvents << v; });
    }
    void TearDown() override
    {
        // Closes an alert that a test may have left up, for instance after a failed ASSERT, so the
        // next test does not begin with it on screen.
        dismissAlert();
        RecordFilesWindowController::setFileOperateEventHandler({});
        RecordFilesWindowController::setUploadEventHandler({});
        // The openers that tests install capture locals of the test body by reference, and those
        // are already gone here. An empty function also brings back the state in which editing
        // reports that there is no editor.
        RecordFilesWindowController::setEditorOpener({});
        RecordFilesWindowController::setBrowserLauncher({});
        // The upload test hands the kit a URL opener that refers to a local list, so this one must
        // not outlive the test either.
        QKKitSettings::reset();
    }

    // Declared first and therefore destroyed last, after the URL recorder.
    LibraryTestHome home;
    FileUrlRecorder urls;
    QStringList fileEvents;
    QStringList uploadEvents;
};

TEST_F(RecordFilesWindowTest, RowsAreNewestFirstWithAlternatingBackgroundsAndFollowTheDatabase)
{
    // Added in the order 20, 10 and 30 minutes old, so neither the order of insertion nor its
    // reverse gives the expected list; it has to come from the creation time.
    home.addRecording(QStringLiteral("middle.mp4"), minutesAgo(20));
    home.addRecording(QStringLiteral("newest.mp4"), minutesAgo(10));
    RecordFileModelPtr oldest = home.addRecording(QStringLiteral("oldest.mp4"), minutesAgo(30));
    RecordFilesWindowController window;
    awaitLoaded(window);
    EXPECT_EQ(rowNames(window), (QStringList{QStringLiteral("newest.mp4"), QStringLiteral("middle.mp4"),
                                             QStringLiteral("oldest.mp4")}));
    ASSERT_EQ(window.listTableView()->count(), 3);
    const QColor even(QStringLiteral("#31313E"));
    const QColor odd(QStringLiteral("#22222D"));
    for (int row = 0; row < 3; ++row) {
        RecordFileCell *cell = window.cellAtRow(row);
        ASSERT_NE(cell, nullptr);
        // The colour goes with the position, not with the recording: rows 0 and 2 are even, row 1
        // is odd.
        EXPECT_EQ(cell->normalBackgroundColor(), row % 2 == 0 ? even : odd) << row;
        EXPECT_EQ(cell->selectedBackgroundColor(), QColor(QStringLiteral("#AD009BF5")));
        EXPECT_EQ(cell->nameLabel()->text(), window.listDataArray().at(row)->fileName());
        EXPECT_EQ(window.listTableView()->visualItemRect(window.listTableView()->item(row)).height(),
                  RecordFilesWindowController::kRowHeight);
    }

    // A recording that finishes while the window is open shows at the top.
    home.addRecording(QStringLiteral("just finished.mp4"), minutesAgo(0));
    // The test never asks the window to reload. The row can arrive only through the change the
    // database reports, which comes by way of the event loop, hence the wait.
    ASSERT_TRUE(testing_support::waitFor([&] { return window.listDataArray().size() == 4; }));
    EXPECT_EQ(window.cellAtRow(0)->nameLabel()->text(), QStringLiteral("just finished.mp4"));
    // A rename and a delete made elsewhere show as well.
    ASSERT_TRUE(oldest->renameRecord(QStringLiteral("renamed elsewhere")));
    // The rename goes through the model and past the window, so the new name shows that the window
    // follows changes it did not make itself.
    ASSERT_TRUE(testing_support::waitFor([&] { return rowNames(window).contains(QStringLiteral("renamed elsewhere.mp4")); }));
    ASSERT_TRUE(home.database()->deleteDataWithModel(*oldest));
    ASSERT_TRUE(testing_support::waitFor([&] { return window.listDataArray().size() == 3; }));
    EXPECT_FALSE(rowNames(window).contains(QStringLiteral("renamed elsewhere.mp4")));
}

TEST_F(RecordFilesWindowTest, ButtonsFollowTheSelection)
{
    // Clip i is i minutes old, so row i shows clip i.
    for (int i = 0; i < 4; ++i)
        home.addRecording(QStringLiteral("clip %1.mp4").arg(i), minutesAgo(i));
    RecordFilesWindowController window;
    awaitLoaded(window);
    struct Case
    {
        QList<int> rows;
        bool playAndEdit;
        bool folderAndDelete;
    };
    // The cases run on one window in this order. Play and edit take exactly one recording, folder
    // and delete take one or more. The single row after the three shows that play and edit,
    // switched off at three rows, come back on.
    const Case cases[] = {{{}, false, false}, {{2}, true, true}, {{0, 1, 3}, false, true}, {{1}, true, true}};
    for (const Case &c : cases) {
        selectRows(window, c.rows);
        EXPECT_EQ(window.playButton()->isEnabled(), c.playAndEdit) << c.rows.size();
        EXPECT_EQ(window.editButton()->isEnabled(), c.playAndEdit) << c.rows.size();
        EXPECT_EQ(window.folderButton()->isEnabled(), c.folderAndDelete) << c.rows.size();
        EXPECT_EQ(window.deleteButton()->isEnabled(), c.folderAndDelete) << c.rows.size();
        // All four rows are checked, not just the selected ones: going from rows 0, 1 and 3 to row
        // 1 alone must take the highlight off rows 0 and 3 again.
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(window.cellAtRow(row)->backgroundStyle(),
                      c.rows.contains(row) ? BaseHoverTableViewCell::BackgroundStyle::Emphasized
                                           : BaseHoverTableViewCell::BackgroundStyle::Normal)
                << row;
    }
}

TEST_F(RecordFilesWindowTest, PlayOpensTheFileWithTheDesktopsPlayerAndRefusalsAreExplained)
{
    // The ages of one, two and three minutes fix the rows used below: 0 is merging, 1 is ready, 2
    // has lost its file.
    RecordFileModelPtr merging = addMergingRecording(home, QStringLiteral("merging.mov"), minutesAgo(1));
    RecordFileModelPtr ready = home.addRecording(QStringLiteral("ready.mov"), minutesAgo(2));
    RecordFileModelPtr gone = home.addRecording(QStringLiteral("gone.mov"), minutesAgo(3));
    // Removes the file behind the database's back, so its row stays in the list and the action has
    // to notice that the file is missing.
    QFile::remove(gone->filePath());
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();

    selectRows(window, {1});
    window.playFileAction();
    ASSERT_EQ(urls.opened.size(), 1);
    EXPECT_EQ(urls.opened.first(), QUrl::fromLocalFile(ready->filePath()));
    window.doubleClickAction();
    EXPECT_EQ(urls.opened.size(), 2);
    // The event names the gesture (play, then double click), although both lead to the same
    // opening of the file.
    EXPECT_EQ(fileEvents, (QStringList{QStringLiteral("播放"), QStringLiteral("双击")}));

    selectRows(window, {0}); // still merging: nothing opens, the user learns why
    window.doubleClickAction();
    EXPECT_EQ(urls.opened.size(), 2);
    // The event is reported even though the opening is refused.
    EXPECT_EQ(fileEvents.last(), QStringLiteral("双击"));
    ASSERT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); }));
    EXPECT_EQ(shownMessage(), ZXLocalizedString(QStringLiteral("record_files_error_still_merging")));
    // The alert has to go before the next action; otherwise the next wait for a message would be
    // met by this old one.
    dismissAlert();

    selectRows(window, {2});
    window.playFileAction();
    EXPECT_EQ(urls.opened.size(), 2);
    ASSERT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); }));
    EXPECT_EQ(shownMessage(), ZXLocalizedString(QStringLiteral("record_files_error_file_missing")));
    dismissAlert();

    selectRows(window, {}); // nothing selected: no event, nothing opens
    window.playFileAction();
    // The four events are play and double click on the ready file, double click on the merging one
    // and play on the missing one. The call without a selection adds none.
    EXPECT_EQ(fileEvents.size(), 4);
}

// A file of no bytes is not a recording being finished: play and edit name it as unreadable,
// while a recording whose merge runs is still said to be in work.
TEST_F(RecordFilesWindowTest, AnEmptyFileIsNamedAsUnreadableNotAsStillInWork)
{
    RecordFileModelPtr merging = addMergingRecording(home, QStringLiteral("merging.mov"), minutesAgo(1));
    // The last two arguments are the bytes put on disk and the size written to the row. Here both
    // are 0: a file that exists but holds nothing.
    RecordFileModelPtr empty = home.addRecording(QStringLiteral("empty holiday.mov"), minutesAgo(2), 0, 0);
    QList<QUrl> edited;
    RecordFilesWindowController::setEditorOpener([&](const QUrl &url) { edited << url; });
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();
    const QString unreadable = qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_error_empty_file")),
                                                   {QStringLiteral("empty holiday.mov")});
    // Checks the expectation itself. If the text had no place for the name, the comparisons below
    // could pass with a message that does not tell which file is meant.
    ASSERT_TRUE(unreadable.contains(QStringLiteral("empty holiday.mov")));
    const std::pair<const char *, std::function<void()>> actions[] = {
        {"play", [&] { window.playFileAction(); }},
        {"edit", [&] { window.editFileAction(); }},
    };
    // Row 1 is the empty file and row 0 the merging one. Both actions are tried on both rows, four
    // refusals in all, with the alert closed after each so that the next wait sees a new message.
    for (const auto &[name, act] : actions) {
        selectRows(window, {1});
        act();
        ASSERT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); })) << name;
        EXPECT_EQ(shownMessage(), unreadable) << name;
        dismissAlert();
        selectRows(window, {0});
        act();
        ASSERT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); })) << name;
        EXPECT_EQ(shownMessage(), ZXLocalizedString(QStringLiteral("record_files_error_still_merging"))) << name;
        dismissAlert();
    }
    // After the four refusals neither the desktop's player nor the editor has been handed a file.
    EXPECT_TRUE(urls.opened.isEmpty());
    EXPECT_TRUE(edited.isEmpty());
}

TEST_F(RecordFilesWindowTest, EditOpensTheEditorForAFinishedRecordingOnly)
{
    RecordFileModelPtr merging = addMergingRecording(home, QStringLiteral("merging.mov"), minutesAgo(1));
    RecordFileModelPtr ready = home.addRecording(QStringLiteral("ready.mov"), minutesAgo(2));
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();

    selectRows(window, {1});
    window.editFileAction(); // no editor in this build: said so
    ASSERT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); }));
    EXPECT_EQ(shownMessage(), ZXLocalizedString(QStringLiteral("record_files_error_no_editor")));
    dismissAlert();

    QList<QUrl> edited;
    // Set while the window is already open. The opener belongs to the class and not to one window,
    // so the next edit action uses it.
    RecordFilesWindowController::setEditorOpener([&](const QUrl &url) { edited << url; });
    window.editFileAction();
    EXPECT_EQ(edited, QList<QUrl>{QUrl::fromLocalFile(ready->filePath())});
    selectRows(window, {0});
    window.editFileAction();
    // Row 0 is still merging: the editor is not called again and the count stays at the one
    // finished recording.
    EXPECT_EQ(edited.size(), 1);
    // Three edit events for three attempts: without an editor, on the finished file and on the
    // merging one. Like play, edit reports the attempt and not its success.
    EXPECT_EQ(fileEvents, (QStringList{QStringLiteral("剪辑"), QStringLiteral("剪辑"), QStringLiteral("剪辑")}));
    EXPECT_EQ(urls.opened.size(), 0);
}

TEST_F(RecordFilesWindowTest, AMergingRowShowsThePercentageThenTheSize)
{
    RecordFileModelPtr merging = addMergingRecording(home, QStringLiteral("merging.mov"), minutesAgo(1));
    home.addRecording(QStringLiteral("other.mov"), minutesAgo(2));
    RecordFilesWindowController window;
    awaitLoaded(window);
    ASSERT_EQ(window.listDataArray().size(), 2);
    // Progress is matched to a row by the file's path. A progress of 0.4 reads as 40% in row 0,
    // while row 1 keeps its size text, so a report does not spill over to another recording.
    postMergeProgress(merging->filePath(), 0.4);
    EXPECT_EQ(window.cellAtRow(0)->sizeLabel()->text(), QStringLiteral("Processing 40%"));
    EXPECT_EQ(window.cellAtRow(1)->sizeLabel()->text(), QStringLiteral("2KB"));

    // What the recording session does at the end of the merge.
    merging->setFileSize(4096);
    // The row is stored before the report goes out, so whoever reads the database because of that
    // report finds 4096 and not the old size.
    ASSERT_TRUE(merging->updateFileSizeToDB());
    emit RecordManager::sharedInstance()->fileProcessingUpdated(FileProcessingState::fromUserInfo(
        {{QStringLiteral("progress"), 1}, {QStringLiteral("state"), 1}, {QStringLiteral("size"), 4096},
         {QStringLiteral("sizeString"), QStringLiteral("4KB")}, {QStringLiteral("url"), merging->filePath()}}));
    // The label takes the text from the report within the emit itself. The model in the list gets
    // its new size later, when the changed row has been read, and the text must still be the same
    // then.
    EXPECT_EQ(window.cellAtRow(0)->sizeLabel()->text(), QStringLiteral("4KB"));
    ASSERT_TRUE(testing_support::waitFor([&] { return window.listDataArray().first()->fileSize() == 4096; }));
    EXPECT_EQ(window.cellAtRow(0)->sizeLabel()->text(), QStringLiteral("4KB"));
}

TEST_F(RecordFilesWindowTest, ARowLeftAtSizeZeroByAnInterruptedMergeIsMeasuredAgain)
{
    // 5000 bytes on disk but size 0 in the row, as when the program ended before the merge could
    // store the size.
    RecordFileModelPtr stuck = home.addRecording(QStringLiteral("interrupted.mov"), minutesAgo(5), 5000, 0);
    RecordFilesWindowController window;
    awaitLoaded(window);
    // The list is checked for emptiness before first(), which must not be called on an empty list.
    ASSERT_TRUE(testing_support::waitFor([&] {
        return !window.listDataArray().isEmpty() && window.listDataArray().first()->fileSize() == 5000;
    }));
    // The measured size has to reach the database too; a size corrected in the window's copy alone
    // would be 0 again the next time the list is opened.
    EXPECT_EQ(home.database()->getDataWithFileId(stuck->fileId()).row->fileSize(), 5000);
    EXPECT_EQ(window.cellAtRow(0)->sizeLabel()->text(), QStringLiteral("5KB"));
    selectRows(window, {0});
    // With a real size the recording plays like any other and is no longer taken for one in work.
    window.playFileAction();
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl::fromLocalFile(stuck->filePath())});
}

TEST_F(RecordFilesWindowTest, DeleteMovesTheFilesToTheTrashAndRemovesTheirRows)
{
    RecordFileModelPtr a = home.addRecording(QStringLiteral("a.mp4"), minutesAgo(1));
    RecordFileModelPtr b = home.addRecording(QStringLiteral("b.mp4"), minutesAgo(2));
    RecordFileModelPtr c = home.addRecording(QStringLiteral("c.mp4"), minutesAgo(3));
    RecordFilesWindowController window;
    awaitLoaded(window);
    QSignalSpy finished(&window, &RecordFilesWindowController::deleteFinished);
    // Two rows with one between them. If rows were removed by position one after the other, taking
    // out row 0 would move c.mp4 up to row 1, and the stale index 2 would miss it.
    selectRows(window, {0, 2});
    window.deleteFileAction();
    // QSignalSpy::wait() counts emissions made after it is called. It works here because the
    // deletion finishes through the event loop, after deleteFileAction() has returned; a signal
    // emitted inside the action would make this wait run out.
    ASSERT_TRUE(finished.wait(30000));

    EXPECT_EQ(rowNames(window), QStringList{QStringLiteral("b.mp4")});
    EXPECT_FALSE(QFile::exists(a->filePath()));
    EXPECT_FALSE(QFile::exists(c->filePath()));
    EXPECT_TRUE(QFile::exists(b->filePath()));
    EXPECT_TRUE(QFile::exists(home.trashFiles() + QStringLiteral("/a.mp4")));
    EXPECT_TRUE(QFile::exists(home.trashFiles() + QStringLiteral("/c.mp4")));
    // The freedesktop trash keeps an item in two parts: the file under files/, and under info/ a
    // .trashinfo that tells where it came from. Without the second part a file manager could not
    // put the recording back.
    EXPECT_TRUE(QFile::exists(home.data + QStringLiteral("/Trash/info/a.mp4.trashinfo")));
    // Asks the database directly, because a list that merely hid the two rows would pass the check
    // on the window.
    const auto rows = home.database()->getAllRecordFileData();
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->first()->fileName(), QStringLiteral("b.mp4"));
    EXPECT_EQ(fileEvents, QStringList{QStringLiteral("删除")});
    EXPECT_TRUE(shownMessage().isEmpty());
    // The selected rows are gone, so nothing is selected and the button has to be off again.
    EXPECT_FALSE(window.deleteButton()->isEnabled());

    selectRows(window, {}); // nothing selected: only the event
    window.deleteFileAction();
    EXPECT_EQ(fileEvents.size(), 2);
    EXPECT_FALSE(window.isDeleting());
}

TEST_F(RecordFilesWindowTest, AFailedDeleteIsReportedAndKeepsItsRow)
{
    home.addRecording(QStringLiteral("fine.mp4"), minutesAgo(1));
    // A row whose path is a folder: the folder is never deleted.
    const QString folder = home.recordings + QStringLiteral("/not a recording.mp4");
    // Gives the folder something inside, so the check below can tell a folder left alone from one
    // that was emptied.
    QDir().mkpath(folder + QStringLiteral("/inside"));
    auto row = std::make_shared<RecordFileModel>();
    row->setFileName(QStringLiteral("not a recording.mp4"));
    row->setFilePath(folder);
    // Any size but 0: a row of size 0 looks like one left behind by an unfinished merge and would
    // be measured again.
    row->setFileSize(10);
    row->setCreateTime(minutesAgo(2));
    ASSERT_TRUE(row->saveDataToDB());

    RecordFilesWindowController window;

    awaitLoaded(window);
    window.show();
    QSignalSpy finished(&window, &RecordFilesWindowController::deleteFinished);
    selectRows(window, {0, 1});
    window.deleteFileAction();
    ASSERT_TRUE(finished.wait(30000));
    // The two deletions stand apart: fine.mp4 goes although the other fails, and the row that
    // failed stays listed.
    EXPECT_EQ(rowNames(window), QStringList{QStringLiteral("not a recording.mp4")});
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inside")).isDir());
    ASSERT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); }));
    EXPECT_TRUE(shownMessage().contains(QStringLiteral("not a recording.mp4"))) << shownMessage().toStdString();
    ASSERT_TRUE(testing_support::waitFor([&] { return home.database()->getAllRecordFileData()->size() == 1; }));
}

TEST_F(RecordFilesWindowTest, WithoutATrashTheUserIsAskedFirstNamingTheCount)
{
    RecordFileModelPtr a = home.addRecording(QStringLiteral("a.mp4"), minutesAgo(1));
    RecordFileModelPtr b = home.addRecording(QStringLiteral("b.mp4"), minutesAgo(2));
    // A file where the trash folder should be: nothing can go to the trash.
    QFile blocker(home.data + QStringLiteral("/Trash"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Qt then files the item under the working folder; a fresh one shows whether it stays there.
    const QString previousFolder = QDir::currentPath();
    // The relative paths "files" and "info" further down are resolved against this new, empty
    // folder.
    ASSERT_TRUE(QDir::setCurrent(testing_support::makeTempDir(QStringLiteral("working-folder"))));
    // A failed ASSERT returns from the body at once, and the working folder belongs to the whole
    // process. The guard puts it back on that way out as well, so later tests are not left in the
    // temporary folder.
    const auto restoreFolder = qScopeGuard([&] { QDir::setCurrent(previousFolder); });

    RecordFilesWindowController window;

    awaitLoaded(window);
    window.show();
    QSignalSpy finished(&window, &RecordFilesWindowController::deleteFinished);
    // Refusal comes first, since it must leave both recordings in place for the second round, in
    // which the user agrees.
    for (bool agree : {false, true}) {
        selectRows(window, {0, 1});
        window.deleteFileAction();
        // The attempt with the trash ends with its own deleteFinished, before the user has
        // answered. After agreement the signal comes once more for the deletion proper, which is
        // the second wait at the end of the loop.
        ASSERT_TRUE(finished.wait(30000));
        ASSERT_TRUE(testing_support::waitFor([] { return shownAlert() != nullptr; }));
        // The word boundaries ask for 2 as a number by itself; a 2 within 12 or 20 would not do.
        EXPECT_TRUE(shownMessage().contains(QRegularExpression(QStringLiteral("\\b2\\b")))) << shownMessage().toStdString();
        EXPECT_EQ(window.listDataArray().size(), 2); // nothing went yet
        EXPECT_TRUE(QFile::exists(a->filePath()));
        EXPECT_TRUE(QFile::exists(b->filePath()));
        // QDir::isEmpty() is true for a folder that does not exist too, so this holds whether the
        // folder was never made or was made and cleared again.
        EXPECT_TRUE(QDir(QStringLiteral("files")).isEmpty()); // nothing left under the working folder
        EXPECT_TRUE(QDir(QStringLiteral("info")).isEmpty());
        finished.clear();
        if (!agree) {
            shownAlert()->clickCancel();
            ASSERT_TRUE(testing_support::waitFor([] { return shownAlert() == nullptr; }));
            deliverDataChanges(); // nothing may be removed meanwhile: neither on the store's queue nor after
            EXPECT_TRUE(QFile::exists(a->filePath()) && QFile::exists(b->filePath()));
            EXPECT_EQ(window.listDataArray().size(), 2);
            continue;
        }
        shownAlert()->clickCommit();
        ASSERT_TRUE(finished.wait(30000));
    }
    EXPECT_TRUE(window.listDataArray().isEmpty());
    EXPECT_FALSE(QFile::exists(a->filePath()));
    EXPECT_FALSE(QFile::exists(b->filePath()));
    EXPECT_TRUE(home.database()->getAllRecordFileData()->isEmpty());
}

TEST_F(RecordFilesWindowTest, RenameChangesFileAndRowOnlyForAValidName)
{
    RecordFileModelPtr clip = home.addRecording(QStringLiteral("20240101_120000.mp4"), minutesAgo(1));
    home.addRecording(QStringLiteral("taken.mp4"), minutesAgo(2));
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();
    struct Case
    {
        // What goes into the name field, without the suffix, which the dialog leaves out and the
        // rename puts back: "New Year" becomes "New Year.mp4".
        QString typed;
        QString expectedName; // the file's name afterwards
        QString refusalKey;   // empty: the dialog closes
    };
    // 260 characters, more than the 255 bytes that common Linux file systems allow for one file
    // name, even before ".mp4" is added.
    const QString tooLong(260, QLatin1Char('n'));
    // The order matters, as the cases work on one recording in turn: after the case with the
    // spaces around it, the file is New Year.mp4, and that is what the last case has to leave in
    // place. The first case keeps the present name and must not be refused as taken by the
    // recording itself.
    const Case cases[] = {
        {QStringLiteral("20240101_120000"), QStringLiteral("20240101_120000.mp4"), QString()},
        {QStringLiteral(""), QStringLiteral("20240101_120000.mp4"), QStringLiteral("record_files_rename_error_empty")},
        {QStringLiteral("a/b"), QStringLiteral("20240101_120000.mp4"), QStringLiteral("record_files_rename_error_separator")},
        {QStringLiteral(".."), QStringLiteral("20240101_120000.mp4"), QStringLiteral("record_files_rename_error_dots")},
        {tooLong, QStringLiteral("20240101_120000.mp4"), QStringLiteral("record_files_rename_error_too_long")},
        {QStringLiteral("taken"), QStringLiteral("20240101_120000.mp4"), QStringLiteral("record_files_rename_error_taken")},
        {QStringLiteral("  New Year  "), QStringLiteral("New Year.mp4"), QString()},
        // A leading dot would hide the recording's file.
        {QStringLiteral(".hidden"), QStringLiteral("New Year.mp4"), QStringLiteral("record_files_rename_error_hidden")},
    };
    for (const Case &c : cases) {
        // Looked up anew in each round, under the name the previous case left behind.
        const int row = int(rowNames(window).indexOf(clip->fileName()));
        ASSERT_GE(row, 0);
        const QString before = clip->filePath();
        window.renameFileAtIndex(row);
        RecordRenameViewController *dialog = window.renameController();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(testing_support::waitFor([&] { return dialog->isVisible(); })) << c.typed.toStdString();
        // completeBaseName() is everything before the last dot, so the user starts from the
        // present name without its suffix.
        EXPECT_EQ(dialog->inputTextField()->text(), QFileInfo(before).completeBaseName());
        dialog->inputTextField()->setText(c.typed);
        dialog->clickCommit();
        const QString expectedPath = home.recordings + QLatin1Char('/') + c.expectedName;
        // A refused name keeps the dialog open with the reason in it, and the file stays where it
        // was. The dialog has to be cancelled by hand here, or the wait for its closing would run
        // out.
        if (!c.refusalKey.isEmpty()) {
            EXPECT_EQ(dialog->errorLabel()->text(), ZXLocalizedString(c.refusalKey)) << c.typed.toStdString();
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(QFile::exists(before));
            dialog->clickCancel();
        }
        // The dialog may be deleted once it has closed. The QPointer then turns null, where the
        // raw pointer would be left dangling.
        QPointer<RecordRenameViewController> guard(dialog);
        ASSERT_TRUE(testing_support::waitFor([&] { return !guard || !guard->isVisible(); }));
        // True at once after a refusal, since the name did not change. After an accepted name it
        // waits until the list has taken the change in.
        ASSERT_TRUE(testing_support::waitFor([&] { return rowNames(window).contains(c.expectedName); }))
            << c.typed.toStdString();
        EXPECT_TRUE(QFile::exists(expectedPath)) << c.typed.toStdString();
        EXPECT_EQ(home.database()->getDataWithFileId(clip->fileId()).row->filePath(), expectedPath);
        // Read again by file id, which a rename leaves as it is. The model held so far may still
        // carry the old name and path, and the next round finds its row and its file through them.
        clip = home.database()->getDataWithFileId(clip->fileId()).row;
    }
    EXPECT_EQ(fileEvents.size(), 0); // the event belongs to the cell's button
    selectRows(window, {int(rowNames(window).indexOf(clip->fileName()))});
    RecordFileCell *cell = window.cellAtRow(int(rowNames(window).indexOf(clip->fileName())));
    // renameFileAtIndex() above opened the dialog without an event. Going through the button
    // reports one, so a single "rename" event is expected after all the cases.
    cell->renameButton()->click();
    ASSERT_TRUE(testing_support::waitFor([&] { return window.renameController() && window.renameController()->isVisible(); }));
    EXPECT_EQ(fileEvents, QStringList{QStringLiteral("重命名")});
    window.renameController()->clickCancel();
}

// A second click on the pencil while the dialog stands opens nothing: once the first is
// answered no second dialog comes up with the name that is gone.
TEST_F(RecordFilesWindowTest, ASecondClickOnTheRenamePencilOpensNoSecondDialog)
{
    const RecordFileModelPtr clip = home.addRecording(QStringLiteral("clip.mp4"), minutesAgo(1));
    RecordFilesWindowController window;
    awaitLoaded(window);
    selectRows(window, {0});
    RecordFileCell *cell = window.cellAtRow(0);
    cell->renameButton()->click();
    // A QPointer, because the dialog is looked at again after it has been answered and may be
    // deleted by then.
    const QPointer<RecordRenameViewController> dialog = window.renameController();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(testing_support::waitFor([&] { return dialog && dialog->isVisible(); }));
    cell->renameButton()->click();
    // Comparing pointers shows that the second click neither replaced the dialog nor opened
    // another in its place.
    EXPECT_EQ(window.renameController(), dialog.data());

    QSignalSpy finished(&window, &RecordFilesWindowController::renameFinished);
    dialog->inputTextField()->setText(QStringLiteral("renamed"));
    dialog->clickCommit();
    // Looks at what the spy has collected instead of calling its wait(), so it also passes when
    // the signal came while clickCommit() was still running.
    ASSERT_TRUE(testing_support::waitFor([&] { return !finished.isEmpty(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(finished.first().first().toBool());
    ASSERT_TRUE(testing_support::waitFor([&] { return !dialog || !dialog->isVisible(); }));
    // A second dialog might be queued and not yet open. One pass of the event loop lets it come up
    // before the windows are searched; a search made earlier would prove nothing.
    ASSERT_TRUE(testing_support::eventLoopPassed());
    // Goes through the application's top-level windows, because the window's own pointer knows
    // about one dialog and would not betray an extra one.
    for (QWidget *top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible() && top->findChild<RecordRenameViewController *>())
            << "a second rename dialog came up";
    EXPECT_TRUE(QFile::exists(home.recordings + QStringLiteral("/renamed.mp4")));
    // A later click opens the dialog again, under the new name.
    window.cellAtRow(0)->renameButton()->click();
    ASSERT_TRUE(testing_support::waitFor([&] { return window.renameController() && window.renameController()->isVisible(); }));
    EXPECT_EQ(window.renameController()->inputTextField()->text(), QStringLiteral("renamed"));
    window.renameController()->clickCancel();
}

TEST_F(RecordFilesWindowTest, RevealShowsEverySelectedFileInOneFileManagerCall)
{
    QList<RecordFileModelPtr> models;
    for (int i = 0; i < 4; ++i)
        models << home.addRecording(QStringLiteral("clip %1.mp4").arg(i), minutesAgo(i));
    RecordFilesWindowController window;
    awaitLoaded(window);
    // Selected out of order on purpose. The file manager is expected to get the files in list
    // order: 0, 2, 3.
    selectRows(window, {3, 0, 2});

    // A second, named connection to the same bus, so the call leaves the window's side and comes
    // in at another bus client, as it would with a real file manager.
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
    ASSERT_TRUE(service.isConnected());
    FakeFileManager fake;
    // The object is registered before the service name is claimed. From the moment the name is on
    // the bus calls may come in, and they have to find the object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    window.openFileFolderAction();
    ASSERT_TRUE(testing_support::waitFor([&] { return !fake.calls.isEmpty(); }));
    ASSERT_TRUE(fileManagerPassed()); // any later call, and what its answer led to, has come through
    ASSERT_EQ(fake.calls.size(), 1);
    QStringList shown;
    // URIs escape characters such as spaces, so "clip 0.mp4" may travel as "clip%200.mp4".
    // toLocalFile() turns it back into a path that can be compared.
    for (const QString &uri : fake.calls.first())
        shown << QUrl(uri).toLocalFile();
    EXPECT_EQ(shown, (QStringList{models[0]->filePath(), models[2]->filePath(), models[3]->filePath()}));
    EXPECT_TRUE(urls.opened.isEmpty());
    EXPECT_EQ(fileEvents, QStringList{QStringLiteral("打开文件夹")});

    // Without a file manager on the bus the folder opens instead.
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
    window.openFileFolderAction();
    ASSERT_TRUE(testing_support::waitFor([&] { return !urls.opened.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(urls.opened.first(), QUrl::fromLocalFile(home.recordings));
    // The fake object still exists, so its unchanged count shows that the second action did not go
    // to it.
    EXPECT_EQ(fake.calls.size(), 1);
}

namespace {

// Renames the row through the dialog, as the user does; answers whether it was renamed.
// `whenShown` runs once the dialog is on screen, before the name is typed.
bool renameThroughTheDialog(RecordFilesWindowController &window, int row, const QString &typed,
                            const std::function<void()> &whenShown = {})
{
    // Set up before the rename starts, so that an answer given quickly is not missed.
    QSignalSpy finished(&window, &RecordFilesWindowController::renameFinished);
    window.renameFileAtIndex(row);
    RecordRenameViewController *dialog = window.renameController();
    if (!dialog || !testing_support::waitFor([&] { return dialog->isVisible(); }))
        return false;
    // The place for a caller to begin something that should cover the rename but not the making of
    // the dialog, such as the watch on the main thread in the long list's test.
    if (whenShown)
        whenShown();
    dialog->inputTextField()->setText(typed);
    dialog->clickCommit();
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns bool. As EXPECT does not stop the function, the next line checks again before
    // it reads the first signal.
    EXPECT_TRUE(testing_support::waitFor([&] { return !finished.isEmpty(); }, std::chrono::seconds(15)));
    return !finished.isEmpty() && finished.first().first().toBool();
}

// Snapshot of the row widgets for a later comparison. They are QPointers because a deleted
// widget's address may be given to a new one: raw pointers could then compare equal, while a
// QPointer to the deleted widget has turned null.
QList<QPointer<RecordFileCell>> rowWidgets(const RecordFilesWindowController &window)
{
    QList<QPointer<RecordFileCell>> cells;
    for (int row = 0; row < window.listTableView()->count(); ++row)
        cells << window.cellAtRow(row);
    return cells;
}

// Names the selection by recording instead of by row, so it can be compared after rows have moved.
// It is -1 unless exactly one row is selected.
qint64 selectedFileId(const RecordFilesWindowController &window)
{
    const QList<int> rows = window.selectedRowIndexes();
    return rows.size() == 1 ? window.listDataArray().at(rows.first())->fileId() : -1;
}

} // namespace

// A long list: a rename and a new recording each touch one row. No other row widget is
// made again, the selection stays on its recording, and the main thread never waits on
// the database meanwhile.
TEST_F(RecordFilesWindowTest, ARenameOrANewRecordingUpdatesOneRowAndKeepsTheSelection)
{
    constexpr int kRows = 500;
    {
        // Written off the main thread in one go, as earlier recordings would have been.
        std::thread writer([&] {
            // The number is padded to three digits, as in "clip 007.mp4", and row i shows clip i.
            // The ages begin at 10 minutes, which leaves the top of the list free for the
            // recording that is added later.
            for (int i = 0; i < kRows; ++i)
                home.addRecording(QStringLiteral("clip %1.mp4").arg(i, 3, 10, QLatin1Char('0')), minutesAgo(10 + i), 16);
        });
        writer.join();
    }
    RecordFilesWindowController window;
    window.show();
    awaitLoaded(window);
    ASSERT_EQ(window.listTableView()->count(), kRows);
    // Lets change notices still under way from the 500 writes arrive before the snapshot is taken,
    // so they cannot be mistaken for effects of the rename.
    deliverDataChanges();
    selectRows(window, {7});
    const qint64 selected = selectedFileId(window);
    const QList<QPointer<RecordFileCell>> before = rowWidgets(window);

    // Watched from the commit on: opening the dialog makes a window, which is not the list's work.
    std::optional<testing_support::MainThreadGapWatch> mainThread;
    // A rename: the row shows the new name in its own widget.
    ASSERT_TRUE(renameThroughTheDialog(window, 7, QStringLiteral("renamed in place"), [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.renameController()->window(), 30000));
        ASSERT_TRUE(testing_support::eventLoopPassed());
        mainThread.emplace();
    }));
    deliverDataChanges();
    EXPECT_EQ(rowWidgets(window), before) << "a rename made row widgets anew";
    EXPECT_EQ(window.cellAtRow(7)->nameLabel()->text(), QStringLiteral("renamed in place.mp4"));
    EXPECT_EQ(selectedFileId(window), selected);
    // A rename does not touch the creation time, so the recording stays in row 7.
    EXPECT_EQ(window.selectedRowIndexes(), QList<int>{7});

    // A new recording: one widget more, at the top; every other row keeps its widget and colour order.
    std::thread recorder([&] { home.addRecording(QStringLiteral("just finished.mp4"), minutesAgo(0)); });
    // The write is over once the thread is joined, but the window hears of it through the event
    // loop, which is why the row count is waited for next.
    recorder.join();
    ASSERT_TRUE(testing_support::waitFor([&] { return window.listTableView()->count() == kRows + 1; }));
    deliverDataChanges();
    const QList<QPointer<RecordFileCell>> after = rowWidgets(window);
    // Of the 501 widgets, those in rows 1 to 500 must be the very ones that stood in rows 0 to
    // 499.
    EXPECT_EQ(after.mid(1), before) << "a new recording made other row widgets anew";
    EXPECT_FALSE(before.contains(after.first()));
    EXPECT_EQ(window.cellAtRow(0)->nameLabel()->text(), QStringLiteral("just finished.mp4"));
    EXPECT_EQ(selectedFileId(window), selected);
    // The recording is the same, but the new row above it moves it from 7 to 8.
    EXPECT_EQ(window.selectedRowIndexes(), QList<int>{8});
    // The moved rows keep their widgets yet change their colour, since each went from even to odd
    // or the other way round. The samples are the new row, the one right below it, the selected
    // one and the last.
    for (int row : {0, 1, 8, kRows})
        EXPECT_EQ(window.cellAtRow(row)->normalBackgroundColor(),
                  QColor(row % 2 == 0 ? QStringLiteral("#31313E") : QStringLiteral("#22222D")))
            << row;
    // A wait on the database would hold the thread for seconds; a busy machine keeps under 2 s.
    mainThread->expectNeverHeld(std::chrono::milliseconds(2000));
}

// The database is held by another program past the wait for its lock: the rename does not
// half happen. The file keeps its name, the row too, and the user is told.
TEST_F(RecordFilesWindowTest, ARenameWhoseRowCannotBeWrittenLeavesFileAndRowUnchanged)
{
    RecordFileModelPtr clip = home.addRecording(QStringLiteral("kept name.mp4"), minutesAgo(1));
    RecordFilesWindowController window;
    window.show();
    awaitLoaded(window);
    selectRows(window, {0});

    sqlite3 *other = nullptr;
    // A connection of its own, next to the store's. SQLite's locks hold between two connections in
    // one process just as between two programs.
    ASSERT_EQ(sqlite3_open(home.database()->dbPath().toUtf8().constData(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once; a plain BEGIN would wait for the first read or write
    // and would not block anyone yet.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The helper returns after renameFinished, so the store's whole wait for the lock and its
    // giving up happen while the lock is held.
    const bool renamed = renameThroughTheDialog(window, 0, QStringLiteral("new name"));
    // Released before the checks, which read the same database and would otherwise run into the
    // lock themselves.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_FALSE(renamed);
    EXPECT_TRUE(QFile::exists(clip->filePath()));
    EXPECT_FALSE(QFile::exists(home.recordings + QStringLiteral("/new name.mp4")));
    EXPECT_EQ(home.database()->getDataWithFileId(clip->fileId()).row->filePath(), clip->filePath());
    EXPECT_EQ(rowNames(window), QStringList{QStringLiteral("kept name.mp4")});
    EXPECT_EQ(window.selectedRowIndexes(), QList<int>{0});
    EXPECT_EQ(shownMessage(), ZXLocalizedString(QStringLiteral("record_files_error_rename_failed")));
}

// The list's database was damaged: the list starts anew, and the user is told once where
// the old file is kept.
TEST_F(RecordFilesWindowTest, ADamagedDatabaseIsToldOnceWithWhereItIsKept)
{
    const QString database = home.database()->dbPath();
    QFile file(database);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text repeated makes 2200 bytes, well past the 100-byte header that SQLite looks at
    // first. An empty file would not do, because SQLite takes that for a new, empty database.
    file.write(QByteArray("not a database at all\n").repeated(100));
    file.close();
    // Loading the configuration makes a new store, which opens the file again and so comes upon
    // the damage.
    ConfigManager::sharedInstance().loadConfiguration();
    {
        RecordFilesWindowController window;
        window.show();
        awaitLoaded(window);
        EXPECT_TRUE(window.listDataArray().isEmpty());
        ASSERT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); }));
        const QStringList aside = QFileInfo(database).dir().entryList({QStringLiteral("qv_data.db.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        // The message has to name the file that was actually set aside, since that name is how the
        // user finds the old list.
        EXPECT_TRUE(shownMessage().contains(aside.first())) << shownMessage().toStdString();
        dismissAlert();
    }
    RecordFilesWindowController again;
    again.show();
    awaitLoaded(again);
    // Gives a second message the chance to appear; without this the check that none is shown could
    // simply come too early.
    deliverDataChanges();
    EXPECT_TRUE(shownMessage().isEmpty()) << "told once";
}

// The list could not be read while another program held the database: the row written
// once it lets go brings the whole list back, not that row alone.
TEST_F(RecordFilesWindowTest, AListReadWhileTheDatabaseWasLockedIsReadAgainOnTheNextChange)
{
    home.addRecording(QStringLiteral("older.mp4"), minutesAgo(5));
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(home.database()->dbPath().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    RecordFilesWindowController window;
    window.show();
    // The read waits for the lock before it gives up.
    ASSERT_TRUE(testing_support::waitFor([&] { return window.isLoaded(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(window.listDataArray().isEmpty());
    EXPECT_EQ(shownMessage(), ZXLocalizedString(QStringLiteral("record_files_error_database")));
    dismissAlert();
    auto kept = std::make_shared<RecordFileModel>();
    kept->setFileName(QStringLiteral("new.mp4"));
    kept->setFilePath(home.recordings + QStringLiteral("/new.mp4"));
    kept->setCreateTime(QDateTime::currentDateTime());
    RecordFileManager::StoreOutcome outcome = RecordFileManager::StoreOutcome::Failed;
    // Runs on the store's thread while the caller waits for the result. An empty result means the
    // job was not carried out and is counted as a failure.
    outcome = ConfigManager::sharedInstance()
                  .recordStore()
                  ->performAndWait([&](RecordFileManager &database) { return database.storeRow(kept); })
                  .value_or(RecordFileManager::StoreOutcome::Failed);
    // The lock is still held at this point, so the row cannot be in the database yet. Kept means
    // the store holds on to it and writes it after the ROLLBACK below, with no further call from
    // here.
    EXPECT_EQ(outcome, RecordFileManager::StoreOutcome::Kept);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Two rows are expected: the window has not listed older.mp4 so far, so merely adding the
    // changed row would give one.
    EXPECT_TRUE(testing_support::waitFor([&] { return window.listDataArray().size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(rowNames(window), (QStringList{QStringLiteral("new.mp4"), QStringLiteral("older.mp4")}));
}

// A change whose row cannot be read while another program holds the database does not
// take the row off the list: the list says it could not be read, and reads itself whole
// with the next change once the database is free.
TEST_F(RecordFilesWindowTest, ARowThatCannotBeReadStaysListedAndTheListSaysSo)
{
    RecordFileModelPtr clip = home.addRecording(QStringLiteral("clip.mp4"), minutesAgo(5));
    RecordFilesWindowController window;
    window.show();
    awaitLoaded(window);
    ASSERT_TRUE(window.loadErrorText().isEmpty());

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(home.database()->dbPath().toUtf8().constData(), &other), SQLITE_OK);
    // Called by hand midway and again by the guard at the end. Setting the pointer to null makes
    // the second call do nothing, so the connection is not closed twice.
    auto release = [&] {
        if (!other)
            return;
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        other = nullptr;
    };
    const auto releaseAtEnd = qScopeGuard(release);
    // Taken after the window has loaded, so there is a good list to lose when the next read fails.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The row changed (as a finished measure would change it) just before the lock was taken.
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(RecordFileManager::kNotificationRecordFileDataChanged), nullptr,
        {{QString::fromLatin1(RecordFileManager::kChangedIdKey), clip->fileId()},
         {QString::fromLatin1(RecordFileManager::kChangeKindKey), QString::fromLatin1(RecordFileManager::kChangeUpdated)}});
    // The notice names a changed row and makes the window read it. That read fails on the lock,
    // and the reason turns up as the list's error text.
    ASSERT_TRUE(testing_support::waitFor([&] { return !window.loadErrorText().isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(window.loadErrorText().contains(QDir::toNativeSeparators(home.database()->dbPath())))
        << window.loadErrorText().toStdString();
    EXPECT_EQ(rowNames(window), QStringList{QStringLiteral("clip.mp4")});
    release();

    home.addRecording(QStringLiteral("next.mp4"), minutesAgo(0));
    // This change comes with the database free again. Both rows must be there and the error text
    // gone, which takes a full read rather than the one new row.
    ASSERT_TRUE(testing_support::waitFor([&] { return window.listDataArray().size() == 2; }));
    EXPECT_EQ(rowNames(window), (QStringList{QStringLiteral("next.mp4"), QStringLiteral("clip.mp4")}));
    EXPECT_TRUE(window.loadErrorText().isEmpty()) << window.loadErrorText().toStdString();
}

// Lowers (or raises again) the calling thread's power to pass file permissions: a test run
// as root meets a folder or file it may not touch as any user would. False when the
// thread's capabilities cannot be changed.
bool passFilePermissions(bool pass)
{
    // Version 3 of the interface spreads the capability set over two 32-bit words, hence the array
    // below. The pid 0 means the calling thread, and no other thread of the process is affected.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Both have to go: the first passes over read, write and execute checks, the second over
    // checks for reading files and searching folders. Their numbers are 1 and 2, so both bits (2
    // and 4) lie in the first word.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // Raising is masked with the permitted set, because the kernel refuses a capability
        // outside it. For an ordinary user nothing is raised and the call still succeeds. Lowering
        // leaves the permitted set alone, so it can be undone.
        if (pass)
            data[0].effective |= (1u << capability) & data[0].permitted;
        else
            data[0].effective &= ~(1u << capability);
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// The record store's thread, where the database is opened, meets permissions as a user does.
bool storeMeetsPermissions(bool meets)
{
    // Capabilities belong to a thread, so the change has to be made by a job on the store's own
    // thread; made here it would alter the test's thread and not the one that opens the database.
    // False also when the job did not run.
    return ConfigManager::sharedInstance()
        .recordStore()
        ->performAndWait([meets](RecordFileManager &) { return passFilePermissions(!meets); })
        .value_or(false);
}

// A database file that cannot be read, and cannot be moved aside (where it is damaged): the
// read says why, naming the file and SQLite's own message, and the list shows it in place
// of an empty list.
TEST_F(RecordFilesWindowTest, ADatabaseThatCannotBeReadShowsTheFileAndSQLitesMessage)
{
    // The long names make the database large: 40 rows with more than 150 characters each.
    for (int i = 0; i < 40; ++i)
        home.addRecording(QStringLiteral("recording %1 %2.mp4").arg(i).arg(QString(150, QLatin1Char('x'))),
                          minutesAgo(i));
    const QString database = home.database()->dbPath();
    const QString folder = QFileInfo(database).absolutePath();
    QFile original(database);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray realDatabase = original.readAll();
    original.close();
    // More than four blocks of 4096 bytes, so the half kept in the truncated case still has a
    // proper header but lacks pages that the header counts on.
    ASSERT_GT(realDatabase.size(), 4 * 4096);

    struct Case
    {
        const char *name;
        QByteArray bytes;            // the file's content
        // Empty flags mean that not even the owner may read the file.
        QFileDevice::Permissions fileMode;
        bool folderReadOnly;         // so that a damaged file cannot be moved aside
        bool lockedElsewhere;        // another program holds an exclusive lock
        QStringList sqliteMessages;  // what SQLite says (one of these)
    };
    const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const Case cases[] = {
        {"not a database", QByteArray("this is a shopping list, not a database\n").repeated(100), readWrite, true, false,
         {QStringLiteral("file is not a database")}},
        {"permission denied", realDatabase, {}, false, false, {QStringLiteral("unable to open database file")}},
        {"truncated", realDatabase.left(realDatabase.size() / 2), readWrite, true, false,
         {QStringLiteral("database disk image is malformed"), QStringLiteral("file is not a database")}},
        {"locked by another program", realDatabase, readWrite, false, true, {QStringLiteral("database is locked")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file depends on the rights of its folder, not on its own. The previous
        // round's guard has made the folder writable again, so even the unreadable file goes.
        QFile::remove(database);
        {
            QFile file(database);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        // The mode comes after the content and the folder's after both, since a file could not be
        // written or made once these rights are gone.
        ASSERT_TRUE(QFile::setPermissions(database, c.fileMode));
        if (c.folderReadOnly) {
            // Read and execute without write: the files in it can still be reached, but none can
            // be renamed or created there.
            ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // Runs at the end of each round and also when an ASSERT leaves the test. The lock's guard
        // is declared later and so runs first, then the rights come back.
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QFile::setPermissions(database, readWrite);
        });
        sqlite3 *other = nullptr;
        const auto release = qScopeGuard([&] {
            if (other) {
                sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(other);
            }
        });
        if (c.lockedElsewhere) {
            // The lock is in place before the new store is made, so the store meets it from its
            // very first access.
            ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        ConfigManager::sharedInstance().loadConfiguration(); // a new store opens the file anew
        // Has to follow loadConfiguration(), because it is the thread of the store now in use that
        // must lose its power over permissions.
        ASSERT_TRUE(storeMeetsPermissions(true));
        const auto matches = [&c](const QString &text) {
            return std::any_of(c.sqliteMessages.begin(), c.sqliteMessages.end(),
                               [&text](const QString &message) { return text.contains(message); });
        };

        // The read itself.
        std::optional<RecordStore::ListRead> read;
        QObject caller;
        ConfigManager::sharedInstance().recordStore()->readAll(&caller, [&](const RecordStore::ListRead &r) {
            EXPECT_EQ(QThread::currentThread(), caller.thread()) << "answered on the caller's thread";
            read = r;
        });
        ASSERT_TRUE(testing_support::waitFor([&] { return read.has_value(); }, std::chrono::seconds(60)));
        // The error and an empty list must stay apart: no value here means unread, while an empty
        // list would claim that there are no recordings.
        EXPECT_FALSE(read->rows.has_value()) << "a list that could not be read is no empty list";
        EXPECT_EQ(read->error.path, database);
        EXPECT_TRUE(matches(read->error.message)) << read->error.message.toStdString();
        EXPECT_TRUE(read->error.text().contains(database)) << read->error.text().toStdString();

        // The list window.
        RecordFilesWindowController window;
        window.show();
        ASSERT_TRUE(testing_support::waitFor([&] { return window.isLoaded(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(window.listDataArray().isEmpty());
        EXPECT_TRUE(window.loadErrorLabel()->isVisible());
        const QString shown = window.loadErrorText();
        EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(database))) << shown.toStdString();
        EXPECT_TRUE(matches(shown)) << shown.toStdString();
        EXPECT_EQ(shownMessage(), ZXLocalizedString(QStringLiteral("record_files_error_database")));
        dismissAlert();
        // Nothing was moved aside nor made in its place.
        EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("qv_data.db.corrupt-*")}).isEmpty());
        // The store's thread gets its power back before the round ends, which undoes what was
        // taken at its start.
        EXPECT_TRUE(storeMeetsPermissions(false));
    }

    // A database that reads again lists its rows, and the cause is gone.
    QFile::remove(database);
    {
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(realDatabase);
    }
    ConfigManager::sharedInstance().loadConfiguration();
    RecordFilesWindowController window;
    window.show();
    awaitLoaded(window);
    // All 40 rows come back from the bytes saved at the start, so the failed reads in between left
    // no mark on what is shown.
    EXPECT_EQ(window.listDataArray().size(), 40);
    EXPECT_FALSE(window.loadErrorLabel()->isVisible());
    EXPECT_TRUE(window.loadErrorText().isEmpty());
    EXPECT_TRUE(shownMessage().isEmpty()) << shownMessage().toStdString();
}

// A merge that could not mix the microphone in: the list says so in the user's language,
// the row keeps the reason, and reveal shows the movie and the kept microphone file.
TEST_F(RecordFilesWindowTest, AFailedMergeIsToldAndRevealShowsBothKeptFiles)
{
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm-merge"));
    ASSERT_TRUE(service.isConnected());
    FakeFileManager fake;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // Opening a bus connection under a name already in use returns the existing one, so the guard
    // needs no capture. Declared after the fake, it runs before the fake is destroyed, and no call
    // can reach a dead object.
    const auto cleanUp = qScopeGuard([] {
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm-merge"))
            .unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm-merge"));
    });

    const std::pair<const char *, const char *> languages[] = {{"en", "Both files are kept"}, {"zh-Hans", "两个文件均已保留"}};
    int n = 0;
    for (const auto &[language, keptText] : languages) {
        ZXLocalization::standardLocalization().setUserLanguage(QString::fromLatin1(language));
        // The counter gives the names 20250101_120000 and 20250101_120001. It has already gone up
        // when the age is worked out in the next statement, so the recordings are one and two
        // minutes old.
        const QString stamp = QStringLiteral("20250101_12000%1").arg(n++);
        RecordFileModelPtr movie = addMergingRecording(home, stamp + QStringLiteral(".mp4"), minutesAgo(n));
        const QString microphone = home.recordings + QLatin1Char('/') + stamp + QStringLiteral("(1).m4a");
        QFile audio(microphone);
        ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
        audio.write("microphone");
        audio.close();
        RecordFilesWindowController window;
        awaitLoaded(window);
        // Looked up by id, because in the second round the first movie is still listed and, being
        // newer, stands above this one.
        const int row = window.rowOfFileId(movie->fileId());
        ASSERT_GE(row, 0);

        // What the recording session reports when the mix fails (its text as the engine words it).
        const QString text =
            engineLocalizedString(QStringLiteral("record_error_merge_failed"), {movie->filePath(), microphone});
        const Error error(RecordSession::kErrorDomain, RecordSession::MergeFailed, QStringLiteral("mix failed"),
                          {{Error::kLocalizedDescriptionKey, text},
                           {Error::kFilePathKey, movie->filePath()}});
        // Progress and state are the same as at the end of a merge that went well; it is the added
        // error entry that tells this one failed.
        emit RecordManager::sharedInstance()->fileProcessingUpdated(FileProcessingState::fromUserInfo(
        {{QStringLiteral("progress"), 1}, {QStringLiteral("state"), 1}, {QStringLiteral("size"), 4096},
             {QStringLiteral("sizeString"), QStringLiteral("4 KB")}, {QStringLiteral("url"), movie->filePath()},
             {QStringLiteral("error"), QVariant::fromValue(error)}}));
        ASSERT_TRUE(testing_support::waitFor([&] { return shownMessage() == text; })) << language;
        EXPECT_TRUE(text.contains(QString::fromUtf8(keptText))) << text.toStdString();
        EXPECT_TRUE(text.contains(movie->filePath()) && text.contains(microphone));
        // The row keeps the whole text, also as the tooltip of the size, so the reason can still
        // be read after the alert has been closed.
        EXPECT_EQ(window.cellAtRow(row)->mergeFailure(), text);
        EXPECT_EQ(window.cellAtRow(row)->sizeLabel()->toolTip(), text);
        dismissAlert();

        selectRows(window, {row});
        // The fake serves both languages. Without this the second round's wait would be met by the
        // first round's call.
        fake.calls.clear();
        window.openFileFolderAction();
        ASSERT_TRUE(testing_support::waitFor([&] { return !fake.calls.isEmpty(); }));
        QStringList shown;
        for (const QString &uri : fake.calls.first())
            shown << QUrl(uri).toLocalFile();
        // One selected row leads to two files, the movie first and then its microphone track.
        EXPECT_EQ(shown, (QStringList{movie->filePath(), microphone})) << language;
        EXPECT_TRUE(QFile::exists(movie->filePath()));
        EXPECT_TRUE(QFile::exists(microphone));
    }
    // A list opened after the failure was told shows it no more.
    RecordFilesWindowController later;
    awaitLoaded(later);
    // The tracker is shared by the whole process. A failure left in it as unshown would come up in
    // the next list to be opened, in this test or a later one.
    EXPECT_TRUE(RecordMergeTracker::sharedInstance().takeUnshownFailures().isEmpty());
}

// Titles in menu order. The menu exists after uploadFileAction(), so that has to be called first.
QStringList menuTitles(const RecordFilesWindowController &window)
{
    QStringList titles;
    for (const QKMenuItemPtr &item : window.uploadMenu()->items())
        titles << item->title;
    return titles;
}

TEST_F(RecordFilesWindowTest, TheUploadMenuListsTheSitesOfTheInterfaceLanguage)
{
    QList<QUrl> pages;
    // Pages are collected here instead of being opened, so the test starts no browser.
    QKKitSettings::setUrlOpener([&](const QUrl &url) { pages << url; });
    int browsers = 0;
    // Returning true says that a browser was started; the last part of the test returns false to
    // see the refusal.
    RecordFilesWindowController::setBrowserLauncher([&] {
        ++browsers;
        return true;
    });
    {
        RecordFilesWindowController window;
        awaitLoaded(window);
        window.show();
        window.uploadFileAction();
        ASSERT_NE(window.uploadMenu(), nullptr);
        EXPECT_EQ(window.uploadMenu()->textAlignment(), Qt::AlignHCenter);
        EXPECT_EQ(window.uploadMenu()->backgroundColor(), QColor(QStringLiteral("#31313E")));
        EXPECT_EQ(menuTitles(window), (QStringList{QStringLiteral("YouTube"), QStringLiteral("Other…")}));
        window.uploadMenu()->selectRowAtIndex(0); // the choice arrives a moment later
        ASSERT_TRUE(testing_support::waitFor([&] { return !pages.isEmpty(); }));
        // Entries are recognised by their title. "Other…" starts the browser without a page, and a
        // title that is not in the menu does nothing: one page, one launch and two events remain.
        window.handleUploadMenuSelection(QStringLiteral("Other…"));
        window.handleUploadMenuSelection(QStringLiteral("nothing like it"));
        EXPECT_EQ(pages, QList<QUrl>{QUrl(QStringLiteral("https://www.youtube.com/"))});
        EXPECT_EQ(browsers, 1);
        // The event strings are fixed names and not the menu's titles: "YouTube" is reported as
        // "Youtube", and "Other…" as "Safari".
        EXPECT_EQ(uploadEvents, (QStringList{QStringLiteral("Youtube"), QStringLiteral("Safari")}));
    }
    // The first window is gone by now. The menu of a new one must offer the sites for the language
    // set here.
    ZXLocalization::standardLocalization().setUserLanguage(QStringLiteral("zh-Hans"));
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();
    window.uploadFileAction();
    EXPECT_EQ(menuTitles(window), (QStringList{QStringLiteral("抖音"), QStringLiteral("哔哩哔哩"), QStringLiteral("腾讯视频"),
                                               QStringLiteral("优酷视频"), QStringLiteral("西瓜视频"), QStringLiteral("其他…")}));
    window.uploadMenu()->selectRowAtIndex(1);
    // Two pages in all: the one from the English menu and the one just chosen.
    ASSERT_TRUE(testing_support::waitFor([&] { return pages.size() == 2; }));
    EXPECT_EQ(pages.last().host(), QStringLiteral("member.bilibili.com"));
    EXPECT_EQ(uploadEvents.last(), QStringLiteral("bilibili"));
    RecordFilesWindowController::setBrowserLauncher([] { return false; });
    window.uploadFileAction();
    // Index 5 is the last of the six entries, the one for any other site. The launcher now reports
    // failure, and the user has to be told that no browser could be started.
    window.uploadMenu()->selectRowAtIndex(5);
    ASSERT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); }));
    EXPECT_EQ(shownMessage(), ZXLocalizedString(QStringLiteral("record_files_error_no_browser")));
}

} // namespace

#include "record_files_window_test.moc"
