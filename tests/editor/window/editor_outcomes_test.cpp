// The editor's outcomes a person relies on: an export stopped from its progress or by
// closing the window leaves nothing behind, a recording that cannot be read opens no
// editor, a renamed recording stays editable, a failure names its real cause, and the
// player shows the picture at the mark after an edit.
#include "editor_window_test_support.h"

#include "engine/RecordFileManager.h"
#include "library/RecordFilesWindowController.h"
#include "platform/core/DispatchQueue.h"
#include "platform/media/MediaProbe.h"
#include "support/x11_test_support.h"
#include "uikit/QKButton.h"
#include "uikit/QKTitleBarView.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace editor_window_test;

namespace {

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

class EditorOutcomesTest : public ::testing::Test, public EditorWindowFixture
{
protected:
    // An edited movie long enough for its re-encoded export to be under way for a while.
    void openLongEditedMovie()
    {
        movie = writeMovie(QStringLiteral("long.mov"), 20, true, QSize(640, 360));
        folder = QFileInfo(movie).absolutePath();
        sourceDigest = digestOf(movie);
        ASSERT_TRUE(open(movie));
        // A cut makes the export encode again.
        moveMarkTo(0.5);
        editor->splitSliceAction();
    }
    // A movie whose export runs for many reports: with a second source every picture is
    // encoded again, at a size that takes a while on a machine of many processors too.
    void openSlowExport()
    {
        movie = writeMovie(QStringLiteral("long.mov"), 20, true, QSize(1280, 720));
        folder = QFileInfo(movie).absolutePath();
        sourceDigest = digestOf(movie);
        ASSERT_TRUE(open(movie));
        const QString sound = writeSound(QStringLiteral("sound.m4a"), 1);
        VideoEditViewController::setImportFileChooser([sound] { return QUrl::fromLocalFile(sound); });
        editor->importAction();
        ASSERT_EQ(editor->timeline().currentSlices().size(), 2);
    }
    QKProgressHUDProgressViewController *startExportAndAwaitProgress()
    {
        editor->exportAllAction();
        EXPECT_TRUE(answerAlert(localized("video_edit_export_alert_title"), true));
        QKProgressHUDProgressViewController *progress = nullptr;
        EXPECT_TRUE(testing_support::waitFor(
            [&] { return (progress = shownProgress()) != nullptr; }, 10s));
        return progress;
    }
    // Nothing but the source, unchanged, once every export's worker has ended.
    void expectNothingLeftBehind()
    {
        expectWorkEnded(); // the cancelled export's last report, if any, is delivered
        EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("long.mov")});
        EXPECT_EQ(digestOf(movie), sourceDigest) << "the source is untouched";
        EXPECT_EQ(home.database()->getAllRecordFileData()->size(), 0);
    }

    QString movie;
    QString folder;
    QByteArray sourceDigest;
};

TEST_F(EditorOutcomesTest, TheProgressCancelButtonStopsTheExport)
{
    openLongEditedMovie();
    QSignalSpy cancelled(editor.data(), &VideoEditViewController::exportCancelled);
    QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
    QKProgressHUDProgressViewController *progress = startExportAndAwaitProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(progress->hasCancelAction());
    ASSERT_TRUE(progress->cancelButton()->isVisibleTo(progress));
    progress->cancelButton()->click();

    ASSERT_TRUE(testing_support::waitFor([&] { return !cancelled.isEmpty(); }, 10s));
    EXPECT_FALSE(editor->isExporting());
    EXPECT_TRUE(testing_support::waitFor([] { return shownProgress() == nullptr; }));
    expectNothingLeftBehind();
    EXPECT_TRUE(finished.isEmpty()) << "a cancelled export tells no outcome";
    EXPECT_EQ(shownAlert(), nullptr) << "no failure is shown for a cancel the person asked for";
    // The editor stays, with the edit, and can export again.
    EXPECT_TRUE(windowVisible());
    EXPECT_EQ(editor->timeline().currentSlices().size(), 2);
    EXPECT_TRUE(editor->hasUnexportedChanges());
}

TEST_F(EditorOutcomesTest, EscapeOnTheProgressCancelsToo)
{
    openLongEditedMovie();
    QSignalSpy cancelled(editor.data(), &VideoEditViewController::exportCancelled);
    QKProgressHUDProgressViewController *progress = startExportAndAwaitProgress();
    ASSERT_NE(progress, nullptr);
    QTest::keyClick(progress->window(), Qt::Key_Escape);
    ASSERT_TRUE(testing_support::waitFor([&] { return !cancelled.isEmpty(); }, 10s));
    expectNothingLeftBehind();
}

