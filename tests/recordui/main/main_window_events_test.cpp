// The usage events of the main window's mode page, as the analytics server receives
// them: the mode choice (each page made, each change in the drop-down) and the record
// button (after its block, with the mode then shown).
#include "main_test_support.h"
#include "shell/analytics_capture.h"
#include "support/test_support.h"

#include "engine/AppSettings.h"
#include "recordui/main/MainRecordView.h"
#include "recordui/main/MainWindowController.h"
#include "recordui/main/RecordPresetView.h"
#include "recordui/main/RecordViewController.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace recordui_test;
using analytics_capture::AnalyticsCapture;
using analytics_capture::expectEvent;

namespace {

// Both events carry the mode's title under the same key, so a test can ask the capture for both
// names at once and show that the other one was not sent.
const QString kModeSelect = QStringLiteral("mvMainOperate");
const QString kClickRecord = QStringLiteral("mvClickRecord");

// The type indexes the keys directly, so it must be 0 to 3. The title is looked up on each call
// and follows the language set in SetUp.
QString modeTitle(int type)
{
    static const char *const keys[] = {"record_type_fullscreen", "record_type_cropscreen", "record_type_camera",
                                       "record_type_sound"};
    return ZXLocalizedString(QString::fromLatin1(keys[type]));
}

class MainWindowEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
        // The settings are one shared object that outlasts the fixture, so they are set again for
        // each test, before the window is made.
        AppSettings &settings = AppSettings::sharedSettings();
        settings.setRecordType(0);
        settings.setEnableRecordSound(false);
        settings.setEnableRecordMicrophone(false);
        settings.setShowCountDown(false);
        ASSERT_TRUE(capture.isValid());
        window = std::make_unique<MainWindowController>(engine);
        controller = window->recordViewController();
        window->show();
        // Marked last, so that whatever was sent while the window was made and shown is not
        // counted by the test.
        ASSERT_TRUE(capture.mark());
    }

    // The result of the wait is dropped: after a timeout this returns null, and the callers assert
    // on it. A page still open from an earlier call would end the wait at once, so the loops below
    // close theirs first.
    RecordPresetView *openPage(int type)
    {
        controller->mainView()->modeButton(type)->click();
        testing_support::waitFor([&] { return controller->presetView() != nullptr; });
        return controller->presetView();
    }

    AnalyticsCapture &capture = AnalyticsCapture::shared();
    // Declared before the window, so the fakes are installed before it is built and, as members
    // are destroyed in reverse order, removed after it is gone.
    ScopedServices services;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::unique_ptr<MainWindowController> window;
    RecordViewController *controller = nullptr;
};

} // namespace

TEST_F(MainWindowEventsTest, EachModeButtonSendsTheModeOfThePageItOpens)
{
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(capture.mark());
        RecordPresetView *page = openPage(type);
        ASSERT_TRUE(page);
        ASSERT_TRUE(capture.waitForSent(1, {kModeSelect}));
        const auto sent = capture.sent({kModeSelect, kClickRecord});
        ASSERT_EQ(sent.size(), 1);
        expectEvent(sent.first(), kModeSelect, {{QStringLiteral("video_operate_type"), modeTitle(type)}});
        page->backButton()->click();
        testing_support::waitFor([&] { return page->isHidden(); });
        // Deferred deletions are delivered by hand here, so a page released that way is gone
        // before the next round looks for a new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(MainWindowEventsTest, TheDropDownSendsOnlyARealChangeOfMode)
{
    RecordPresetView *page = openPage(0);
    ASSERT_TRUE(page);
    ASSERT_TRUE(capture.waitForSent(1, {kModeSelect}));
    ASSERT_TRUE(capture.mark());

    struct Step
    {
        int chosen;
        bool sends;
    };
    // The page opens on mode 0. Choosing 0 again and repeating 1 send nothing, so these six
    // choices leave four titles expected, those of 1, 3, 2 and 0 in that order.
    const Step steps[] = {{0, false}, {1, true}, {1, false}, {3, true}, {2, true}, {0, true}};
    QStringList expected;
    for (const Step &step : steps) {
        // The signal is emitted directly, also for a mode that is already chosen, so telling a
        // real change from a repeat is left to the receiver.
        emit page->typeMenu()->activated(step.chosen);
        if (step.sends)
            expected << modeTitle(step.chosen);
    }
    ASSERT_TRUE(capture.waitForSent(int(expected.size()), {kModeSelect}));
    // Nothing more follows: what the choices queued has run, and all it tracked has arrived.
    ASSERT_TRUE(test_marks::runPosted());
    ASSERT_GE(capture.settle(), 0);
    const auto sent = capture.sent({kModeSelect});
    ASSERT_EQ(sent.size(), expected.size());
    for (qsizetype i = 0; i < sent.size(); ++i)
        expectEvent(sent.at(i), kModeSelect, {{QStringLiteral("video_operate_type"), expected.at(i)}});
}

TEST_F(MainWindowEventsTest, TheRecordButtonSendsAfterItsBlockWithTheModeThenShown)
{
    struct Case
    {
        int type;
        int shownAfterBlock; // what the block leaves in the drop-down
    };
    // The last case tells the order apart: the page opens on 2 and the block switches it to 0, so
    // the event must carry the title of 0. The first three would pass with either order.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{2, 0}}) {
        SCOPED_TRACE(c.type);
        RecordPresetView *page = openPage(c.type);
        ASSERT_TRUE(page);
        ASSERT_TRUE(capture.waitForSent(1, {kModeSelect}));
        ASSERT_TRUE(capture.mark());
        int blockRuns = 0;
        // This replaces what the button runs, so no recording starts. The lambda holds references
        // to locals of this round, and the page is closed before they go.
        page->recordBlock = [&] {
            ++blockRuns;
            page->typeMenu()->setCurrentIndex(c.shownAfterBlock);
        };
        page->recordButton()->click();
        ASSERT_TRUE(capture.waitForSent(1, {kClickRecord}));
        EXPECT_EQ(blockRuns, 1);
        // Asking for the mode event too shows that setting the index from code does not count as a
        // mode choice.
        const auto sent = capture.sent({kClickRecord, kModeSelect});
        ASSERT_EQ(sent.size(), 1);
        expectEvent(sent.first(), kClickRecord, {{QStringLiteral("video_operate_type"), modeTitle(c.shownAfterBlock)}});

        page->backButton()->click();
        testing_support::waitFor([&] { return page->isHidden(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The block is left as the controller set it, so the click runs through the fake services, which
// by default grant what they are asked, to the fake engine.
TEST_F(MainWindowEventsTest, PressingRecordStartsTheRoadAndSendsTheClick)
{
    RecordPresetView *page = openPage(0);
    ASSERT_TRUE(page);
    ASSERT_TRUE(capture.waitForSent(1, {kModeSelect}));
    ASSERT_TRUE(capture.mark());
    page->recordButton()->click();
    ASSERT_TRUE(capture.waitForSent(1, {kClickRecord}));
    EXPECT_EQ(engine->count(QStringLiteral("start")), 1);
    const auto sent = capture.sent({kClickRecord});
    ASSERT_EQ(sent.size(), 1);
    expectEvent(sent.first(), kClickRecord, {{QStringLiteral("video_operate_type"), modeTitle(0)}});
}
