/*
 * Checks the recorded-files list and its rename sheet as they appear on the screen, in two
 * languages, and then works the list with a real pointer. The picture tests bring the window into
 * a known state, grab the screen until a probe pixel has its expected colour, save the picture and
 * then sample colours and count light or reddish pixels in it. Widget positions are mapped to the
 * grabbed window, so the samples rely on one image pixel per widget unit and on nothing covering
 * the window.
 */
#include "window_test_support.h"

#include "library/RecordRenameViewController.h"
#include "support/x11_test_support.h"
#include "uikit/QKTextField.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKStyledButtons.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

using namespace library_testing;

namespace {

// Blends a translucent colour onto an opaque one, each channel being top * a + bottom * (1 - a).
// For #AD009BF5 over #22222D the alpha is 173/255, about 0.68, which gives roughly red 11, green
// 116 and blue 181. The result is opaque, like a pixel read from the screen.
QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Pixels of the rectangle clearly lighter than the background around them: drawn text or icons.
int lightPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    // A QRect's right and bottom lie inside it, so the loops include them. The threshold of 140 is
    // above the backgrounds used here: #22222D has a grey value of 35, #31313E 51, the selected
    // row about 90 and the button blue 115.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += qGray(image.pixel(x, y)) > 140 ? 1 : 0;
    return count;
}

// The parameter is the language, and the home is made with it before the test body builds a
// window.
class RecordFilesScreenshotTest : public ::testing::TestWithParam<const char *>
{
protected:
    LibraryTestHome home{QString::fromLatin1(GetParam())};
};