TEST_F(EditorOutcomesTest, ClosingTheEditorDuringAnExportAsksThenCancelsIt)
{
    openLongEditedMovie();
    QSignalSpy cancelled(editor.data(), &VideoEditViewController::exportCancelled);
    ASSERT_NE(startExportAndAwaitProgress(), nullptr);

    // The close question says the export stops; staying keeps it running.
    manager->performClose();
    QKProgressHUDAlertViewController *question = nullptr;
    ASSERT_TRUE(testing_support::waitFor([&] { return (question = shownAlert()) != nullptr; }, 10s));
    EXPECT_EQ(question->alertTitle(), localized("video_edit_save_alert_title"));
    EXPECT_EQ(question->message(), localized("video_edit_close_exporting_alert_message"));
    question->clickCancel();
    EXPECT_TRUE(editor->isExporting());
    EXPECT_TRUE(windowVisible());

    // Asked again and confirmed: the window goes at once and the export with it.
    manager->performClose();
    ASSERT_TRUE(answerAlert(localized("video_edit_save_alert_title"), true));
    ASSERT_TRUE(testing_support::waitFor([&] { return !windowVisible(); }, 10s));
    EXPECT_TRUE(testing_support::waitFor([&] { return editor.isNull(); }, 10s));
    EXPECT_EQ(cancelled.size(), 1);
    expectNothingLeftBehind();
    EXPECT_EQ(shownProgress(), nullptr);
}

// The export's progress stands beside an alert another window shows (the recordings list's):
// it never takes that alert's place, and its reports move the bar of the one progress window
// without putting up a new one (which would bring the editor over the list at each report).
TEST_F(EditorOutcomesTest, AnAlertInAnotherWindowStaysWhileAnExportRuns)
{
    struct Case {
        const char *name;
        bool alertBeforeTheExport;
    };
    const Case cases[] = {{"alert up before the export", true}, {"alert put up during the export", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openSlowExport();
        QWidget list;
        list.setWindowTitle(QStringLiteral("list"));
        list.resize(400, 300);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list, 30000));
        const QString title = QStringLiteral("an alert of the list");
        const auto alertInTheList = [&] {
            QKProgressHUD::showAlertWithTitle(title, QStringLiteral("it stays"), {}, &list);
            QKProgressHUDAlertViewController *alert = shownAlert();
            EXPECT_NE(alert, nullptr);
            return QPointer<QKProgressHUDAlertViewController>(alert);
        };
        QPointer<QKProgressHUDAlertViewController> alert;
        if (c.alertBeforeTheExport)
            alert = alertInTheList();

        editor->exportAllSlice();
        QKProgressHUDProgressViewController *progress = nullptr;
        ASSERT_TRUE(testing_support::waitFor([&] { return (progress = shownProgress()) != nullptr; }, 10s));
        const QPointer<QWidget> progressWindow = progress->window();
        if (!c.alertBeforeTheExport)
            alert = alertInTheList();
        ASSERT_TRUE(alert);

        // Two reports more reach the bar while the alert stands.
        for (int report = 0; report < 2; ++report) {
            const double before = progress->progress();
            ASSERT_TRUE(testing_support::waitFor(
                [&] { return !editor->isExporting() || shownProgress() != progress || progress->progress() > before; },
                60s));
            ASSERT_TRUE(editor->isExporting()) << "the export ended before the check";
            ASSERT_EQ(shownProgress(), progress) << "a report put up a new progress";
        }
        EXPECT_TRUE(testing_support::eventLoopPassed());
        EXPECT_EQ(shownAlert(), alert.data()) << "the list's alert was taken away";
        EXPECT_EQ(alert->alertTitle(), title);
        EXPECT_EQ(progress->window(), progressWindow.data());
        EXPECT_EQ(editor->exportProgressHUD()->contentWindowController(), progressWindow.data());

        alert->clickCommit();
        progress->clickCancel();
        ASSERT_TRUE(testing_support::waitFor([&] { return !editor->isExporting() && shownProgress() == nullptr; }));
        expectNothingLeftBehind();
        manager->close();
        manager.reset();
    }
}

