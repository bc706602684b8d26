/*
 * Feeds the editor's widgets made-up mouse and drag events and checks their geometry, their
 * callbacks and the pixels they paint. track() builds a filled slice row; sendDrop() plays the
 * receiving half of a drag that beginDrag() and endDrag() on the view enclose. The screenshot
 * tests grab widgets into images without showing them and look at chosen pixels. Thumbnails and
 * player frames arrive later than the calls that ask for them, so tests that need them wait first.
 */
#include "editor/EditorVideoTrackView.h"
#include "editor/PlayerView.h"
#include "editor/TimeMarkDragView.h"
#include "platform/media/MediaPlayer.h"
#include "platform/media/MediaThumbnailer.h"
#include "editor/editor_test_support.h"
#include "platform/media/edit_media_support.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using editor_test::slice;

const edit_test::MovieAndSound &files()
{
    return editor_test::suiteFiles(QStringLiteral("movira-views"), QStringLiteral("movie.mp4"), 3, 1);
}

// `spacing` is the pixels for one second. The fields are set before reloadTrack(), with one
// selection flag for each slice, and the size is taken afterwards from the minimum width, since no
// layout sizes the view here.
std::unique_ptr<EditorVideoTrackView> track(double spacing, const QKMovieSliceList &slices)
{
    auto view = std::make_unique<EditorVideoTrackView>();
    view->valueSpacing = spacing;
    view->dataArray = slices;
    view->selectionArray = QList<bool>(slices.size(), false);
    view->reloadTrack();
    view->resize(view->minimumWidth(), EditorVideoTrackView::kCellHeight);
    return view;
}

// Sends the events straight to the view, with no real drag behind them. A QDropEvent starts out
// ignored, so it counts as accepted only when the view took it. `data` stays the caller's.
void sendDrop(QWidget *view, QMimeData *data, QPointF at, bool *accepted)
{
    QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDropEvent drop(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    *accepted = drop.isAccepted();
}

TEST(EditorVideoTrackView, CellsTouchWithWidthsOfTheirDurationAndThumbnailsFillThem)
{
    const double spacing = 50;
    auto view = track(spacing, {slice(files().movie, 0, 1000), slice(files().movie, 1000, 1500), slice(files().movie, 500, 10),
                                slice(files().sound, 0, 800)});
    view->setFitItemSize(QSize(0, 0));
    EXPECT_EQ(view->fitItemSize(), QSize(58, 58)) << "zero sizes count as 58 x 58";
    view->reloadTrack();
    ASSERT_EQ(view->cellCount(), 4);
    double x = 0;
    // In seconds; at 50 pixels each the left edges are 0, 50, 125 and 125.5, so a cell half a
    // pixel wide is not rounded.
    const double durations[] = {1.0, 1.5, 0.01, 0.8};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(view->cellRect(i).left(), x) << i;
        EXPECT_DOUBLE_EQ(view->cellRect(i).width(), durations[i] * spacing) << i;
        x += durations[i] * spacing;
    }
    // ceil(width / 58): 50 -> 1, 75 -> 2, 0.5 -> 1 (narrower than one thumbnail still shows one); none for sound.
    EXPECT_EQ(view->thumbnailCount(0), 1);
    EXPECT_EQ(view->thumbnailCount(1), 2);
    EXPECT_EQ(view->thumbnailCount(2), 1);
    EXPECT_EQ(view->thumbnailCount(3), 0);
    // thumbnailCount() is known at once, while the pictures themselves load later and
    // thumbnailsLoaded() catches up.
    ASSERT_TRUE(testing_support::waitFor([&] { return view->thumbnailsLoaded(0) == 1 && view->thumbnailsLoaded(1) == 2; },
                                         std::chrono::seconds(10)));
    auto zero = track(spacing, {slice(files().movie, 0, 0)});
    EXPECT_EQ(zero->thumbnailCount(0), 0) << "a cell of no width shows none";
}

TEST(EditorVideoTrackView, ClickTogglesOneSelection)
{
    auto view = track(50, {slice(files().movie, 0, 1000), slice(files().movie, 1000, 1000)});
    std::vector<QList<bool>> reports;
    view->selectionChangedBlock = [&](const QList<bool> &flags) { reports.push_back(flags); };
    // Each cell is 50 pixels wide, so x 10 hits the first and x 60 the second.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(10, 30));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(60, 30));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(60, 30));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], QList<bool>({true, false}));
    EXPECT_EQ(reports[1], QList<bool>({false, true}));
    EXPECT_EQ(reports[2], QList<bool>({false, false})) << "clicking the selected slice clears the selection";
}

