// The application as a person uses it: the real binary on the test display and sound
// server, driven with XTest clicks on its main window and the global hot keys.
#include "support/test_support.h"
#include "support/tone_player.h"
#include "support/x11_test_support.h"

#include "engine/AppSettings.h"
#include "engine/RecordFileManager.h"
#include "platform/core/UserDefaults.h"
#include "platform/media/mix_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <iostream>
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

// The main window's frame on the screen, while the window manager lists it (the
// recorded-files window of the same program has another size).
std::optional<QRect> mainWindowFrame()
{
    // wmctrl -lxG: id, desktop, x, y, width, height, class, host, title.
    for (const QString &line : runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")}).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 7 && fields.at(6) == QStringLiteral("movira.Movira") && fields.at(4) == QStringLiteral("628")
            && fields.at(5) == QStringLiteral("208"))
            return QRect(fields.at(2).toInt(), fields.at(3).toInt(), fields.at(4).toInt(), fields.at(5).toInt());
    }
    return std::nullopt;
}

// Keys typed through XTest on a connection of the test's own, as another program's
// keyboard: the global hot keys reach the application whichever window has the focus.
class XTestKeyboard
{
public:
    static constexpr xcb_keysym_t kControl = 0xffe3;
    static constexpr xcb_keysym_t kAlt = 0xffe9;

    XTestKeyboard() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XTestKeyboard() { xcb_disconnect(m_connection); }
    XTestKeyboard(const XTestKeyboard &) = delete;
    XTestKeyboard &operator=(const XTestKeyboard &) = delete;

    // Ctrl+Alt+<key>, pressed and let go.
    void controlAlt(xcb_keysym_t key)
    {
        for (xcb_keysym_t held : {kControl, kAlt, key})
            send(XCB_KEY_PRESS, held);
        for (xcb_keysym_t held : {key, kAlt, kControl})
            send(XCB_KEY_RELEASE, held);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_keycode_t keycode(xcb_keysym_t keysym) const
    {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr);
        xcb_keycode_t code = 0;
        if (mapping) {
            const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping);
            const int length = xcb_get_keyboard_mapping_keysyms_length(mapping);
            for (int i = 0; i < length && code == 0 && mapping->keysyms_per_keycode; ++i) {
                if (symbols[i] == keysym)
                    code = xcb_keycode_t(setup->min_keycode + i / mapping->keysyms_per_keycode);
            }
        }
        std::free(mapping);
        return code;
    }
    void send(uint8_t type, xcb_keysym_t keysym)
    {
        xcb_test_fake_input(m_connection, type, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    xcb_connection_t *m_connection;
};

// The default hot keys: Ctrl+Alt+1 starts or stops, Ctrl+Alt+2 pauses or resumes.
constexpr xcb_keysym_t kStartStopKey = '1';
constexpr xcb_keysym_t kPauseResumeKey = '2';

// A person's session: fresh folders, the settings a person chose before, the binary and
// what it writes to its log (each line begins with its time).
class MoviraSession
{
public:
    struct Choices
    {
        quint64 recordType = 0;
        bool countdown = false;
        bool systemSound = true;
        bool microphone = true;
    };

    MoviraSession()
    {
        root = testing_support::makeTempDir(QStringLiteral("movira-app"));
        for (const char *folder : {"home", "config", "data/zoqmirmac", "out"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder));
        output = root + QStringLiteral("/out");
    }
    ~MoviraSession() { end(); }
    // Ends the application as the desktop does (it gives the default output back on the
    // way out); killed only when it does not go.
    void end()
    {
        if (app.state() == QProcess::NotRunning)
            return;
        app.terminate();
        if (!app.waitForFinished(15000)) {
            app.kill();
            app.waitForFinished(10000);
        }
    }
    // The persisted choices and the output folder.
    void chooseSettings(const Choices &choices)
    {
        AppSettings settings(root + QStringLiteral("/data/zoqmirmac/settings.plist"));
        settings.setRecordType(choices.recordType);
        settings.setShowCountDown(choices.countdown);
        settings.setEnableRecordSound(choices.systemSound);
        settings.setEnableRecordMicrophone(choices.microphone);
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
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app, &QProcess::readyReadStandardOutput, &app, [this] {
            const QByteArray chunk = app.readAllStandardOutput();
            log += QString::fromUtf8(chunk);
            std::cerr << chunk.constData() << std::flush;
        });
        app.start(qEnvironmentVariable("MOVIRA_BINARY"), {});
        return app.waitForStarted();
    }
    // Starts the application with `choices` on a sound server whose output is the real
    // one (an application before may still be giving it back), and waits for its main
    // window and the end of its launch (the hot keys are bound then). The frame, or why not.
    std::optional<QRect> launch(const Choices &choices, std::string *failure)
    {
        chooseSettings(choices);
        const auto fail = [failure](const char *why) {
            *failure = why;
            return std::nullopt;
        };
        if (!waitFor([] { return runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed()
                                 == QStringLiteral("speaker"); }, 15s))
            return fail("the sound server's output is not the real one");
        if (qEnvironmentVariable("MOVIRA_BINARY").isEmpty() || !start())
            return fail("the application did not start");
        std::optional<QRect> frame;
        if (!waitFor([&] { return (frame = mainWindowFrame()).has_value(); }, 30s))
            return fail("the main window did not appear");
        if (!waitForLine(QStringLiteral("Application Did Finish Launching"), 30s))
            return fail("the launch did not finish");
        return frame;
    }

    // When the application wrote the first log line holding `text`, by its own clock.
    std::optional<QDateTime> lineTime(const QString &text) const
    {
        for (const QStringView line : QStringView(log).split(QLatin1Char('\n'))) {
            if (line.contains(text)) {
                const QDateTime time = QDateTime::fromString(line.left(23).toString(), QStringLiteral("yyyy/MM/dd HH:mm:ss:zzz"));
                if (time.isValid())
                    return time;
            }
        }
        return std::nullopt;
    }
    bool waitForLine(const QString &text, std::chrono::milliseconds timeout = 30s)
    {
        return waitFor([&] { return lineTime(text).has_value(); }, timeout);
    }
    // Seconds between two of the application's log lines.
    double secondsBetween(const QString &first, const QString &second) const
    {
        const std::optional<QDateTime> from = lineTime(first), to = lineTime(second);
        return from && to ? double(from->msecsTo(*to)) / 1000.0 : -1;
    }

    QStringList recordings(const QString &suffix) const
    {
        QStringList files;
        for (const QFileInfo &info : QDir(output).entryInfoList({QStringLiteral("*.") + suffix}, QDir::Files))
            files << info.absoluteFilePath();
        return files;
    }

    // The finished recording: the application has processed the file (microphone mixed in,
    // size written) and its row is in the database. The database is only read once the
    // application is done with it.
    RecordFileModelPtr waitForStoredRecording()
    {
        // The row is written at the stop, its size once the file is processed.
        if (!waitForLine(QStringLiteral("record file process finished."), 120s)
            || !waitForLine(QStringLiteral("update data to db success."), 30s))
            return nullptr;
        RecordFileManager database(root + QStringLiteral("/data/zoqmirmac/qv_data.db"));
        const std::optional<QList<RecordFileModelPtr>> rows = database.getAllRecordFileData();
        return rows && rows->size() == 1 && rows->first()->fileSize() > 0 ? rows->first() : nullptr;
    }

    QString root;
    QString output;
    QString log;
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

// The test display as it looks now.
QImage screenshot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The picture of a movie shown at `seconds` (the last one before it), in RGB.
QImage pictureAt(const QString &path, double seconds)
{
    QImage image;
    media_test::decodeFrames(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *frame, AVRational base) {
        if (!image.isNull() && frame->best_effort_timestamp * av_q2d(base) > seconds)
            return;
        image = QImage(frame->width, frame->height, QImage::Format_RGB32);
        SwsContext *scale = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(scale);
    });
    return image;
}

