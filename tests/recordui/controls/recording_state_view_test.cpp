// The recording control bar: texts, states, timer title, webcam group and camera menu,
// and how it looks on the test display.

#include "controls_test_support.h"

#include "engine/AppSettings.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "recordui/controls/RecordingStateView.h"
#include "recordui/controls/WebcamManager.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

#include <QComboBox>
#include <QLabel>
#include "uikit/QKMenu.h"

#include <gtest/gtest.h>

using namespace controls_test;
using testing_support::waitFor;

namespace {

// Checks the recording control bar at three levels: the computed rectangles, the behaviour of the
// live widget, and the painted pixels in two languages. The behaviour tests put a bar into a plain
// host widget, with test cameras behind the shared WebcamManager, and drive it by clicks, state
// numbers, settings and notifications. The bar reports back through the blocks set on it, through
// AppSettings and through posted notices. Since the manager and the settings are shared, the
// backend is installed before a bar is built and removed again afterwards.
const WebcamDevice kCameraA{QStringLiteral("/dev/video-bar-a"), QStringLiteral("USB Camera")};
// Both cameras have the same name on purpose, so that only the id can tell them apart in the menu
// and in the settings.
const WebcamDevice kCameraB{QStringLiteral("/dev/video-bar-b"), QStringLiteral("USB Camera")};
const QSize kBarSize(760, 152);

// A null pixmap fails before the comparison; otherwise a missing image on both sides would count
// as a match.
bool sameImage(const QPixmap &a, const QString &name)
{
    return !a.isNull() && a.toImage() == QKKitSettings::imageNamed(name).toImage();
}

class RecordingStateViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        backend = std::make_shared<TestPatternBackend>();
        backend->devices = {kCameraA, kCameraB};
        WebcamManager::defaultManager().setBackend(backend);
        AppSettings::sharedSettings().setMaxRecordTime(0);
        // Camera A is the one in use at the start of each test, which is why the menu test finds
        // its first row checked.
        AppSettings::sharedSettings().setWebcamId(kCameraA.uniqueID);
        host = std::make_unique<QWidget>();
        host->resize(kBarSize);
        bar = new RecordingStateView(host.get());
        bar->resize(kBarSize);
    }
    void TearDown() override
    {
        // Deletes the bar along with its host while the test backend is still installed. A bar
        // that has already removed itself is no longer a child, so it is not deleted twice.
        host.reset();
        WebcamManager::defaultManager().setBackend(nullptr);
        AppSettings::sharedSettings().setMaxRecordTime(0);
    }

    std::shared_ptr<TestPatternBackend> backend;
    std::unique_ptr<QWidget> host;
    // Owned by the host as its child. The guarded pointer turns null when the bar deletes itself,
    // which the test of state 0 relies on.
    QPointer<RecordingStateView> bar;
};

} // namespace

