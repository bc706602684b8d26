// The usage events of the timer page and of the screen-recording alert, as the analytics
// server receives them.

#include "controls_test_support.h"

#include "engine/AppSettings.h"
#include "recordui/controls/RecordAlerts.h"
#include "recordui/controls/TimerSettingsViewController.h"
#include "shell/EventTracker.h"
#include "shell/analytics_capture.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTimePickerView.h"
#include "uikit/QKWindowManager.h"

#include <gtest/gtest.h>

using namespace controls_test;
using analytics_capture::AnalyticsCapture;
using analytics_capture::expectEvent;
using testing_support::waitFor;

namespace {

// Clicks the buttons of the timer page and of the screen-recording alert, then compares the events
// that reach the captured analytics server with exact names and property values. Each case marks
// the capture before it acts, so that it counts only its own events, and then waits for them to
// arrive. The capture, the settings, the HUD and the kit's handlers are shared between tests, so
// setup starts from a record time of 0 and teardown dismisses the HUD, resets the handlers and
// stores 0 again.
class ControlsEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(capture.isValid());
        AppSettings::sharedSettings().setMaxRecordTime(0);
        ASSERT_TRUE(capture.mark());
    }
    void TearDown() override
    {
        // A failed assertion can leave an alert up; without this the next test's alertOnScreen()
        // could find it.
        QKProgressHUD::sharedInstance().dismissHUD();
        QKKitSettings::reset();
        AppSettings::sharedSettings().setMaxRecordTime(0);
    }

    AnalyticsCapture &capture = AnalyticsCapture::shared();
};

} // namespace

TEST_F(ControlsEventsTest, ConfirmingTheTimerSendsTheOptionsLabelAndTheSeconds)
{
    struct Case
    {
        const char *label;
        // Makes the choice on the open page before the commit; an empty function keeps the
        // selection the page opened with.
        std::function<void(TimerSettingsViewController &)> choose;
        const char *seconds;
    };
    // The order matters, because each commit stores its value for the next page: the second case
    // chooses nothing and gets 1800 only because the first one stored it.
    const Case cases[] = {
        {"30分钟", [](TimerSettingsViewController &p) { p.timer1CheckBox()->click(); }, "1800"},
        {"30分钟", [](TimerSettingsViewController &) {}, "1800"}, // the stored value again: sent all the same
        {"60分钟", [](TimerSettingsViewController &p) { p.timer2CheckBox()->click(); }, "3600"},
        {"自定义",
         [](TimerSettingsViewController &p) {
             p.timePickerCheckBox()->click();
             ASSERT_TRUE(waitFor([&] { return p.timePickerView()->isEnabled(); }));
             p.timePickerView()->setCurrentSeconds(2 * 3600 + 5 * 60 + 7);
         },
         "7507"},
        {"自定义",
         [](TimerSettingsViewController &p) {
             // A custom time of zero sends the same seconds as switching the timer off; only the
             // label tells the two apart.
             p.timePickerCheckBox()->click();
             ASSERT_TRUE(waitFor([&] { return p.timePickerView()->isEnabled(); }));
             p.timePickerView()->setCurrentSeconds(0);
         },
         "0"},
        {"关闭", [](TimerSettingsViewController &p) { p.noTimerCheckBox()->click(); }, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(capture.mark());
        auto *page = new TimerSettingsViewController();
        QKWindowManager manager;
        manager.showWindowWithViewController(page);
        // The window may be deleted when it closes, so the wait at the end of the case accepts a
        // null pointer as closed.
        QPointer<QWidget> window = page->window();
        ASSERT_TRUE(waitFor([&] { return window && window->isVisible(); }));
        c.choose(*page);
        ASSERT_TRUE(test_marks::runPosted()); // the radio's action comes on the next turn
        page->commitButton()->click();
        // This returns at the first event; the exact count below then catches a duplicate that
        // came with it.
        ASSERT_TRUE(capture.waitForSent(1, {QStringLiteral("mvTimeOffRecord")}));
        const auto sent = capture.sent({QStringLiteral("mvTimeOffRecord")});
        ASSERT_EQ(sent.size(), 1);
        expectEvent(sent.first(), QStringLiteral("mvTimeOffRecord"),
                    {{QStringLiteral("mac_time_class"), QString::fromUtf8(c.label)},
                     {QStringLiteral("mac_time"), QString::fromLatin1(c.seconds)}});
        EXPECT_TRUE(waitFor([&] { return !window || !window->isVisible(); }));
    }
}

TEST_F(ControlsEventsTest, TheScreenAlertSendsShowThenTutorialAndCloseWithTheFixedNames)
{
    // As the shell installs them at launch.
    QKKitSettings::setWindowShownHandler(&EventTracker::trackCommonEventShowWindow);
    QKKitSettings::setWindowClosedHandler(&EventTracker::trackCommonEventCloseWindow);
    // The commit button leads to the tutorial; this opener does nothing, so no browser starts
    // during the test.
    QKKitSettings::setUrlOpener([](const QUrl &) {});
    const QString window = QString::fromUtf8(RecordViewModel::kWindowName);
    // The expected events below use the constant itself, so only this literal notices a change of
    // the reported name.
    ASSERT_EQ(window, QStringLiteral("提示授权软件录屏弹窗"));
    const QString tutorial = QStringLiteral("授权屏幕录制教程");

    struct Case
    {
        const char *language;
        bool commit;
    };
    for (const Case &c : {Case{"en", false}, Case{"zh-Hans", true}, Case{"en", true}}) {
        SCOPED_TRACE(std::string(c.language) + (c.commit ? " commit" : " cancel"));
        LanguageScope language(QString::fromLatin1(c.language));
        ASSERT_TRUE(capture.mark());
        // The view model is a temporary that ends with this statement; the alert stays in the
        // shared HUD and is reached through alertOnScreen().
        RecordViewModel().showNoScreenAuthAlert();
        ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
        c.commit ? alertOnScreen()->commitButton()->click() : alertOnScreen()->cancelButton()->click();
        ASSERT_TRUE(waitFor([] { return alertOnScreen() == nullptr; }));

        // The kit reports its own HUD window as well; only the alert's events count here.
        const int expected = c.commit ? 3 : 2;
        const QStringList names{QStringLiteral("mvTriggerWindow"), QStringLiteral("mClickTutorial"),
                                QStringLiteral("mvClosePage")};
        // The tutorial event is matched by name alone, as it is identified by tutorial_name; the
        // show and close events must carry the alert's window name.
        const auto ours = [&] {
            QList<analytics_capture::SentEvent> events;
            for (const auto &event : capture.sent(names))
                if (event.name == QLatin1String("mClickTutorial") ||
                    event.properties.value(QStringLiteral("windows_name")).toString() == window)
                    events << event;
            return events;
        };
        ZXLogServer::sharedInstance().flush();
        // Waiting for at least the expected number lets a surplus event end the wait and fail the
        // exact count below.
        ASSERT_TRUE(waitFor([&] { return ours().size() >= expected; }, std::chrono::seconds(10)));
        const auto sent = ours();
        ASSERT_EQ(sent.size(), expected);
        expectEvent(sent.at(0), QStringLiteral("mvTriggerWindow"), {{QStringLiteral("windows_name"), window}});
        if (c.commit)
            expectEvent(sent.at(1), QStringLiteral("mClickTutorial"), {{QStringLiteral("tutorial_name"), tutorial}});
        // The close comes last in both cases: index 1 after a cancel, index 2 after a commit, with
        // the tutorial between.
        expectEvent(sent.last(), QStringLiteral("mvClosePage"), {{QStringLiteral("windows_name"), window}});
    }
}
