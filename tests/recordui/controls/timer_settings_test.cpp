// The timer page: the option it opens on, the radios staying exclusive, what confirm
// writes and reports, and how it looks.

#include "controls_test_support.h"
#include "support/xtest_keyboard.h"

#include "engine/AppSettings.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsAnalytics.h"
#include "recordui/controls/TimerSettingsViewController.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTimePickerView.h"
#include "uikit/QKWindowManager.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using namespace controls_test;
using testing_support::waitFor;

namespace {

// Collects what the page sends out: notices of a changed length in changes, analytics events in
// events. The observer and the handler both capture the fixture, so TearDown() must remove them
// before it is destroyed.
class TimerSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reset before the observer is added, so a change left by an earlier test is not counted.
        AppSettings::sharedSettings().setMaxRecordTime(0);
        changes = 0;
        observer = NotificationCenter::defaultCenter().addObserver(
            QLatin1String(AppSettings::kNotificationMaxRecordTimeChanged), nullptr, [this](const Notification &) { ++changes; });
        RecordControlsAnalytics::setTimerEventHandler(
            [this](const QString &label, const QString &duration) { events << QStringList{label, duration}; });
    }
    void TearDown() override
    {
        // Removed before the length goes back to 0, so the reset does not reach the counter.
        NotificationCenter::defaultCenter().removeObserver(observer);
        RecordControlsAnalytics::reset();
        AppSettings::sharedSettings().setMaxRecordTime(0);
    }

    // Which radios are selected, in page order.
    static std::vector<bool> selection(const TimerSettingsViewController &page)
    {
        // The order is no timer, 30 minutes, 60 minutes, custom; the expected vectors in the cases
        // below rely on it.
        return {page.noTimerCheckBox()->isSelected(), page.timer1CheckBox()->isSelected(),
                page.timer2CheckBox()->isSelected(), page.timePickerCheckBox()->isSelected()};
    }

    int changes = 0;
    NotificationCenter::ObserverId observer = 0;
    QList<QStringList> events;
};

} // namespace

