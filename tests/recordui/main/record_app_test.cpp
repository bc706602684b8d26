// The application as a person uses it: the real binary on the test display and sound
// server, driven with XTest clicks on its main window and the global hot keys.
#include "support/movira_app_session.h"
#include "support/app_tones.h"
#include "support/desktop_tone.h"
#include "support/xtest_keyboard.h"

#include "platform/media/mix_test_support.h"

#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QScreen>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <optional>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

constexpr double kSystemTone = AppTones::kSystem;
constexpr double kMicrophoneTone = AppTones::kMicrophone;

// The default hot keys: Ctrl+Alt+1 starts or stops, Ctrl+Alt+2 pauses or resumes.
constexpr xcb_keysym_t kStartStopKey = '1';
constexpr xcb_keysym_t kPauseResumeKey = '2';

// The test display as it looks now.
QImage screenshot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The display at one step of a person's session, kept with the other screenshots.
QImage screenshotOfStep(const QString &name)
{
    const QImage shot = screenshot();
    if (const QByteArray folder = qgetenv("MOVIRA_SCREENSHOT_DIR"); !folder.isEmpty())
        shot.save(QString::fromLocal8Bit(folder) + QStringLiteral("/app-") + name + QStringLiteral(".png"));
    return shot;
}

// One session of the application, driven with the test's pointer and keyboard.
class MoviraApplication : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pointer.isValid()); }

    // The application started with `choices`, its main window's frame in `window`.
    void launch(const MoviraSession::Choices &choices = {})
    {
        std::string failure;
        const std::optional<QRect> frame = session.launch(choices, &failure);
        ASSERT_TRUE(frame) << failure;
        window = *frame;
    }
    // A click on the mode's button, then on the record button.
    void clickRecord(int mode)
    {
        click(pointer, modeButtonCentre(window, mode));
        click(pointer, recordButtonCentre(window));
    }
    // The same, and the recording begins while the main window goes away.
    void startRecording(int mode)
    {
        clickRecord(mode);
        ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did start."))) << "the recording did not start";
        EXPECT_TRUE(waitFor([] { return !moviraMainWindowFrame().has_value(); }, 10s)) << "the main window stayed";
    }
    void stopWithTheHotKey()
    {
        keyboard.controlAlt(kStartStopKey);
        ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did finished."), 60s)) << "the stop key did nothing";
    }

    XTestPointer pointer;
    XTestKeyboard keyboard;
    MoviraSession session;
    AppTones tones;
    QRect window;
};

TEST_F(MoviraApplication, AClickOnRecordHidesTheWindowAndRecordsTheScreenWithBothSounds)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(tones.start(10s));

    clickRecord(0);

    // The window goes away and the recording is written while it runs.
    EXPECT_TRUE(waitFor([] { return !moviraMainWindowFrame().has_value(); }, 10s)) << "the main window stayed";
    ASSERT_TRUE(waitFor([&] { return !session.recordings(QStringLiteral("mov")).isEmpty(); }, 15s))
        << "no recording appeared in " << session.output.toStdString();
    const QString movie = session.recordings(QStringLiteral("mov")).first();
    // The recording is written in fragments: a few seconds of it can be read while it runs.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(movie).size() > 200 * 1024; }, 20s));
    spin(4s); // the recording's length is what is tested: a few seconds of it

    // Until the stop mixes it in, the microphone is written beside the movie (both read
    // while the recording runs).
    const mix_test::DecodedSound sound = mix_test::decodeSound(movie);
    ASSERT_GT(sound.seconds(), 1.5) << movie.toStdString();
    EXPECT_GT(sound.level(kSystemTone, 0.5, sound.seconds() - 0.2), 0.05) << "system sound";
    const QStringList microphoneFiles = session.recordings(QStringLiteral("m4a"));
    ASSERT_EQ(microphoneFiles.size(), 1) << QDir(session.output).entryList().join(QLatin1Char(' ')).toStdString();
    const mix_test::DecodedSound voice = mix_test::decodeSound(microphoneFiles.first());
    ASSERT_GT(voice.seconds(), 1.5);
    const double microphoneLevel = voice.level(kMicrophoneTone, 0.5, voice.seconds() - 0.2);
    EXPECT_GT(microphoneLevel, 0.01) << "microphone";
    EXPECT_GT(microphoneLevel, 5 * voice.level(kSystemTone, 0.5, voice.seconds() - 0.2)) << "the microphone file holds the microphone";

    // The session's end finishes the recording: the microphone goes into the movie.
    session.end();
    EXPECT_TRUE(session.recordings(QStringLiteral("m4a")).isEmpty());
    EXPECT_EQ(session.recordings(QStringLiteral("mov")), QStringList{movie});
}

