#pragma once

// The real `movira` binary as a person starts it: fresh folders, the settings chosen
// before, the windows it shows, found through the window manager, and what it logs. The
// binary's path comes from MOVIRA_BINARY.

#include "support/test_support.h"
#include "support/x11_test_support.h"

#include "engine/AppSettings.h"
#include "engine/RecordFileManager.h"
#include "platform/core/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <string>

namespace testing_support {

inline QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// A window of the application, as the window manager lists it.
struct MoviraWindow
{
    QRect frame;
    QString title;
};

inline QList<MoviraWindow> moviraWindows()
{
    QList<MoviraWindow> windows;
    // wmctrl -lxG: id, desktop, x, y, width, height, class, host, title.
    for (const QString &line : runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")}).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 7 || fields.at(6) != QStringLiteral("movira.Movira"))
            continue;
        windows.append({QRect(fields.at(2).toInt(), fields.at(3).toInt(), fields.at(4).toInt(), fields.at(5).toInt()),
                        fields.mid(8).join(QLatin1Char(' '))});
    }
    return windows;
}

// The frame of the first window of the application whose title is `title` (any title when
// empty), while the window manager lists it.
inline std::optional<QRect> moviraWindowFrame(const QString &title = QString())
{
    for (const MoviraWindow &window : moviraWindows()) {
        if (title.isEmpty() || window.title == title)
            return window.frame;
    }
    return std::nullopt;
}

// The main window's frame, while the window manager lists it: told from the application's
// other windows (recorded files, editor) by its size.
inline std::optional<QRect> moviraMainWindowFrame()
{
    for (const MoviraWindow &window : moviraWindows()) {
        if (window.frame.size() == QSize(628, 208))
            return window.frame;
    }
    return std::nullopt;
}

// The test services load a system-sound device of the application's name for the engine's
// tests; the application takes only a device it loaded itself, so that one is unloaded
// while the application runs (its tests run alone) and loaded again after, with the
// steady reader that keeps its first stream from stalling.
class SharedSoundDeviceAside
{
public:
    void setAside()
    {
        if (!m_arguments.isEmpty())
            return;
        // pactl list short modules: index, name, arguments.
        for (const QString &line : runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                                     QStringLiteral("modules")}).split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() < 3 || fields.at(1) != QStringLiteral("module-null-sink")
                || !fields.at(2).split(QLatin1Char(' ')).contains(QStringLiteral("sink_name=") + kName))
                continue;
            runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), fields.at(0)});
            m_arguments = fields.at(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            return;
        }
    }
    void putBack()
    {
        if (m_arguments.isEmpty())
            return;
        // The application's own device goes when it quits (or its watchdog removes it).
        waitFor([] { return !sinkExists(); }, std::chrono::seconds(20));
        runTool(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module"), QStringLiteral("module-null-sink")}
                                             + m_arguments);
        m_arguments.clear();
        QProcess reader;
        reader.setProgram(QStringLiteral("parec"));
        reader.setArguments({QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), kName + QStringLiteral(".monitor"),
                             QStringLiteral("--raw")});
        reader.setStandardOutputFile(QProcess::nullDevice());
        reader.setStandardErrorFile(QProcess::nullDevice());
        reader.startDetached();
    }
    ~SharedSoundDeviceAside() { putBack(); }

private:
    static inline const QString kName = QStringLiteral("com.tolvane.audio.device");
    static bool sinkExists()
    {
        for (const QString &line : runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                                     QStringLiteral("sinks")}).split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() > 1 && fields.at(1) == kName)
                return true;
        }
        return false;
    }
    QStringList m_arguments;
};

// A person's session: fresh folders, the settings a person chose before, the binary and
// what it writes to its log (each line begins with its time).
class MoviraSession
{
public:
    // What a person chose before the start.
    struct Choices
    {
        quint64 recordType = 0;
        bool countdown = false;
        bool systemSound = true;
        bool microphone = true;
    };

    MoviraSession()
    {
        root = makeTempDir(QStringLiteral("movira-app"));
        for (const char *folder : {"home", "config", "data/zoqmirmac", "out"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder));
        output = root + QStringLiteral("/out");
    }
    ~MoviraSession() { end(); }
    MoviraSession(const MoviraSession &) = delete;
    MoviraSession &operator=(const MoviraSession &) = delete;