TEST_F(TimerSettingsTest, OpensOnTheOptionOfTheStoredLength)
{
    struct Case
    {
        qint64 stored;
        std::vector<bool> selected;
        bool pickerEnabled;
        qint64 pickerSeconds;
    };
    // A negative length counts as no timer. 1800 and 3600 are the two fixed options, and 90
    // matches neither, so it selects custom and goes into the picker. In the other cases the
    // picker is disabled and rests at 60.
    const Case cases[] = {
        {0, {true, false, false, false}, false, 60},
        {-3, {true, false, false, false}, false, 60},
        {1800, {false, true, false, false}, false, 60},
        {3600, {false, false, true, false}, false, 60},
        {90, {false, false, false, true}, true, 90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        AppSettings::sharedSettings().setMaxRecordTime(c.stored);
        // Built after the length is stored and never shown: the page takes its option from the
        // settings while it is constructed.
        TimerSettingsViewController page;
        EXPECT_EQ(selection(page), c.selected);
        EXPECT_EQ(page.timePickerView()->isEnabled(), c.pickerEnabled);
        EXPECT_EQ(page.timePickerView()->currentSeconds(), c.pickerSeconds);
    }
    AppSettings::sharedSettings().setMaxRecordTime(90);
    TimerSettingsViewController page;
    // 90 s is split into 0 h, 1 min and 30 s, each part padded to two digits.
    EXPECT_EQ(page.timePickerView()->texts().hours, QStringLiteral("00"));
    EXPECT_EQ(page.timePickerView()->texts().minutes, QStringLiteral("01"));
    EXPECT_EQ(page.timePickerView()->texts().seconds, QStringLiteral("30"));
}

TEST_F(TimerSettingsTest, ExactlyOneRadioStaysSelectedAfterEveryClick)
{
    // SetUp() stored 0, so the page opens on no timer and the first click already hits a selected
    // radio. The repeated entries in the list do the same for a later click and for the custom
    // option.
    TimerSettingsViewController page;
    page.show();
    // Clicking a selected radio toggles it off by itself; the page puts it back.
    for (QKRadioButton *radio : {page.noTimerCheckBox(), page.noTimerCheckBox(), page.timer2CheckBox(),
                                 page.timePickerCheckBox(), page.timePickerCheckBox(), page.timer1CheckBox()}) {
        // For the first radio this turns true into false, and the handler behind clicked has to
        // turn it back to true.
        radio->setSelected(!radio->isSelected()); // what a click does to the button itself
        emit radio->clicked(radio->isSelected());
        const std::vector<bool> selected = selection(page);
        // A count of one together with the clicked radio being selected means that the other three
        // are off.
        EXPECT_EQ(std::count(selected.begin(), selected.end(), true), 1);
        EXPECT_TRUE(radio->isSelected()) << radio->objectName().toStdString();
    }
    // The loop ended on the 30 minute option, so this click really changes to custom; it enables
    // the picker, and the page's length then comes from it.
    page.timePickerCheckBox()->click();
    EXPECT_TRUE(page.timePickerView()->isEnabled());
    EXPECT_EQ(page.timePickerView()->currentSeconds(), 60); // custom first shows 00:01:00
    EXPECT_EQ(page.maxRecordTime(), 60);
}

TEST_F(TimerSettingsTest, CommitWritesTheChoicePostsOnlyARealChangeAndReportsTheLabel)
{
    struct Case
    {
        std::function<void(TimerSettingsViewController &)> choose;
        qint64 written;
        QString label;
        int changes;
    };
    // The cases depend on their order, since each starts from the length the one before it stored:
    // 0, 1800, 1800, 3600, 7507, 0. The repeated 1800 posts no change but still reports its event.
    // For custom, 2 h 5 min 7 s is 7200 + 300 + 7 = 7507.
    const Case cases[] = {
        {[](TimerSettingsViewController &p) { p.timer1SetCheckAction(); }, 1800, QStringLiteral("30分钟"), 1},
        {[](TimerSettingsViewController &p) { p.timer1SetCheckAction(); }, 1800, QStringLiteral("30分钟"), 0},
        {[](TimerSettingsViewController &p) { p.timer2SetCheckAction(); }, 3600, QStringLiteral("60分钟"), 1},
        {[](TimerSettingsViewController &p) {
             p.timePickerCheckAction();
             p.timePickerView()->setCurrentSeconds(2 * 3600 + 5 * 60 + 7);
         },
         7507, QStringLiteral("自定义"), 1},
        {[](TimerSettingsViewController &p) { p.noTimerCheckAction(); }, 0, QStringLiteral("关闭"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        changes = 0;
        events.clear();
        auto *page = new TimerSettingsViewController();
        QKWindowManager manager;
        manager.showWindowWithViewController(page);
        // A guarded pointer, because closing may destroy the window; the waits accept a window
        // that is gone as well as one that is hidden.
        QPointer<QWidget> window = page->window();
        ASSERT_TRUE(waitFor([&] { return window && window->isVisible(); }));
        c.choose(*page);
        page->commitAction();
        // Nothing is awaited between the commit and these checks, so the write, the notice and the
        // event must all be done when commitAction() returns.
        EXPECT_EQ(AppSettings::sharedSettings().maxRecordTime(), c.written);
        EXPECT_EQ(changes, c.changes);
        // Exactly one event, with the length as text in seconds, for example "1800" for the 30
        // minute option.
        EXPECT_EQ(events, QList<QStringList>({{c.label, QString::number(c.written)}}));
        EXPECT_TRUE(waitFor([&] { return !window || !window->isVisible(); }));
    }
}

TEST_F(TimerSettingsTest, ClosingWithoutConfirmWritesNothing)
{
    auto *page = new TimerSettingsViewController();
    QKWindowManager manager;
    manager.showWindowWithViewController(page);
    // Changes the page only. If closing wrote the choice, the stored length would become 3600
    // instead of staying at 0.
    page->timer2SetCheckAction();
    page->window()->close();
    ASSERT_TRUE(test_marks::runPosted()); // what closing would write, it has written
    EXPECT_EQ(AppSettings::sharedSettings().maxRecordTime(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(events.isEmpty());
}

// Escape typed right after the timer window opens closes it, writing nothing, as it closes
// the other small windows: a person does not place the keyboard focus first.
TEST_F(TimerSettingsTest, EscapeRightAfterTheWindowOpensClosesItWithoutWriting)
{
    testing_support::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isValid());
    auto *page = new TimerSettingsViewController();
    QKWindowManager manager;
    manager.showWindowWithViewController(page);
    QPointer<QWidget> window = page->window();
    ASSERT_NE(window.data(), page);
    // The key goes to whichever window has the focus, so the test waits until the timer window is
    // the active one and does not give it the focus itself.
    ASSERT_TRUE(waitFor([&] { return window && QApplication::activeWindow() == window; }))
        << "the timer window has no keyboard focus";
    // An unconfirmed choice, so that a write caused by Escape would show as 3600.
    page->timer2SetCheckAction();
    keyboard.tap(testing_support::XTestKeyboard::kEscape);
    EXPECT_TRUE(waitFor([&] { return !window || !window->isVisible(); })) << "Escape left the timer window open";
    EXPECT_EQ(AppSettings::sharedSettings().maxRecordTime(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(events.isEmpty());
}

// The parameter is the language code. It selects the texts and goes into the screenshot's name, so
// the two runs keep separate pictures.
class TimerSettingsScreenshotTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(TimerSettingsScreenshotTest, PageLooksRight)
{
    // In force before the page is built, so its texts are made in this language.
    LanguageScope language(QString::fromLatin1(GetParam()));
    AppSettings::sharedSettings().setMaxRecordTime(90);
    TimerSettingsViewController page;
    // No frame and always on top, so that other windows do not cover the pixels that are read.
    page.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    page.move(200, 150);
    page.show();
    QImage shot;
    ASSERT_TRUE(waitFor([&] {
        // Each poll replaces the picture, and the one that passes is used for the checks below.
        // The ground colour near the bottom right corner is the sign that the page has been
        // painted.
        shot = grabWidget(&page);
        return near(shot.pixelColor(page.width() - 5, page.height() - 5), QColor(QStringLiteral("#22222D")), 2);
    }));
    saveScreenshot(shot, QStringLiteral("timer-page-%1").arg(GetParam()));
    EXPECT_TRUE(near(shot.pixelColor(5, 5), QColor(QStringLiteral("#31313E")), 2));
    // The title and every option carry text.
    EXPECT_GT(countColour(shot, page.titleBarView()->geometry(), Qt::white, 80), 20);
    for (QKRadioButton *radio : {page.noTimerCheckBox(), page.timer1CheckBox(), page.timer2CheckBox(),
                                 page.timePickerCheckBox()}) {
        // The picture has the page's coordinates, while a radio's position is relative to its
        // parent, so its corner is mapped to the page first.
        const QRect area(radio->mapTo(&page, QPoint(0, 0)), radio->size());
        EXPECT_GT(countColour(shot, area, Qt::white, 90), 10) << radio->objectName().toStdString();
    }
    // The custom option is chosen: its picker is enabled and the confirm button is blue.
    const QRect commit(page.commitButton()->mapTo(&page, QPoint(0, 0)), page.commitButton()->size());
    EXPECT_GT(countColour(shot, commit, QColor(QStringLiteral("#009BF5")), 30), 200);
    AppSettings::sharedSettings().setMaxRecordTime(0);
}

INSTANTIATE_TEST_SUITE_P(Languages, TimerSettingsScreenshotTest, ::testing::Values("en", "zh-Hans"));