TEST_P(RecordFilesScreenshotTest, RowsInEachState)
{
    // The ages set the order, newest first, so these become rows 0 to 3; the row numbers below
    // depend on it.
    home.addRecording(QStringLiteral("Selected recording.mp4"), minutesAgo(1));
    home.addRecording(QStringLiteral("Hovered recording.mp4"), minutesAgo(2));
    RecordFileModelPtr merging = addMergingRecording(home, QStringLiteral("Merging recording.mov"), minutesAgo(3));
    home.addRecording(QStringLiteral("Normal recording.mp4"), minutesAgo(4), 3'400'000);

    RecordFilesWindowController window;

    awaitLoaded(window);
    window.move(120, 90);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    selectRows(window, {0});
    // This share of the merge is what the third row must show as "40%".
    postMergeProgress(merging->filePath(), 0.4);

    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    RecordFileCell *hovered = window.cellAtRow(1);
    // The pointer moves in screen coordinates, hence the mapping to global ones.
    pointer.moveTo(hovered->mapToGlobal(QPoint(hovered->width() / 2, hovered->height() / 2)));
    ASSERT_TRUE(testing_support::waitFor([&] { return hovered->mouseInside(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(testing_support::eventLoopPassed()); // whatever the hover changes is painted

    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect frame(window.mapToGlobal(QPoint(0, 0)), window.size());
    QImage shot;
    // The selection colour is translucent and lies over the row's normal colour, so the pixel to
    // expect is the blend of both.
    const QColor selected = over(QColor(QStringLiteral("#AD009BF5")), QColor(QStringLiteral("#22222D")));
    // A point 4 pixels from the row's left edge at half its height, where the checks below expect
    // plain background.
    auto rowProbe = [&](int row) {
        RecordFileCell *cell = window.cellAtRow(row);
        return cell->mapTo(&window, QPoint(4, cell->height() / 2));
    };
    // The window system may need a moment before the grab shows the finished window.
    ASSERT_TRUE(testing_support::waitFor([&] {
        // Window 0 stands for the whole screen, and the rectangle cuts out this window. The
        // picture therefore holds what is really displayed, not a separate rendering of the
        // widgets.
        shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        // The selected row is the probe because its colour shows both that the window is drawn and
        // that the selection has arrived. The tolerance of 3 covers rounding in the blend.
        return testing_support::sameColour(shot.pixelColor(rowProbe(0)), selected, 3);
    }));
    // With the variable set, the pictures go to a folder of the caller's choice; otherwise to a
    // temporary one.
    const QString folder = qEnvironmentVariableIsSet("MOVIRA_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR")
                               : testing_support::makeTempDir(QStringLiteral("library-shots"));
    const QString file = folder + QStringLiteral("/record-files-%1.png").arg(QString::fromLatin1(GetParam()));
    shot.save(file);
    std::printf("screenshot: %s\n", qPrintable(file));

    // Title bar and title.
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(window.width() / 2, 4), QColor(QStringLiteral("#31313E"))));
    // The grab starts at the window's corner, so a position within the window is also the position
    // in the picture.
    const QRect title(window.titleLabel()->mapTo(&window, QPoint(0, 0)), window.titleLabel()->size());
    EXPECT_GT(lightPixels(shot, title), 10);
    // Rows: selected, hovered (its normal colour: the window sets no hover colour), merging, normal.
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(rowProbe(0)), selected, 3));
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(rowProbe(1)), QColor(QStringLiteral("#22222D"))));
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(rowProbe(2)), QColor(QStringLiteral("#31313E"))));
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(rowProbe(3)), QColor(QStringLiteral("#22222D"))));
    // Texts are drawn; the merging row shows its progress; only the selected row its rename button.
    for (int row = 0; row < 4; ++row) {
        RecordFileCell *cell = window.cellAtRow(row);
        const QRect name(cell->nameLabel()->mapTo(&window, QPoint(0, 0)), cell->nameLabel()->size());
        EXPECT_GT(lightPixels(shot, name), 20) << row;
        const QRect size(cell->sizeLabel()->mapTo(&window, QPoint(0, 0)), cell->sizeLabel()->size());
        EXPECT_GT(lightPixels(shot, size), 10) << row;
        // Row 0 is the selected one; the hovered row must not show the button either.
        EXPECT_EQ(cell->renameButton()->isVisible(), row == 0) << row;
    }
    EXPECT_TRUE(window.cellAtRow(2)->sizeLabel()->text().contains(QStringLiteral("40%")));
    RecordFileCell *first = window.cellAtRow(0);
    const QRect rename(first->renameButton()->mapTo(&window, QPoint(0, 0)), first->renameButton()->size());
    EXPECT_GT(lightPixels(shot, rename), 8);
    // The tool bar: play and edit enabled for the one selected row, drawn in the light normal images.
    for (QKButton *button : {window.playButton(), window.editButton(), window.folderButton(), window.deleteButton()}) {
        EXPECT_TRUE(button->isEnabled());
        const QRect area(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_GT(lightPixels(shot, area), 8) << button->objectName().toStdString();
    }
    const QRect upload(window.uploadButton()->mapTo(&window, QPoint(0, 0)), window.uploadButton()->size());
    // Sampled near the left edge at half height to meet the button's fill and not its text, with a
    // wider tolerance than the rows get.
    EXPECT_TRUE(testing_support::sameColour(shot.pixelColor(upload.left() + 6, upload.center().y()),
                                            QColor(QStringLiteral("#009BF5")), 12));
}