TEST_F(MoviraApplication, TheHotKeysPauseResumeAndStopAndTheStoredFileLeavesThePauseOut)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(tones.start(10s));
    // Each step as the person sees it: the main window's title bar is probed where it stands
    // (the bare test display is black).
    const QPoint titleBar = window.topLeft() + QPoint(window.width() / 2, 12);
    const auto showsWindow = [&] { return !sameColour(screenshot().pixelColor(titleBar), Qt::black, 4); };
    EXPECT_TRUE(waitFor(showsWindow, 10s)) << "the main window is listed but does not show";
    screenshotOfStep(QStringLiteral("hotkeys-1-main-window"));
    ASSERT_NO_FATAL_FAILURE(startRecording(0));
    EXPECT_TRUE(waitFor([&] { return !showsWindow(); }, 10s)) << "the main window still shows while recording";
    screenshotOfStep(QStringLiteral("hotkeys-2-recording"));

    // Recording, paused for a long stretch, recording again, stopped: each key is
    // typed once the application reports the state the one before it brought.
    spin(3s); // the lengths are what is tested: 3 s recorded, 6 s paused, 3 s recorded
    keyboard.controlAlt(kPauseResumeKey);
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did paused."))) << "the pause key did nothing";
    screenshotOfStep(QStringLiteral("hotkeys-3-paused"));
    spin(6s); // the pause's length, as above
    keyboard.controlAlt(kPauseResumeKey);
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did resumed."))) << "the resume key did nothing";
    spin(3s); // the last stretch's length, as above
    ASSERT_NO_FATAL_FAILURE(stopWithTheHotKey());

    EXPECT_TRUE(waitFor([] { return moviraMainWindowFrame().has_value(); }, 20s)) << "the main window did not come back";
    // The recorded-files window opens over it with the new recording.
    const std::optional<QRect> files = session.waitForWindow(QStringLiteral("录制文件"));
    ASSERT_TRUE(files) << "the recorded-files window did not open";
    const QPoint filesTitleBar = files->topLeft() + QPoint(files->width() / 2, 12);
    EXPECT_TRUE(waitFor([&] { return !sameColour(screenshot().pixelColor(filesTitleBar), Qt::black, 4); }, 10s))
        << "the recorded-files window is listed but does not show";
    screenshotOfStep(QStringLiteral("hotkeys-4-recorded-files"));
    const RecordFileModelPtr stored = session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no row in the database";
    EXPECT_FALSE(stored->isAudio());
    const QString movie = stored->filePath();
    EXPECT_TRUE(QFileInfo::exists(movie)) << movie.toStdString();
    EXPECT_TRUE(session.recordings(QStringLiteral("m4a")).isEmpty()) << "the microphone was mixed into the movie";

    // The time recorded, by the application's own clock, without the pause.
    const double recorded = session.secondsBetween(QStringLiteral("recording did start."), QStringLiteral("recording did paused."))
                            + session.secondsBetween(QStringLiteral("recording did resumed."),
                                                     QStringLiteral("record manager finish recording."));
    const double paused = session.secondsBetween(QStringLiteral("recording did paused."), QStringLiteral("recording did resumed."));
    ASSERT_GT(paused, 5.5);
    const media_test::FileInfo info = media_test::probeFile(movie);
    ASSERT_TRUE(info.video && info.audio) << movie.toStdString();
    EXPECT_NEAR(info.video->endTime(), recorded, 1.5) << "picture length; paused " << paused << " s";
    const mix_test::DecodedSound sound = mix_test::decodeSound(movie);
    EXPECT_NEAR(sound.seconds(), recorded, 1.5) << "sound length";
    EXPECT_NEAR(stored->fileDuration(), recorded, 1.5) << "stored duration";

    // Both sources are in the one mixed sound track, before and after the pause.
    for (const auto &[from, to] : {std::pair{0.5, recorded / 2 - 0.5}, std::pair{recorded / 2 + 0.5, sound.seconds() - 0.3}}) {
        EXPECT_GT(sound.level(kSystemTone, from, to), 0.02) << "system sound " << from << "-" << to;
        EXPECT_GT(sound.level(kMicrophoneTone, from, to), 0.02) << "microphone " << from << "-" << to;
    }
}

