// The editor window with real media, a real record database and real exports.
#include "editor_window_test_support.h"

#include "editor/PlayerView.h"
#include "editor/TimeMarkDragView.h"
#include "platform/media/mix_test_support.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKRulerView.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QVSlider.h"

#include <QLabel>
#include <QMouseEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace editor_window_test;

namespace {

struct ButtonStates
{
    bool cut, undo, remove, exportSelected, exportAll;
};

void expectButtons(VideoEditViewController *editor, const ButtonStates &expected, const char *when)
{
    EXPECT_EQ(editor->cutItemButton()->isEnabled(), expected.cut) << when;
    EXPECT_EQ(editor->redoItemButton()->isEnabled(), expected.undo) << when;
    EXPECT_EQ(editor->deleteItemButton()->isEnabled(), expected.remove) << when;
    EXPECT_EQ(editor->exportSliceButton()->isEnabled(), expected.exportSelected) << when;
    EXPECT_EQ(editor->exportAllButton()->isEnabled(), expected.exportAll) << when;
    // Play, import and zoom are never disabled.
    EXPECT_TRUE(editor->playPauseButton()->isEnabled()) << when;
    EXPECT_TRUE(editor->importItemButton()->isEnabled()) << when;
    EXPECT_TRUE(editor->timeScaleSlider()->isEnabled()) << when;
}

// Cell widths of the track follow the slices' durations at the current zoom.
void expectTrackFollowsTimeline(VideoEditViewController *editor, const char *when)
{
    const QKMovieSliceList &slices = editor->timeline().currentSlices();
    ASSERT_EQ(editor->videoTrackView()->cellCount(), slices.size()) << when;
    for (int i = 0; i < slices.size(); ++i)
        EXPECT_NEAR(editor->videoTrackView()->cellRect(i).width(),
                    slices[i].timeRangeDuration().seconds() * editor->timeline().valueSpacing(), 1.0)
            << when << " cell " << i;
}

class EditorWindowTest : public ::testing::Test, public EditorWindowFixture
{
};

TEST_F(EditorWindowTest, OpensARecordingWithRulerSlicesAndPlayer)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 4);
    ASSERT_TRUE(open(movie));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window(), 30000));
    EXPECT_GE(editor->window()->width(), VideoEditViewController::kMinimumWidth);
    EXPECT_GE(editor->window()->height(), VideoEditViewController::kMinimumHeight);
    EXPECT_EQ(editor->titleLabel()->text(), localized("video_edit_nav_title"));
    EXPECT_TRUE(editor->isVideo());
    EXPECT_EQ(editor->fitItemSize(), QSize(320 * 58 / 180, 58));
    EXPECT_EQ(editor->playerView()->player(), editor->movieMaker()->player());
    EXPECT_FALSE(editor->playerView()->showsAudioView());
    EXPECT_TRUE(editor->rulerView()->isVisible());
    // 4 s fit the finest zoom: 100 points a second, the ruler's step 1 s per major division.
    EXPECT_EQ(editor->timeScaleSlider()->value(), 11);
    EXPECT_EQ(editor->rulerView()->stepValue(), 1.0);
    EXPECT_DOUBLE_EQ(editor->rulerView()->valueSpacing(), editor->timeline().valueSpacing());
    expectTrackFollowsTimeline(editor, "opened");
    expectButtons(editor, {true, false, false, false, true}, "opened");
    EXPECT_EQ(editor->timeLabel()->text(), QStringLiteral("00:00/00:04"));
    // A second editor is not opened while this one is on screen.
    EXPECT_EQ(VideoEditViewController::showEditor(manager.get(), QUrl::fromLocalFile(movie)), nullptr);
}

