// The preset panels and the record preset page: what they show from the settings,
// what each choice writes, the source badges and the camera menu.
#include "main_test_support.h"
#include "support/test_support.h"

#include "engine/AppSettings.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "recordui/main/MainRecordView.h"
#include "recordui/main/PresetChoices.h"
#include "recordui/main/RecordPresetView.h"
#include "recordui/main/ScreenPresetView.h"
#include "recordui/main/SoundPresetView.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/ZXLocalization.h"

#include <gtest/gtest.h>

using namespace recordui_test;
using recordui::SourceBadge;

namespace {

class PresetViewsTest : public ::testing::Test
{
protected:
    // The values the tests below start from: a time limit of 0 gives the plain "Timer" title, and
    // "cam-a" is the row that the camera menu marks as selected.
    void SetUp() override
    {
        setUpPresetPanelSettings();
        AppSettings &settings = AppSettings::sharedSettings();
        settings.setQuantity(AppSettings::defaultQuantityType());
        settings.setFramerate(AppSettings::defaultVideoFrameRate());
        settings.setAudioFileType(AppSettings::defaultAudioFileType());
        settings.setMaxRecordTime(0);
        settings.setWebcamId(QStringLiteral("cam-a"));
    }
    // A member, so it is constructed before SetUp runs and destroyed after the test body's own
    // panels and pages, which may use the services for as long as they live.
    ScopedServices services;
};

TEST(PresetChoices, InitialSelectionsFollowTheSettings)
{
    const QList<qint64> quantities = AppSettings::availableQuantityType();
    // Each listed quality must map back to its own position. This also requires the list to hold
    // no duplicates, since one value cannot give two indexes.
    for (qsizetype i = 0; i < quantities.size(); ++i)
        EXPECT_EQ(recordui::quantityIndex(quantities.at(i)), i);
    EXPECT_EQ(recordui::quantityIndex(-42), 0) << "an unknown quality shows the first item";

    const QStringList rates = AppSettings::availableVideoFrameRate();
    // The indexes in the table below are positions in this list, so a changed list stops the test
    // here instead of failing case by case.
    ASSERT_EQ(rates, (QStringList{QStringLiteral("20"), QStringLiteral("23.976"), QStringLiteral("24"), QStringLiteral("25"),
                                  QStringLiteral("29.97"), QStringLiteral("30"), QStringLiteral("60")}));
    struct RateCase
    {
        float stored;
        int index;
    };
    // A float has to find its entry in a list of texts: 29.97f and the float parsed from "29.97"
    // both give 4. There is no rounding to the nearest rate: 29.9 gives 0, not 4. Index 0 is also
    // the position of "20", so an unlisted rate shows as 20.
    for (const RateCase &c : {RateCase{20.f, 0}, RateCase{23.976f, 1}, RateCase{24.f, 2}, RateCase{25.f, 3},
                              RateCase{29.97f, 4}, RateCase{QStringLiteral("29.97").toFloat(), 4}, RateCase{30.f, 5},
                              RateCase{60.f, 6}, RateCase{29.9f, 0}, RateCase{0.f, 0}})
        EXPECT_EQ(recordui::framerateIndex(c.stored), c.index) << c.stored;

    const QStringList audioTypes = AppSettings::availableAudioFileType();
    for (qsizetype i = 0; i < audioTypes.size(); ++i)
        EXPECT_EQ(recordui::audioFileTypeIndex(audioTypes.at(i)), i);
    EXPECT_EQ(recordui::audioFileTypeIndex(QStringLiteral("public.mpeg-4")), 0);
    // On is the first item and off the second, which is why the panel tests below send 0 to switch
    // a source on and 1 to switch it off.
    EXPECT_EQ(recordui::switchIndex(true), 0);
    EXPECT_EQ(recordui::switchIndex(false), 1);
}

TEST(PresetChoices, BadgesWarnOnlyForASwitchedOnSourceThatCannotWork)
{
    // The full truth table of the two inputs. Off wins whether or not the source is available;
    // availability decides between Caution and Hidden only once the source is on. Sound and
    // microphone follow the same table.
    struct Case
    {
        bool on, available;
        SourceBadge sound, microphone;
        QString image;
    };
    for (const Case &c : {Case{false, false, SourceBadge::Off, SourceBadge::Off, QStringLiteral("common_icon_close")},
                          Case{false, true, SourceBadge::Off, SourceBadge::Off, QStringLiteral("common_icon_close")},
                          Case{true, false, SourceBadge::Caution, SourceBadge::Caution, QStringLiteral("common_icon_caution")},
                          Case{true, true, SourceBadge::Hidden, SourceBadge::Hidden, QString()}}) {
        EXPECT_EQ(recordui::soundBadge(c.on, c.available), c.sound);
        EXPECT_EQ(recordui::microphoneBadge(c.on, c.available), c.microphone);
        EXPECT_EQ(recordui::badgeImageName(c.sound), c.image);
    }
}

TEST(PresetChoices, TheFramesMatchTheWindowLayout)
{
    // Buttons 0 and 3 start 420 points apart, which is 140 a step if evenly spaced: 108 for the
    // button and 32 for the gap.
    EXPECT_EQ(recordui::frames::modeButton(0), QRect(50, 38, 108, 100));
    EXPECT_EQ(recordui::frames::modeButton(3), QRect(470, 38, 108, 100));
    EXPECT_EQ(recordui::frames::typeMenu(), QRect(51, 12, 102, 20));
    EXPECT_EQ(recordui::frames::recordButton(), QRect(532, 51, 76, 76));
    EXPECT_EQ(recordui::frames::separator(), QRect(500, 51, 2, 76));
    EXPECT_EQ(recordui::frames::presetContainer(), QRect(0, 44, 500, 90));
    EXPECT_EQ(recordui::frames::videoListButton(), QRect(20, 149, 16, 16));
    EXPECT_EQ(recordui::frames::settingsButton(), QRect(48, 149, 16, 16));
    // Screen panel: five columns filling 452 points; sound panel: three filling 284.
    EXPECT_EQ(recordui::frames::panelMenu(4, 28).right() + 1, recordui::frames::kScreenPanelWidth);
    // QRect::right() is the last point inside the rectangle, hence the + 1 to get the edge. A
    // column is 68 wide plus its gap, so column 4 with gap 28 ends at 4 * 96 + 68 = 452, and
    // column 2 with gap 40 at 2 * 108 + 68 = 284.
    EXPECT_EQ(recordui::frames::panelMenu(2, 40).right() + 1, recordui::frames::kSoundPanelWidth);
    EXPECT_EQ(recordui::frames::panelMenu(0, 28), QRect(0, 61, 68, 20));
    // Column 1 starts at 96, and a 30 point icon centred in 68 points is inset by 19, giving 115.
    EXPECT_EQ(recordui::frames::panelIcon(1, 28), QRect(115, 11, 30, 30));
    // The badge shares the icon's lower right corner: 133 + 12 = 115 + 30 = 145, and 29 + 12 = 11
    // + 30 = 41.
    EXPECT_EQ(recordui::frames::panelBadge(1, 28), QRect(133, 29, 12, 12));
    // Column 2 starts at 192, so its icon spans 211 to 241; the button begins 4 points after it
    // and has the same vertical middle, 26.
    EXPECT_EQ(recordui::frames::cameraMenuButton(), QRect(245, 22, 16, 8));
}

TEST(PresetImages, EveryImageTheMainWindowNamesResolvesInBothLanguages)
{
    const QStringList common = {
        "common_icon_more_n", "common_icon_more_h", "common_icon_service_n", "common_icon_service_h", "common_icon_mine_n",
        "common_icon_mine_h", "common_icon_head", "common_icon_back_n", "common_icon_back_h", "sep_line",
        "common_icon_record_n", "common_icon_record_h", "common_icon_record_c", "common_icon_list_n", "common_icon_list_h",
        "common_icon_set_n", "common_icon_set_h", "common_icon_time_normal", "common_icon_time_selected",
        "common_icon_clarity", "common_icon_frame-rate", "common_icon_camera", "common_icon_sound-system",
        "common_icon_microphone", "common_icon_audio-format", "common_icon_pull-down", "common_icon_pull-down_h",
        "common_icon_close", "common_icon_caution"};
    for (const QString &name : common)
        EXPECT_FALSE(QKKitSettings::imageNamed(name).isNull()) << name.toStdString();
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        ZXLocalization::standardLocalization().setLanguage(language);
        // The size is that of a mode button's frame. A null image has size 0 x 0, so this also
        // catches a name that does not resolve in the language.
        for (const QString &name : MainRecordView::imageNames())
            EXPECT_EQ(ZXLocalization::standardLocalization().localizedImageForKey(name).size(), QSize(108, 100))
                << language.toStdString() << " " << name.toStdString();
    }
    ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
    // The mode buttons carry text: the two languages' images differ.
    const QImage en = ZXLocalization::standardLocalization().localizedImageForKey(QStringLiteral("home_voice_n"));
    ZXLocalization::standardLocalization().setLanguage(QStringLiteral("zh-Hans"));
    const QImage zh = ZXLocalization::standardLocalization().localizedImageForKey(QStringLiteral("home_voice_n"));
    // The language belongs to the shared localization object. Left on Chinese, it could reach
    // tests that compare English titles, such as "Timer".
    ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
    EXPECT_NE(en, zh);
}

