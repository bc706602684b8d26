// The application as a person uses it: the real binary on the test display and sound
// server, driven with XTest clicks on its main window.
#include "support/test_support.h"
#include "support/tone_player.h"
#include "support/x11_test_support.h"

#include "engine/AppSettings.h"
#include "platform/core/UserDefaults.h"
#include "platform/media/mix_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using testing_support::waitFor;

namespace {

constexpr double kSystemTone = 440;
constexpr double kMicrophoneTone = 1000;

QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The main window's frame on the screen, while the window manager lists it.
std::optional<QRect> mainWindowFrame()
{
    // wmctrl -lxG: id, desktop, x, y, width, height, class, host, title.
    for (const QString &line : runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")}).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 7 && fields.at(6) == QStringLiteral("movira.Movira"))
            return QRect(fields.at(2).toInt(), fields.at(3).toInt(), fields.at(4).toInt(), fields.at(5).toInt());
    }
    return std::nullopt;
}

// A person's session: fresh folders, the settings a person chose before, the binary.
class MoviraSession
{
public:
    MoviraSession()
    {
        root = testing_support::makeTempDir(QStringLiteral("movira-app"));
        for (const char *folder : {"home", "config", "data", "out"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder));
        output = root + QStringLiteral("/out");
    }
    ~MoviraSession()
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(10000);
        }
    }
    // The persisted choices: countdown, system sound and microphone; the output folder.
    void chooseSettings(bool countdown, bool systemSound, bool microphone)
    {
        AppSettings settings(root + QStringLiteral("/data/zoqmirmac/settings.plist"));
        QDir().mkpath(root + QStringLiteral("/data/zoqmirmac"));
        settings.setShowCountDown(countdown);
        settings.setEnableRecordSound(systemSound);
        settings.setEnableRecordMicrophone(microphone);
        settings.setShowCursor(true);
        settings.setOutputFilePath(output);
        settings.saveSettings();
        // The consent to add the system-sound device to the sound server, given before.
        UserDefaults defaults(root + QStringLiteral("/config/Movira/Movira.conf"));
        defaults.setObject(true, QStringLiteral("VirtualAudioDriverInstalled"));
        defaults.synchronize();
    }
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(qEnvironmentVariable("MOVIRA_BINARY"), {});
        return app.waitForStarted();
    }
    std::optional<QRect> waitForMainWindow()
    {
        std::optional<QRect> frame;
        waitFor([&] { return (frame = mainWindowFrame()).has_value(); }, 20s);
        return frame;
    }
    QStringList recordings(const QString &suffix) const
    {
        QStringList files;
        for (const QFileInfo &info : QDir(output).entryInfoList({QStringLiteral("*.") + suffix}, QDir::Files))
            files << info.absoluteFilePath();
        return files;
    }

    QString root;
    QString output;
    QProcess app;
};

void click(testing_support::XTestPointer &pointer, QPoint point)
{
    pointer.moveTo(point);
    testing_support::spin(150ms);
    pointer.press(1);
    pointer.release(1);
    testing_support::spin(300ms);
}

// Where a person clicks: a mode button, then the record button of the preset page.
QPoint modeButtonCentre(const QRect &window, int mode)
{
    return window.topLeft() + QPoint(50 + mode * 140 + 54, 30 + 38 + 50);
}
QPoint recordButtonCentre(const QRect &window)
{
    return window.topLeft() + QPoint(532 + 38, 30 + 51 + 38);
}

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