TEST(EditorVideoTrackView, DragReordersWithAClampedDropAndRefusesOutsideDrops)
{
    const QKMovieSliceList slices = {slice(files().movie, 0, 1000), slice(files().movie, 1000, 1000),
                                     slice(files().movie, 2000, 1000)};
    // Dragged index, drop position and the resulting order. The slice lands at the index of the 50
    // pixel cell under the drop: x 75 is cell 1, so dragging 0 there gives 1, 0, 2. Positions
    // beyond the row count as its ends (500 as the last cell, -30 as the first), and 149 is slice
    // 2's own cell, which changes nothing.
    const struct
    {
        int from;
        double x;
        std::vector<int> order;
    } cases[] = {{0, 500, {1, 2, 0}}, {2, -30, {2, 0, 1}}, {0, 75, {1, 0, 2}}, {1, 10, {1, 0, 2}}, {2, 149, {0, 1, 2}}};
    for (const auto &c : cases) {
        auto view = track(50, slices);
        // One slice is selected beforehand so that the cleared flags after the drop prove
        // something. They are cleared, and the reorder reported, even when the order stays as it
        // was.
        view->selectionArray = {true, false, false};
        int reorders = 0;
        view->reorderedBlock = [&] { ++reorders; };
        bool accepted = false;
        QMimeData *data = view->beginDrag(c.from);
        // The drag carries no file path as text.
        EXPECT_FALSE(data->hasText());
        EXPECT_FALSE(data->hasUrls());
        sendDrop(view.get(), data, QPointF(c.x, 30), &accepted);
        view->endDrag();
        delete data;
        EXPECT_TRUE(accepted);
        EXPECT_EQ(reorders, 1);
        std::vector<int> order;
        // The slices start at 0, 1 and 2 seconds of the movie, so the start second tells which
        // slice it is.
        for (const QKMovieSlice &s : view->dataArray)
            order.push_back(int(s.timeRangeStart().seconds()));
        EXPECT_EQ(order, c.order) << "from " << c.from << " to x " << c.x;
        EXPECT_EQ(view->selectionArray, QList<bool>({false, false, false}));
    }
    // From elsewhere: a file from outside, or our type without a drag of this row.
    auto view = track(50, slices);
    int reorders = 0;
    view->reorderedBlock = [&] { ++reorders; };
    QMimeData outside;
    outside.setText(files().movie);
    outside.setUrls({QUrl::fromLocalFile(files().movie)});
    bool accepted = true;
    sendDrop(view.get(), &outside, QPointF(10, 30), &accepted);
    EXPECT_FALSE(accepted);
    // This data has the right type, but `view` itself began no drag, so the type alone must not
    // get it accepted.
    auto other = track(50, slices);
    std::unique_ptr<QMimeData> foreign(other->beginDrag(0));
    sendDrop(view.get(), foreign.get(), QPointF(10, 30), &accepted);
    EXPECT_FALSE(accepted) << "another row's drag";
    EXPECT_EQ(reorders, 0);
}