TEST_F(EditorWindowTest, EditsUpdateTheTimelineAndTheButtons)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 4);
    const QString sound = writeSound(QStringLiteral("sound.m4a"), 3);
    ASSERT_TRUE(open(movie));
    const double opening = editor->movieMaker()->duration().seconds(); // the file's own length, about 4 s

    moveMarkTo(1.5);
    EXPECT_EQ(editor->currentMarkTime(), MediaTime(1500, 1000));
    EXPECT_TRUE(editor->timeLabel()->text().startsWith(QStringLiteral("00:01.50/00:04."))) << editor->timeLabel()->text().toStdString();
    editor->splitSliceAction();
    ASSERT_EQ(editor->timeline().currentSlices().size(), 2);
    EXPECT_EQ(editor->timeline().currentSlices()[1].timeRangeStart(), MediaTime(1500, 1000));
    expectTrackFollowsTimeline(editor, "split");
    expectButtons(editor, {true, true, false, false, true}, "split");

    select(0);
    expectButtons(editor, {true, true, true, true, true}, "selected");
    editor->removeSliceAction();
    ASSERT_EQ(editor->timeline().currentSlices().size(), 1);
    EXPECT_NEAR(editor->movieMaker()->duration().seconds(), opening - 1.5, 1e-9);
    expectTrackFollowsTimeline(editor, "deleted");
    expectButtons(editor, {true, true, false, false, true}, "deleted");

    VideoEditViewController::setImportFileChooser([&] { return QUrl::fromLocalFile(sound); });
    editor->importAction();
    ASSERT_EQ(editor->timeline().currentSlices().size(), 2);
    EXPECT_EQ(editor->timeline().currentSlices().last().asset(), sound);
    EXPECT_TRUE(events.contains(QStringLiteral("video_edit_click_import:编辑器")));
    expectTrackFollowsTimeline(editor, "imported");

    // A cancelled import and an unreadable file change nothing; the unreadable one says so.
    VideoEditViewController::setImportFileChooser([] { return QUrl(); });
    editor->importAction();
    const QString junk = QDir(QFileInfo(sound).absolutePath()).filePath(QStringLiteral("junk.mov"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie");
    file.close();
    EXPECT_FALSE(editor->addResourceToMaker(QUrl::fromLocalFile(junk)));
    EXPECT_TRUE(answerAlert(localized("video_edit_import_failed_alert_title"), true));
    EXPECT_EQ(editor->timeline().currentSlices().size(), 2);

    // Reorder through the track as a drop does: the buttons follow the new list at once.
    select(1);
    editor->videoTrackView()->moveImageFromIndex(1, 0);
    editor->videoTrackView()->reorderedBlock();
    ASSERT_EQ(editor->timeline().currentSlices().size(), 2);
    EXPECT_EQ(editor->timeline().currentSlices().first().asset(), sound);
    EXPECT_EQ(editor->movieMaker()->sliceArray().first().asset(), sound);
    expectTrackFollowsTimeline(editor, "reordered");
    expectButtons(editor, {true, true, false, false, true}, "reordered");
    editor->exportSelectAction(); // nothing is selected after the reorder: no alert
    ASSERT_TRUE(testing_support::eventLoopPassed());
    EXPECT_EQ(shownAlert(), nullptr);

    // Undo goes back step by step, down to the opening list.
    const int depth = int(editor->timeline().timeSliceArray().size());
    for (int i = 1; i < depth; ++i)
        editor->redoAction();
    EXPECT_EQ(editor->timeline().currentSlices().size(), 1);
    EXPECT_NEAR(editor->movieMaker()->duration().seconds(), opening, 1e-9);
    expectTrackFollowsTimeline(editor, "undone");
    expectButtons(editor, {true, false, false, false, true}, "undone");

    // Deleting the only slice: nothing to export, undo possible; the empty time line shows
    // no time but zero and no picture of what was deleted.
    moveMarkTo(3);
    ASSERT_TRUE(testing_support::waitFor([&] { return !editor->playerView()->frame().isNull(); }));
    select(0);
    editor->removeSliceAction();
    expectButtons(editor, {false, true, false, false, false}, "emptied");
    ASSERT_TRUE(testing_support::eventLoopPassed()); // a late picture of the old player would be here by now
    EXPECT_EQ(editor->timeLabel()->text(), QStringLiteral("00:00.00/00:00.00"));
    EXPECT_TRUE(editor->playerView()->frame().isNull()) << "a stale picture stays";
}

TEST_F(EditorWindowTest, ZoomControlsAndTheMark)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 4);
    ASSERT_TRUE(open(movie));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window(), 30000));
    const double before = editor->videoTrackView()->cellRect(0).width();
    editor->timeScaleAddAction(); // at the finest already: nothing
    EXPECT_EQ(editor->timeScaleSlider()->value(), 11);
    editor->timeScaleReduceAction();
    EXPECT_EQ(editor->timeScaleSlider()->value(), 10);
    EXPECT_NEAR(editor->videoTrackView()->cellRect(0).width(), before / 2, 1);
    editor->timeScaleSlider()->setValue(9);
    EXPECT_EQ(editor->timeline().timeScaleIndex(), 9);
    EXPECT_NEAR(editor->videoTrackView()->cellRect(0).width(), before / 4, 1);
    EXPECT_EQ(editor->rulerView()->stepValue(), 4.0);
    editor->timeScaleAddAction();
    EXPECT_EQ(editor->timeScaleSlider()->value(), 10);

    // A press on the ruler brings the mark there and seeks the player.
    const double spacing = editor->timeline().valueSpacing();
    const QPoint onRuler(int(VideoEditTimeline::kOriginX + 2.2 * spacing) - editor->rulerView()->x(), 20);
    QTest::mouseClick(editor->rulerView(), Qt::LeftButton, {}, onRuler);
    EXPECT_NEAR(editor->currentMarkTime().seconds(), 2.2, 0.02);
    EXPECT_TRUE(testing_support::waitFor([&] {
        return std::abs(editor->movieMaker()->currentTime().seconds() - editor->currentMarkTime().seconds()) < 0.001;
    }));
    // Dragging the mark moves it and seeks; it stays inside the time line.
    TimeMarkDragView *mark = editor->currentMarkView();
    emit mark->markPressed(QPointF());
    emit mark->markDragged(editor->previewRootView()->mapToGlobal(QPointF(VideoEditTimeline::kOriginX + 1 * spacing, 40)));
    EXPECT_NEAR(editor->currentMarkTime().seconds(), 1.0, 0.02);
    EXPECT_TRUE(testing_support::waitFor([&] {
        return std::abs(editor->movieMaker()->currentTime().seconds() - editor->currentMarkTime().seconds()) < 0.001;
    }));
    emit mark->markDragged(editor->previewRootView()->mapToGlobal(QPointF(-50, 40)));
    EXPECT_EQ(editor->currentMarkTime(), MediaTime::zero());
    emit mark->markReleased(QPointF());
    emit mark->markDragged(editor->previewRootView()->mapToGlobal(QPointF(300, 40)));
    EXPECT_EQ(editor->currentMarkTime(), MediaTime::zero()) << "no drag after the release";
}