TEST_F(MoviraApplication, ARegionDrawnWithTheMouseIsExactlyWhatIsRecorded)
{
    // A pattern of four colours, away from the main window in the middle of the screen.
    const QRect patchFrame(100, 100, 400, 300);
    // An ordinary managed window, so that the selection's shade lies over it.
    ColourPatchWindow patch(patchFrame);
    patch.setWindowFlags(Qt::FramelessWindowHint);
    patch.setGeometry(patchFrame);
    patch.show();
    const auto shows = [&](QPoint at, const QColor &colour) {
        return sameColour(screenshot().pixelColor(at), colour, 4);
    };
    ASSERT_TRUE(waitFor([&] {
        return shows(patchFrame.topLeft() + QPoint(5, 5), patch.topLeftColour())
               && shows(patchFrame.bottomRight() - QPoint(5, 5), patch.bottomRightColour());
    }, 10s)) << "the pattern is not where it was put";
    ASSERT_NO_FATAL_FAILURE(launch({.recordType = 1, .systemSound = false, .microphone = false}));
    ASSERT_FALSE(window.intersects(patchFrame));

    clickRecord(1);
    // The selection shades the screen.
    const QPoint outside = patchFrame.topLeft() + QPoint(20, 20);
    ASSERT_TRUE(waitFor([&] { return !shows(outside, patch.topLeftColour()); }, 20s))
        << "the region selection did not open";

    // Drawn from the upper left to the lower right corner, across the pattern's middle.
    const QRect region(150, 150, 320, 240);
    pointer.moveTo(region.topLeft());
    // The application follows the pointer: the pattern's window under it is highlighted, clear of the shade.
    ASSERT_TRUE(waitFor([&] { return shows(outside, patch.topLeftColour()); }, 20s))
        << "the pattern's window under the pointer is not highlighted";
    pointer.press(1);
    for (int step = 1; step <= 4; ++step)
        pointer.moveTo(region.topLeft() + (QPoint(region.width(), region.height()) * step) / 4);
    // The application has followed the drag to its end: the shade outside the region (over
    // the rest of the pattern), the region's last corner clear.
    ASSERT_TRUE(waitFor([&] {
        return !shows(outside, patch.topLeftColour()) && shows(region.bottomRight() - QPoint(10, 10), patch.bottomRightColour());
    }, 20s)) << "the drawn region does not show";
    pointer.release(1);
    // The toolbar (cancel, start) appears inside the region at its lower edge.
    const QColor toolbarColour(0x22, 0x22, 0x2D);
    const QPoint toolbarCorner(region.center().x() - 44 + 3, region.y() + region.height() + 6 - 10 - 44 + 3);
    ASSERT_TRUE(waitFor([&] { return sameColour(screenshot().pixelColor(toolbarCorner), toolbarColour, 6); }, 10s))
        << "no toolbar after the region was drawn";
    const QImage drawn = screenshot();
    if (const QByteArray folder = qgetenv("MOVIRA_SCREENSHOT_DIR"); !folder.isEmpty())
        drawn.save(QString::fromLocal8Bit(folder) + QStringLiteral("/app-region-drawn.png"));
    // The start button: the second of the toolbar's two.
    click(pointer, QPoint(region.center().x() - 44 + 8 + 32 + 8 + 16, region.y() + region.height() + 6 - 10 - 44 + 6 + 16));
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did start."))) << "the recording did not start";
    pointer.moveTo(QPoint(1800, 1000));
    spin(3s); // the recording's length is what is tested: a picture at 1.5 s
    ASSERT_NO_FATAL_FAILURE(stopWithTheHotKey());
    const RecordFileModelPtr stored = session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no row in the database";

    const QImage picture = mix_test::pictureAt(stored->filePath(), 1.5);
    ASSERT_FALSE(picture.isNull()) << stored->filePath().toStdString();
    if (const QByteArray folder = qgetenv("MOVIRA_SCREENSHOT_DIR"); !folder.isEmpty())
        picture.save(QString::fromLocal8Bit(folder) + QStringLiteral("/app-region-recorded.png"));
    ASSERT_EQ(picture.size(), region.size());
    // Each corner of the picture is the pattern just inside that corner of the region,
    // and the pattern's middle lies where it lies in the region.
    const QPoint middle = patchFrame.center() - region.topLeft();
    const struct
    {
        QPoint at;
        QColor colour;
    } probes[] = {
        {{3, 3}, patch.topLeftColour()},
        {{region.width() - 4, 3}, patch.topRightColour()},
        {{3, region.height() - 4}, patch.bottomLeftColour()},
        {{region.width() - 4, region.height() - 4}, patch.bottomRightColour()},
        {middle + QPoint(-6, -6), patch.topLeftColour()},
        {middle + QPoint(6, -6), patch.topRightColour()},
        {middle + QPoint(-6, 6), patch.bottomLeftColour()},
        {middle + QPoint(6, 6), patch.bottomRightColour()},
    };
    for (const auto &probe : probes)
        EXPECT_TRUE(sameColour(picture.pixelColor(probe.at), probe.colour, 40))
            << "at " << probe.at.x() << "," << probe.at.y() << ": " << picture.pixelColor(probe.at).name().toStdString();
}

