// Quitting during a recording: the alert asks first; confirming finishes the recording
// (file written, row stored, microphone merged) before the application ends with 0. A
// forced update asks the same way, and is never skipped.
#include "engine/AVFileType.h"
#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"
#include "engine/RecordStore.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordManager.h"
#include "engine/RecordPreset.h"
#include "engine/RecordSession.h"
#include "engine/capture_test_support.h"
#include "engine/engine_test_home.h"
#include "platform/media/media_test_support.h"
#include "platform/media/mix_test_support.h"
#include "shell/AppDelegate.h"
#include "shell/LogserverManager.h"
#include "shell/UpdateControlModel.h"
#include "shell/UpdateWindows.h"
#include "support/test_support.h"
#include "support/tone_player.h"
#include "uikit/QKButton.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include "event_loop_mark.h"

#include <QApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Looks through the whole child tree of each visible top-level window. It gives null when no alert
// is up, so the tests poll it both for an alert to appear and for one to go away.
QKProgressHUDAlertViewController *shownAlert()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            if (auto *alert = window->findChild<QKProgressHUDAlertViewController *>())
                return alert;
    return nullptr;
}

// Unlike shownAlert(), this also asks the dialog itself whether it is visible, because a visible
// window can still hold a hidden child.
NewVersionViewController *shownUpdateDialog()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            if (auto *dialog = window->findChild<NewVersionViewController *>(); dialog && dialog->isVisible())
                return dialog;
    return nullptr;
}

// Runs the real delegate and record manager, but the quit handler stores the exit status instead
// of ending the process, so a test can go on to inspect the files and the database after the quit.
class QuitWhileRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes gtest skip the test body, so no recording is started
        // without the sound devices.
        ASSERT_TRUE(m_sound.started()) << m_sound.log().toStdString();
        ConfigManager::sharedInstance().loadConfiguration();
        AppSettings &settings = AppSettings::sharedSettings();
        settings.setOutputFilePath(m_output);
        settings.setHighlightClicks(false);
        settings.setAnimationClicks(false);
        settings.setMaxRecordTime(0);
        settings.setFileType(AVFileTypeQuickTimeMovie);
        m_delegate.setWindow(&m_window);
        // The delegate asks for the manager through this function, which is how exitAction() can
        // find out that a recording is running.
        m_delegate.setRecordManagerProvider([this] { return m_manager; });
        m_delegate.setQuitHandler([this](int status) { m_quitStatus = status; });
        m_window.resize(400, 300);
        m_window.show();
    }

    // Sound and microphone are both on, so finishing has a microphone track to merge. The picture
    // is a small area, 160 by 120 at 25 frames a second, and the file goes to the same temporary
    // folder the settings name.
    std::shared_ptr<RecordPreset> preset()
    {
        auto preset = RecordPreset::defaultPreset();
        preset->setRecordType(1);
        preset->setCropRect(QRectF(1500, 100, 160, 120));
        preset->setScaleFactor(1);
        preset->setFramerate(25);
        preset->setShowCursor(false);
        preset->setHighlightClicks(false);
        preset->setEnableRecordSound(true);
        preset->setEnableRecordMicrophone(true);
        preset->setDestination(m_output);
        return preset;
    }

    // Members are built in this order and destroyed in reverse: the test home and the sound
    // devices exist before the manager and the delegate, and outlast them.
    EngineTestHome m_home;
    QString m_output = testing_support::makeTempDir(QStringLiteral("recordings"));
    testing_support::PrivateSoundDevices m_sound;
    std::shared_ptr<RecordManager> m_manager = RecordManager::create();
    AppDelegate m_delegate;
    QWidget m_window;
    // Empty until the quit handler runs, which keeps "has not quit" apart from "quit with 0".
    std::optional<int> m_quitStatus;
};

} // namespace