TEST_F(EditorWindowTest, PlayAndPauseFollowThePlayer)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 1);
    ASSERT_TRUE(open(movie));
    editor->playPauseAction();
    ASSERT_TRUE(testing_support::waitFor([&] { return editor->isPlaying(); }));
    // The mark follows the play position.
    ASSERT_TRUE(testing_support::waitFor([&] { return editor->markCentreX() > VideoEditTimeline::kOriginX + 10; }));
    editor->playPauseAction();
    ASSERT_TRUE(testing_support::waitFor([&] { return !editor->isPlaying(); }));
    editor->playPauseAction();
    // At the end the player goes back to 0 and shows the play images again.
    ASSERT_TRUE(testing_support::waitFor([&] { return !editor->isPlaying(); }, 5s));
    EXPECT_TRUE(testing_support::waitFor([&] { return editor->movieMaker()->currentTime() == MediaTime::zero(); }));
}

// Whether the play/pause button shows the pause picture (the player runs) or the play picture.
bool buttonShowsPause(VideoEditViewController *editor)
{
    const QImage shown = editor->playPauseButton()->normalImage().toImage();
    const QImage pause = QKKitSettings::imageNamed(QStringLiteral("video-edit_icon_pause_normal")).toImage();
    const QImage play = QKKitSettings::imageNamed(QStringLiteral("video-edit_icon_play_normal")).toImage();
    EXPECT_NE(pause, play);
    EXPECT_TRUE(shown == pause || shown == play);
    return shown == pause;
}

// A click as a person makes it: the pointer comes over the button, then presses and releases.
void clickButton(QWidget *button)
{
    const QPoint centre = button->rect().center();
    QMouseEvent move(QEvent::MouseMove, QPointF(centre), button->mapToGlobal(QPointF(centre)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &move);
    QTest::mouseClick(button, Qt::LeftButton, {}, centre);
}

TEST_F(EditorWindowTest, ZoomAndResizeDuringPlaybackKeepTheButtonOnThePlayersState)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 8);
    ASSERT_TRUE(open(movie));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window(), 30000));
    clickButton(editor->playPauseButton());
    ASSERT_TRUE(testing_support::waitFor([&] { return editor->movieMaker()->isPlaying(); }));
    EXPECT_TRUE(buttonShowsPause(editor));

    // Each reload of the time line while the player runs: zoom in, zoom out, the slider, a resize.
    const std::vector<std::pair<const char *, std::function<void()>>> reloads = {
        {"zoom in", [&] { clickButton(editor->zoomInButton()); }},
        {"zoom out", [&] { clickButton(editor->zoomOutButton()); }},
        {"slider", [&] { editor->timeScaleSlider()->setValue(editor->timeScaleSlider()->value() + 1); }},
        {"resize", [&] { editor->window()->resize(editor->window()->size() + QSize(60, 20)); }},
    };
    for (const auto &[name, reload] : reloads) {
        reload();
        ASSERT_TRUE(testing_support::eventLoopPassed());
        ASSERT_TRUE(editor->movieMaker()->isPlaying()) << name << ": the player goes on";
        EXPECT_TRUE(editor->isPlaying()) << name;
        EXPECT_TRUE(buttonShowsPause(editor)) << name << ": the icon matches the running player";
    }
    // The next click pauses, and the icon turns to play.
    const MediaTime before = editor->movieMaker()->currentTime();
    clickButton(editor->playPauseButton());
    ASSERT_TRUE(testing_support::waitFor([&] { return !editor->movieMaker()->isPlaying(); }, 1s));
    EXPECT_FALSE(buttonShowsPause(editor));
    const MediaTime paused = editor->movieMaker()->currentTime();
    EXPECT_GE(paused, before);
    // Time has to pass on the player's own clock for a clock left running to show.
    testing_support::spin(200ms);
    EXPECT_EQ(editor->movieMaker()->currentTime(), paused) << "the time stands still once paused";
    // And the click after plays again.
    clickButton(editor->playPauseButton());
    ASSERT_TRUE(testing_support::waitFor([&] { return editor->movieMaker()->isPlaying(); }));
    EXPECT_TRUE(buttonShowsPause(editor));
    // An edit rebuilds the composition, which pauses the player: the icon shows play.
    editor->splitSliceAction();
    EXPECT_FALSE(editor->movieMaker()->isPlaying());
    EXPECT_FALSE(buttonShowsPause(editor));
}