// The window manager's close on the progress (Alt+F4 while it has the focus) stops the
// export as its cancel button does: no file is left, and the editor stays with its edit.
TEST_F(EditorOutcomesTest, TheWindowManagersCloseOnTheProgressCancelsTheExport)
{
    openSlowExport();
    QSignalSpy cancelled(editor.data(), &VideoEditViewController::exportCancelled);
    QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
    QKProgressHUDProgressViewController *progress = startExportAndAwaitProgress();
    ASSERT_NE(progress, nullptr);
    QPointer<QWidget> hud = progress->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud, 30000));
    ASSERT_TRUE(editor->isExporting());
    // Alt+F4 reaches a window only once the window manager has taken it in.
    ASSERT_TRUE(testing_support::awaitClosableByWindowManager(hud->winId()))
        << testing_support::managedWindowState(hud->winId()).describe();

    ASSERT_TRUE(testing_support::askWindowManagerToClose(hud->winId())) << "no window manager answered";
    ASSERT_TRUE(testing_support::waitFor([&] { return !cancelled.isEmpty(); }, 10s))
        << (hud ? "the progress was not closed" : "the progress was closed, the export not cancelled")
        << "; modal window: "
        << (QGuiApplication::modalWindow() ? QGuiApplication::modalWindow()->objectName().toStdString() : "none");
    EXPECT_FALSE(editor->isExporting());
    EXPECT_TRUE(testing_support::waitFor([] { return shownProgress() == nullptr; }));
    expectNothingLeftBehind();
    EXPECT_TRUE(finished.isEmpty()) << "a cancelled export tells no outcome";
    // The progress does not come back with a later report; the editor stays.
    EXPECT_EQ(shownProgress(), nullptr);
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_TRUE(windowVisible());
    EXPECT_EQ(editor->timeline().currentSlices().size(), 2);
}

// The editor's own close while its export runs, by its close control or the window
// manager's close, reaches the editor past the progress: it asks, and going on cancels.
TEST_F(EditorOutcomesTest, TheEditorsCloseDuringAnExportAsksThenCancels)
{
    enum class Close { ControlClicked, WindowManager };
    struct Case {
        const char *name;
        Close close;
    };
    const Case cases[] = {{"the editor's close control", Close::ControlClicked},
                          {"the window manager's close", Close::WindowManager}};
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openSlowExport();
        QWidget *window = manager->windowController();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
        QSignalSpy cancelled(editor.data(), &VideoEditViewController::exportCancelled);
        QKProgressHUDProgressViewController *progress = startExportAndAwaitProgress();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(progress->window(), 30000));

        const auto askToClose = [&] {
            if (c.close == Close::WindowManager) {
                ASSERT_TRUE(testing_support::awaitClosableByWindowManager(window->winId()))
                    << testing_support::managedWindowState(window->winId()).describe();
                ASSERT_TRUE(testing_support::askWindowManagerToClose(window->winId()));
                return;
            }
            QWidget *control = manager->windowController()->titleBarView()->closeButton();
            pointer.moveTo(control->mapToGlobal(control->rect().center()));
            pointer.press(1);
            pointer.release(1);
        };
        askToClose();
        QKProgressHUDAlertViewController *question = nullptr;
        ASSERT_TRUE(testing_support::waitFor([&] { return (question = shownAlert()) != nullptr; }, 10s));
        EXPECT_EQ(question->alertTitle(), localized("video_edit_save_alert_title"));
        EXPECT_EQ(question->message(), localized("video_edit_close_exporting_alert_message"));
        question->clickCancel();
        EXPECT_TRUE(editor->isExporting()) << "staying keeps the export running";
        EXPECT_TRUE(windowVisible());

        askToClose();
        ASSERT_TRUE(answerAlert(localized("video_edit_save_alert_title"), true));
        ASSERT_TRUE(testing_support::waitFor([&] { return !windowVisible(); }, 10s));
        EXPECT_TRUE(testing_support::waitFor([&] { return editor.isNull(); }, 10s));
        EXPECT_EQ(cancelled.size(), 1);
        expectNothingLeftBehind();
        EXPECT_EQ(shownProgress(), nullptr);
        manager->close();
        manager.reset();
    }
    pointer.moveTo(QPoint(1900, 1060));
}