// Screenshots go to MOVIRA_SCREENSHOT_DIR when set (to look at them), else beside the test files.
QString screenshotPath(const QString &name)
{
    const QString dir = qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR", files().dir);
    // QImage::save() does not create missing folders.
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// QColor(QRgb) drops the alpha, so colours compare as opaque.
QColor colorAt(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

// Compares channel by channel, the tolerance included: 12 apart still counts as near, 13 does not.
bool near(const QColor &a, const QColor &b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(EditorViewsScreenshots, TrackWithSelectionAndMusicCell)
{
    auto view = track(100, {slice(files().movie, 0, 1200), slice(files().sound, 0, 800)});
    view->selectionArray = {true, false};
    // track() loaded the cells with nothing selected; they are loaded again with the first one
    // marked. At 100 pixels a second the movie takes x 0 to 120 and the sound 120 to 200.
    view->reloadTrack();
    view->resize(view->minimumWidth(), EditorVideoTrackView::kCellHeight);
    ASSERT_TRUE(testing_support::waitFor([&] { return view->thumbnailsLoaded(0) == view->thumbnailCount(0); },
                                         std::chrono::seconds(10)));
    const QImage shot = view->grab().toImage();
    shot.save(screenshotPath("track.png"));
    const QColor blue(0x00, 0x9B, 0xF5);
    EXPECT_TRUE(near(colorAt(shot, 2, 30), blue)) << "selected border on the left";
    EXPECT_TRUE(near(colorAt(shot, 60, 2), blue)) << "selected border on top";
    EXPECT_TRUE(near(colorAt(shot, 60, 57), blue)) << "selected border at the bottom";
    // A thumbnail: the barcode's first cells of picture 1 are dark, the lowest bit bright.
    EXPECT_LT(qGray(shot.pixel(10, 20)), 60);
    // The music cell: faint white on "#00001A", no selection border.
    const QColor music = colorAt(shot, 125, 5);
    EXPECT_FALSE(near(music, blue));
    EXPECT_TRUE(near(music, QColor(0x1a, 0x1a, 0x30), 20)) << music.name().toStdString();
    // Background between and after the cells is "#22222C".
    EXPECT_TRUE(near(colorAt(shot, 120, 0), QColor(0x22, 0x22, 0x2C), 4));
}

TEST(EditorViewsScreenshots, PlayerViewShowsTheFrameAspectFitOrTheMusicPicture)
{
    MediaPlayer player(nullptr, MediaPlayer::SoundOutput::None);
    Error error;
    player.load(MediaCompositionPlan::build({{files().movie, MediaTime(1, 1), MediaTime(1, 1)}}, &error));
    PlayerView view;
    view.resize(400, 400);
    view.setPlayer(&player);
    QImage shown;
    // play() is not called: loading alone brings the first picture, the one at 1 second, which at
    // 30 a second has code 31.
    ASSERT_TRUE(testing_support::waitFor([&] { return !player.currentFrame().isNull(); }));
    shown = view.grab().toImage();
    shown.save(screenshotPath("player.png"));
    // 320x180 in 400x400: 400x225 centred, rows 87..312.
    EXPECT_EQ(edit_test::readBarcode(shown.copy(0, 88, 400, 224)), 31);
    EXPECT_TRUE(near(colorAt(shown, 200, 40), view.palette().window().color(), 2)) << "clear above the picture";
    EXPECT_TRUE(near(colorAt(shown, 200, 360), view.palette().window().color(), 2)) << "clear below the picture";

    // The player still has its frame; the music picture takes over the view all the same.
    view.showAudioView();
    const QImage audio = view.grab().toImage();
    audio.save(screenshotPath("player-audio.png"));
    EXPECT_TRUE(near(colorAt(audio, 5, 5), QColor(0x00, 0x00, 0x1A), 2));
    // The music picture is white inside its 120 x 126 box in the middle.
    int white = 0;
    for (int y = 137; y < 263; ++y)
        for (int x = 140; x < 260; ++x)
            white += qGray(audio.pixel(x, y)) > 200 ? 1 : 0;
    // The box has 120 x 126 = 15120 pixels; about a thirtieth of them bright is enough to show
    // that a picture was drawn.
    EXPECT_GT(white, 500);
    EXPECT_TRUE(near(colorAt(audio, 100, 200), QColor(0x00, 0x00, 0x1A), 2)) << "nothing outside the box";
}

TEST(TimeMarkDragView, HasTheResizeCursorAndReportsDrags)
{
    TimeMarkDragView mark;
    mark.resize(10, 60);
    EXPECT_EQ(mark.cursor().shape(), Qt::SizeHorCursor);
    int presses = 0, drags = 0;
    QObject::connect(&mark, &TimeMarkDragView::markPressed, [&] { ++presses; });
    QObject::connect(&mark, &TimeMarkDragView::markDragged, [&] { ++drags; });
    QTest::mousePress(&mark, Qt::LeftButton, {}, QPoint(5, 30));
    // A move has no button of its own; the left one is named as held, which makes this a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(7, 30), QPointF(7, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&mark, &move);
    QTest::mouseRelease(&mark, Qt::LeftButton, {}, QPoint(7, 30));
    // The release adds to neither count.
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(drags, 1);
}

} // namespace