TEST(RecordingStateLayoutTest, PlacesTheViewsAsTheBarsGeometrySays)
{
    // The second size is that of the timer button, which depends on its title; the other
    // rectangles here follow from the bar's size.
    const RecordingStateLayout layout = RecordingStateLayout::forSize(kBarSize, QSize(60, 20));
    EXPECT_EQ(layout.timeView, QRect(44, 51, 180, 50));
    // Relative to the time box, not to the bar: the label's middle is at 8 + 15 = 23, the middle
    // of the 50 high box at 25.
    EXPECT_EQ(layout.timeLabel, QRect(15, 8, 150, 30)); // middle 2 above the box's middle
    EXPECT_EQ(layout.fileSizeLabel, QRect(44, 114, 180, 14));
    EXPECT_EQ(layout.stopButton, QRect(760 - 30 - 76, 38, 76, 76));
    // The buttons are placed from the right edge: stop starts at 760 - 30 - 76 = 654, suspend at
    // 654 - 30 - 76 = 548. Both are centred vertically, (152 - 76) / 2 = 38.
    EXPECT_EQ(layout.suspendButton, QRect(760 - 30 - 76 - 30 - 76, 38, 76, 76));
    EXPECT_EQ(layout.sepline02, QRect(layout.suspendButton.x() - 32, 38, 2, 76));
    EXPECT_EQ(layout.timerButton, QRect(760 - 20 - 60, 152 - 12 - 20, 60, 20));
    // 224 is the right edge of the time box, 44 + 180, so the line stands at 266.
    EXPECT_EQ(layout.sepline01, QRect(224 + 42, 38, 2, 76));
    EXPECT_EQ(layout.webcamMenu, QRect(298, 152 - 54 - 20, 68, 20));
    // Centred over the menu: its middle is 298 + 34 = 332, and half of the 30 wide button to the
    // left gives 317.
    EXPECT_EQ(layout.webcamButton, QRect(298 + 34 - 15, 78 - 20 - 30, 30, 30));
    EXPECT_EQ(layout.webcamStateImage.bottomRight(), layout.webcamButton.bottomRight());
    EXPECT_EQ(layout.webcamStateImage.size(), QSize(12, 12));
    // QRect::right() is x + width - 1, hence the extra 1 before the gap of 4: 346 + 1 + 4 = 351.
    EXPECT_EQ(layout.webcamSelectButton, QRect(layout.webcamButton.right() + 1 + 4, layout.webcamButton.y() + 11, 16, 8));
}