// The mark holds its time whatever the zoom or the scroll: the label, the mark's place and
// the player follow the zoom, and a split after them cuts where the picture is.
TEST_F(EditorWindowTest, TheMarkKeepsItsTimeAcrossZoomsAndScrollsAndTheSplitCutsThere)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 12);
    ASSERT_TRUE(open(movie));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window(), 30000));
    moveMarkTo(2);
    ASSERT_EQ(editor->currentMarkTime(), MediaTime(2, 1));
    QScrollBar *scroller = editor->previewScrollView()->horizontalScrollBar();
    const std::vector<std::pair<const char *, std::function<void()>>> steps = {
        {"zoom in", [&] { clickButton(editor->zoomInButton()); }},
        {"scroll to the end", [&] { scroller->setValue(scroller->maximum()); }},
        {"zoom out", [&] { clickButton(editor->zoomOutButton()); }},
        {"zoom out again", [&] { clickButton(editor->zoomOutButton()); }},
        {"slider to the widest", [&] { editor->timeScaleSlider()->setValue(0); }},
        {"slider back", [&] { editor->timeScaleSlider()->setValue(10); }},
        {"scroll to the start", [&] { scroller->setValue(0); }},
        {"resize", [&] { editor->window()->resize(editor->window()->size() + QSize(80, 0)); }},
    };
    for (const auto &[name, step] : steps) {
        step();
        ASSERT_TRUE(testing_support::eventLoopPassed());
        EXPECT_EQ(editor->currentMarkTime(), MediaTime(2, 1)) << name;
        EXPECT_TRUE(editor->timeLabel()->text().startsWith(QStringLiteral("00:02.00/"))) << name << ": "
            << editor->timeLabel()->text().toStdString();
        EXPECT_NEAR(editor->markCentreX(), VideoEditTimeline::xForTime(MediaTime(2, 1), editor->timeline().valueSpacing()),
                    1.0) << name << ": the mark stands over 2 s on the ruler";
    }
    EXPECT_TRUE(testing_support::waitFor([&] {
        return std::abs(editor->movieMaker()->currentTime().seconds() - 2.0) < 0.001;
    })) << "the player stays at 2 s";

    editor->splitSliceAction();
    ASSERT_EQ(editor->timeline().currentSlices().size(), 2);
    EXPECT_EQ(editor->timeline().currentSlices()[1].timeRangeStart(), MediaTime(2, 1));
    // The first piece exported alone holds the pictures before 2 s, and only those.
    select(0);
    const QString path = exportAndWait(true);
    ASSERT_FALSE(path.isEmpty());
    const std::vector<edit_test::ReadPicture> pictures = edit_test::readPictures(path);
    ASSERT_EQ(pictures.size(), 60u);
    EXPECT_EQ(pictures.front().code, 1);
    EXPECT_EQ(pictures.back().code, 60);
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
}

TEST_F(EditorWindowTest, ExportAllStoresTheRowAtOnceAndRevealsOnConfirmation)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 4);
    ASSERT_TRUE(open(movie));
    moveMarkTo(2);
    editor->splitSliceAction();
    select(0);
    editor->removeSliceAction();

    QSignalSpy saved(editor.data(), &VideoEditViewController::exportRecordSaved);
    const QString path = exportAndWait(false);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(movie).absolutePath());
    EXPECT_TRUE(QFileInfo(path).fileName().endsWith(QLatin1String("_edit.mov"))) << path.toStdString();
    // The row is there before anyone answers the success alert.
    ASSERT_TRUE(testing_support::waitFor([&] { return !saved.isEmpty(); }));
    EXPECT_TRUE(saved.first().at(0).toBool());
    const RecordFileModelPtr row = storedRow(home, path);
    ASSERT_TRUE(row);
    EXPECT_NEAR(row->fileDuration(), 2.0, 0.05);
    EXPECT_EQ(row->fileSize(), QFileInfo(path).size());
    EXPECT_FALSE(row->isAudio());
    EXPECT_EQ(row->fileName(), QFileInfo(path).fileName());
    EXPECT_FALSE(editor->hasUnexportedChanges());
    EXPECT_TRUE(revealed.isEmpty());

    // The file holds the second half of the recording, picture for picture.
    const std::vector<edit_test::ReadPicture> pictures = edit_test::readPictures(path);
    ASSERT_EQ(pictures.size(), 60u);
    EXPECT_EQ(pictures.front().code, 61);
    EXPECT_EQ(pictures.back().code, 120);

    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), true));
    EXPECT_EQ(revealed, QStringList{path});
}