TEST_F(PresetViewsTest, TheScreenPanelShowsTheSettingsAndWritesEachChoice)
{
    AppSettings &settings = AppSettings::sharedSettings();
    // Set before the panel is built, because the first group of checks is about what a new panel
    // takes from the settings.
    settings.setFramerate(29.97f);
    settings.setQuantity(AppSettings::availableQuantityType().last());
    settings.setEnableRecordSound(false);
    ScreenPresetView panel;
    EXPECT_EQ(panel.size(), QSize(452, 90));
    EXPECT_EQ(panel.framerateMenu()->currentText(), QStringLiteral("29.97 fps"));
    EXPECT_EQ(panel.quantityMenu()->currentIndex(), AppSettings::availableQuantityType().size() - 1);
    EXPECT_EQ(panel.soundMenu()->currentIndex(), 1);
    EXPECT_EQ(panel.microphoneMenu()->currentIndex(), 0);
    EXPECT_EQ(panel.webcamMenu()->currentIndex(), 1) << "the preview window is closed";

    // The menu still stands at index 4 (29.97), so the choice is carried by the signal's argument
    // alone: 6 must store 60.
    emit panel.framerateMenu()->activated(6);
    EXPECT_FLOAT_EQ(settings.framerate(), 60.f);
    emit panel.quantityMenu()->activated(0);
    EXPECT_EQ(settings.quantity(), AppSettings::availableQuantityType().first());
    panel.soundMenu()->setCurrentIndex(0);
    emit panel.soundMenu()->activated(0);
    EXPECT_TRUE(settings.enableRecordSound());
    panel.microphoneMenu()->setCurrentIndex(1);
    emit panel.microphoneMenu()->activated(1);
    EXPECT_FALSE(settings.enableRecordMicrophone());
    EXPECT_EQ(panel.microphoneBadge(), SourceBadge::Off);
}