TEST_P(RecordFilesScreenshotTest, RenameDialogOverTheList)
{
    home.addRecording(QStringLiteral("clip.mp4"), minutesAgo(1));
    // Occupies the name typed below, so that committing it is refused and the sheet stays open
    // with a reason.
    home.addRecording(QStringLiteral("taken.mp4"), minutesAgo(2));
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.move(120, 90);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    window.renameFileAtIndex(0);
    RecordRenameViewController *dialog = window.renameController();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testing_support::waitFor([&] { return dialog->isVisible(); }));
    dialog->inputTextField()->setText(QStringLiteral("taken"));
    dialog->clickCommit(); // refused: the reason shows
    // The top-level widget around the dialog; the grab and the mapped points below are relative to
    // it.
    QWidget *sheet = dialog->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 30000));
    // A sheet slides in, and the refusal's reason comes once the name has been checked on
    // the disk: the picture is taken once the whole body, left edge included, is drawn and
    // the reason shows in red.
    const auto reddishIn = [&](const QImage &image) {
        // Counts pixels with strong red and weak green. White or grey text does not count, since
        // its green is as high as its red.
        const QRect error(dialog->errorLabel()->mapTo(sheet, QPoint(0, 0)), dialog->errorLabel()->size());
        int count = 0;
        for (int y = error.top(); y <= error.bottom(); ++y)
            for (int x = error.left(); x <= error.right(); ++x)
                count += qRed(image.pixel(x, y)) > 150 && qGreen(image.pixel(x, y)) < 130 ? 1 : 0;
        return count;
    };
    QImage shot;
    // An expectation, not an assertion: after a timeout the last picture is still saved and can be
    // looked at.
    EXPECT_TRUE(testing_support::waitFor([&] {
        // Worked out again for each grab, because the sheet may still be moving.
        const QRect frame(sheet->mapToGlobal(QPoint(0, 0)), sheet->size());
        shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        // Far enough in to miss the edge line, yet close to the left side, which shows whether the
        // body is fully in view.
        const QPoint inside = dialog->containerView()->mapTo(sheet, QPoint(6, 6));
        return testing_support::sameColour(shot.pixelColor(inside), QColor(QStringLiteral("#22222D"))) && reddishIn(shot) > 10;
    }, std::chrono::seconds(30)));
    const QString folder = qEnvironmentVariableIsSet("MOVIRA_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR")
                               : testing_support::makeTempDir(QStringLiteral("library-shots"));
    shot.save(folder + QStringLiteral("/rename-dialog-%1.png").arg(QString::fromLatin1(GetParam())));

    // Reads the finished picture at a point given in a widget's own coordinates.
    auto at = [&](QWidget *widget, QPoint point) { return shot.pixelColor(widget->mapTo(sheet, point)); };
    EXPECT_TRUE(testing_support::sameColour(at(dialog->containerView(), QPoint(6, 6)), QColor(QStringLiteral("#22222D"))));
    // The sheet is the list's colour: its light edge sets it apart, on all four sides.
    const QWidget *body = dialog->containerView();
    // This local hides the blending function of the same name, so the blend is done by the lambda
    // below.
    const QColor over = RecordRenameViewController::edgeColor();
    const QColor under(QStringLiteral("#22222D"));
    // The same blend for one channel, rounded to a whole number: with an alpha of 0.2, 255 over 34
    // would give 78.2 and so 78.
    const auto mix = [&](int top, int bottom) { return int(std::lround(bottom + (top - bottom) * over.alphaF())); };
    const QColor edge(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
    // The edge must differ clearly from the body. If the two were nearly equal, the four checks
    // below would pass with no edge drawn.
    ASSERT_FALSE(testing_support::sameColour(edge, under, 12));
    // The middle of each side; the last column and row are at width - 1 and height - 1.
    for (const QPoint &point : {QPoint(0, body->height() / 2), QPoint(body->width() - 1, body->height() / 2),
                                QPoint(body->width() / 2, 0), QPoint(body->width() / 2, body->height() - 1)}) {
        EXPECT_TRUE(testing_support::sameColour(at(dialog->containerView(), point), edge, 4))
            << point.x() << "," << point.y() << " " << at(dialog->containerView(), point).name().toStdString();
    }
    // Sampled 4 pixels from the right end, away from the typed name, to meet the field's
    // background.
    EXPECT_TRUE(testing_support::sameColour(at(dialog->inputView(), QPoint(dialog->inputView()->width() - 4, 17)),
                                            QColor(QStringLiteral("#31313E")), 4));
    EXPECT_TRUE(testing_support::sameColour(at(dialog->commitButton(), QPoint(4, 15)), QColor(QStringLiteral("#009BF5")), 4));
    EXPECT_GT(reddishIn(shot), 10);
    const QRect field(dialog->inputTextField()->mapTo(sheet, QPoint(0, 0)), dialog->inputTextField()->size());
    EXPECT_GT(lightPixels(shot, field), 10);
    dialog->clickCancel();
}

