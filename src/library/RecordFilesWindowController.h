#pragma once

#include "engine/RecordFileModel.h"
#include "engine/RecordStore.h"
#include "library/RecordRenameViewController.h"
#include "platform/core/NotificationCenter.h"
#include "uikit/QKMenu.h"
#include "uikit/QVAlertNibWindowController.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QKButton;
class QLabel;
class QListWidget;
class FolderWatch;
class QVCommitButton;
class RecordFileCell;

// The recorded-files window: every recording of the record database, newest first, with
// play, edit, reveal, delete, rename and the upload-site menu. It keeps a copy of the
// list, read from the database on a worker when it is made; each change of the database
// ("kNotificationRecordFileDataChanged", naming the row) then updates that one row in
// place, so the other rows' widgets and the selection stay. Every database call (load,
// rename, delete) goes through the record store (ConfigManager::recordStore()), never on
// the main thread. A list that cannot be read is no empty list: the window says so, and
// shows the file and SQLite's message above the rows until a read succeeds.
// The folders of the listed files are followed while the window exists: a file written or
// replaced on disk has its size measured again (on the store's worker) and shown.
// A microphone merge that failed is told here, and reveal shows its kept microphone file
// beside the movie.
//
// Making the window: construct a RecordFilesWindowController (no arguments needed; the
// configuration must have been loaded so that the record database exists) and call
// showWindow(). The owner (the window presenter) keeps it; deleting it closes the window.
class RecordFilesWindowController : public QVAlertNibWindowController
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 36;

    // Opens a recording in the video editor (which allows one editor at a time).
    using EditorOpener = std::function<void(const QUrl &fileUrl)>;
    // Usage events: the value of a file operation, or the key of an upload choice. They go
    // to the event catalogue unless a handler is set.
    using EventHandler = std::function<void(const QString &value)>;
    // Starts the default web browser without a page; false when none could be started.
    using BrowserLauncher = std::function<bool()>;

    explicit RecordFilesWindowController(QWidget *parent = nullptr);
    ~RecordFilesWindowController() override;

    // Process-wide hooks; an empty function puts the built-in behaviour back.
    static void setEditorOpener(EditorOpener opener);
    static void setFileOperateEventHandler(EventHandler handler);
    static void setUploadEventHandler(EventHandler handler);
    static void setBrowserLauncher(BrowserLauncher launcher);

    QListWidget *listTableView() const { return m_listTableView; }
    QKButton *playButton() const { return m_playButton; }
    QKButton *editButton() const { return m_editButton; }
    QKButton *folderButton() const { return m_folderButton; }
    QKButton *deleteButton() const { return m_deleteButton; }
    QVCommitButton *uploadButton() const { return m_uploadButton; }
    const QList<RecordFileModelPtr> &listDataArray() const { return m_listDataArray; }
    RecordFileCell *cellAtRow(int row) const;
    // The upload menu while it is open (or until the next one replaces it).
    QKMenu *uploadMenu() const { return m_uploadMenu; }
    // The rename dialog while it is queued or shown.
    RecordRenameViewController *renameController() const { return m_renameController; }
    // Whether a delete is still working through the files.
    bool isDeleting() const { return m_deleting; }
    // Whether the rows have been read from the database (the first time).
    bool isLoaded() const { return m_loaded; }
    // Why the last read of the list failed (the file and SQLite's message), as shown above
    // the rows; empty after a read that succeeded.
    QString loadErrorText() const;
    QLabel *loadErrorLabel() const { return m_loadErrorLabel; }
    // The row showing the recording with this database id, or -1.
    int rowOfFileId(qint64 fileId) const;
    // Follows the folders of the listed files for changes on disk.
    FolderWatch *folderWatch() const { return m_folderWatch; }

    void setupDataSource();
    void selectedRowChanged();
    QList<int> selectedRowIndexes() const;

    void playFileAction();
    void editFileAction();
    void openFileFolderAction();
    void deleteFileAction();
    void doubleClickAction();
    void rightClickAction();
    void uploadFileAction();

    void playFileAtIndex(int index);
    void editFileAtIndex(int index);
    void openFileFolderAtIndexs(const QList<int> &indexes);
    void openFileFolderAtIndex(int index);
    void deleteFileAtIndexs(const QList<int> &indexes);
    void deleteFileAtIndex(int index);
    void renameFileAtIndex(int index);
    // What the upload menu does with the chosen item's title.
    void handleUploadMenuSelection(const QString &title);

protected:
    // Each time the window comes to the front, the sizes of files changed on disk are read anew.
    void changeEvent(QEvent *event) override;

signals:
    // A delete has finished its work on the files and the list shows the outcome.
    void deleteFinished();
    // The rows have been read from the database and are shown.
    void dataLoaded();
    // A rename has finished: the row shows the outcome, or the user was told it failed.
    void renameFinished(bool renamed);

private:
    struct DeleteOutcome;

    void setupViews();
    void setupListTableView();
    void setupObserver();
    void reloadTable();
    void applyLoadedRows(const RecordStore::ListRead &read);
    void handleDataChanged(const Notification &notification);
    void showRowReadFailure(qint64 fileId, const RecordDatabaseError &error);
    // Shows the row's current values: replaces the row with the same id in place, or
    // inserts it where its creation time puts it.
    void upsertRow(const RecordFileModelPtr &model);
    void removeRowOfFileId(qint64 fileId);
    RecordFileCell *makeCell(const RecordFileModelPtr &model);
    // The alternate colours and the row numbers from `firstRow` on.
    void restyleRowsFrom(int firstRow);
    void showPendingMergeFailures();
    // Tells, once, that a damaged database was moved aside and the folder listed again.
    void showDatabaseMovedAside();
    int selectedRow() const;
    // Sends the usage event (when given) and runs the action on the first selected row.
    void actOnSelectedRow(const QString &eventValue, void (RecordFilesWindowController::*action)(int));
    // The row's recording when it can be played and edited; otherwise null, and the user
    // is told why (still being merged, or its file is gone).
    RecordFileModelPtr finishedRecordingAt(int index);
    void applyDeleteOutcome(const DeleteOutcome &outcome);
    void confirmPermanentDelete(const QList<RecordFileModelPtr> &models);
    void startDelete(const QList<RecordFileModelPtr> &models, bool permanently);
    void showMessage(const QString &message);
    void measureUnfinishedRows(const QList<RecordFileModelPtr> &models);
    // Stores the size on disk of each finished recording whose file was changed since its
    // row was written; the database change then brings it into the list.
    void refreshChangedSizes(const QList<RecordFileModelPtr> &models);
    // The rows of these files, changed on disk, measured again.
    void refreshChangedFiles(const QStringList &paths);
    void watchFoldersOf(const QList<RecordFileModelPtr> &models);

    QListWidget *m_listTableView = nullptr;
    QLabel *m_loadErrorLabel = nullptr;
    QKButton *m_playButton = nullptr;
    QKButton *m_editButton = nullptr;
    QKButton *m_folderButton = nullptr;
    QKButton *m_deleteButton = nullptr;
    QVCommitButton *m_uploadButton = nullptr;
    QList<RecordFileModelPtr> m_listDataArray;
    QPointer<QKMenu> m_uploadMenu;
    QPointer<RecordRenameViewController> m_renameController;
    bool m_deleting = false;
    bool m_loaded = false;
    bool m_loadFailed = false; // the last read of the database failed: any change reads it again
    QList<Notification> m_changesDuringLoad;
    FolderWatch *m_folderWatch = nullptr;
};