TEST_F(PresetViewsTest, TheSoundBadgeWarnsWithoutTheVirtualDeviceUntilItSettles)
{
    // Must come before the panel is built, since the panel asks about the device while it is being
    // made. The answer is already in the badge on the next line, without any waiting.
    services->virtualDevice = false;
    SoundPresetView panel;
    EXPECT_EQ(panel.soundBadge(), SourceBadge::Caution);
    EXPECT_FALSE(panel.soundStateImageView()->isHidden());
    panel.soundStateImageView()->singleClick();
    EXPECT_EQ(services->alerts, QStringList{QStringLiteral("virtualDevice")});

    services->virtualDevice = true;
    // The existing panel has to look again when this is posted: Caution becomes Hidden as soon as
    // post returns, with no new panel and no menu choice.
    NotificationCenter::defaultCenter().post(AudioDeviceProvider::kNotificationAudioDeviceSettled);
    EXPECT_EQ(panel.soundBadge(), SourceBadge::Hidden);
    EXPECT_TRUE(panel.soundStateImageView()->isHidden());

    panel.soundMenu()->setCurrentIndex(1);
    emit panel.soundMenu()->activated(1);
    EXPECT_EQ(panel.soundBadge(), SourceBadge::Off);
    EXPECT_FALSE(panel.soundStateImageView()->isHidden());
    // The off badge is visible too, so visibility alone must not decide whether a click raises an
    // alert. The one alert counted is still that of the first click.
    panel.soundStateImageView()->singleClick();
    EXPECT_EQ(services->alerts.size(), 1) << "a click on the off badge does nothing";
}

