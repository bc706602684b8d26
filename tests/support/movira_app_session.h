#pragma once

// The real `movira` binary as a person starts it: fresh folders, the settings chosen
// before, and the windows it shows, found through the window manager. The binary's path
// comes from MOVIRA_BINARY.

#include "support/test_support.h"
#include "support/x11_test_support.h"

#include "engine/AppSettings.h"
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include <optional>

namespace testing_support {

inline QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The frame of the first window of the application whose title is `title` (any title when
// empty), while the window manager lists it.
inline std::optional<QRect> moviraWindowFrame(const QString &title = QString())
{
    // wmctrl -lxG: id, desktop, x, y, width, height, class, host, title.
    for (const QString &line : runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")}).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 7 || fields.at(6) != QStringLiteral("movira.Movira"))
            continue;
        if (!title.isEmpty() && fields.mid(8).join(QLatin1Char(' ')) != title)
            continue;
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
        root = makeTempDir(QStringLiteral("movira-app"));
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
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }
    bool start()
    {
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(qEnvironmentVariable("MOVIRA_BINARY"), {});
        return app.waitForStarted();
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
            spin(std::chrono::milliseconds(300));
            return (frame = moviraWindowFrame(title)) == before;
        }, timeout);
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

inline void click(XTestPointer &pointer, QPoint point)
{
    pointer.moveTo(point);
    spin(std::chrono::milliseconds(150));
    pointer.press(1);
    pointer.release(1);
    spin(std::chrono::milliseconds(300));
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

} // namespace testing_support