// With no file manager on the bus and no program to open folders, the success alert's
// commit cannot show the file: the user is told where it is.
TEST_F(EditorWindowTest, ARevealThatCannotShowTheExportSaysWhereItIs)
{
    if (QDBusConnection::sessionBus().isConnected()
        && QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
        GTEST_SKIP() << "a file manager answers on this bus";
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 2);
    ASSERT_TRUE(open(movie));
    VideoEditViewController::setFileRevealer({});
    const QString path = exportAndWait(false);
    ASSERT_FALSE(path.isEmpty());
    // No xdg-open (nor anything else) to be found.
    const QByteArray searchPath = qgetenv("PATH");
    const auto restore = qScopeGuard([&] { qputenv("PATH", searchPath); });
    qputenv("PATH", QFile::encodeName(testing_support::makeTempDir(QStringLiteral("editor-bare-path"))));
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), true));
    const QString expected = localized("video_edit_reveal_failed_alert_message").arg(path);
    QKProgressHUDAlertViewController *alert = nullptr;
    ASSERT_TRUE(testing_support::waitFor([&] { return (alert = shownAlert()) && alert->message() == expected; }, 15s));
    EXPECT_TRUE(alert->message().contains(path));
    EXPECT_TRUE(QFileInfo::exists(path));
    alert->clickCommit();
}

TEST_F(EditorWindowTest, ExportSelectedStoresWhetherTheExportHasPictures)
{
    // A sound imported into a movie editor, exported alone: stored as sound.
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 2);
    const QString sound = writeSound(QStringLiteral("sound.m4a"), 1.5);
    ASSERT_TRUE(open(movie));
    ASSERT_TRUE(editor->addResourceToMaker(QUrl::fromLocalFile(sound)));
    select(1);
    QSignalSpy saved(editor.data(), &VideoEditViewController::exportRecordSaved);
    const QString path = exportAndWait(true);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(testing_support::waitFor([&] { return !saved.isEmpty(); }));
    const RecordFileModelPtr row = storedRow(home, path);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isAudio()) << "a sound exported from a movie editor has no picture";
    EXPECT_NEAR(row->fileDuration(), 1.5, 0.05);
    EXPECT_NEAR(mix_test::decodeSound(path).seconds(), 1.5, 0.05);
    EXPECT_TRUE(edit_test::readPictures(path).empty());
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const QString &event) {
        return event == QStringLiteral("video_edit_export_result:success %1").arg(QFileInfo(path).size());
    }));
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
    EXPECT_TRUE(revealed.isEmpty()) << "only the commit reveals";
    // The selected export of the movie slice is stored with pictures.
    select(0);
    const QString moviePath = exportAndWait(true);
    ASSERT_FALSE(moviePath.isEmpty());
    ASSERT_TRUE(testing_support::waitFor([&] { return saved.size() == 2; }));
    ASSERT_TRUE(storedRow(home, moviePath));
    EXPECT_FALSE(storedRow(home, moviePath)->isAudio());
    EXPECT_EQ(edit_test::readPictures(moviePath).size(), 60u);
}

TEST_F(EditorWindowTest, ASoundRecordingOpensWithTheMusicPictureAndExportsAsSound)
{
    const QString sound = writeSound(QStringLiteral("sound.m4a"), 2);
    ASSERT_TRUE(open(sound));
    EXPECT_FALSE(editor->isVideo());
    EXPECT_EQ(editor->fitItemSize(), QSize(58, 58));
    EXPECT_TRUE(editor->playerView()->showsAudioView());
    QSignalSpy saved(editor.data(), &VideoEditViewController::exportRecordSaved);
    const QString path = exportAndWait(false);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.endsWith(QLatin1String(".m4a")));
    ASSERT_TRUE(testing_support::waitFor([&] { return !saved.isEmpty(); }));
    ASSERT_TRUE(storedRow(home, path));
    EXPECT_TRUE(storedRow(home, path)->isAudio());
}

// Every kind of sound the recorder writes (sound recordings in WAVE, the microphone beside a
// movie in M4A or CAF) is edited and exported in its own kind, with its own samples.
struct SoundKind
{
    const char *extension;
    AVCodecID codec;
    bool lossless;
};

class EditorSoundKindTest : public ::testing::TestWithParam<SoundKind>, public EditorWindowFixture
{
};

