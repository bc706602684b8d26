// The screen-recording and sound alerts: their texts and the events they send, in order.

#include "controls_test_support.h"

#include "recordui/controls/RecordAlerts.h"
#include "recordui/controls/RecordControlsAnalytics.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace controls_test;
using testing_support::waitFor;

namespace {


// Window, address and tutorial reports all go into one list, so a test can compare the order of
// events that come through different handlers. The parameter is a language code.
class RecordAlertsTest : public ::testing::TestWithParam<const char *>
{
protected:
    // The handlers capture this fixture, so they must be gone before it is destroyed; TearDown
    // resets both classes for that reason.
    void SetUp() override
    {
        QKKitSettings::setWindowShownHandler([this](const QString &name) { events << QStringLiteral("show:") + name; });
        QKKitSettings::setWindowClosedHandler([this](const QString &name) {
            // The kit reports its own HUD windows too; only the alert's name matters here.
            if (name == QString::fromUtf8(RecordViewModel::kWindowName))
                events << QStringLiteral("close:") + name;
        });
        QKKitSettings::setUrlOpener([this](const QUrl &url) { events << QStringLiteral("open:") + url.toString(); });
        RecordControlsAnalytics::setTutorialEventHandler([this](const QString &name) { events << QStringLiteral("tutorial:") + name; });
    }
    void TearDown() override
    {
        // The HUD is dismissed while the handlers are still installed, so a report sent at that
        // moment still finds a live list.
        QKProgressHUD::sharedInstance().dismissHUD();
        QKKitSettings::reset();
        RecordControlsAnalytics::reset();
    }

    // The show handler records every window, so show entries for other windows are dropped here.
    // Close entries were already filtered on arrival, and open and tutorial entries pass
    // unchanged.
    QStringList shownEvents() const
    {
        QStringList ours;
        for (const QString &event : events)
            if (!event.startsWith(QStringLiteral("show:")) || event.endsWith(QString::fromUtf8(RecordViewModel::kWindowName)))
                ours << event;
        return ours;
    }

    QStringList events;
};

} // namespace

TEST_P(RecordAlertsTest, ScreenAlertSendsItsEventsInOrderWithTheFixedNames)
{
    LanguageScope language(QString::fromLatin1(GetParam()));
    // The name stays Chinese in the English run too, because the reported name must not follow the
    // language. It has to equal kWindowName, or the filters would drop the entries expected below.
    const QString window = QStringLiteral("提示授权软件录屏弹窗");
    RecordViewModel model;

    model.showNoScreenAuthAlert();
    ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
    EXPECT_EQ(alertOnScreen()->alertTitle(), ZXLocalizedString(QStringLiteral("privacy_screen_alert_title")));
    EXPECT_EQ(alertOnScreen()->message(), ZXLocalizedString(QStringLiteral("privacy_screen_alert_desc")));
    // If the lookup handed back the key for a missing text, the comparison above would still pass
    // with the key on both sides. This line rules that out.
    EXPECT_NE(alertOnScreen()->message(), QStringLiteral("privacy_screen_alert_desc"));
    EXPECT_EQ(shownEvents(), QStringList({QStringLiteral("show:") + window}));
    alertOnScreen()->cancelButton()->click();
    ASSERT_TRUE(waitFor([] { return alertOnScreen() == nullptr; }));
    EXPECT_EQ(shownEvents(), QStringList({QStringLiteral("show:") + window, QStringLiteral("close:") + window}));

    events.clear();
    model.showNoScreenAuthAlert(); // each failed check shows a new alert and reports it again
    ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
    alertOnScreen()->commitButton()->click();
    ASSERT_TRUE(waitFor([] { return alertOnScreen() == nullptr; }));
    // The help page and the tutorial event come before the close, so the button's action has to
    // run before the window reports that it closed.
    EXPECT_EQ(shownEvents(), QStringList({QStringLiteral("show:") + window,
                                          QStringLiteral("open:") + QString::fromLatin1(RecordViewModel::kDefaultHelpUrl),
                                          QStringLiteral("tutorial:授权屏幕录制教程"), QStringLiteral("close:") + window}));
}

TEST_P(RecordAlertsTest, SoundAlertComesOnTheMainQueueWithOneButtonAndNoEvent)
{
    LanguageScope language(QString::fromLatin1(GetParam()));
    QThread *worker = QThread::create([] { RecordAlertHelper::showNotEnableSoundRecordErrorMessage(); });
    worker->start();
    // This blocks the test's own thread, so a helper that waited for the main queue would hang
    // here. The alert can only come up once waitFor runs.
    worker->wait();
    delete worker;
    ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
    EXPECT_EQ(alertOnScreen()->alertTitle(), ZXLocalizedString(QStringLiteral("state_sound_alert_title")));
    EXPECT_EQ(alertOnScreen()->message(), ZXLocalizedString(QStringLiteral("state_sound_alert_desc")));
    EXPECT_FALSE(alertOnScreen()->hasCancelAction());
    alertOnScreen()->commitButton()->click();
    ASSERT_TRUE(waitFor([] { return alertOnScreen() == nullptr; }));
    // The list holds no address or tutorial entry and nothing under kWindowName. A show report
    // under another name would be filtered out.
    EXPECT_EQ(shownEvents(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Languages, RecordAlertsTest, ::testing::Values("en", "zh-Hans"));
