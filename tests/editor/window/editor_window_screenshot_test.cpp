// The editor as a person sees it, in both languages: screenshots with pixel probes.
#include "editor_window_test_support.h"

#include "editor/PlayerView.h"
#include "editor/TimeMarkDragView.h"
#include "support/x11_test_support.h"
#include "uikit/QKRulerView.h"
#include "uikit/QKStyledButtons.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace editor_window_test;

namespace {

// Pixels of the rectangle lighter than `threshold`: drawn text, marks or icons on the dark window.
int lightPixels(const QImage &image, const QRect &rect, int threshold = 120)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += qGray(image.pixel(x, y)) > threshold ? 1 : 0;
    return count;
}

QRect rectIn(const QWidget *widget, const QWidget *top)
{
    return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
}

class EditorScreenshotTest : public ::testing::TestWithParam<const char *>, public EditorWindowFixture
{
public:
    EditorScreenshotTest() : EditorWindowFixture(QString::fromLatin1(GetParam())) {}
};

TEST_P(EditorScreenshotTest, PlayerToolBarAndTimeline)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 4);
    ASSERT_TRUE(open(movie));
    QWidget *window = editor->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    window->move(40, 20);
    // A cut at 1 s with the second slice selected; the mark and the player at 1 s.
    moveMarkTo(1);
    editor->splitSliceAction();
    select(1);
    editor->videoTrackView()->selectionArray = editor->timeline().segmentSelectionArray();
    editor->videoTrackView()->update();
    moveMarkTo(1);
    ASSERT_TRUE(testing_support::waitFor([&] {
        return std::abs(editor->movieMaker()->currentTime().seconds() - 1.0) < 0.001;
    }));
    ASSERT_TRUE(testing_support::waitFor([&] { return editor->videoTrackView()->thumbnailsLoaded(1) > 0; }, 10s));

    // Where the parts lie in the window.
    const QRect player = rectIn(editor->playerView(), window);
    const QRect track = rectIn(editor->videoTrackView(), window);
    const QRect ruler = rectIn(editor->rulerView(), window);
    const QRect mark = rectIn(editor->currentMarkView(), window);
    const QRect exportAll = rectIn(editor->exportAllButton(), window);
    const QRect title = rectIn(editor->titleLabel(), window);
    const QRect bar = rectIn(editor->timeLabel()->parentWidget(), window);
    // The picture kept in proportion in the middle of the player.
    const QSize fitted = QSize(320, 180).scaled(player.size(), Qt::KeepAspectRatio);
    const QRect picture(player.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);

    QScreen *screen = QGuiApplication::primaryScreen();
    QImage shot;
    ASSERT_TRUE(testing_support::waitFor([&] {
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        return testing_support::sameColour(shot.pixelColor(mark.x() + 7, mark.y() + 4), QColor(QStringLiteral("#009BF5")), 12)
               && edit_test::readBarcode(shot.copy(picture).scaled(320, 180)) == 31;
    }, 10s));
    const QString folder = qEnvironmentVariableIsSet("MOVIRA_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR")
                               : testing_support::makeTempDir(QStringLiteral("editor-shots"));
    const QString file = folder + QStringLiteral("/editor-%1.png").arg(QString::fromLatin1(GetParam()));
    shot.save(file);
    std::printf("screenshot: %s\n", qPrintable(file));

    EXPECT_GE(shot.width(), VideoEditViewController::kMinimumWidth);
    EXPECT_GE(shot.height(), VideoEditViewController::kMinimumHeight);
    // Title bar and its title in this language.
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(title.left() + 4, 3), QColor(QStringLiteral("#31313E"))));
    EXPECT_EQ(editor->titleLabel()->text(), localized("video_edit_nav_title"));
    EXPECT_GT(lightPixels(shot, title), 10);
    // The frame at the mark's time, read back from the screen.
    EXPECT_EQ(edit_test::readBarcode(shot.copy(picture).scaled(320, 180)), 31);
    // Tool bar on the window's background; the export-all button in the accent colour, with its title.
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(bar.center().x(), bar.bottom() - 2), QColor(QStringLiteral("#22222D"))));
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(exportAll.left() + 4, exportAll.center().y()), QColor(QStringLiteral("#009BF5")), 6));
    EXPECT_GT(lightPixels(shot, exportAll.adjusted(8, 6, -8, -6)), 10);
    EXPECT_GT(lightPixels(shot, rectIn(editor->timeLabel(), window)), 10);
    // Tool buttons draw their images (the disabled delete in grey is not light).
    EXPECT_GT(lightPixels(shot, rectIn(editor->cutItemButton(), window)), 10);
    EXPECT_GT(lightPixels(shot, rectIn(editor->playPauseButton(), window)), 10);
    // The ruler's labels; the selected slice's border; the track's background after the last slice.
    EXPECT_GT(lightPixels(shot, ruler, 70), 20); // white at 0.3 over the background
    const QRectF second = editor->videoTrackView()->cellRect(1);
    const QPoint secondTop = track.topLeft() + QPoint(int(second.center().x()), int(second.top()) + 1);
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(secondTop), QColor(QStringLiteral("#009BF5")), 6));
    const QPoint afterLast = track.topLeft() + QPoint(int(second.right()) + 30, track.height() / 2);
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(afterLast), QColor(QStringLiteral("#22222C"))));
    // The mark: its head in the accent colour, centred on 1 s.
    EXPECT_EQ(editor->markCentreX(), VideoEditTimeline::kOriginX + 100);
}

INSTANTIATE_TEST_SUITE_P(Languages, EditorScreenshotTest, ::testing::Values("en", "zh-Hans"),
                         [](const auto &info) { return std::string(info.param).substr(0, 2); });

} // namespace