TEST(MoviraApplication, AClickOnRecordHidesTheWindowAndRecordsTheScreenWithBothSounds)
{
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    MoviraSession session;
    testing_support::TonePlayer system(QStringLiteral("com.tolvane.audio.device"), kSystemTone, 0.5);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), kMicrophoneTone, 0.5);
    std::string failure;
    const std::optional<QRect> window = session.launch({}, &failure);
    ASSERT_TRUE(window) << failure;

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
    session.end();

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

TEST(MoviraApplication, TheHotKeysPauseResumeAndStopAndTheStoredFileLeavesThePauseOut)
{
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    XTestKeyboard keyboard;
    MoviraSession session;
    testing_support::TonePlayer system(QStringLiteral("com.tolvane.audio.device"), kSystemTone, 0.5);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), kMicrophoneTone, 0.5);
    std::string failure;
    const std::optional<QRect> window = session.launch({}, &failure);
    ASSERT_TRUE(window) << failure;

    click(pointer, modeButtonCentre(*window, 0));
    click(pointer, recordButtonCentre(*window));
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did start."))) << "the recording did not start";
    EXPECT_TRUE(waitFor([] { return !mainWindowFrame().has_value(); }, 10s)) << "the main window stayed";

    // Recording, paused for a long stretch, recording again, stopped: each key is
    // typed once the application reports the state the one before it brought.
    testing_support::spin(3s);
    keyboard.controlAlt(kPauseResumeKey);
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did paused."))) << "the pause key did nothing";
    testing_support::spin(6s);
    keyboard.controlAlt(kPauseResumeKey);
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did resumed."))) << "the resume key did nothing";
    testing_support::spin(3s);
    keyboard.controlAlt(kStartStopKey);
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did finished."), 60s)) << "the stop key did nothing";

    EXPECT_TRUE(waitFor([] { return mainWindowFrame().has_value(); }, 20s)) << "the main window did not come back";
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