TEST_F(QuitWhileRecordingTest, CancellingKeepsRecordingAndConfirmingFinishesTheFileBeforeQuitting)
{
    // Plays until the test ends, so the tone covers the whole recording. Its 1000 is the value
    // level() is asked for in the finished file.
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), 1000, 0.3);
    m_manager->startRecordWithPreset(preset());
    ASSERT_TRUE(testing_support::waitFor([&] { return m_manager->isRecording(); }, 10s));
    // The recording runs long enough for the sound checked below (0.3 s to 1.2 s).
    testing_support::spin(1500ms);

    // Cancel: nothing changes. The question says, in either language, that a recording
    // runs and that quitting keeps it.
    QKProgressHUDAlertViewController *alert = nullptr;
    struct Language
    {
        const char *code;
        // Fragments that must each occur in the alert's message.
        QStringList says;
    };
    for (const Language &language : {Language{"en", {QStringLiteral("recording is running"), QStringLiteral("keeps it")}},
                                     Language{"zh-Hans", {QStringLiteral("正在录制"), QStringLiteral("保存")}}}) {
        // Set before the alert is requested, so that its text is made in this language.
        ZXLocalization::standardLocalization().setLanguage(QString::fromLatin1(language.code));
        m_delegate.exitAction();
        // The condition also stores the pointer. Each round needs a fresh one, since the alert of
        // the round before has been closed.
        ASSERT_TRUE(testing_support::waitFor([&] { return (alert = shownAlert()) != nullptr; }));
        for (const QString &words : language.says)
            EXPECT_TRUE(alert->message().contains(words)) << language.code << ": " << alert->message().toStdString();
        ASSERT_NE(alert->cancelButton(), nullptr);
        alert->cancelButton()->click();
        // Without this wait the next round's shownAlert() could pick up the alert that is just
        // closing.
        ASSERT_TRUE(testing_support::waitFor([&] { return shownAlert() == nullptr; }));
        EXPECT_TRUE(m_manager->isRecording());
        EXPECT_FALSE(m_quitStatus);
    }

    // Confirm: the recording is finished, stored and merged, then the application quits with 0.
    m_delegate.exitAction();
    ASSERT_TRUE(testing_support::waitFor([&] { return (alert = shownAlert()) != nullptr; }));
    alert->commitButton()->click();
    // The quit comes after the file is finished and merged, hence the long limit. Everything read
    // below relies on that order.
    ASSERT_TRUE(testing_support::waitFor([&] { return m_quitStatus.has_value(); }, 60s)) << "the application did not quit";
    EXPECT_EQ(*m_quitStatus, 0);
    EXPECT_FALSE(m_manager->isRecording());

    // A failed query becomes an empty list, so the size check reports it instead of an empty
    // optional being read.
    const QList<RecordFileModelPtr> rows =
        ConfigManager::sharedInstance().recordStore()->database().getAllRecordFileData().value_or(QList<RecordFileModelPtr>());
    ASSERT_EQ(rows.size(), 1);
    const QString path = rows.first()->filePath();
    // Merging the microphone rewrites the file, so a row stored too early would hold a size that
    // differs from the one on disk.
    EXPECT_EQ(rows.first()->fileSize(), QFileInfo(path).size()) << "the row was written before the merge ended";
    const media_test::FileInfo info = media_test::probeFile(path);
    ASSERT_TRUE(info.video);
    ASSERT_TRUE(info.audio);
    EXPECT_FALSE(media_test::hasMovieFragments(path)) << "the movie was left fragmented";
    EXPECT_GT(mix_test::decodeSound(path).level(1000, 0.3, 1.2), 0.05) << "the microphone is not merged";
    // The microphone's separate file has to be gone once its sound is in the movie.
    EXPECT_FALSE(QFile::exists(m_manager->recordSession()->mAudioRecorder()->fileURL().toLocalFile()));
}

TEST_F(QuitWhileRecordingTest, QuittingWhenIdleHidesTheWindowsAndEndsWithoutAsking)
{
    m_delegate.exitAction();
    // Checked straight after the call, with no event loop in between, and once more after the quit
    // in case an alert came up late.
    EXPECT_EQ(shownAlert(), nullptr);
    // Gone for the user at once; the loop ends once the last records are out.
    EXPECT_FALSE(m_window.isVisible());
    ASSERT_TRUE(testing_support::waitFor([&] { return m_quitStatus.has_value(); }, 10s)) << "the application did not quit";
    EXPECT_EQ(*m_quitStatus, 0);
    EXPECT_EQ(shownAlert(), nullptr);
}

// Leaving a forced update's dialog during a recording asks the quit question. Keeping the
// recording does not skip the update: its dialog comes back once the recording has
// ended, and leaving it then quits.
TEST_F(QuitWhileRecordingTest, AForcedUpdateKeptOffByARecordingComesBackWhenTheRecordingEnds)
{
    UpdateControlModel updates(LogserverManager::sharedInstance().client());
    UpdateInfo forced;
    // The forced flag is what turns leaving the dialog into a request to quit.
    forced.bForce = true;
    forced.bLatest = true;
    forced.version = QStringLiteral("9.9.9");
    forced.notes = {ReleaseNote{QStringLiteral("9.9.9"), {}, {}}};
    m_manager->startRecordWithPreset(preset());
    ASSERT_TRUE(testing_support::waitFor([&] { return m_manager->isRecording(); }, 10s));

    updates.showNewVersionWindowWithInfo(forced);
    NewVersionViewController *dialog = nullptr;
    ASSERT_TRUE(testing_support::waitFor([&] { return (dialog = shownUpdateDialog()) != nullptr; }));
    dialog->nextTimeButton()->click();
    QKProgressHUDAlertViewController *alert = nullptr;
    ASSERT_TRUE(testing_support::waitFor([&] { return (alert = shownAlert()) != nullptr; })) << "the quit check did not ask";
    // The title shows that this is the quit question and not some other alert.
    EXPECT_EQ(alert->alertTitle(), ZXLocalizedString(QStringLiteral("exit_alert_title")));
    ASSERT_NE(alert->cancelButton(), nullptr);
    alert->cancelButton()->click();
    ASSERT_TRUE(testing_support::waitFor([&] { return shownAlert() == nullptr; }));
    // The recording the user kept goes on undisturbed, also once everything the cancel
    // queued on the main thread has run.
    ASSERT_TRUE(shell_test::eventLoopPassed());
    EXPECT_TRUE(m_manager->isRecording());
    // While the kept recording runs, the dialog must stay away; it is due back only when the
    // recording ends.
    EXPECT_EQ(shownUpdateDialog(), nullptr);
    EXPECT_FALSE(m_quitStatus);

    // Ends the recording in the ordinary way, not through the quit alert, so the dialog's return
    // depends on the recording's end alone.
    m_manager->finishRecording();
    // Fetches the dialog anew; the pointer from before the cancel must not be used again.
    ASSERT_TRUE(testing_support::waitFor([&] { return (dialog = shownUpdateDialog()) != nullptr; }, 60s))
        << "the forced update was skipped";
    EXPECT_TRUE(dialog->updateInfo().bForce);
    // The end of the recording brings the dialog back but does not itself quit.
    EXPECT_FALSE(m_quitStatus);
    // Nothing is being recorded now, so the same button leads to the quit without a question to
    // answer.
    dialog->nextTimeButton()->click();
    ASSERT_TRUE(testing_support::waitFor([&] { return m_quitStatus.has_value(); }, 20s)) << "the application did not quit";
    EXPECT_EQ(*m_quitStatus, 0);
}