TEST_F(MoviraApplication, SoundOnlyWithTheMicrophoneAloneRecordsTheMicrophone)
{
    ASSERT_NO_FATAL_FAILURE(launch({.recordType = 3, .systemSound = false, .microphone = true}));
    ASSERT_TRUE(tones.start(10s));
    ASSERT_NO_FATAL_FAILURE(startRecording(3));
    spin(4s); // the recording's length is what is tested: a few seconds of it
    ASSERT_NO_FATAL_FAILURE(stopWithTheHotKey());
    const RecordFileModelPtr stored = session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no row in the database";
    EXPECT_TRUE(stored->isAudio());
    EXPECT_TRUE(stored->filePath().endsWith(QLatin1String(".m4a"))) << stored->filePath().toStdString();
    EXPECT_EQ(session.recordings(QStringLiteral("m4a")), QStringList{stored->filePath()});

    const media_test::FileInfo info = media_test::probeFile(stored->filePath());
    EXPECT_FALSE(info.video) << "a sound-only file has no picture";
    const mix_test::DecodedSound sound = mix_test::decodeSound(stored->filePath());
    ASSERT_GT(sound.seconds(), 2.5);
    const double voice = sound.level(kMicrophoneTone, 0.5, sound.seconds() - 0.3);
    EXPECT_GT(voice, 0.02) << "microphone";
    EXPECT_GT(voice, 5 * sound.level(kSystemTone, 0.5, sound.seconds() - 0.3)) << "the system sound was switched off";
}

} // namespace

