// A recording still running at the process's end, when nothing stopped it before: the
// process ends, the recording is stopped and reported, and what was recorded is kept.
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

TEST(RecordSessionTeardown, TheProcessEndStopsARunningRecordingKeepsItAndTheProcessEnds)
{
    struct Case
    {
        const char *name;
        int frames;
        bool keepsAFile;
    };
    const Case cases[] = {
        {"frames were recorded", 40, true},
        {"nothing was recorded yet", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = testing_support::makeTempDir(QStringLiteral("record-teardown"));
        const QString output = root + QStringLiteral("/recordings");
        QDir().mkpath(output);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const QString folder = root + QLatin1Char('/') + QString::fromLatin1(name);
            QDir().mkpath(folder);
            environment.insert(QString::fromLatin1(name), folder);
        }
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(MOVIRA_RECORD_TEARDOWN_CHILD), {output, QString::number(c.frames)});
        ASSERT_TRUE(child.waitForStarted());
        // Without the bound the child waits for its recorders for ever; a minute is far
        // beyond the bounded wait and only keeps a fault from holding the test runner.
        const bool ended = child.waitForFinished(60000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        ASSERT_TRUE(ended) << "the process did not end; it said:\n" << said.toStdString() << errors.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << said.toStdString() << errors.toStdString();
        const QStringList lines = said.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_TRUE(lines.contains(QStringLiteral("leaving main"))) << said.toStdString();
        // The recording was stopped and its end reported once, after main had returned.
        const QStringList finished = lines.filter(QStringLiteral("finished "));
        ASSERT_EQ(finished.size(), 1) << said.toStdString();
        EXPECT_GT(lines.indexOf(finished.first()), lines.indexOf(QStringLiteral("leaving main")));
        const QFileInfoList files = QDir(output).entryInfoList(QDir::Files);
        if (c.keepsAFile) {
            EXPECT_EQ(finished.first(), QStringLiteral("finished 0")) << errors.toStdString();
            ASSERT_EQ(files.size(), 1);
            EXPECT_GT(files.first().size(), 0);
        } else {
            EXPECT_NE(finished.first(), QStringLiteral("finished 0"));
        }
    }
}

} // namespace