TEST_F(RecordingStateViewTest, ShowsTheDurationAndSizeTextsItIsGiven)
{
    EXPECT_EQ(bar->timeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(bar->fileSizeLabel()->text(), QStringLiteral("00MB/00MB"));
    bar->updateDuration(QStringLiteral("01:02:03"), QStringLiteral("12.5MB/3.2GB"));
    EXPECT_EQ(bar->timeLabel()->text(), QStringLiteral("01:02:03"));
    EXPECT_EQ(bar->fileSizeLabel()->text(), QStringLiteral("12.5MB/3.2GB"));
}

TEST_F(RecordingStateViewTest, StatesSwapThePauseAndPlayImagesAndZeroRemovesTheBar)
{
    QKButton *suspend = bar->suspendButton();
    EXPECT_TRUE(sameImage(suspend->normalImage(), QStringLiteral("common_icon_suspend_n")));
    // States 2 and 3 both count as paused, 1 as recording, and 0 takes the bar away.
    bar->updateState(2);
    EXPECT_TRUE(bar->isPaused());
    EXPECT_TRUE(sameImage(suspend->normalImage(), QStringLiteral("common_icon_play_n")));
    EXPECT_TRUE(sameImage(suspend->hoverImage(), QStringLiteral("common_icon_play_h")));
    EXPECT_TRUE(sameImage(suspend->highlightImage(), QStringLiteral("common_icon_play_c")));
    bar->updateState(3);
    EXPECT_TRUE(bar->isPaused());
    bar->updateState(1);
    EXPECT_FALSE(bar->isPaused());
    EXPECT_TRUE(sameImage(suspend->normalImage(), QStringLiteral("common_icon_suspend_n")));
    EXPECT_TRUE(sameImage(suspend->highlightImage(), QStringLiteral("common_icon_suspend_c")));
    bar->updateState(0);
    // The bar leaves its parent at once, but its deletion is only posted.
    EXPECT_EQ(bar->parent(), nullptr);
    // Deferred deletes are not handled by ordinary event processing outside the loop level that
    // posted them, so they are sent explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull());
}

TEST_F(RecordingStateViewTest, ButtonsCallTheirBlocksOnlyWhenSet)
{
    QStringList calls;
    bar->suspendButton()->click(); // no block: nothing happens
    bar->stopButton()->click();
    bar->timerButton()->click();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(bar->isPaused());
    EXPECT_TRUE(sameImage(bar->suspendButton()->normalImage(), QStringLiteral("common_icon_suspend_n")));

    bar->setPauseRecording([&] { calls << QStringLiteral("pause"); });
    bar->setResumeRecording([&] { calls << QStringLiteral("resume"); });
    bar->setStopRecording([&] { calls << QStringLiteral("stop"); });
    bar->setTimerBlock([&] { calls << QStringLiteral("timer"); });
    bar->suspendButton()->click();
    EXPECT_FALSE(bar->isPaused()); // the new state comes back through updateState
    bar->updateState(2);
    // The same button calls the pause block while recording and the resume block while paused; the
    // state set just before decides which.
    bar->suspendButton()->click();
    bar->stopButton()->click();
    bar->timerButton()->click();
    EXPECT_EQ(calls, QStringList({"pause", "resume", "stop", "timer"}));
}

TEST_F(RecordingStateViewTest, TimerButtonFollowsMaxRecordTimeLive)
{
    struct Case
    {
        qint64 seconds;
        bool selected;
        QString title;
    };
    // Zero and negative values both mean no limit and bring back the plain title. Otherwise 90
    // becomes 1 min 30 sec without an hour part, while 3600 keeps its zero minutes and seconds.
    const Case cases[] = {
        {0, false, ZXLocalizedString(QStringLiteral("timer_record_btn_title"))},
        {90, true, QStringLiteral("1 min 30 sec")},
        {-5, false, ZXLocalizedString(QStringLiteral("timer_record_btn_title"))},
        {3600, true, QStringLiteral("1 hour 0 min 0 sec")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        // The checks follow without a wait, so the bar has to take up the new value before the
        // setter returns.
        AppSettings::sharedSettings().setMaxRecordTime(c.seconds); // posts the change notice
        EXPECT_EQ(bar->timerButton()->isSelected(), c.selected);
        EXPECT_EQ(bar->timerButton()->title(), c.title);
    }
    // The titles differ in width, yet the right edge must stay 20 from the bar's: 760 - 20 - 1 =
    // 739, as right() is the last column inside.
    EXPECT_EQ(bar->timerButton()->geometry().right(), kBarSize.width() - 20 - 1);
}

TEST_F(RecordingStateViewTest, WebcamGroupOnlyForScreenModesAndFollowsThePreviewsClose)
{
    bar->setHasWebcam(false);
    EXPECT_EQ(bar->webcamMenu(), nullptr);
    EXPECT_EQ(bar->findChild<QComboBox *>(), nullptr);

    std::vector<bool> switched;
    bar->setEnableWebcamBlock([&](bool on) { switched.push_back(on); });
    bar->setCanCloseWebcam(true);
    bar->setHasWebcam(true);
    ASSERT_NE(bar->webcamMenu(), nullptr);
    // Index 0 is on and index 1 is off; the badge over the camera button shows only while it is
    // off.
    EXPECT_EQ(bar->webcamMenu()->currentIndex(), 1); // no preview open
    EXPECT_FALSE(bar->webcamStateImageView()->isHidden());
    EXPECT_EQ(bar->webcamMenu()->itemText(0), ZXLocalizedString(QStringLiteral("record_preset_switch_on")));

    bar->webcamMenu()->setCurrentIndex(0);
    // Setting the index from code does not emit activated, which Qt reserves for a user's choice,
    // so the test emits it itself.
    emit bar->webcamMenu()->activated(0);
    EXPECT_EQ(switched, std::vector<bool>({true}));
    EXPECT_TRUE(bar->webcamStateImageView()->isHidden());

    // Stands for the preview window being closed by itself: the menu must go back to off without
    // calling the switch block, or the close would be handled a second time.
    NotificationCenter::defaultCenter().post(QLatin1String(recordcontrols::kNotificationWebcamWindowClosed));
    EXPECT_EQ(bar->webcamMenu()->currentIndex(), 1);
    EXPECT_FALSE(bar->webcamStateImageView()->isHidden());
    EXPECT_EQ(switched.size(), 1u); // the close is not reported back as a switch

    bar->setCanCloseWebcam(false);
    EXPECT_FALSE(bar->webcamMenu()->isEnabled());
    EXPECT_FALSE(bar->webcamSelectButton()->isEnabled());
}

TEST_F(RecordingStateViewTest, CameraMenuChoosesByIdAndPostsOnlyARealChange)
{
    bar->setHasWebcam(true);
    QStringList posted;
    // The observer writes into a local list, so it is removed at the end of the test, before that
    // list goes away.
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        QLatin1String(recordcontrols::kNotificationVideoDeviceChanged), nullptr,
        [&](const Notification &notice) { posted << notice.userInfo.value(QStringLiteral("uniqueID")).toString(); });

    // The caller owns the menu it is given. Its rows follow the backend's device list at this
    // moment, which is why the camera list is changed later and a second menu made.
    std::unique_ptr<QKMenu> menu(bar->makeWebcamDeviceMenu());
    const QList<QKMenuItemPtr> items = menu->items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->title, items[1]->title); // two identical cameras
    EXPECT_TRUE(items[0]->selected);
    EXPECT_FALSE(items[1]->selected);
    EXPECT_TRUE(menu->hasCheckMark());
    EXPECT_EQ(menu->preferredWidth(), 187);

    menu->selectRowAtIndex(0); // the camera in use
    // Past the menu's delay before its choice, and the notice that choice would post.
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKMenu::kSelectionDelayMs)));
    // The mark is queued behind everything already posted to the main queue, so once it is set, an
    // earlier notice would have been delivered. This proves an absence without a fixed sleep.
    ASSERT_TRUE(waitFor([mark = DispatchQueue::main().mark()] { return mark->load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(posted.isEmpty());

    menu->selectRowAtIndex(1); // the other one of the same name, chosen 0.3 s after the click
    // Still camera A, because the row's action has not run yet right after the click.
    EXPECT_EQ(AppSettings::sharedSettings().webcamId(), kCameraA.uniqueID);
    ASSERT_TRUE(waitFor([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(AppSettings::sharedSettings().webcamId(), kCameraB.uniqueID);
    EXPECT_EQ(posted, QStringList({kCameraB.uniqueID}));

    backend->devices = {kCameraB}; // camera A unplugged while the menu was open
    // An id that is no longer among the devices is ignored: the setting stays on camera B and no
    // second notice follows.
    bar->chooseWebcamDevice(kCameraA.uniqueID);
    // The notice of a change would be posted to the main queue: past it.
    ASSERT_TRUE(waitFor([mark = DispatchQueue::main().mark()] { return mark->load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(AppSettings::sharedSettings().webcamId(), kCameraB.uniqueID);
    EXPECT_EQ(posted.size(), 1);

    // Every camera gone: one row that says so and cannot be chosen.
    backend->devices.clear();
    std::unique_ptr<QKMenu> none(bar->makeWebcamDeviceMenu());
    ASSERT_EQ(none->items().size(), 1);
    EXPECT_EQ(none->items().at(0)->title, ZXLocalizedString(QStringLiteral("record_camera_none_found")));
    EXPECT_FALSE(none->items().at(0)->enabled);
    // Choosing the disabled row by index must do nothing; the delay and the queue are passed again
    // before the setting and the notice count are compared.
    none->selectRowAtIndex(0);
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKMenu::kSelectionDelayMs)));
    ASSERT_TRUE(waitFor([mark = DispatchQueue::main().mark()] { return mark->load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(AppSettings::sharedSettings().webcamId(), kCameraB.uniqueID);
    EXPECT_EQ(posted.size(), 1);
    NotificationCenter::defaultCenter().removeObserver(observer);
}

class RecordingStateViewScreenshotTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(RecordingStateViewScreenshotTest, RecordingAndPausedLookRight)
{
    // Set before the bar is built, so that its texts come out in this language; the scope returns
    // to English at the end.
    LanguageScope language(QString::fromLatin1(GetParam()));
    AppSettings::sharedSettings().setMaxRecordTime(0);
    // No devices are listed, so the picture depends on no camera, and the webcam group shows its
    // off state.
    auto backend = std::make_shared<TestPatternBackend>();
    WebcamManager::defaultManager().setBackend(backend);
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(QRect(QPoint(100, 100), kBarSize));
    auto *bar = new RecordingStateView(&window);
    bar->resize(kBarSize);
    bar->setHasWebcam(true);
    bar->setCanCloseWebcam(true);
    bar->updateDuration(QStringLiteral("00:12:34"), QStringLiteral("56MB/120GB"));
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));

    // Uses the button's real size, since the title's width differs between the languages.
    const RecordingStateLayout layout = RecordingStateLayout::forSize(kBarSize, bar->timerButton()->size());
    const QColor body(QStringLiteral("#22222D"));
    const QColor white(Qt::white);
    const QColor accentFill(QStringLiteral("#31313E"));
    // Both states are painted on the same bar, so the second pass also shows that the pause image
    // is really replaced.
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "recording");
        bar->updateState(paused ? 2 : 1);
        QImage shot;
        const QPoint middle = layout.suspendButton.center();
        // Painted once the suspend button shows the state's image (the middle of the play
        // triangle is white, the middle between the two pause bars is not).
        ASSERT_TRUE(waitFor([&] {
            shot = grabWidget(&window);
            // The white test must equal the state, so a picture that still shows the previous
            // image keeps the wait going.
            return near(shot.pixelColor(5, 5), body, 2) && near(shot.pixelColor(middle), white, 10) == paused;
        }));
        saveScreenshot(shot, QStringLiteral("control-bar-%1-%2").arg(paused ? "paused" : "recording", GetParam()));
        EXPECT_TRUE(near(shot.pixelColor(layout.timeView.x() + 4, layout.timeView.y() + 4), QColor(0, 0, 0x1a), 3));
        // The time in blue, the size in grey-white.
        EXPECT_GT(countColour(shot, layout.timeLabel.translated(layout.timeView.topLeft()), QColor(0x50, 0xbf, 0xff), 40), 40);
        // Text is smoothed at its edges, so the test counts pixels near the colour within a wide
        // tolerance instead of expecting one exact pixel.
        EXPECT_GT(countColour(shot, layout.fileSizeLabel, QColor(160, 160, 165), 60), 10);
        // Stop: a white square in the middle of its circle.
        EXPECT_TRUE(near(shot.pixelColor(layout.stopButton.center()), white, 10));
        // Suspend: two bars (the middle between them shows the circle's fill); play: a triangle.
        if (paused)
            EXPECT_TRUE(near(shot.pixelColor(middle), white, 10)) << shot.pixelColor(middle).name().toStdString();
        else
            EXPECT_TRUE(near(shot.pixelColor(middle), accentFill, 10)) << shot.pixelColor(middle).name().toStdString();
        // 31 from the left is 7 short of the button's middle at 38: inside the left pause bar and
        // also inside the triangle, so it is white in both states.
        EXPECT_TRUE(near(shot.pixelColor(layout.suspendButton.x() + 31, middle.y()), white, 10));
        // The separator lines, the camera icon, the off badge and the timer title.
        EXPECT_FALSE(near(shot.pixelColor(layout.sepline01.x(), layout.sepline01.center().y()), body, 2));
        EXPECT_GT(countColour(shot, layout.webcamButton, white, 60), 30);
        // The badge is 12 x 12, 144 pixels at most; more than 20 in its red show that it is drawn.
        EXPECT_GT(countColour(shot, layout.webcamStateImage, QColor(0xF5, 0x45, 0x5C), 40), 20);
        EXPECT_GT(countColour(shot, bar->timerButton()->geometry(), white, 90), 15);
    }
    WebcamManager::defaultManager().setBackend(nullptr);
}

// Runs the whole picture test once per language; the code is also part of the screenshot's name,
// so the pictures do not overwrite each other.
INSTANTIATE_TEST_SUITE_P(Languages, RecordingStateViewScreenshotTest, ::testing::Values("en", "zh-Hans"));