// The desktop's default output changed during a recording (in the sound settings, or by
// another program): the system sound stays in the recording, and the next recording has
// it too. What the person hears follows to the new output.
TEST_F(MoviraApplication, ADefaultOutputChangedDuringARecordingKeepsTheSystemSoundInItAndInTheNext)
{
    // A second real output, plugged in for this test only.
    const QString usbModule = runTool(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                                                QStringLiteral("sink_name=usb"), QStringLiteral("rate=48000"),
                                                                QStringLiteral("channels=2"),
                                                                QStringLiteral("sink_properties=device.description=USB")})
                                  .trimmed();
    ASSERT_FALSE(usbModule.isEmpty());
    const auto defaultSink = [] { return runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed(); };
    const auto putBack = qScopeGuard([&] {
        session.end();
        runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("speaker")});
        runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), usbModule});
    });
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor([&] { return defaultSink() == kSystemSoundDevice; }, 15s)) << "the application did not route the system sound";
    tones.startMicrophone();
    // The desktop's sound, played to the default output whatever it is.
    DesktopTone desktop(kSystemTone, 0.5);
    ASSERT_TRUE(desktop.isPlaying());
    ASSERT_NO_FATAL_FAILURE(startRecording(0));

    ASSERT_TRUE(waitFor([&] { return !session.recordings(QStringLiteral("mov")).isEmpty(); }, 15s));
    const QString movie = session.recordings(QStringLiteral("mov")).first();
    const auto recordedSeconds = [&] { return mix_test::decodeSound(movie).seconds(); };
    ASSERT_TRUE(waitFor([&] { return recordedSeconds() > 3; }, 30s));
    const mix_test::DecodedSound before = mix_test::decodeSound(movie);
    ASSERT_GT(before.level(kSystemTone, 0.5, before.seconds() - 0.2), 0.05) << "system sound before the change";

    const double changedAt = before.seconds();
    runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("usb")});
    EXPECT_TRUE(waitFor([&] { return defaultSink() == kSystemSoundDevice; }, 15s)) << "the default stayed " << defaultSink().toStdString();
    // Two seconds for the change to be followed; from then on the system sound is in the file again.
    ASSERT_TRUE(waitFor([&] { return recordedSeconds() > changedAt + 6; }, 60s));
    const mix_test::DecodedSound after = mix_test::decodeSound(movie);
    EXPECT_GT(after.level(kSystemTone, changedAt + 2, after.seconds() - 0.2), 0.05) << "system sound after the change";
    ASSERT_NO_FATAL_FAILURE(stopWithTheHotKey());
    ASSERT_TRUE(session.waitForLine(QStringLiteral("update data to db success."), 120s));

    // The next recording, started with the hot key, has the system sound from its start.
    keyboard.controlAlt(kStartStopKey);
    ASSERT_TRUE(session.waitForLines(QStringLiteral("recording did start."), 2)) << "the second recording did not start";
    QString next;
    ASSERT_TRUE(waitFor([&] {
        for (const QString &file : session.recordings(QStringLiteral("mov")))
            if (file != movie)
                next = file;
        return !next.isEmpty() && mix_test::decodeSound(next).seconds() > 3;
    }, 60s));
    const mix_test::DecodedSound second = mix_test::decodeSound(next);
    EXPECT_GT(second.level(kSystemTone, 0.5, second.seconds() - 0.2), 0.05) << "system sound in the next recording";
    keyboard.controlAlt(kStartStopKey);
    ASSERT_TRUE(session.waitForLines(QStringLiteral("recording did finished."), 2, 60s));

    // At the end the person's latest choice of output is given back.
    session.end();
    EXPECT_EQ(defaultSink(), QStringLiteral("usb"));
}