TEST_P(EditorSoundKindTest, ACutSoundRecordingExportsInItsOwnKindWithItsSamples)
{
    const QString extension = QString::fromLatin1(GetParam().extension);
    const QString source = writeSound(QStringLiteral("sound.") + extension, 2);
    ASSERT_TRUE(open(source));
    EXPECT_FALSE(editor->isVideo());
    // The first second goes: the export holds the source's second second.
    moveMarkTo(1);
    editor->splitSliceAction();
    select(0);
    editor->removeSliceAction();
    ASSERT_EQ(editor->timeline().currentSlices().size(), 1);
    // AAC may end a file on a whole block; the lossless kinds hold the time line's length
    // to the sample.
    const double kept = editor->timeline().totalTime().seconds();
    QSignalSpy saved(editor.data(), &VideoEditViewController::exportRecordSaved);
    const QString path = exportAndWait(false);
    ASSERT_FALSE(path.isEmpty()) << "the export failed";
    EXPECT_EQ(QFileInfo(path).suffix(), extension);
    const media_test::FileInfo info = media_test::probeFile(path);
    ASSERT_TRUE(info.opened);
    EXPECT_FALSE(info.video);
    ASSERT_TRUE(info.audio);
    EXPECT_EQ(info.audio->codec, GetParam().codec);

    const mix_test::DecodedSound original = mix_test::decodeSound(source);
    const mix_test::DecodedSound exported = mix_test::decodeSound(path);
    ASSERT_EQ(exported.rate, original.rate);
    const auto second = size_t(original.rate);
    ASSERT_GE(original.samples.size(), 2 * second);
    if (GetParam().lossless) {
        // Sample for sample the source from 1 s on.
        ASSERT_GE(exported.samples.size(), second);
        for (size_t i = 0; i < second; ++i)
            ASSERT_NEAR(exported.samples[i], original.samples[second + i], 1e-4) << "sample " << i;
    }
    if (GetParam().lossless)
        EXPECT_EQ(int64_t(exported.samples.size()), std::llround(kept * exported.rate)) << "for " << kept << " s";
    else
        EXPECT_NEAR(exported.seconds(), kept, 1024.0 / exported.rate);
    // The bursts at 1.25 and 1.75 s of the source, 1 s earlier.
    const std::vector<double> bursts = edit_test::burstStarts(exported.samples, exported.rate);
    const std::vector<double> sourceBursts = edit_test::burstStarts(original.samples, original.rate);
    ASSERT_EQ(sourceBursts.size(), 4u);
    ASSERT_EQ(bursts.size(), 2u);
    EXPECT_NEAR(bursts[0], sourceBursts[2] - 1, 0.001);
    EXPECT_NEAR(bursts[1], sourceBursts[3] - 1, 0.001);

    ASSERT_TRUE(testing_support::waitFor([&] { return !saved.isEmpty(); }));
    const RecordFileModelPtr row = storedRow(home, path);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isAudio());
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EditorSoundKindTest,
                         testing::Values(SoundKind{"m4a", AV_CODEC_ID_AAC, false},
                                         SoundKind{"caf", AV_CODEC_ID_ALAC, true},
                                         SoundKind{"wav", AV_CODEC_ID_PCM_S16LE, true}),
                         [](const auto &info) { return std::string(info.param.extension); });

TEST_F(EditorWindowTest, ClosePromptWhileChangesAreUnexported)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 2);
    ASSERT_TRUE(open(movie));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window(), 30000));

    // Nothing edited: nothing to lose, so no question.
    EXPECT_FALSE(editor->hasUnexportedChanges());
    EXPECT_TRUE(editor->windowShouldClose(editor->window()));
    EXPECT_EQ(shownAlert(), nullptr);
    // Edited and not exported: the prompt; its cancel keeps the window.
    moveMarkTo(0.5);
    editor->splitSliceAction();
    manager->performClose();
    ASSERT_TRUE(answerAlert(localized("video_edit_save_alert_title"), false));
    EXPECT_TRUE(windowVisible());

    // After an export the window closes without asking...
    ASSERT_FALSE(exportAndWait(false).isEmpty());
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
    EXPECT_FALSE(editor->hasUnexportedChanges());
    EXPECT_TRUE(editor->windowShouldClose(editor->window()));
    // ...until the next edit, which asks again.
    moveMarkTo(1);
    editor->splitSliceAction();
    EXPECT_TRUE(editor->hasUnexportedChanges());
    manager->performClose();
    ASSERT_TRUE(answerAlert(localized("video_edit_save_alert_title"), true));
    EXPECT_TRUE(testing_support::waitFor([&] { return !windowVisible(); }));
    EXPECT_TRUE(testing_support::waitFor([&] { return editor.isNull(); })) << "the manager lets the editor go";
}

TEST_F(EditorWindowTest, ClosingDuringAnExportCancelsItAndLeavesNoFile)
{
    const QString movie = writeMovie(QStringLiteral("long.mov"), 20, true, QSize(640, 360));
    const QString folder = QFileInfo(movie).absolutePath();
    ASSERT_TRUE(open(movie));
    // A cut makes the export encode again, which takes a while.
    moveMarkTo(0.5);
    editor->splitSliceAction();
    editor->exportAllSlice();
    ASSERT_TRUE(editor->isExporting());
    ASSERT_TRUE(testing_support::waitFor([&] { return shownProgress() != nullptr; }));
    manager->close();
    EXPECT_TRUE(testing_support::waitFor([&] { return editor.isNull(); }));
    expectWorkEnded();
    EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("long.mov")});
    EXPECT_EQ(home.database()->getAllRecordFileData()->size(), 0);
    EXPECT_EQ(shownProgress(), nullptr);
}

