#pragma once

#include "library/RecordFileCell.h"
#include "library/RecordFilesWindowController.h"
#include "library/library_test_support.h"
#include "engine/RecordManager.h"
#include "library/RecordFileRepair.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"

#include <QItemSelectionModel>
#include <QListWidget>

namespace library_testing {

// Lets the database's change notifications arrive and the list show them: each comes
// through the main queue, sends the window's read of its row to the record store's queue,
// and comes back through the main queue.
inline void deliverDataChanges()
{
    auto drainMain = [] {
        bool drained = false;
        DispatchQueue::main().async([&drained] { drained = true; });
        EXPECT_TRUE(testing_support::waitFor([&drained] { return drained; }));
    };
    drainMain();
    // The store's queue is passed through without the main thread waiting for it.
    bool passed = false;
    QObject context;
    ConfigManager::sharedInstance().recordStore()->perform([](RecordFileManager &) { return true; }, &context,
                                                           [&passed](bool) { passed = true; });
    EXPECT_TRUE(testing_support::waitFor([&passed] { return passed; }));
    drainMain();
}

// The window reads its rows on the database's worker: waits until they are shown.
inline void awaitLoaded(const RecordFilesWindowController &window)
{
    EXPECT_TRUE(testing_support::waitFor([&window] { return window.isLoaded(); }));
}

// Lets the database's change notifications arrive, then selects the rows.
inline void selectRows(RecordFilesWindowController &window, const QList<int> &rows)
{
    deliverDataChanges();
    QItemSelectionModel *selection = window.listTableView()->selectionModel();
    selection->clearSelection();
    for (int row : rows)
        selection->select(window.listTableView()->model()->index(row, 0), QItemSelectionModel::Select);
}

inline QStringList rowNames(const RecordFilesWindowController &window)
{
    QStringList names;
    for (const RecordFileModelPtr &model : window.listDataArray())
        names << model->fileName();
    return names;
}

// The alert the window shows now, or null.
inline QKProgressHUDAlertViewController *shownAlert()
{
    QKProgressHUDWindowController *hud = QKProgressHUD::sharedInstance().contentWindowController();
    return hud ? hud->findChild<QKProgressHUDAlertViewController *>() : nullptr;
}

inline QString shownMessage()
{
    QKProgressHUDAlertViewController *alert = shownAlert();
    return alert ? alert->message() : QString();
}

inline void dismissAlert()
{
    QKProgressHUD::dismiss();
    testing_support::waitFor([] { return shownAlert() == nullptr; });
}

inline void postMergeProgress(const QString &path, double progress)
{
    emit RecordManager::sharedInstance()->fileProcessingUpdated(FileProcessingState::fromUserInfo(
        {{QStringLiteral("progress"), progress}, {QStringLiteral("state"), 0}, {QStringLiteral("url"), path}}));
}

// A row of size 0 whose microphone merge is running.
inline RecordFileModelPtr addMergingRecording(const LibraryTestHome &home, const QString &fileName,
                                              const QDateTime &created)
{
    RecordMergeTracker::sharedInstance(); // follows the merges from now on
    RecordFileModelPtr model = home.addRecording(fileName, created, 4096, 0);
    postMergeProgress(model->filePath(), 0.0);
    return model;
}

} // namespace library_testing