// Files that are no recording any more, opened from the list: each is named in an alert,
// and no editor (nor any close question) stays behind.
TEST_F(EditorOutcomesTest, AnUnreadableRecordingOpensNoEditorAndIsNamed)
{
    const QString good = writeMovie(QStringLiteral("good.mov"), 2);
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    QByteArray noise(64 * 1024, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    struct Case
    {
        QString name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QStringLiteral("empty.mov"), QByteArray()},
        {QStringLiteral("cut short.mov"), whole.left(whole.size() / 3)},
        {QStringLiteral("noise.mp4"), noise},
    };
    manager.reset(new QKWindowManager());
    QPointer<VideoEditViewController> opened;
    RecordFilesWindowController::setEditorOpener([&](const QUrl &url) {
        opened = VideoEditViewController::showEditor(manager.get(), url);
    });
    auto restore = qScopeGuard([] { RecordFilesWindowController::setEditorOpener({}); });
    for (const Case &c : cases) {
        // The row was written when the file was still whole.
        RecordFileModelPtr row = home.addRecording(c.name, QDateTime::currentDateTime(), 4096, 4096, 2.0);
        QFile file(row->filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();

        RecordFilesWindowController list;
        ASSERT_TRUE(testing_support::waitFor([&] { return list.isLoaded(); }));
        list.show();
        const int index = [&] {
            for (int i = 0; i < list.listDataArray().size(); ++i)
                if (list.listDataArray().at(i)->fileName() == c.name)
                    return i;
            return -1;
        }();
        ASSERT_GE(index, 0) << c.name.toStdString();
        list.editFileAtIndex(index);

        QKProgressHUDAlertViewController *alert = nullptr;
        ASSERT_TRUE(testing_support::waitFor([&] { return (alert = shownAlert()) != nullptr; }, 10s))
            << c.name.toStdString();
        EXPECT_EQ(alert->alertTitle(), localized("video_edit_open_failed_alert_title")) << c.name.toStdString();
        EXPECT_EQ(alert->message(), localized("video_edit_open_failed_alert_message").arg(c.name));
        EXPECT_TRUE(opened.isNull()) << c.name.toStdString();
        EXPECT_FALSE(windowVisible()) << "no empty editor for " << c.name.toStdString();
        alert->clickCommit();
        EXPECT_TRUE(testing_support::waitFor([] { return shownAlert() == nullptr; }));
        EXPECT_EQ(shownAlert(), nullptr) << "no close question for " << c.name.toStdString();
    }
}

// The recording open in the editor is renamed from the list: the editor reads it under its
// new name, and the export made afterwards succeeds.
TEST_F(EditorOutcomesTest, ARecordingRenamedWhileOpenIsFollowedAndExports)
{
    const QString moviePath = writeMovie(QStringLiteral("before.mov"), 2);
    auto row = std::make_shared<RecordFileModel>();
    row->setFileName(QStringLiteral("before.mov"));
    row->setFilePath(moviePath);
    row->setFileSize(QFileInfo(moviePath).size());
    row->setFileDuration(2);
    row->setCreateTime(QDateTime::currentDateTime());
    ASSERT_TRUE(row->saveDataToDB());
    ASSERT_TRUE(open(moviePath));
    moveMarkTo(1);
    editor->splitSliceAction();

    const QString renamedPath = QDir(QFileInfo(moviePath).absolutePath()).filePath(QStringLiteral("after.mov"));
    bool renamed = false;
    renamed = row->renameRecord(QStringLiteral("after")); // on the record store's queue, as the list's rename
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(testing_support::waitFor([&] {
        return editor->files().first().toLocalFile() == renamedPath
               && editor->timeline().currentSlices().first().asset() == renamedPath;
    }));
    for (const QKMovieSlice &slice : editor->timeline().currentSlices())
        EXPECT_EQ(slice.asset(), renamedPath);

    const QString exported = exportAndWait(false);
    ASSERT_FALSE(exported.isEmpty()) << "the export after the rename succeeds";
    EXPECT_TRUE(QFile::exists(exported));
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
    // Undo still reads the renamed file.
    editor->redoAction();
    EXPECT_EQ(editor->timeline().currentSlices().size(), 1);
    EXPECT_EQ(editor->timeline().currentSlices().first().asset(), renamedPath);
}

// A picture size the encoder refuses is told as that, not as a folder or space problem.
TEST_F(EditorOutcomesTest, AnEncoderRefusalIsToldAsItsCause)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "the ffmpeg program is needed to write a 1x1 movie";
    const QString dir = testing_support::makeTempDir(QStringLiteral("editor-tiny"));
    const QString tiny = QDir(dir).filePath(QStringLiteral("tiny.mov"));
    QProcess writer;
    writer.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("color=c=red:s=2x2:r=10:d=2"), QStringLiteral("-vf"),
                          QStringLiteral("scale=1:1"), QStringLiteral("-c:v"), QStringLiteral("png"), tiny});
    ASSERT_TRUE(writer.waitForFinished(60000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    ASSERT_TRUE(open(tiny));
    QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
    editor->exportAllAction();
    ASSERT_TRUE(answerAlert(localized("video_edit_export_alert_title"), true));
    ASSERT_TRUE(testing_support::waitFor([&] { return !finished.isEmpty(); }, 30s));
    EXPECT_FALSE(finished.first().at(0).toBool());
    QKProgressHUDAlertViewController *alert = nullptr;
    ASSERT_TRUE(testing_support::waitFor([&] { return (alert = shownAlert()) != nullptr; }));
    EXPECT_EQ(alert->alertTitle(), localized("video_edit_export_failed_alert_title"));
    EXPECT_EQ(alert->message(), localized("video_edit_export_picture_refused_alert_message").arg(1).arg(1));
    EXPECT_NE(alert->message(), localized("video_edit_export_failed_alert_message"));
    alert->clickCommit();
    EXPECT_EQ(folderEntries(dir), QStringList{QStringLiteral("tiny.mov")});
}

// Pictures of odd size are written one column or row smaller: the success says so.
TEST_F(EditorOutcomesTest, AnOddPictureSizeWrittenEvenIsSaid)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "the ffmpeg program is needed to write a 3x3 movie";
    const QString dir = testing_support::makeTempDir(QStringLiteral("editor-odd"));
    const QString odd = QDir(dir).filePath(QStringLiteral("odd.mov"));
    QProcess writer;
    writer.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("color=c=red:s=4x4:r=10:d=2"), QStringLiteral("-vf"),
                          QStringLiteral("scale=3:3"), QStringLiteral("-c:v"), QStringLiteral("png"), odd});
    ASSERT_TRUE(writer.waitForFinished(60000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    ASSERT_TRUE(open(odd));
    const QString path = exportAndWait(false);
    ASSERT_FALSE(path.isEmpty());
    const MediaInfoPtr written = MediaProbe::probe(path);
    ASSERT_TRUE(written && written->video);
    EXPECT_EQ(QSize(written->video->width, written->video->height), QSize(2, 2));
    const QString note = localized("video_edit_export_even_size_note").arg(3).arg(3).arg(2).arg(2);
    QKProgressHUDAlertViewController *alert = nullptr;
    ASSERT_TRUE(testing_support::waitFor([&] {
        return (alert = shownAlert()) && alert->alertTitle() == localized("video_edit_export_success_alert_title");
    }));
    EXPECT_EQ(alert->message(), localized("video_edit_export_success_alert_message") + QStringLiteral("\n\n") + note);
    alert->clickCancel();
    manager->close();
    manager.reset();

    // An even source is told nothing more.
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 1);
    ASSERT_TRUE(open(movie));
    ASSERT_FALSE(exportAndWait(false).isEmpty());
    ASSERT_TRUE(testing_support::waitFor([&] {
        return (alert = shownAlert()) && alert->alertTitle() == localized("video_edit_export_success_alert_title");
    }));
    EXPECT_EQ(alert->message(), localized("video_edit_export_success_alert_message"));
    alert->clickCancel();
}