TEST_F(PresetViewsTest, TheMicrophoneBadgeWaitsForTheAnswerAndWarnsAfterARefusal)
{
    // Answers are held back until release(), which keeps the permission question open. Both flags
    // must be set before the panel asks it on construction.
    services->holdAnswers = true;
    services->microphonePermitted = false;
    ScreenPresetView panel;
    EXPECT_EQ(panel.microphoneBadge(), SourceBadge::Hidden) << "no warning while the question is open";
    // While the answer is open the badge is Hidden, and a click sent to it anyway must raise no
    // alert, even though the answer will be a refusal.
    panel.microphoneStateImageView()->singleClick();
    EXPECT_TRUE(services->alerts.isEmpty());

    services->release();
    EXPECT_EQ(panel.microphoneBadge(), SourceBadge::Caution);
    EXPECT_FALSE(panel.microphoneStateImageView()->isHidden());
    panel.microphoneStateImageView()->singleClick();
    EXPECT_EQ(services->alerts, QStringList{QStringLiteral("microphone")});
}

TEST_F(PresetViewsTest, TheSoundPanelKeepsTheChosenContainer)
{
    {
        // The scope destroys the first panel, so the second one can know the chosen format only
        // from the settings.
        SoundPresetView panel;
        EXPECT_EQ(panel.size(), QSize(284, 90));
        EXPECT_EQ(panel.formatMenu()->count(), 2);
        panel.formatMenu()->setCurrentIndex(1);
        emit panel.formatMenu()->activated(1);
        EXPECT_EQ(AppSettings::sharedSettings().audioFileType(), AppSettings::availableAudioFileType().at(1));
    }
    SoundPresetView again;
    EXPECT_EQ(again.formatMenu()->currentText(), QStringLiteral(".caf"));
    // Choosing the format already shown must leave the stored type as it is.
    emit again.formatMenu()->activated(1);
    EXPECT_EQ(AppSettings::sharedSettings().audioFileType(), AppSettings::availableAudioFileType().at(1));
}

TEST_F(PresetViewsTest, TheWebcamSwitchCallsItsBlockAndFollowsTheWindowClosing)
{
    ScreenPresetView panel;
    QList<bool> calls;
    panel.enableWebcamBlock = [&calls](bool on) { calls << on; };
    panel.webcamMenu()->setCurrentIndex(0);
    emit panel.webcamMenu()->activated(0);
    EXPECT_EQ(calls, QList<bool>{true});
    EXPECT_TRUE(AppSettings::sharedSettings().enablewebcam());
    EXPECT_TRUE(panel.webcamStateImageView()->isHidden());

    // The menu moves to off and its badge appears, but the list of calls still holds the single
    // true. Running the block here would ask to switch off a camera window that has just closed.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(recordcontrols::kNotificationWebcamWindowClosed));
    EXPECT_EQ(panel.webcamMenu()->currentIndex(), 1);
    EXPECT_FALSE(panel.webcamStateImageView()->isHidden());
    EXPECT_EQ(calls, QList<bool>{true}) << "following the window runs no action";
}

TEST_F(PresetViewsTest, TheCameraMenuChoosesByDeviceId)
{
    // Two cameras of the same model share a name: only the id tells them apart.
    services->cameras = {{QStringLiteral("cam-a"), QStringLiteral("USB Camera")},
                         {QStringLiteral("cam-b"), QStringLiteral("USB Camera")}};
    ScreenPresetView panel;
    QStringList changes;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(recordcontrols::kNotificationVideoDeviceChanged),
                                                    &panel, [&changes](const Notification &n) {
                                                        changes << n.userInfo.value(QStringLiteral("uniqueID")).toString();
                                                    });
    // Builds the menu from the services' cameras in their order. "cam-a" comes from the fixture's
    // settings, so only row 0 is marked although both titles are equal.
    panel.webcamSelectAction();
    ASSERT_TRUE(panel.cameraMenu());
    const QList<QKMenuItemPtr> items = panel.cameraMenu()->items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items.at(0)->selected);
    EXPECT_FALSE(items.at(1)->selected);

    panel.cameraMenu()->selectRowAtIndex(1);
    // The choice takes effect after a delay, so the test waits for the notification. If it does
    // not come, the comparisons below fail.
    testing_support::waitFor([&] { return !changes.isEmpty(); });
    EXPECT_EQ(AppSettings::sharedSettings().webcamId(), QStringLiteral("cam-b"));
    EXPECT_EQ(changes, QStringList{QStringLiteral("cam-b")});

    // Choosing the current camera does nothing; a camera that has gone changes nothing.
    panel.chooseCamera(QStringLiteral("cam-b"));
    // Leaves only "cam-b" in the services, so the next call names a camera that is no longer
    // listed; the stored id must stay "cam-b".
    services->cameras.removeFirst();
    panel.chooseCamera(QStringLiteral("cam-a"));
    ASSERT_TRUE(test_marks::runPosted()); // a change the choice queued would have come
    EXPECT_EQ(AppSettings::sharedSettings().webcamId(), QStringLiteral("cam-b"));
    EXPECT_EQ(changes.size(), 1);

    // Without a camera the list says so in a row that cannot be chosen, not an empty sliver.
    services->cameras.clear();
    panel.webcamSelectAction();
    ASSERT_TRUE(panel.cameraMenu());
    const QList<QKMenuItemPtr> none = panel.cameraMenu()->items();
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none.at(0)->title, ZXLocalizedString(QStringLiteral("record_camera_none_found")));
    EXPECT_FALSE(none.at(0)->enabled);
    EXPECT_GE(panel.cameraMenu()->intrinsicContentSize().height(), QKMenu::kRowHeight);
    panel.cameraMenu()->selectRowAtIndex(0);
    // Runs the timers due within the menu's selection delay. Without this the checks below would
    // pass simply because a selection had not yet had time to land.
    ASSERT_TRUE(test_marks::runTimersDueWithin(std::chrono::milliseconds(QKMenu::kSelectionDelayMs)));
    EXPECT_FALSE(none.at(0)->selected);
    EXPECT_EQ(AppSettings::sharedSettings().webcamId(), QStringLiteral("cam-b"));
    EXPECT_EQ(changes.size(), 1);
}

