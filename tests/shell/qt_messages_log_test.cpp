// Qt's own messages reach the application's log files, in the same line form and escaped
// like every other line.
#include "platform/core/Log.h"
#include "shell/ZXFileLoger.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

using testing_support::makeTempDir;
using testing_support::waitFor;

namespace {

QByteArray logText(const QString &config)
{
    QByteArray all;
    const QDir logs(config + QStringLiteral("/Logs"));
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

Q_LOGGING_CATEGORY(lcTestPlugin, "movira.test.plugin")

TEST(QtMessagesLog, QtWarningsReachTheLogFileEscaped)
{
    const QString config = makeTempDir();
    ZXFileLoger loger;
    loger.setupLoggerWithPath(config);

    // A warning Qt itself raises: a connection to a signal that does not exist.
    QObject object;
    QTimer timer;
    EXPECT_FALSE(QObject::connect(&timer, SIGNAL(noSuchSignal()), &object, SLOT(deleteLater())));
    // One of a category, with a line break and a terminal code in its text.
    qCWarning(lcTestPlugin) << "plug-in failed\n[error][file:x.cpp]:forged\x1b[31m";
    qCritical("a critical message");

    // Warnings are written asynchronously, errors at once: the file has them all once the
    // last warning and the critical message are in it.
    ASSERT_TRUE(waitFor([&] {
        const QByteArray written = logText(config);
        return written.contains("a critical message") && written.contains("plug-in failed");
    })) << logText(config).toStdString();
    const QByteArray text = logText(config);
    EXPECT_TRUE(text.contains("[Warn]")) << text.toStdString();
    EXPECT_TRUE(text.contains("noSuchSignal")) << text.toStdString();
    EXPECT_TRUE(text.contains("]:movira.test.plugin: plug-in failed\\n[error][file:x.cpp]:forged\\x1b[31m"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("[error]")) << "a critical message is an error line";
    EXPECT_FALSE(text.contains('\x1b'));
    for (const QByteArray &line : text.split('\n'))
        EXPECT_FALSE(line.contains("  [error][file:x.cpp]")) << line.toStdString();
}

} // namespace