TEST_F(EditorWindowTest, AnExportEndingBehindTheClosePromptIsToldWhenThePersonStays)
{
    const QString movie = writeMovie(QStringLiteral("long.mov"), 20, true, QSize(640, 360));
    ASSERT_TRUE(open(movie));
    moveMarkTo(0.5);
    editor->splitSliceAction();
    QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
    editor->exportAllSlice();
    ASSERT_TRUE(editor->isExporting());
    // The person asks to close while the export runs; the prompt stands until it ends.
    manager->performClose();
    ASSERT_TRUE(testing_support::waitFor([&] { return !finished.isEmpty(); }, 60s));
    ASSERT_TRUE(finished.first().at(0).toBool());
    ASSERT_TRUE(answerAlert(localized("video_edit_save_alert_title"), false));
    EXPECT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
    EXPECT_FALSE(editor.isNull());
}

// Holds the record database with an exclusive lock from another connection, as another
// process writing it would, until released.
class DatabaseHold
{
public:
    explicit DatabaseHold(const QString &path)
    {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~DatabaseHold() { release(); }
    void release()
    {
        if (!m_db)
            return;
        sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
};

// The finished export in `folder` (a visible file other than the source), or empty.
QString exportedFileIn(const QString &folder, const QString &source)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot))
        if (name != source)
            return QDir(folder).filePath(name);
    return QString();
}

TEST_F(EditorWindowTest, TheExportIsAnnouncedOnlyOnceItsRowExists)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 2);
    const QString folder = QFileInfo(movie).absolutePath();
    ASSERT_TRUE(open(movie));
    QSignalSpy saved(editor.data(), &VideoEditViewController::exportRecordSaved);
    QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
    DatabaseHold hold(home.database()->dbPath());
    editor->exportAllAction();
    ASSERT_TRUE(answerAlert(localized("video_edit_export_alert_title"), true));
    // The file is written while the database is held: nothing is announced yet.
    QString path;
    ASSERT_TRUE(testing_support::waitFor([&] { return !(path = exportedFileIn(folder, QStringLiteral("movie.mov"))).isEmpty(); }, 30s));
    // The export's end reached the editor, which asked the store for the row (its queue
    // waits on the lock meanwhile); what the editor did then has come through.
    ASSERT_TRUE(testing_support::waitFor([&] { return !editor->isExporting(); }, 30s));
    ASSERT_TRUE(testing_support::eventLoopPassed());
    EXPECT_EQ(shownAlert(), nullptr) << "told before the database answered";
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(finished.isEmpty());
    // Once the row is stored, the success is told, and the row is there by then.
    bool rowAtAnnouncement = false;
    hold.release();
    ASSERT_TRUE(testing_support::waitFor([&] {
        QKProgressHUDAlertViewController *alert = shownAlert();
        if (alert && alert->alertTitle() == localized("video_edit_export_success_alert_title")) {
            rowAtAnnouncement = storedRow(home, path) != nullptr;
            return true;
        }
        return false;
    }, 10s));
    EXPECT_TRUE(rowAtAnnouncement);
    EXPECT_EQ(shownAlert()->message(), localized("video_edit_export_success_alert_message"));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved.first().at(0).toBool());
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.first().at(0).toBool());
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
}

TEST_F(EditorWindowTest, AnExportWhoseRowCannotBeStoredSaysWhereTheFileIs)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 2);
    const QString folder = QFileInfo(movie).absolutePath();
    ASSERT_TRUE(open(movie));
    QSignalSpy saved(editor.data(), &VideoEditViewController::exportRecordSaved);
    // Held past the database's busy time-out: the insert fails.
    DatabaseHold hold(home.database()->dbPath());
    const QString path = exportAndWait(false);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved.first().at(0).toBool());
    QKProgressHUDAlertViewController *alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), localized("video_edit_export_unlisted_alert_message").arg(path));
    EXPECT_TRUE(alert->message().contains(path));
    hold.release();
    EXPECT_TRUE(QFileInfo::exists(path)) << "the exported file is kept";
    EXPECT_EQ(storedRow(home, path), nullptr);
    alert->clickCommit();
    EXPECT_TRUE(revealed.isEmpty());
}

