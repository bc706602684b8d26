// The editor's close question and its export progress stay in front of the editor when a
// person clicks on the editor behind them, with and without a compositing manager: they
// are transient for the editor's window, and a click on the editor brings them back up.
#include "editor_window_test_support.h"

#include "library/window_manager_mark.h"

#include "support/screenshots.h"
#include "support/x11_test_support.h"
#include "uikit/QKButton.h"
#include "uikit/QKProgressBar.h"
#include "uikit/display/display_test_support.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <gtest/gtest.h>

using namespace editor_window_test;

namespace {

// The window a window is transient for (WM_TRANSIENT_FOR), 0 when none.
xcb_window_t transientFor(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_window_t parent = 0;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, xcb_window_t(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    if (reply && xcb_get_property_value_length(reply) >= int(sizeof(xcb_window_t)))
        parent = *static_cast<xcb_window_t *>(xcb_get_property_value(reply));
    std::free(reply);
    xcb_disconnect(connection);
    return parent;
}

QColor screenPixel(const QPoint &global)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

class ModalFrontTest : public ::testing::TestWithParam<bool>, public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        compositor = std::make_unique<kit_display::Compositor>(GetParam());
        if (GetParam() && !compositor->started())
            GTEST_SKIP() << "xcompmgr could not be started";
        ASSERT_TRUE(pointer.isValid());
    }
    void TearDown() override { pointer.moveTo(QPoint(1900, 1060)); }

    // A click on the editor, away from what stands over it (its tool bar's left end).
    void clickOnTheEditor()
    {
        QWidget *window = editor->window();
        pointer.moveTo(window->mapToGlobal(QPoint(6, window->height() - 160)));
        pointer.press(1);
        pointer.release(1);
    }
    // Waits until the pixel shows `colour`, then checks that it still shows it once the
    // window manager, the editor after it, and the window manager again have handled what
    // came before (a click): the compositor is given time to paint that final stack.
    bool staysInFront(const QPoint &global, const QColor &colour, const char *what)
    {
        const auto showsColour = [&] { return testing_support::sameColour(screenPixel(global), colour, 10); };
        const bool front = testing_support::waitFor(showsColour, 30s);
        EXPECT_TRUE(testing_support::windowManagerPassed()) << "the window manager does not answer";
        EXPECT_TRUE(testing_support::eventLoopPassed());
        EXPECT_TRUE(testing_support::windowManagerPassed()) << "the window manager does not answer";
        testing_support::waitFor(showsColour, 10s);
        const QColor seen = screenPixel(global);
        kit_display::keep(testing_support::grabWidget(editor->window()),
                          QStringLiteral("modal-front-%1-%2")
                              .arg(QString::fromLatin1(what), QString::fromLatin1(GetParam() ? "composited" : "plain")));
        EXPECT_TRUE(front) << what << ": never in front";
        EXPECT_TRUE(testing_support::sameColour(seen, colour, 10))
            << what << ": shows " << seen.name().toStdString() << " instead of " << colour.name().toStdString();
        return front && testing_support::sameColour(seen, colour, 10);
    }

    std::unique_ptr<kit_display::Compositor> compositor;
    testing_support::XTestPointer pointer;
};

TEST_P(ModalFrontTest, TheCloseQuestionStaysInFrontOfTheEditor)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 4);
    ASSERT_TRUE(open(movie));
    QWidget *window = editor->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    window->move(40, 20);
    moveMarkTo(1);
    editor->splitSliceAction();

    manager->performClose();
    QKProgressHUDAlertViewController *question = nullptr;
    ASSERT_TRUE(testing_support::waitFor([&] { return (question = shownAlert()) != nullptr; }, 10s));
    ASSERT_EQ(question->alertTitle(), localized("video_edit_save_alert_title"));
    QWidget *dialog = question->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 30000));
    EXPECT_EQ(transientFor(dialog->winId()), xcb_window_t(window->winId()));

    QKButton *commit = question->commitButton();
    const QPoint probe = commit->mapToGlobal(QPoint(4, commit->height() / 2));
    ASSERT_TRUE(staysInFront(probe, QColor(QStringLiteral("#009BF5")), "question before the click"));
    clickOnTheEditor();
    EXPECT_TRUE(staysInFront(probe, QColor(QStringLiteral("#009BF5")), "question after the click"));
    EXPECT_EQ(shownAlert(), question) << "the click on the blocked editor did not answer the question";
    question->clickCancel();
    EXPECT_TRUE(windowVisible());
}

TEST_P(ModalFrontTest, TheExportProgressStaysInFrontOfTheEditor)
{
    const QString movie = writeMovie(QStringLiteral("long.mov"), 20, true, QSize(1280, 720));
    ASSERT_TRUE(open(movie));
    QWidget *window = editor->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    window->move(40, 20);
    // A second source makes the export encode every picture again, which takes a while: at
    // this size long enough for the checks below on a machine of many processors too.
    const QString sound = writeSound(QStringLiteral("sound.m4a"), 1);
    VideoEditViewController::setImportFileChooser([&] { return QUrl::fromLocalFile(sound); });
    editor->importAction();
    ASSERT_EQ(editor->timeline().currentSlices().size(), 2);
    QSignalSpy cancelled(editor.data(), &VideoEditViewController::exportCancelled);
    editor->exportAllSlice();
    QPointer<QKProgressHUDProgressViewController> progress;
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return (progress = shownProgress()) != nullptr; }, 10s));
    QWidget *hud = progress->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud, 30000));
    EXPECT_EQ(transientFor(hud->winId()), xcb_window_t(window->winId()));

    // The bar's empty end, in its background colour.
    QKProgressBar *bar = progress->progressBar();
    const QPoint probe = bar->mapToGlobal(QPoint(bar->width() - 3, bar->height() / 2));
    ASSERT_TRUE(staysInFront(probe, QColor(QStringLiteral("#404048")), "progress before the click"));
    clickOnTheEditor();
    EXPECT_TRUE(staysInFront(probe, QColor(QStringLiteral("#404048")), "progress after the click"));
    ASSERT_TRUE(editor->isExporting()) << "the export ended before the check";
    ASSERT_TRUE(progress);
    progress->cancelButton()->click();
    EXPECT_TRUE(testing_support::waitFor([&] { return !cancelled.isEmpty(); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Compositor, ModalFrontTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Composited" : "Plain"; });

} // namespace