TEST(MoviraApplication, ARegionDrawnWithTheMouseIsExactlyWhatIsRecorded)
{
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    XTestKeyboard keyboard;
    MoviraSession session;
    // A pattern of four colours, away from the main window in the middle of the screen.
    const QRect patchFrame(100, 100, 400, 300);
    // An ordinary managed window, so that the selection's shade lies over it.
    testing_support::ColourPatchWindow patch(patchFrame);
    patch.setWindowFlags(Qt::FramelessWindowHint);
    patch.setGeometry(patchFrame);
    patch.show();
    const auto shows = [&](QPoint at, const QColor &colour) {
        return testing_support::sameColour(screenshot().pixelColor(at), colour, 4);
    };
    ASSERT_TRUE(waitFor([&] {
        return shows(patchFrame.topLeft() + QPoint(5, 5), patch.topLeftColour())
               && shows(patchFrame.bottomRight() - QPoint(5, 5), patch.bottomRightColour());
    }, 10s)) << "the pattern is not where it was put";
    MoviraSession::Choices choices;
    choices.recordType = 1;
    choices.systemSound = false;
    choices.microphone = false;
    std::string failure;
    const std::optional<QRect> window = session.launch(choices, &failure);
    ASSERT_TRUE(window) << failure;
    ASSERT_FALSE(window->intersects(patchFrame));

    click(pointer, modeButtonCentre(*window, 1));
    click(pointer, recordButtonCentre(*window));
    // The selection shades the screen.
    const QPoint outside = patchFrame.topLeft() + QPoint(20, 20);
    ASSERT_TRUE(waitFor([&] { return !shows(outside, patch.topLeftColour()); }, 20s))
        << "the region selection did not open";

    // Drawn from the upper left to the lower right corner, across the pattern's middle.
    const QRect region(150, 150, 320, 240);
    pointer.moveTo(region.topLeft());
    testing_support::spin(200ms);
    pointer.press(1);
    for (int step = 1; step <= 4; ++step) {
        pointer.moveTo(region.topLeft() + (QPoint(region.width(), region.height()) * step) / 4);
        testing_support::spin(100ms);
    }
    pointer.release(1);
    // The toolbar (cancel, start) appears inside the region at its lower edge.
    const QColor toolbarColour(0x22, 0x22, 0x2D);
    const QPoint toolbarCorner(region.center().x() - 44 + 3, region.y() + region.height() + 6 - 10 - 44 + 3);
    ASSERT_TRUE(waitFor([&] { return testing_support::sameColour(screenshot().pixelColor(toolbarCorner), toolbarColour, 6); }, 10s))
        << "no toolbar after the region was drawn";
    const QImage drawn = screenshot();
    if (const QByteArray folder = qgetenv("MOVIRA_SCREENSHOT_DIR"); !folder.isEmpty())
        drawn.save(QString::fromLocal8Bit(folder) + QStringLiteral("/app-region-drawn.png"));
    // The start button: the second of the toolbar's two.
    click(pointer, QPoint(region.center().x() - 44 + 8 + 32 + 8 + 16, region.y() + region.height() + 6 - 10 - 44 + 6 + 16));
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did start."))) << "the recording did not start";
    pointer.moveTo(QPoint(1800, 1000));
    testing_support::spin(3s);
    keyboard.controlAlt(kStartStopKey);
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did finished."), 60s)) << "the stop key did nothing";
    const RecordFileModelPtr stored = session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "no row in the database";

    const QImage picture = pictureAt(stored->filePath(), 1.5);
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
        EXPECT_TRUE(testing_support::sameColour(picture.pixelColor(probe.at), probe.colour, 40))
            << "at " << probe.at.x() << "," << probe.at.y() << ": " << picture.pixelColor(probe.at).name().toStdString();
}

TEST(MoviraApplication, SoundOnlyWithTheMicrophoneAloneRecordsTheMicrophone)
{
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    XTestKeyboard keyboard;
    MoviraSession session;
    testing_support::TonePlayer system(QStringLiteral("com.tolvane.audio.device"), kSystemTone, 0.5);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), kMicrophoneTone, 0.5);
    MoviraSession::Choices choices;
    choices.recordType = 3;
    choices.systemSound = false;
    choices.microphone = true;
    std::string failure;
    const std::optional<QRect> window = session.launch(choices, &failure);
    ASSERT_TRUE(window) << failure;

    click(pointer, modeButtonCentre(*window, 3));
    click(pointer, recordButtonCentre(*window));
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did start."))) << "the recording did not start";
    EXPECT_TRUE(waitFor([] { return !mainWindowFrame().has_value(); }, 10s)) << "the main window stayed";
    testing_support::spin(4s);
    keyboard.controlAlt(kStartStopKey);
    ASSERT_TRUE(session.waitForLine(QStringLiteral("recording did finished."), 60s)) << "the stop key did nothing";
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
