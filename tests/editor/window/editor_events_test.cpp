// The editor's usage events as the analytics server receives them: import, the first
// reorder, the two export buttons and the result of a selected export.
#include "editor_window_test_support.h"

#include "shell/analytics_capture.h"
#include "uikit/QKButton.h"
#include "uikit/QKStyledButtons.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

using namespace editor_window_test;
using analytics_capture::AnalyticsCapture;
using analytics_capture::expectEvent;

namespace {

// The names asked of the capture; the counts compared below are of these events, spelt exactly as
// here.
const QStringList kEditorEvents{QStringLiteral("mClickImportVideo"), QStringLiteral("mvVideoProcess"),
                                QStringLiteral("mvClickDerive"), QStringLiteral("mvClickSelectdDerive"),
                                QStringLiteral("mvDeriveVideo")};

struct Expected
{
    QString name;
    QVariantMap properties;
};

// The capture is shared, not created anew for a test, so each step calls mark() before it acts and
// settle() before it reads what was sent.
class EditorEventsTest : public ::testing::Test, public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(capture.isValid());
        VideoEditViewController::setEventHandler({}); // the events go to the catalogue
    }

    // Runs `act` and checks the editor's events it sent, in order.
    void expectSent(const char *when, const std::function<void()> &act, const QList<Expected> &expected)
    {
        // The order matters: mark, act, settle, read. The sizes are asserted before the loop so
        // that at(i) stays within both lists. An ASSERT failing inside `act` leaves only that
        // lambda; the events are still compared.
        SCOPED_TRACE(when);
        ASSERT_TRUE(capture.mark());
        act();
        ASSERT_GE(capture.settle(), 0);
        const auto sent = capture.sent(kEditorEvents);
        ASSERT_EQ(sent.size(), expected.size());
        for (qsizetype i = 0; i < sent.size(); ++i)
            expectEvent(sent.at(i), expected.at(i).name, expected.at(i).properties);
    }

    // Confirms the export alert and waits for the export's end; answers its path or "".
    QString confirmExport()
    {
        // The spy exists before the alert is answered, so an export that ends quickly is not
        // missed. An empty answer can mean no such alert, no end within 60 seconds, or an end
        // whose first signal argument, the success flag, is false.
        QSignalSpy finished(editor.data(), &VideoEditViewController::exportFinished);
        if (!answerAlert(localized("video_edit_export_alert_title"), true))
            return QString();
        if (!testing_support::waitFor([&] { return !finished.isEmpty(); }, 60s))
            return QString();
        return finished.first().at(0).toBool() ? finished.first().at(1).toString() : QString();
    }

    AnalyticsCapture &capture = AnalyticsCapture::shared();
};

} // namespace

TEST_F(EditorEventsTest, EachControlSendsItsEventWithTheCataloguesValues)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 2);
    const QString sound = writeSound(QStringLiteral("sound.m4a"), 1);
    ASSERT_TRUE(open(movie));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window(), 30000));
    // The split happens at the mark and leaves two slices of one second, which the import below
    // turns into three.
    moveMarkTo(1);
    editor->splitSliceAction();
    const QVariantMap location{{QStringLiteral("mac_click_location"), QStringLiteral("编辑器")}};

    expectSent("import", [&] {
        VideoEditViewController::setImportFileChooser([&] { return QUrl::fromLocalFile(sound); });
        editor->importItemButton()->click();
        ASSERT_TRUE(testing_support::waitFor([&] { return editor->timeline().currentSlices().size() == 3; }));
    }, {{QStringLiteral("mClickImportVideo"), location}});

    expectSent("cancelled import", [&] {
        // An empty URL stands for a dismissed chooser. The event goes out for the click, whatever
        // is chosen, so it equals that of a real import.
        VideoEditViewController::setImportFileChooser([] { return QUrl(); });
        editor->importItemButton()->click();
        ASSERT_TRUE(testing_support::eventLoopPassed());
    }, {{QStringLiteral("mClickImportVideo"), location}});

    expectSent("two reorders", [&] {
        // Two moves but one expected event: only the first reorder is reported. reorderedBlock is
        // called by hand, as no drop takes place. Moving 1 to 0 twice also restores the order.
        for (int i = 0; i < 2; ++i) {
            editor->videoTrackView()->moveImageFromIndex(1, 0);
            editor->videoTrackView()->reorderedBlock();
        }
    }, {{QStringLiteral("mvVideoProcess"), {{QStringLiteral("mac_operate_choose"), QStringLiteral("拖拽")}}}});

    {
        // Not done through expectSent(): its expected list is built before the action runs, and
        // the size is known only from the exported file.
        SCOPED_TRACE("export selected");
        ASSERT_TRUE(capture.mark());
        select(2);
        editor->exportSliceButton()->click();
        const QString exported = confirmExport();
        ASSERT_FALSE(exported.isEmpty());
        ASSERT_GE(capture.settle(), 0);
        const auto sent = capture.sent(kEditorEvents);
        ASSERT_EQ(sent.size(), 2);
        expectEvent(sent.at(0), QStringLiteral("mvClickSelectdDerive"), {});
        // The size in bytes of the new file, as decimal text.
        expectEvent(sent.at(1), QStringLiteral("mvDeriveVideo"),
                    {{QStringLiteral("video_export_status"), QStringLiteral("success")},
                     {QStringLiteral("video_size"), QString::number(QFileInfo(exported).size())}});
        EXPECT_GT(QFileInfo(exported).size(), 0);
        ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));
    }

    expectSent("export all: no result event", [&] {
        editor->exportAllButton()->click();
        ASSERT_FALSE(confirmExport().isEmpty());
    }, {{QStringLiteral("mvClickDerive"), {}}});
    ASSERT_TRUE(answerAlert(localized("video_edit_export_success_alert_title"), false));

    expectSent("export selected, cancelled", [&] {
        select(0);
        // The click event is sent even though the question is then cancelled; no result event
        // follows.
        editor->exportSliceButton()->click();
        ASSERT_TRUE(answerAlert(localized("video_edit_export_alert_title"), false));
    }, {{QStringLiteral("mvClickSelectdDerive"), {}}});
}

TEST_F(EditorEventsTest, AFailedSelectedExportSendsFailedAndZero)
{
    const QString movie = writeMovie(QStringLiteral("movie.mov"), 2);
    const QString folder = QFileInfo(movie).absolutePath();
    ASSERT_TRUE(open(movie));
    moveMarkTo(1);
    editor->splitSliceAction();
    select(1);
    // Read-only for everyone, root included.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Permission bits do not hold root back on Linux, the immutable flag does. Setting it needs
    // privileges, so for an ordinary user this fails and the permissions above do the work.
    const bool immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
    // Runs on each way out of the test, the skip included. The flag goes first, because
    // permissions cannot be changed while it is set.
    const auto restore = qScopeGuard([&] {
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    if (!immutable && QFileInfo(folder).isWritable())
        GTEST_SKIP() << "the folder could not be made read-only here";

    expectSent("failed export", [&] {
        // confirmExport() also answers an empty path when no alert came up or the wait ran out, so
        // the failure's own alert is checked as well.
        editor->exportSelectAction();
        EXPECT_TRUE(confirmExport().isEmpty());
        EXPECT_TRUE(answerAlert(localized("video_edit_export_failed_alert_title"), true));
    }, {{QStringLiteral("mvClickSelectdDerive"), {}},
        {QStringLiteral("mvDeriveVideo"),
         {{QStringLiteral("video_export_status"), QStringLiteral("failed")}, {QStringLiteral("video_size"), QStringLiteral("0")}}}});
}
