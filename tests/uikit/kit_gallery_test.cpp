// The gallery lays out every control of the kit in one window: starting it is a cheap
// check that the controls live together (layouts that never settle, crashes at show).
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// The id of the process's window with this title, while the window manager lists it.
QString windowOf(qint64 processId, const QString &title)
{
    QProcess tool;
    tool.start(QStringLiteral("wmctrl"), {QStringLiteral("-lp")});
    tool.waitForFinished(10000);
    // id, desktop, pid, host, title.
    for (const QString &line : QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 5 && fields.at(2).toLongLong() == processId && fields.mid(4).join(QLatin1Char(' ')) == title)
            return fields.at(0);
    }
    return {};
}

} // namespace

TEST(KitGallery, StartsAndStaysUpUntilClosed)
{
    const QString binary = qEnvironmentVariable("MOVIRA_KIT_GALLERY");
    ASSERT_FALSE(binary.isEmpty());
    QProcess gallery;
    gallery.setProcessChannelMode(QProcess::ForwardedChannels);
    // On the real display: the offscreen platform lays out text differently and hides faults.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    gallery.setProcessEnvironment(environment);
    gallery.start(binary, {});
    ASSERT_TRUE(gallery.waitForStarted());
    // Its window comes up with every control laid out in it, and the gallery stays up.
    QString window;
    EXPECT_TRUE(testing_support::waitFor(
        [&] {
            window = windowOf(gallery.processId(), QStringLiteral("Movira UI kit"));
            return !window.isEmpty() || gallery.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60)));
    ASSERT_FALSE(window.isEmpty()) << "no gallery window; the gallery ended by itself (exit code " << gallery.exitCode() << ")";
    ASSERT_EQ(gallery.state(), QProcess::Running) << "the gallery ended by itself";
    // Until closed: closing its window ends it, normally.
    QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    ASSERT_TRUE(gallery.waitForFinished(60000)) << "the gallery did not end with its window";
    EXPECT_EQ(gallery.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gallery.exitCode(), 0);
}
