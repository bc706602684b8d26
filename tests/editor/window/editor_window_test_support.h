#pragma once

// The editor window tests share: a private home with a record database, barcoded test
// media in a folder of their own, and an editor shown in its own window manager.

#include "editor/EditorVideoTrackView.h"
#include "editor/VideoEditViewController.h"
#include "editor/editor_test_support.h"
#include "library/library_test_support.h"
#include "platform/media/MediaExporter.h"
#include "platform/media/MediaThumbnailer.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>

#include <memory>

namespace editor_window_test {

using namespace std::chrono_literals;

// The alert or progress content the HUD shows now, or null.
template <typename Content>
Content *shownHud()
{
    QKProgressHUDWindowController *hud = QKProgressHUD::sharedInstance().contentWindowController();
    return hud && hud->isVisible() ? hud->findChild<Content *>() : nullptr;
}

inline QKProgressHUDAlertViewController *shownAlert() { return shownHud<QKProgressHUDAlertViewController>(); }

// The progress on screen, whichever HUD shows it (an export's stands in the editor's own), or null.
inline QKProgressHUDProgressViewController *shownProgress()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            if (auto *progress = window->findChild<QKProgressHUDProgressViewController *>())
                return progress;
    return nullptr;
}

// Waits for an alert with this title and answers it.
inline bool answerAlert(const QString &title, bool commit)
{
    QKProgressHUDAlertViewController *alert = nullptr;
    if (!testing_support::waitFor([&] { return (alert = shownAlert()) && alert->alertTitle() == title; }, 10s))
        return false;
    commit ? alert->clickCommit() : alert->clickCancel();
    return true;
}

inline QString localized(const char *key) { return ZXLocalizedString(QString::fromLatin1(key)); }

// Every row of the record database at this path.
inline RecordFileModelPtr storedRow(const library_testing::LibraryTestHome &home, const QString &path)
{
    const auto rows = home.database()->getAllRecordFileData();
    if (rows)
        for (const RecordFileModelPtr &row : *rows)
            if (row->filePath() == path)
                return row;
    return nullptr;
}

// Files of the folder, hidden ones (unfinished exports) included.
inline QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class EditorWindowFixture
{
public:
    explicit EditorWindowFixture(const QString &language = QStringLiteral("en")) : home(language)
    {
        VideoEditViewController::setFileRevealer([this](const QString &path) { revealed << path; });
        VideoEditViewController::setEventHandler([this](const QString &event, const QString &value) {
            events << event + QLatin1Char(':') + value;
        });
    }
    ~EditorWindowFixture()
    {
        QKProgressHUD::dismiss();
        if (manager)
            manager->close();
        manager.reset();
        // The editor's work ends with it: its exports, the pictures its track asked for,
        // their last reports and the rows they stored.
        expectWorkEnded();
        VideoEditViewController::setFileRevealer({});
        VideoEditViewController::setEventHandler({});
        VideoEditViewController::setImportFileChooser({});
    }

    // Waits for every export to end and for the thumbnailer's workers, then for their last
    // reports on the main thread and for the record store's work they asked for.
    static void expectWorkEnded()
    {
        EXPECT_TRUE(MediaExporter::waitAll(60s)) << "an export is still running";
        MediaThumbnailer::shared()->waitForDone();
        EXPECT_TRUE(testing_support::eventLoopPassed());
        EXPECT_TRUE(library_testing::recordStorePassed());
    }

    // A barcoded movie (codes from 1, 30 a second) in a folder of its own.
    QString writeMovie(const QString &name, double seconds, bool busy = false, QSize size = QSize(320, 180))
    {
        const QString dir = testing_support::makeTempDir(QStringLiteral("editor-window"));
        edit_test::TestMovie movie;
        movie.fileType = name.endsWith(QLatin1String(".mov")) ? MediaFileTypeId::QuickTimeMovie : MediaFileTypeId::MPEG4;
        movie.seconds = seconds;
        movie.busy = busy;
        movie.width = size.width();
        movie.height = size.height();
        const QString path = QDir(dir).filePath(name);
        EXPECT_TRUE(edit_test::writeTestMovie(path, movie)) << path.toStdString();
        return path;
    }
    // A sound of the kind its extension names (m4a, caf or wav), tone bursts at 0.25 s + k x 0.5 s.
    QString writeSound(const QString &name, double seconds)
    {
        const QString dir = testing_support::makeTempDir(QStringLiteral("editor-sound"));
        edit_test::TestMovie sound;
        sound.fileType = name.endsWith(QLatin1String(".caf"))   ? MediaFileTypeId::CoreAudioFormat
                         : name.endsWith(QLatin1String(".wav")) ? MediaFileTypeId::WAVE
                                                                : MediaFileTypeId::AppleM4A;
        sound.picture = false;
        sound.seconds = seconds;
        const QString path = QDir(dir).filePath(name);
        EXPECT_TRUE(edit_test::writeTestMovie(path, sound)) << path.toStdString();
        return path;
    }

    VideoEditViewController *open(const QString &path)
    {
        manager.reset(new QKWindowManager());
        editor = VideoEditViewController::showEditor(manager.get(), QUrl::fromLocalFile(path));
        return editor;
    }
    bool windowVisible() const { return manager && manager->windowController()->isVisible(); }

    // Runs an export from the confirmation to its end; answers the export's path.
    QString exportAndWait(bool selected)
    {
        QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
        selected ? editor->exportSelectAction() : editor->exportAllAction();
        if (!answerAlert(localized("video_edit_export_alert_title"), true))
            return QString();
        if (!testing_support::waitFor([&] { return !finished.isEmpty(); }, 60s))
            return QString();
        return finished.first().at(0).toBool() ? finished.first().at(1).toString() : QString();
    }

    // Moves the mark to a time (the zoom is fine enough for whole milliseconds).
    void moveMarkTo(double seconds)
    {
        editor->moveMarkToX(VideoEditTimeline::xForTime(MediaTime(qint64(std::llround(seconds * 1000)), 1000),
                                                        editor->timeline().valueSpacing()));
    }
    void select(int index)
    {
        QList<bool> flags(editor->timeline().currentSlices().size(), false);
        flags[index] = true;
        editor->segmentSelectionChanged(flags);
    }

    library_testing::LibraryTestHome home;
    std::unique_ptr<QKWindowManager> manager;
    QPointer<VideoEditViewController> editor;
    QStringList revealed;
    QStringList events;
};

} // namespace editor_window_test