TEST_F(PresetViewsTest, ThePresetPageSwapsItsPanelWithTheMode)
{
    RecordPresetView page;
    // QPointer turns null when its object is destroyed, which lets the test see later that the old
    // panel is gone.
    QPointer<PresetPanel> first = page.presetView();
    ASSERT_TRUE(qobject_cast<ScreenPresetView *>(first.data()));
    // Panels are centred in the 500 point container: (500 - 452) / 2 = 24 here, and (500 - 284) /
    // 2 = 108 for the sound panel below.
    EXPECT_EQ(first->geometry(), QRect(24, 0, 452, 90));

    emit page.typeMenu()->activated(0); // the mode already shown
    EXPECT_EQ(page.presetView(), first.data());

    page.typeMenu()->setCurrentIndex(1);
    emit page.typeMenu()->activated(1);
    EXPECT_EQ(AppSettings::sharedSettings().recordType(), 1u);
    // Modes 0 and 1 use the same panel class, so the type cannot show that a swap took place; the
    // null pointer on the next line does. The old panel is already destroyed when the signal
    // returns.
    EXPECT_TRUE(qobject_cast<ScreenPresetView *>(page.presetView()));
    EXPECT_TRUE(first.isNull()) << "a new panel replaces the old one";

    page.typeMenu()->setCurrentIndex(3);
    emit page.typeMenu()->activated(3);
    auto *sound = qobject_cast<SoundPresetView *>(page.presetView());
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->geometry(), QRect(108, 0, 284, 90));
}

TEST_F(PresetViewsTest, TheTimerButtonFollowsTheMaximumRecordingTime)
{
    RecordPresetView page;
    EXPECT_EQ(page.timerButton()->title(), QStringLiteral("Timer"));
    EXPECT_FALSE(page.timerButton()->isSelected());
    // Changed while the page is open, so the button has to follow the setting without being
    // rebuilt. 90 seconds reads as 1 min 30 sec.
    AppSettings::sharedSettings().setMaxRecordTime(90);
    testing_support::waitFor([&] { return page.timerButton()->isSelected(); });
    EXPECT_TRUE(page.timerButton()->isSelected());
    EXPECT_EQ(page.timerButton()->title(), QStringLiteral("1 min 30 sec"));
    // With the longer title the button still ends at 608, the right edge of the record button (532
    // + 76), so it has to grow to the left.
    EXPECT_EQ(page.timerButton()->geometry().right() + 1, 628 - 20);
    AppSettings::sharedSettings().setMaxRecordTime(0);
}

TEST_F(PresetViewsTest, TheWebcamBlockOfThePanelReachesThePage)
{
    RecordPresetView page;
    QList<bool> calls;
    // Set after the page has built its first panel, so the block must reach a panel that already
    // exists. Index 1 is off, hence the single false.
    page.enableWebcamBlock = [&calls](bool on) { calls << on; };
    auto *panel = qobject_cast<ScreenPresetView *>(page.presetView());
    ASSERT_TRUE(panel);
    emit panel->webcamMenu()->activated(1);
    EXPECT_EQ(calls, QList<bool>{false});
}

} // namespace