INSTANTIATE_TEST_SUITE_P(Languages, RecordFilesScreenshotTest, ::testing::Values("en", "zh-Hans"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Test names may hold only letters, digits and underscores here, so
                             // the hyphen in "zh-Hans" rules out using the parameter itself.
                             return std::string(info.param) == "en" ? std::string("English")
                                                                     : std::string("Chinese");
                         });

// Takes the file URLs the desktop would hand to its player.
class PlayerStandIn : public QObject
{
    Q_OBJECT
public:
    // Found by the slot's name, as a string; the destructor must take the registration back
    // because it refers to this object.
    PlayerStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~PlayerStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // Kept so that the test can ask which file was handed over, not just whether one was.
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// Clicks on a row's cell reach the list: a click selects, a double click plays.
TEST(RecordFilesPointerTest, ClicksOnTheRowsSelectAndPlay)
{
    LibraryTestHome home;
    home.addRecording(QStringLiteral("first.mp4"), minutesAgo(1));
    // The older recording, so it lands in row 1, the row clicked below.
    RecordFileModelPtr second = home.addRecording(QStringLiteral("second.mp4"), minutesAgo(2));
    PlayerStandIn player;
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.move(120, 90);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    deliverDataChanges(); // the inserts' change notifications
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    // Fetched after the pending changes have been delivered, because this pointer is used until
    // the end of the test.
    RecordFileCell *cell = window.cellAtRow(1);
    ASSERT_NE(cell, nullptr);
    // Aims at the name label, a child of the cell, so the click also has to find its way through
    // the cell to the list.
    pointer.moveTo(cell->nameLabel()->mapToGlobal(QPoint(10, cell->nameLabel()->height() / 2)));
    pointer.press(1);
    pointer.release(1);
    ASSERT_TRUE(testing_support::waitFor([&] { return window.selectedRowIndexes() == QList<int>{1}; }));
    EXPECT_TRUE(window.playButton()->isEnabled());
    // The button appears as a result of the selection, possibly a moment later.
    ASSERT_TRUE(testing_support::waitFor([&] { return cell->renameButton()->isVisible(); }));

    QStringList events;
    // Set after the first click, so that only what follows is recorded. The handler is static and
    // refers to a local list, so it must be cleared before the list goes away.
    RecordFilesWindowController::setFileOperateEventHandler([&](const QString &value) { events << value; });
    // Two clicks with no wait between them, since a pause could make them two single clicks.
    pointer.press(1);
    pointer.release(1);
    pointer.press(1);
    pointer.release(1);
    EXPECT_TRUE(testing_support::waitFor([&] { return events.contains(QStringLiteral("双击")); }));
    // The event alone would not show that the right file was played; the address ties it to the
    // clicked row.
    EXPECT_TRUE(player.opened.contains(QUrl::fromLocalFile(second->filePath())));
    RecordFilesWindowController::setFileOperateEventHandler({});
    dismissAlert();
}

TEST(RecordFilesImagesTest, EveryImageTheWindowAsksForExists)
{
    // A name without a picture gives a null image, and the name is printed on failure. The rename
    // button has two pictures in this list where the tool bar's buttons have three.
    for (const char *name :
         {"video-list_icon_play_n", "video-list_icon_play_h", "video-list_icon_play_un", "video-list_icon_cut_normal",
          "video-list_icon_cut_hover", "video-list_icon_cut_disabled", "video-list_icon_open_n", "video-list_icon_open_h",
          "video-list_icon_open_un", "video-list_icon_delete_n", "video-list_icon_delete_h",
          "video-list_icon_delete_un", "video-list_icon_rename_n", "video-list_icon_rename_h"})
        EXPECT_FALSE(QKKitSettings::imageNamed(QString::fromLatin1(name)).isNull()) << name;
}

} // namespace

#include "record_files_screenshot_test.moc"
