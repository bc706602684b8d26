// The application as a person uses it: the real binary on the test display and sound
// server, driven with XTest clicks on its main window.
#include "support/movira_app_session.h"
#include "support/tone_player.h"

#include "platform/media/mix_test_support.h"

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using testing_support::waitFor;

namespace {

constexpr double kSystemTone = 440;
constexpr double kMicrophoneTone = 1000;

// The main window's frame on the screen, while the window manager lists it.
std::optional<QRect> mainWindowFrame()
{
    return testing_support::moviraWindowFrame();
}

using testing_support::click;
using testing_support::modeButtonCentre;
using testing_support::MoviraSession;
using testing_support::recordButtonCentre;

TEST(MoviraApplication, AClickOnRecordHidesTheWindowAndRecordsTheScreenWithBothSounds)
{
    ASSERT_FALSE(qEnvironmentVariable("MOVIRA_BINARY").isEmpty());
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    MoviraSession session;
    session.chooseSettings(false, true, true);
    testing_support::TonePlayer system(QStringLiteral("com.tolvane.audio.device"), kSystemTone, 0.5);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), kMicrophoneTone, 0.5);
    ASSERT_TRUE(session.start());
    const std::optional<QRect> window = session.waitForMainWindow();
    ASSERT_TRUE(window) << "the main window did not appear";
    EXPECT_EQ(window->size(), QSize(628, 208));

    click(pointer, modeButtonCentre(*window, 0));
    click(pointer, recordButtonCentre(*window));

    // The window goes away and the recording is written while it runs.
    EXPECT_TRUE(waitFor([] { return !mainWindowFrame().has_value(); }, 10s)) << "the main window stayed";
    ASSERT_TRUE(waitFor([&] { return !session.recordings(QStringLiteral("mov")).isEmpty(); }, 15s))
        << "no recording appeared in " << session.output.toStdString();
    const QString movie = session.recordings(QStringLiteral("mov")).first();
    // The recording is written in fragments: a few seconds of it can be read while it runs.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(movie).size() > 200 * 1024; }, 20s));
    testing_support::spin(4s);
    session.app.kill();
    session.app.waitForFinished(10000);

    // Until the stop mixes it in, the microphone is written beside the movie.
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
}

} // namespace
