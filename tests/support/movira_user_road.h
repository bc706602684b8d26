#pragma once

// A new user's road through the real `movira` binary: a fresh home folder with no settings
// at all (so every default holds), a sound server without the application's system-sound
// device, the mouse on the main window, and the files the recordings leave behind.

#include "support/app_tones.h"
#include "support/movira_app_session.h"
#include "support/xtest_keyboard.h"

#include <QDirIterator>

#include <functional>

namespace testing_support {

class MoviraUserRoad
{
public:
    // Started with the defaults; the main window's frame, or why not.
    std::optional<QRect> launchFresh(std::string *failure)
    {
        const auto fail = [failure](const char *why) {
            *failure = why;
            return std::nullopt;
        };
        if (!waitFor([] { return runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed()
                                 == QStringLiteral("speaker"); }, std::chrono::seconds(15)))
            return fail("the sound server's output is not the real one");
        // The server as a desktop's: without the system-sound device until the user agrees.
        session.sharedDevice.setAside();
        if (qEnvironmentVariable("MOVIRA_BINARY").isEmpty() || !session.start())
            return fail("the application did not start");
        std::optional<QRect> frame;
        if (!waitFor([&] { return (frame = moviraMainWindowFrame()).has_value(); }, std::chrono::seconds(30)))
            return fail("the main window did not appear");
        if (!session.waitForLine(QStringLiteral("Application Did Finish Launching"), std::chrono::seconds(30)))
            return fail("the launch did not finish");
        return frame;
    }

    // Every recording-like file under the home folder, wherever the defaults put it.
    QStringList mediaFiles() const
    {
        QStringList files;
        QDirIterator it(session.root + QStringLiteral("/home"),
                        {QStringLiteral("*.mov"), QStringLiteral("*.mp4"), QStringLiteral("*.m4a"), QStringLiteral("*.caf")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    // The application's windows other than the main window (alerts, questions).
    static QList<MoviraWindow> otherWindows()
    {
        QList<MoviraWindow> windows;
        for (const MoviraWindow &window : moviraWindows()) {
            if (window.frame.size() != QSize(628, 208))
                windows << window;
        }
        return windows;
    }

    // The first start asks whether to add the system-sound device: the question comes up,
    // is accepted with Return, and the device is there. Why not, or empty.
    std::string acceptTheSystemSoundQuestion(XTestKeyboard &keyboard)
    {
        std::optional<MoviraWindow> question;
        if (!waitFor([&] {
                const QList<MoviraWindow> others = otherWindows();
                if (!others.isEmpty())
                    question = others.first();
                return question.has_value();
            }, std::chrono::seconds(20)))
            return "the system-sound question did not come up";
        spin(std::chrono::milliseconds(500)); // a person reads the question before answering
        keyboard.type({XTestKeyboard::kReturn});
        if (!waitFor([] { return otherWindows().isEmpty(); }, std::chrono::seconds(20)))
            return "Return did not answer the question";
        if (!waitFor(systemSoundDeviceLoaded, std::chrono::seconds(20)))
            return "the system-sound device was not added";
        return {};
    }

    MoviraSession session;
};

} // namespace testing_support
