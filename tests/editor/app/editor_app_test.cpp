// The editor as a person uses it: the real binary on the test display records a few
// seconds, the recording is opened from the recorded-files window, cut in two, its first
// half deleted and the rest exported; the export comes back as a row of the list.
#include "support/editor_app_support.h"
#include "support/movira_app_session.h"

#include "editor/QKMovieSlice.h"
#include "engine/ConfigManager.h"
#include "engine/RecordStore.h"
#include "engine/RecordFileManager.h"
#include "platform/media/edit_media_support.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

RecordFileModelPtr rowWhere(const std::function<bool(const RecordFileModelPtr &)> &match)
{
    const auto rows = ConfigManager::sharedInstance().recordStore()->database().getAllRecordFileData();
    if (rows)
        for (const RecordFileModelPtr &row : *rows)
            if (match(row))
                return row;
    return nullptr;
}

TEST(MoviraEditorApplication, RecordOpenCutDeleteTheFirstHalfExportAndFindTheRow)
{
    ASSERT_FALSE(qEnvironmentVariable("MOVIRA_BINARY").isEmpty());
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    MoviraSession session;
    // Launched as the other application tests are: with the services' own stand-in for the
    // system-sound device set aside, since the application takes only a device it loaded.
    std::string failure;
    const std::optional<QRect> mainWindow =
        session.launch({.countdown = false, .systemSound = false, .microphone = false}, &failure);
    ASSERT_TRUE(mainWindow) << failure;

    // A few seconds of the screen (the recording's length is what is checked below).
    click(pointer, modeButtonCentre(*mainWindow, 0));
    click(pointer, recordButtonCentre(*mainWindow));
    if (!waitFor([&] { return !moviraWindowFrame().has_value(); }, 10s)) {
        saveShot(grab(QGuiApplication::primaryScreen()->geometry()), QStringLiteral("editor-app-start.png"));
        FAIL() << "the main window stayed";
    }
    spin(4s); // the recording's length is what is checked below
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));

    // The recorded-files window comes with the finished recording.
    const std::optional<QRect> list = session.waitForWindow(kRecordFilesTitle, 30s);
    ASSERT_TRUE(list) << "the recorded-files window did not appear";
    // The recording, read from its file (this process keeps off the application's database
    // while the application runs, so that none of its writes meets a lock).
    QStringList files;
    ASSERT_TRUE(waitFor([&] { return (files = QDir(session.output).entryList(QDir::Files)).size() == 1; }, 20s))
        << files.join(QLatin1Char(' ')).toStdString();
    const QString recording = QDir(session.output).filePath(files.first());
    const QKMovieSlice whole = QKMovieSlice::wholeFile(recording);
    ASSERT_FALSE(whole.isNull()) << recording.toStdString();
    const double recorded = whole.timeRangeDuration().seconds();
    ASSERT_GT(recorded, 2.0);
    ASSERT_LT(recorded, 9.5) << "the time line is at its finest zoom below 10 s";

    // Select the recording and open it in the editor.
    click(pointer, list->topLeft() + QPoint(200, 32 + 18));
    click(pointer, list->topLeft() + QPoint(16 + 44 + 16, list->height() - 28));
    const std::optional<QRect> editor = session.waitForWindow(kEditorTitle, 20s);
    ASSERT_TRUE(editor) << "the editor did not open";
    ASSERT_GE(editor->width(), 1024);
    ASSERT_GE(editor->height(), kEditorHeight);
    // The editor takes clicks once its tool bar is drawn: the live export-all button shows.
    const QRect exportAll(editor->x() + kExportAllX - 55, editor->y() + kToolBarY - 15, 110, 30);
    ASSERT_TRUE(waitFor([&] { return accentButton(exportAll).has_value(); }, 30s)) << "the editor's tool bar is not drawn";

    // Cut in two: the mark to the middle (a press on the ruler), then the cut button.
    const int middleX = 20 + int(recorded / 2 * kPointsPerSecond);
    const double cutAt = (middleX - 20) / kPointsPerSecond;
    click(pointer, editor->topLeft() + QPoint(middleX, kRulerY));
    click(pointer, editor->topLeft() + QPoint(kCutX, kToolBarY));
    // Select the first half and delete it.
    click(pointer, editor->topLeft() + QPoint(20 + int(cutAt / 2 * kPointsPerSecond), kTrackY));
    const QImage edited = grab(*editor);
    saveShot(edited, QStringLiteral("editor-app-edited.png"));
    click(pointer, editor->topLeft() + QPoint(kDeleteX, kToolBarY));

    // Export all, confirmed; then the success alert, confirmed.
    click(pointer, editor->topLeft() + QPoint(kExportAllX, kToolBarY));
    ASSERT_TRUE(commitEditorAlert(pointer, *editor)) << "no export confirmation";
    QString exportedPath;
    ASSERT_TRUE(waitFor([&] {
        const QStringList exports = QDir(session.output).entryList({QStringLiteral("*_edit.*")}, QDir::Files);
        exportedPath = exports.isEmpty() ? QString() : QDir(session.output).filePath(exports.first());
        return !exportedPath.isEmpty();
    }, 60s)) << "no exported file";
    EXPECT_TRUE(commitEditorAlert(pointer, *editor)) << "no success alert";
    // Its commit shows the file; nothing here can (no file manager, no folder opener), so an
    // alert says where it is.
    EXPECT_TRUE(commitEditorAlert(pointer, *editor)) << "no alert saying where the export is";

    // Exported: the editor closes without asking, and the list shows both recordings.
    click(pointer, editor->topLeft() + QPoint(12, 15));
    EXPECT_TRUE(waitFor([&] { return !moviraWindowFrame(kEditorTitle).has_value(); }, 10s)) << "the editor stayed";
    QImage shot;
    auto textInSecondRow = [&] {
        shot = grab(*list);
        int count = 0;
        for (int x = 20; x < 300; ++x)
            for (int y = 32 + 36 + 6; y < 32 + 72 - 6; ++y)
                count += qGray(shot.pixel(x, y)) > 140 ? 1 : 0;
        return count > 20;
    };
    EXPECT_TRUE(waitFor(textInSecondRow, 20s)) << "the list shows no second row";
    saveShot(shot, QStringLiteral("editor-app-list.png"));

    // The application goes; its database tells what the list showed.
    session.end();
    const QProcessEnvironment environment = session.environment();
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toUtf8());
    ConfigManager::sharedInstance().loadConfiguration();
    const RecordFileModelPtr exported = rowWhere([&](const RecordFileModelPtr &row) { return row->filePath() == exportedPath; });
    ASSERT_TRUE(exported) << "no row of " << exportedPath.toStdString();
    ASSERT_TRUE(rowWhere([&](const RecordFileModelPtr &row) { return row->filePath() == recording; }));

    // The exported file is the second half of the recording.
    const double expected = recorded - cutAt;
    EXPECT_EQ(QFileInfo(exportedPath).absolutePath(), QFileInfo(recording).absolutePath());
    EXPECT_NEAR(exported->fileDuration(), expected, 0.1);
    EXPECT_EQ(exported->fileSize(), QFileInfo(exportedPath).size());
    EXPECT_FALSE(exported->isAudio());
    const std::vector<edit_test::ReadPicture> pictures = edit_test::readPictures(exportedPath);
    ASSERT_FALSE(pictures.empty());
    EXPECT_NEAR(pictures.back().end - pictures.front().time, expected, 0.15);
}

} // namespace