// Cuts made by clicks on the ruler land on pictures: the export holds exactly the kept
// pictures, each one picture long.
TEST_F(EditorWindowTest, RulerClicksCutOnPicturesAndTheExportHasNoSlivers)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 4);
    ASSERT_TRUE(open(movie));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window(), 30000));
    const double spacing = editor->timeline().valueSpacing();
    auto clickRulerAt = [&](double seconds) {
        const int x = int(std::lround(seconds * spacing)); // ruler coordinates: time 0 at its left edge
        QTest::mouseClick(editor->rulerView(), Qt::LeftButton, {}, QPoint(x, 10));
    };
    clickRulerAt(1.23); // between pictures 36 and 37, nearer 37
    EXPECT_EQ(editor->currentMarkTime(), MediaTime(37, 30));
    editor->splitSliceAction();
    clickRulerAt(2.87); // nearer picture 86
    EXPECT_EQ(editor->currentMarkTime(), MediaTime(86, 30));
    editor->splitSliceAction();
    ASSERT_EQ(editor->timeline().currentSlices().size(), 3);
    select(1);
    editor->removeSliceAction();
    const QKMovieSliceList &kept = editor->timeline().currentSlices();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].timeRangeDuration(), MediaTime(37, 30));
    EXPECT_EQ(kept[1].timeRangeStart(), MediaTime(86, 30));

    const QString path = exportAndWait(false);
    ASSERT_FALSE(path.isEmpty());
    const std::vector<edit_test::ReadPicture> pictures = edit_test::readPictures(path);
    const double keptSeconds = editor->timeline().totalTime().seconds();
    ASSERT_EQ(pictures.size(), size_t(std::lround(keptSeconds * 30)));
    ASSERT_EQ(pictures.size(), 37u + 34u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_NEAR(pictures[i].time, double(i) / 30, 1e-4) << "picture " << i;
        EXPECT_NEAR(pictures[i].end - pictures[i].time, 1.0 / 30, 1e-4) << "picture " << i << ": constant rate";
        EXPECT_EQ(pictures[i].code, i < 37 ? int(i) + 1 : int(i) - 37 + 87) << "picture " << i;
    }
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
}

// A source renamed or deleted after the editor opened it: the export fails at once and the
// alert names the file, in both languages.
class EditorWindowLanguageTest : public ::testing::TestWithParam<const char *>, public EditorWindowFixture
{
public:
    EditorWindowLanguageTest() : EditorWindowFixture(QString::fromLatin1(GetParam())) {}
};

TEST_P(EditorWindowLanguageTest, AnExportWhoseSourceWentAwayNamesIt)
{
    for (const bool selected : {false, true}) {
        const QString movie = writeMovie(QStringLiteral("holiday.mov"), 4);
        const QString folder = QFileInfo(movie).absolutePath();
        ASSERT_TRUE(open(movie));
        moveMarkTo(2);
        editor->splitSliceAction();
        select(0);
        ASSERT_TRUE(QFile::rename(movie, QDir(folder).filePath(QStringLiteral("renamed.mov"))));
        QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
        selected ? editor->exportSelectAction() : editor->exportAllAction();
        ASSERT_TRUE(answerAlert(localized("video_edit_export_alert_title"), true));
        ASSERT_TRUE(testing_support::waitFor([&] { return !finished.isEmpty(); }, 10s));
        EXPECT_FALSE(finished.first().at(0).toBool());
        QKProgressHUDAlertViewController *alert = nullptr;
        ASSERT_TRUE(testing_support::waitFor([&] { return (alert = shownAlert()) != nullptr; }));
        EXPECT_EQ(alert->alertTitle(), localized("video_edit_export_failed_alert_title"));
        EXPECT_EQ(alert->message(),
                  localized("video_edit_export_source_missing_alert_message").arg(QStringLiteral("holiday.mov")));
        EXPECT_TRUE(alert->message().contains(QStringLiteral("holiday.mov")));
        alert->clickCommit();
        EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("renamed.mov")}) << "nothing left behind";
        EXPECT_EQ(home.database()->getAllRecordFileData()->size(), 0);
        manager->close();
        manager.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, EditorWindowLanguageTest, testing::Values("en", "zh-Hans"),
                         [](const auto &info) { return info.param[0] == 'e' ? std::string("en") : std::string("zhHans"); });

TEST_F(EditorWindowTest, AnUnwritableFolderShowsTheFailureAndDeletesNothing)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 2);
    const QString folder = QFileInfo(movie).absolutePath();
    ASSERT_TRUE(open(movie));
    moveMarkTo(1);
    editor->splitSliceAction();
    // Read-only for everyone, root included.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
    QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
    editor->exportAllAction();
    ASSERT_TRUE(answerAlert(localized("video_edit_export_alert_title"), true));
    const bool ended = testing_support::waitFor([&] { return !finished.isEmpty(); }, 30s);
    const bool failureShown = answerAlert(localized("video_edit_export_failed_alert_title"), true);
    if (immutable)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!immutable && QFileInfo(folder).isWritable())
        GTEST_SKIP() << "the folder could not be made read-only here";
    ASSERT_TRUE(ended);
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_TRUE(failureShown);
    EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("movie.mov")});
    EXPECT_EQ(home.database()->getAllRecordFileData()->size(), 0);
    EXPECT_TRUE(editor->hasUnexportedChanges());
    EXPECT_EQ(editor->timeline().currentSlices().size(), 2) << "the edit stays as it was";
}

} // namespace
