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

// Lets the database's change notifications arrive: they come through the main queue,
// so once it has run past what was put on it so far, each has reloaded the list.
inline void deliverDataChanges()
{
    bool drained = false;
    DispatchQueue::main().async([&drained] { drained = true; });
    EXPECT_TRUE(testing_support::waitFor([&drained] { return drained; }));
}

// Lets the database's change notifications arrive (each reloads the list and so
// clears the selection), then selects the rows.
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
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(RecordManager::kNotificationUpdateFileProcessingState), nullptr,
        {{QStringLiteral("progress"), progress}, {QStringLiteral("state"), 0}, {QStringLiteral("url"), path}});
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