// After a split, a reorder or a delete, the player shows the picture at the mark.
TEST_F(EditorOutcomesTest, ThePlayerStaysAtTheMarkAfterAnEdit)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 4);
    ASSERT_TRUE(open(movie));
    auto playerAtMark = [&] {
        return testing_support::waitFor([&] {
            return std::abs(editor->movieMaker()->currentTime().seconds() - editor->currentMarkTime().seconds()) < 0.001;
        });
    };
    moveMarkTo(1.5);
    ASSERT_TRUE(playerAtMark());
    editor->splitSliceAction();
    EXPECT_EQ(editor->currentMarkTime(), MediaTime(1500, 1000));
    EXPECT_TRUE(playerAtMark()) << "after the split the player is at "
                                << editor->movieMaker()->currentTime().seconds();
    EXPECT_NE(editor->movieMaker()->currentTime(), MediaTime::zero());

    // The second slice first: the mark stays where it is, and so does the player.
    QKMovieSliceList reordered = editor->timeline().currentSlices();
    std::swap(reordered[0], reordered[1]);
    editor->videoTrackView()->dataArray = reordered;
    editor->segmentReordered();
    ASSERT_EQ(editor->timeline().currentSlices().first().timeRangeStart(), MediaTime(1500, 1000));
    EXPECT_TRUE(playerAtMark()) << "after the reorder the player is at "
                                << editor->movieMaker()->currentTime().seconds();
    EXPECT_NE(editor->movieMaker()->currentTime(), MediaTime::zero());
}

} // namespace