    // Ends the application as the desktop does, by SIGTERM (it quits as its quit item does:
    // a running recording is finished, the default output given back); killed only when it
    // does not go.
    void end()
    {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(15000)) {
                app.kill();
                app.waitForFinished(10000);
            }
        }
        sharedDevice.putBack();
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
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }
    // Starts the binary; what it writes is kept in `log` and passed on to the test's stderr.
    bool start()
    {
        app.setProcessEnvironment(environment());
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
        return startAndWaitForTheLaunch(failure);
    }
    // Starts the application as a new user does: nothing chosen before (the default
    // settings, the countdown on), no consent to the system-sound device, which the sound
    // server does not have. Waits as launch() does. Recordings go to the default folder.
    std::optional<QRect> launchAsNewUser(std::string *failure)
    {
        output = root + QStringLiteral("/home/Videos/zoqmirmac");
        return startAndWaitForTheLaunch(failure);
    }
    // Starts the binary with the settings as they stand, once the sound server's output is
    // the real one, and waits for its main window and the end of its launch.
    std::optional<QRect> startAndWaitForTheLaunch(std::string *failure)
    {
        const auto fail = [failure](const char *why) {
            *failure = why;
            return std::nullopt;
        };
        if (!waitFor([] { return runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed()
                                 == QStringLiteral("speaker"); }, std::chrono::seconds(15)))
            return fail("the sound server's output is not the real one");
        // An application before may still be unloading its interface-sounds device; one that
        // was killed before it had routed any sound leaves it behind. A fresh desktop has none.
        if (!waitFor([] { return !runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                                      QStringLiteral("sinks")})
                                       .contains(QStringLiteral("\tcom.tolvane.audio.uisounds.device\t")); },
                     std::chrono::seconds(5)))
            unloadLeftInterfaceSoundsDevice();
        sharedDevice.setAside();
        if (qEnvironmentVariable("MOVIRA_BINARY").isEmpty() || !start())
            return fail("the application did not start");
        std::optional<QRect> frame;
        if (!waitFor([&] { return (frame = moviraMainWindowFrame()).has_value(); }, std::chrono::seconds(30)))
            return fail("the main window did not appear");
        if (!waitForLine(QStringLiteral("Application Did Finish Launching"), std::chrono::seconds(30)))
            return fail("the launch did not finish");
        return frame;
    }
    static void unloadLeftInterfaceSoundsDevice()
    {
        for (const QString &line : runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                                     QStringLiteral("modules")}).split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("sink_name=com.tolvane.audio.uisounds.device"))) {
                std::cerr << "unloading an interface-sounds device an earlier application left: " << line.toStdString() << "\n";
                runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), line.section(QLatin1Char('\t'), 0, 0)});
            }
        }
    }
    // Runs the binary a second time with these arguments (it hands them to the first).
    bool runAgain(const QStringList &arguments) const
    {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(qEnvironmentVariable("MOVIRA_BINARY"), arguments);
        return second.waitForFinished(20000) && second.exitCode() == 0;
    }

    std::optional<QRect> waitForMainWindow() { return waitForWindow(QString()); }
    // The window's frame once it has come and stays where it is (windows are placed after they map).
    std::optional<QRect> waitForWindow(const QString &title, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::optional<QRect> frame;
        waitFor([&] {
            const std::optional<QRect> before = moviraWindowFrame(title);
            if (!before)
                return false;
            spin(std::chrono::milliseconds(300)); // "stays": where it is a moment later
            return (frame = moviraWindowFrame(title)) == before;
        }, timeout);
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
    bool waitForLine(const QString &text, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return waitFor([&] { return lineTime(text).has_value(); }, timeout);
    }
    // When the application wrote each log line holding `text`, in order.
    QList<QDateTime> lineTimes(const QString &text) const
    {
        QList<QDateTime> times;
        for (const QStringView line : QStringView(log).split(QLatin1Char('\n'))) {
            if (!line.contains(text))
                continue;
            const QDateTime time = QDateTime::fromString(line.left(23).toString(), QStringLiteral("yyyy/MM/dd HH:mm:ss:zzz"));
            if (time.isValid())
                times << time;
        }
        return times;
    }
    qsizetype lineCount(const QString &text) const { return lineTimes(text).size(); }
    // Until the log holds `count` lines with `text`.
    bool waitForLines(const QString &text, qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return waitFor([&] { return lineCount(text) >= count; }, timeout);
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
        if (!waitForLine(QStringLiteral("record file process finished."), std::chrono::seconds(120))
            || !waitForLine(QStringLiteral("update data to db success."), std::chrono::seconds(30)))
            return nullptr;
        RecordFileManager database(root + QStringLiteral("/data/zoqmirmac/qv_data.db"));
        const std::optional<QList<RecordFileModelPtr>> rows = database.getAllRecordFileData();
        return rows && rows->size() == 1 && rows->first()->fileSize() > 0 ? rows->first() : nullptr;
    }

    SharedSoundDeviceAside sharedDevice;
    QString root;
    QString output;
    QString log;
    QProcess app;
};

inline void click(XTestPointer &pointer, QPoint point)
{
    pointer.moveTo(point);
    spin(std::chrono::milliseconds(150)); // a person's click: the pointer rests before the press
    pointer.press(1);
    pointer.release(1);
    spin(std::chrono::milliseconds(300)); // and the next step comes a moment after it
}

// Where a person clicks on the main window: a mode button, then the record button of the preset page.
inline QPoint modeButtonCentre(const QRect &window, int mode)
{
    return window.topLeft() + QPoint(50 + mode * 140 + 54, 30 + 38 + 50);
}
inline QPoint recordButtonCentre(const QRect &window)
{
    return window.topLeft() + QPoint(532 + 38, 30 + 51 + 38);
}

// The size of the file the application holds open under a name ending with `suffix`,
// wherever it is now (its folder moved or removed: /proc still reaches it); -1 when none.
inline qint64 sizeOfOpenFile(qint64 pid, const QString &suffix)
{
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(descriptors + QLatin1Char('/') + fd);
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        QString name = QFile::decodeName(QByteArray(target, int(length)));
        if (name.endsWith(QStringLiteral(" (deleted)")))
            name.chop(10);
        struct stat file {};
        if (name.endsWith(suffix) && ::stat(link.constData(), &file) == 0 && S_ISREG(file.st_mode))
            return qint64(file.st_size);
    }
    return -1;
}

// The recording's movie, as the application writes it, grows `times` times more (a
// fragment reaches the disk each time).
inline void waitForTheMovieToGrow(const MoviraSession &session, int times)
{
    qint64 size = std::max<qint64>(0, sizeOfOpenFile(session.app.processId(), QStringLiteral(".mov")));
    for (int grown = 0; grown < times; ++grown) {
        ASSERT_TRUE(waitFor([&] { return sizeOfOpenFile(session.app.processId(), QStringLiteral(".mov")) > size; }, std::chrono::seconds(60)))
            << "the movie did not grow past " << size << " bytes";
        size = sizeOfOpenFile(session.app.processId(), QStringLiteral(".mov"));
    }
}

} // namespace testing_support
