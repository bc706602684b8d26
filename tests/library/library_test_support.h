#pragma once

// What the recorded-files tests share: a private home with a fresh record database, and
// recordings made as plain files with their rows.

#include "engine/ConfigManager.h"
#include "engine/RecordStore.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordFileModel.h"
#include "library/event_loop_mark.h"
#include "support/test_support.h"
#include "uikit/ZXLocalization.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace library_testing {

// Points HOME and the XDG folders at a fresh folder, loads the configuration (so the
// record database is a new file there) and chooses the interface language.
struct LibraryTestHome
{
    QString root;
    QString home;
    QString data;
    QString recordings;

    explicit LibraryTestHome(const QString &language = QStringLiteral("en"))
    {
        root = testing_support::makeTempDir(QStringLiteral("library-home"));
        home = root + QStringLiteral("/home");
        data = root + QStringLiteral("/data");
        recordings = home + QStringLiteral("/Videos/recordings");
        for (const QString &path : {home, data, root + QStringLiteral("/config"), recordings})
            QDir().mkpath(path);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        ConfigManager::sharedInstance().loadConfiguration();
        ZXLocalization::standardLocalization().setUserLanguage(language);
    }

    // The record store's database, for looking at its rows directly.
    RecordFileManager *database() const { return &ConfigManager::sharedInstance().recordStore()->database(); }

    // The freedesktop trash of this home.
    QString trashFiles() const { return data + QStringLiteral("/Trash/files"); }

    // A file of `bytes` bytes in the recordings folder and its row; `size` is what the
    // row says (-1: the real size).
    RecordFileModelPtr addRecording(const QString &fileName, const QDateTime &created, qint64 bytes = 2048,
                                    qint64 size = -1, double duration = 65.0) const
    {
        const QString path = recordings + QLatin1Char('/') + fileName;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(QByteArray(bytes, 'x'));
        file.close();
        auto model = std::make_shared<RecordFileModel>();
        model->setFileName(fileName);
        model->setFilePath(path);
        model->setFileSize(size < 0 ? bytes : size);
        model->setFileDuration(duration);
        model->setCreateTime(created);
        EXPECT_TRUE(model->saveDataToDB());
        return model;
    }
};

// Waits until the work queued on the record store so far has run and its answers (to
// contexts still there) have been delivered on the main thread: a mark behind it comes back.
inline bool recordStorePassed(std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    if (!store)
        return false;
    QObject context;
    bool answered = false;
    if (!store->perform([](RecordFileManager &) { return true; }, &context, [&](bool) { answered = true; }))
        return false;
    return testing_support::waitFor([&] { return answered; }, deadline) && testing_support::eventLoopPassed(deadline);
}

inline QDateTime minutesAgo(int minutes)
{
    return QDateTime::currentDateTime().addSecs(-60 * minutes);
}

} // namespace library_testing
