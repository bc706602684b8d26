/*
 * Runs the recordings window: a list of cells over m_listDataArray, a tool bar acting on the
 * selection, and messages for what fails. Rows come from the record store, whose results return
 * through callbacks; later database changes arrive as notifications and update single rows or
 * trigger a full read. Deletes, renames and size updates are handed to the store as work, while
 * repairs run on a queue of their own. The model array and the list widget must keep the same
 * order and length, because row numbers index both. Longer operations therefore hold models or
 * file ids, not row numbers.
 */
#include "library/RecordFilesWindowController.h"

#include "engine/ConfigManager.h"
#include "appcore/FinderManager.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordPreset.h"
#include "library/RecordFileCell.h"
#include "library/RecordFileNameCheck.h"
#include "library/RecordFileRepair.h"
#include "library/RecordRenameViewController.h"
#include "library/UploadSites.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/FolderWatch.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "shell/EventTracker.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/QKPalette.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QDesktopServices>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <utility>

namespace {

// Replaceable actions shared by the windows of the process. An empty member selects the built-in
// behaviour, except for editorOpener, which has none: without it editing ends in a message.
struct Hooks
{
    RecordFilesWindowController::EditorOpener editorOpener;
    RecordFilesWindowController::EventHandler fileOperate;
    RecordFilesWindowController::EventHandler upload;
    RecordFilesWindowController::BrowserLauncher browserLauncher;
};

// A function-local static exists from its first use, so the static setters work before a window
// has been created.
Hooks &hooks()
{
    static Hooks instance;
    return instance;
}

// An installed handler takes the place of the event tracker; a value goes to one of the two and
// not to both.
void trackFileOperate(const QString &value)
{
    if (hooks().fileOperate)
        hooks().fileOperate(value);
    else
        EventTracker::trackVideoListEventFileOperate(value);
}

void trackUpload(const QString &value)
{
    if (hooks().upload)
        hooks().upload(value);
    else
        EventTracker::trackVideoListEventUpload(value);
}

// The desktop's default browser, started without a page: the one the BROWSER setting
// names, else the system's choice (x-www-browser, gnome-www-browser, www-browser). A
// helper that only looks for a browser (sensible-browser) is not one: it starts even
// when there is none. Empty when one was started, else what the user is told.
QString launchDefaultBrowser()
{
    QStringList candidates;
    // BROWSER is a colon-separated list in order of preference: "firefox %s:chromium" gives the
    // candidates "firefox %s" and "chromium", ahead of the system names added below.
    for (const QString &named : qEnvironmentVariable("BROWSER").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        candidates << named.trimmed();
    candidates << QStringLiteral("x-www-browser") << QStringLiteral("gnome-www-browser") << QStringLiteral("www-browser");
    for (const QString &candidate : std::as_const(candidates)) {
        // A BROWSER entry may carry arguments ("firefox %s"): only its program is run.
        const QString program = candidate.section(QLatin1Char(' '), 0, 0);
        const QString found = QStandardPaths::findExecutable(program);
        if (found.isEmpty())
            continue;
        // The first program that is installed settles the matter: if it cannot be started, the
        // failure is reported and the remaining candidates are not tried. Candidates that are not
        // installed are just passed over.
        if (QProcess::startDetached(found, {}))
            return QString();
        LOG_ERROR(QStringLiteral("the web browser %1 could not be started").arg(found));
        return qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_error_browser_failed")),
                                   {QFileInfo(found).fileName()});
    }
    LOG_WARN(QStringLiteral("no web browser is installed"));
    return ZXLocalizedString(QStringLiteral("record_files_error_no_browser"));
}

const QColor kOddRowColor(QStringLiteral("#22222D"));
const QColor kEvenRowColor(QStringLiteral("#31313E"));
// With eight digits QColor reads the alpha first: AD is an opacity of 173 out of 255, so the row
// shows through the selection.
const QColor kSelectedRowColor(QStringLiteral("#AD009BF5"));

// The caller passes image names and the key of the tooltip; the button shows an image without
// text, so the tooltip is its one description on screen.
QKButton *makeToolButton(QWidget *parent, const QString &objectName, const QString &normal, const QString &hover,
                         const QString &disabled, const QString &tipKey)
{
    auto *button = new QKButton(parent);
    button->setObjectName(objectName);
    button->setImagePosition(QKButton::ImageOnly);
    button->setNormalImage(QKKitSettings::imageNamed(normal));
    button->setHoverImage(QKKitSettings::imageNamed(hover));
    button->setDisabledImage(QKKitSettings::imageNamed(disabled));
    button->setToolTip(ZXLocalizedString(tipKey));
    button->setFixedSize(32, 32);
    return button;
}

// Puts a file that went to the trash back where it was, and drops its trash entry.
void restoreFromTrash(const QString &pathInTrash, const QString &originalPath)
{
    // QFile::rename() does not overwrite: if another file has taken the original path meanwhile,
    // this fails and the recording stays in the trash.
    if (!QFile::rename(pathInTrash, originalPath)) {
        LOG_ERROR(QStringLiteral("cannot put %1 back from the trash").arg(originalPath));
        return;
    }
    const QFileInfo trashed(pathInTrash);
    // A desktop trash keeps items in "files" and their records in a sibling "info" folder: for
    // Trash/files/a.mp4 the record is Trash/info/a.mp4.trashinfo. Left behind, it would describe
    // an item that is no longer there.
    QFile::remove(QDir(trashed.absolutePath() + QStringLiteral("/../info"))
                      .filePath(trashed.fileName() + QStringLiteral(".trashinfo")));
}

} // namespace

// Carries the result of one delete pass from the store's work back to the window. A model ends up
// in one of the three members, so a file is not reported as failed and also offered for permanent
// deletion.
struct RecordFilesWindowController::DeleteOutcome
{
    QSet<qint64> removedIds;
    QStringList failedNames;
    QList<RecordFileModelPtr> untrashable; // the trash is unavailable for these files
};

void RecordFilesWindowController::setEditorOpener(EditorOpener opener) { hooks().editorOpener = std::move(opener); }
void RecordFilesWindowController::setFileOperateEventHandler(EventHandler handler)
{
    hooks().fileOperate = std::move(handler);
}
void RecordFilesWindowController::setUploadEventHandler(EventHandler handler) { hooks().upload = std::move(handler); }
void RecordFilesWindowController::setBrowserLauncher(BrowserLauncher launcher)
{
    hooks().browserLauncher = std::move(launcher);
}

RecordFilesWindowController::RecordFilesWindowController(QWidget *parent)
    : QVAlertNibWindowController(parent)
{
    setObjectName(QStringLiteral("RecordFilesWindowController"));
    setTitle(ZXLocalizedString(QStringLiteral("record_files_nav_title")));
    resize(720, 480);
    setupViews();
    setupDataSource();
    setupObserver();
    // Merges may have failed while no window was there to tell; those errors are shown now, later
    // ones through the mergeFailed signal.
    showPendingMergeFailures();
    showDatabaseMovedAside();
}

RecordFilesWindowController::~RecordFilesWindowController()
{
    // The registered handlers capture this window, so they must be gone before it is.
    NotificationCenter::defaultCenter().removeObserver(this);
    // The rename dialog is closed along with the window whose list it was opened from.
    if (m_renameController)
        m_renameController->closeWindow();
}

void RecordFilesWindowController::setupViews()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("contentView"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The error strip sits above the list and takes no room while hidden, so a failed read can be
    // explained without covering the rows.
    m_loadErrorLabel = new QLabel(content);
    m_loadErrorLabel->setObjectName(QStringLiteral("loadErrorLabel"));
    m_loadErrorLabel->setWordWrap(true);
    m_loadErrorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_loadErrorLabel->setContentsMargins(16, 10, 16, 10);
    {
        QPalette palette = m_loadErrorLabel->palette();
        palette.setColor(QPalette::Window, qk::palette::windowBody());
        palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#FF5A5A")));
        m_loadErrorLabel->setPalette(palette);
        // A label leaves its background unpainted by default; without this the Window colour set
        // above would not show.
        m_loadErrorLabel->setAutoFillBackground(true);
    }
    m_loadErrorLabel->hide();
    layout->addWidget(m_loadErrorLabel);

    m_listTableView = new QListWidget(content);
    // The list has the only stretch in this column, so extra height goes to it and the strip and
    // the bar keep theirs.
    layout->addWidget(m_listTableView, 1);

    auto *bar = new QWidget(content);
    bar->setObjectName(QStringLiteral("toolBar"));
    bar->setFixedHeight(56);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 0, 16, 0);
    barLayout->setSpacing(12);
    m_playButton = makeToolButton(bar, QStringLiteral("playButton"), QStringLiteral("video-list_icon_play_n"),
                                  QStringLiteral("video-list_icon_play_h"), QStringLiteral("video-list_icon_play_un"),
                                  QStringLiteral("record_files_btn_play_tip"));
    m_editButton = makeToolButton(bar, QStringLiteral("editButton"), QStringLiteral("video-list_icon_cut_normal"),
                                  QStringLiteral("video-list_icon_cut_hover"),
                                  QStringLiteral("video-list_icon_cut_disabled"),
                                  QStringLiteral("record_files_btn_edit_tip"));
    m_folderButton = makeToolButton(bar, QStringLiteral("folderButton"), QStringLiteral("video-list_icon_open_n"),
                                    QStringLiteral("video-list_icon_open_h"), QStringLiteral("video-list_icon_open_un"),
                                    QStringLiteral("record_files_btn_foler_tip"));
    m_deleteButton = makeToolButton(bar, QStringLiteral("deleteButton"), QStringLiteral("video-list_icon_delete_n"),
                                    QStringLiteral("video-list_icon_delete_h"),
                                    QStringLiteral("video-list_icon_delete_un"),
                                    QStringLiteral("record_files_btn_delete_tip"));
    m_uploadButton = new QVCommitButton(bar);
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    m_uploadButton->setTitle(ZXLocalizedString(QStringLiteral("record_files_btn_upload")));
    m_uploadButton->setFixedSize(96, 30);
    for (QKButton *button : {m_playButton, m_editButton, m_folderButton, m_deleteButton})
        barLayout->addWidget(button);
    // The stretch pushes the upload button to the right edge, away from the four tool buttons.
    barLayout->addStretch(1);
    barLayout->addWidget(m_uploadButton);
    layout->addWidget(bar);

    connect(m_playButton, &QKButton::clicked, this, &RecordFilesWindowController::playFileAction);
    connect(m_editButton, &QKButton::clicked, this, &RecordFilesWindowController::editFileAction);
    connect(m_folderButton, &QKButton::clicked, this, &RecordFilesWindowController::openFileFolderAction);
    connect(m_deleteButton, &QKButton::clicked, this, &RecordFilesWindowController::deleteFileAction);
    connect(m_uploadButton, &QKButton::clicked, this, &RecordFilesWindowController::uploadFileAction);

    setContentViewController(content);
    setupListTableView();
}

void RecordFilesWindowController::setupListTableView()
{
    m_listDataArray.clear();
    m_listTableView->setObjectName(QStringLiteral("listTableView"));
    m_listTableView->setFrameShape(QFrame::NoFrame);
    m_listTableView->setSpacing(0);
    // Lets the view measure one row and reuse the result; it holds because each item gets the same
    // kRowHeight.
    m_listTableView->setUniformItemSizes(true);
    // Several rows can be selected with Ctrl and Shift, which is why the actions below deal in
    // lists of rows or take the topmost one.
    m_listTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listTableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view emits customContextMenuRequested, connected below, under this policy alone.
    m_listTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listTableView->setMouseTracking(true);
    QPalette palette = m_listTableView->palette();
    palette.setColor(QPalette::Base, qk::palette::windowBody());
    palette.setColor(QPalette::Window, qk::palette::windowBody());
    m_listTableView->setPalette(palette);
    // The cells paint the selection themselves; the view draws no band behind them.
    m_listTableView->setItemDelegate(new ClearTableRowView(m_listTableView));
    m_listTableView->viewport()->setAutoFillBackground(true);

    connect(m_listTableView, &QListWidget::itemSelectionChanged, this, &RecordFilesWindowController::selectedRowChanged);
    connect(m_listTableView, &QListWidget::itemDoubleClicked, this, &RecordFilesWindowController::doubleClickAction);
    connect(m_listTableView, &QListWidget::customContextMenuRequested, this,
            &RecordFilesWindowController::rightClickAction);
}

void RecordFilesWindowController::setupDataSource()
{
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    if (!store) {
        LOG_ERROR(QStringLiteral("the recordings list has no record database: the configuration was not loaded"));
        applyLoadedRows(RecordStore::ListRead{});
        return;
    }
    store->readAll(this, [this](const RecordStore::ListRead &read) { applyLoadedRows(read); });
}

QString RecordFilesWindowController::loadErrorText() const
{
    // isHidden() tells whether the label itself was hidden. isVisible() would be false as long as
    // the window is not shown, and would lose an error found before that.
    return m_loadErrorLabel->isHidden() ? QString() : m_loadErrorLabel->text();
}

// Replaces the whole list with the result of a read. A failed read empties it, shows the cause in
// the strip and raises m_loadFailed, which makes the next change read everything again.
void RecordFilesWindowController::applyLoadedRows(const RecordStore::ListRead &read)
{
    const std::optional<QList<RecordFileModelPtr>> &rows = read.rows;
    if (rows) {
        // A successful read also takes away a message left by showRowReadFailure(), since the list
        // is now up to date.
        m_loadErrorLabel->clear();
        m_loadErrorLabel->hide();
    } else {
        const QString path = read.error.path.isEmpty() ? QStringLiteral("qv_data.db") : read.error.path;
        const QString cause = read.error.message.isEmpty() ? QStringLiteral("no record database") : read.error.message;
        LOG_ERROR(QStringLiteral("the recordings list could not be read from %1: %2").arg(path, cause));
        m_loadErrorLabel->setText(qk::formatLocalized(
            ZXLocalizedString(QStringLiteral("record_files_error_database_cause")), {QDir::toNativeSeparators(path), cause}));
        m_loadErrorLabel->show();
    }
    // The view's row numbers refer to the old array, so the selection must be turned into file ids
    // before that array is replaced.
    QSet<qint64> selectedIds;
    for (int row : selectedRowIndexes())
        selectedIds.insert(m_listDataArray.at(row)->fileId());
    m_listDataArray.clear();
    m_loadFailed = !rows;
    if (rows)
        m_listDataArray = *rows;
    else
        showMessage(ZXLocalizedString(QStringLiteral("record_files_error_database")));
    {
        // Clearing and selecting again would signal selection changes while the rows are half
        // built. They are held back, and selectedRowChanged() is called once when the table is
        // complete.
        const QSignalBlocker blocker(m_listTableView);
        reloadTable();
        for (int row = 0; row < m_listDataArray.size(); ++row) {
            if (selectedIds.contains(m_listDataArray.at(row)->fileId()))
                m_listTableView->item(row)->setSelected(true);
        }
    }
    selectedRowChanged();
    measureUnfinishedRows(m_listDataArray);
    refreshChangedSizes(m_listDataArray);
    watchFoldersOf(m_listDataArray);
    // Must be set before the replay below, or handleDataChanged() would put the same notifications
    // back in the waiting list.
    m_loaded = true;
    // The waiting list is emptied before the loop starts, so it is not being changed while it is
    // walked.
    for (const Notification &change : std::exchange(m_changesDuringLoad, {}))
        handleDataChanged(change);
    emit dataLoaded();
}

// Connects the sources of change from outside the window: files on disk, rows in the database,
// failed merges and a database that was moved aside.
void RecordFilesWindowController::setupObserver()
{
    m_folderWatch = new FolderWatch(this);
    connect(m_folderWatch, &FolderWatch::filesChanged, this, &RecordFilesWindowController::refreshChangedFiles);
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(RecordFileManager::kNotificationRecordFileDataChanged), this,
        [this](const Notification &notification) { handleDataChanged(notification); });
    // The signal carries no error; the slot collects the waiting ones from the tracker itself.
    connect(&RecordMergeTracker::sharedInstance(), &RecordMergeTracker::mergeFailed, this,
            &RecordFilesWindowController::showPendingMergeFailures);
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(RecordFileManager::kNotificationRecordDatabaseMovedAside), this,
        [this](const Notification &) { showDatabaseMovedAside(); });
}

// Called at construction for a move that happened before the window existed, and from the
// notification for one that happens while it is open. An empty path means there is nothing to
// tell.
void RecordFilesWindowController::showDatabaseMovedAside()
{
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    const QString aside = store ? store->takeMovedAsidePath() : QString();
    if (aside.isEmpty())
        return;
    showMessage(qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_database_moved_aside")),
                                    {QDir::toNativeSeparators(aside)}));
}

// A change naming its row touches that row only; any other change reads the list again.
void RecordFilesWindowController::handleDataChanged(const Notification &notification)
{
    // A missing key gives an invalid QVariant, which marks a change that names no row; checking
    // the number alone would confuse it with id 0.
    const QVariant id = notification.userInfo.value(QString::fromLatin1(RecordFileManager::kChangedIdKey));
    const QString change = notification.userInfo.value(QString::fromLatin1(RecordFileManager::kChangeKindKey)).toString();
    if (!m_loaded) {
        // The load under way may have read the database before this change: looked at again once it is shown.
        m_changesDuringLoad << notification;
        return;
    }
    // After a read that failed (the database was locked), the first change that comes
    // through reads the whole list again.
    if (!id.isValid() || change.isEmpty() || m_loadFailed) {
        setupDataSource();
        return;
    }
    const qint64 fileId = id.toLongLong();
    // A deletion needs no look at the database, since the id is enough to take the row out.
    if (change == QLatin1String(RecordFileManager::kChangeDeleted)) {
        removeRowOfFileId(fileId);
        return;
    }
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    if (!store)
        return;
    // The row is read after the notification, so the answer reflects the database at that moment;
    // this is why a changed row can turn out to be absent. The id is captured because the list may
    // shift before the answer comes.
    store->readRow(fileId, this, [this, fileId](const RecordRowRead &read) {
        switch (read.status) {
        case RecordRowRead::Status::Found:
            upsertRow(read.row);
            break;
        case RecordRowRead::Status::Absent:
            removeRowOfFileId(fileId); // gone again meanwhile
            break;
        case RecordRowRead::Status::Failed:
            showRowReadFailure(fileId, read.error);
            break;
        }
    });
}

// The list keeps what it shows, says it may be out of date and why, and reads itself
// again with the next change.
void RecordFilesWindowController::showRowReadFailure(qint64 fileId, const RecordDatabaseError &error)
{
    const QString path = error.path.isEmpty() ? QStringLiteral("qv_data.db") : error.path;
    const QString cause = error.message.isEmpty() ? QStringLiteral("no record database") : error.message;
    LOG_ERROR(QStringLiteral("the changed row %1 could not be read from %2: %3").arg(fileId).arg(path, cause));
    m_loadErrorLabel->setText(qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_error_database_cause")),
                                                  {QDir::toNativeSeparators(path), cause}));
    // The strip stays until a full read succeeds; changes handled for single rows do not clear it.
    m_loadErrorLabel->show();
    m_loadFailed = true;
}

// Walks the list and answers -1 for a recording that is not shown. Callers rely on this after a
// wait, when the row may have moved or gone.
int RecordFilesWindowController::rowOfFileId(qint64 fileId) const
{
    for (int row = 0; row < m_listDataArray.size(); ++row) {
        if (m_listDataArray.at(row)->fileId() == fileId)
            return row;
    }
    return -1;
}

// Shows a model whether or not its recording is already listed. A known file id is replaced in
// place and keeps its position and selection; an unknown one is inserted by creation time.
void RecordFilesWindowController::upsertRow(const RecordFileModelPtr &model)
{
    const int existing = rowOfFileId(model->fileId());
    if (existing >= 0) {
        m_listDataArray[existing] = model;
        if (RecordFileCell *cell = cellAtRow(existing))
            cell->setModel(model);
        return;
    }
    // Newest first, as the database orders them; a row as old as another goes above it.
    int row = 0;
    const QDateTime created = model->createTime();
    // With rows from 12:00, 11:00 and 10:00, a new one from 11:00 passes the first and stops at
    // row 1, above its equal.
    while (row < m_listDataArray.size() && m_listDataArray.at(row)->createTime() > created)
        ++row;
    // Array and widget are given the new row at the same position, which keeps a row number valid
    // for both.
    m_listDataArray.insert(row, model);
    auto *item = new QListWidgetItem;
    item->setSizeHint(QSize(0, kRowHeight));
    m_listTableView->insertItem(row, item);
    m_listTableView->setItemWidget(item, makeCell(model));
    // The rows below keep their widgets, and with them their selection; only their colours and numbers move.
    restyleRowsFrom(row);
    measureUnfinishedRows({model});
    watchFoldersOf({model});
}

// An id that is not listed is ignored, so a deletion made here and then announced by the database
// does no harm the second time.
void RecordFilesWindowController::removeRowOfFileId(qint64 fileId)
{
    const int row = rowOfFileId(fileId);
    if (row < 0)
        return;
    m_listDataArray.removeAt(row);
    // takeItem() hands the item over to the caller, so it has to be deleted here.
    delete m_listTableView->takeItem(row);
    restyleRowsFrom(row);
    // The buttons depend on how many rows are selected, and the removed row may have been one of
    // them.
    selectedRowChanged();
}

// Builds a cell for a model but leaves out what depends on its position: the caller must run
// restyleRowsFrom() afterwards to give it a colour and an index. The cell has no parent until
// setItemWidget() hands it to the view.
RecordFileCell *RecordFilesWindowController::makeCell(const RecordFileModelPtr &model)
{
    auto *cell = new RecordFileCell;
    cell->setSelectedBackgroundColor(kSelectedRowColor);
    cell->resetForReuse();
    cell->setModel(model);
    // The row is found by its recording when the button is clicked: rows above may have come or gone.
    const qint64 fileId = model->fileId();
    // The index offered by the cell is ignored. If the recording has left the list, rowOfFileId()
    // gives -1 and renameFileAtIndex() returns without opening a dialog.
    cell->setRenameBlock([this, fileId](qint64) {
        trackFileOperate(QStringLiteral("重命名"));
        renameFileAtIndex(rowOfFileId(fileId));
    });
    return cell;
}

// Inserting or removing a row flips the parity of those below: when row 2 goes, old row 3 becomes
// row 2 and changes from the odd to the even colour. Rows above are unaffected, so the work starts
// at the given one.
void RecordFilesWindowController::restyleRowsFrom(int firstRow)
{
    for (int row = std::max(0, firstRow); row < m_listTableView->count(); ++row) {
        if (RecordFileCell *cell = cellAtRow(row)) {
            cell->setNormalBackgroundColor(row % 2 == 1 ? kOddRowColor : kEvenRowColor);
            cell->setIndex(row);
        }
    }
}

// Rebuilds the items and cells from m_listDataArray. Clearing destroys the old cells and the
// selection with them, which is why applyLoadedRows() saves and restores it around this call.
void RecordFilesWindowController::reloadTable()
{
    m_listTableView->clear();
    for (int row = 0; row < m_listDataArray.size(); ++row) {
        auto *item = new QListWidgetItem(m_listTableView);
        item->setSizeHint(QSize(0, kRowHeight));
        m_listTableView->setItemWidget(item, makeCell(m_listDataArray.at(row)));
    }
    restyleRowsFrom(0);
}

// Joins the waiting failures into one alert, so several failed merges do not open several dialogs.
// Taking them empties the tracker: with more than one window, the first to ask shows them.
void RecordFilesWindowController::showPendingMergeFailures()
{
    QStringList messages;
    for (const Error &error : RecordMergeTracker::sharedInstance().takeUnshownFailures()) {
        const QString text = error.localizedDescription();
        // An error without a localized description falls back to its plain message, so the alert
        // has no blank entry on that account.
        messages << (text.isEmpty() ? error.message() : text);
    }
    if (!messages.isEmpty())
        showMessage(messages.join(QStringLiteral("\n\n")));
}

// Gives null for a row outside the list or an item that has no cell yet, so callers test the
// result.
RecordFileCell *RecordFilesWindowController::cellAtRow(int row) const
{
    QListWidgetItem *item = m_listTableView->item(row);
    return item ? qobject_cast<RecordFileCell *>(m_listTableView->itemWidget(item)) : nullptr;
}

QList<int> RecordFilesWindowController::selectedRowIndexes() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_listTableView->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model does not promise row order. Sorting makes the first entry the topmost
    // row, which selectedRow() relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int RecordFilesWindowController::selectedRow() const
{
    const QList<int> rows = selectedRowIndexes();
    return rows.isEmpty() ? -1 : rows.first();
}

// Brings the buttons and cells in line with the selection. Playing and editing need exactly one
// row; revealing and deleting accept one or more. It is also called by hand after signals were
// blocked or a row was removed.
void RecordFilesWindowController::selectedRowChanged()
{
    const QList<int> rows = selectedRowIndexes();
    m_playButton->setEnabled(rows.size() == 1);
    m_editButton->setEnabled(rows.size() == 1);
    m_folderButton->setEnabled(!rows.isEmpty());
    m_deleteButton->setEnabled(!rows.isEmpty());
    const QSet<int> selected(rows.begin(), rows.end());
    // The signal does not say which rows changed, so the cells are gone through from top to
    // bottom; the emphasized style also brings up the rename button.
    for (int row = 0; row < m_listTableView->count(); ++row) {
        if (RecordFileCell *cell = cellAtRow(row))
            cell->setBackgroundStyle(selected.contains(row) ? BaseHoverTableViewCell::BackgroundStyle::Emphasized
                                                            : BaseHoverTableViewCell::BackgroundStyle::Normal);
    }
}

// Runs an action on the topmost selected row, or does nothing without a selection. The event is
// recorded before the action starts, so it also counts attempts that are then refused; an empty
// value records none.
void RecordFilesWindowController::actOnSelectedRow(const QString &eventValue, void (RecordFilesWindowController::*action)(int))
{
    const int row = selectedRow();
    if (row == -1)
        return;
    if (!eventValue.isEmpty())
        trackFileOperate(eventValue);
    (this->*action)(row);
}

void RecordFilesWindowController::playFileAction()
{
    actOnSelectedRow(QStringLiteral("播放"), &RecordFilesWindowController::playFileAtIndex);
}

void RecordFilesWindowController::editFileAction()
{
    actOnSelectedRow(QStringLiteral("剪辑"), &RecordFilesWindowController::editFileAtIndex);
}

void RecordFilesWindowController::openFileFolderAction()
{
    trackFileOperate(QStringLiteral("打开文件夹"));
    // Passes on the whole selection, unlike the play and edit actions; an empty one ends without
    // opening anything.
    openFileFolderAtIndexs(selectedRowIndexes());
}

void RecordFilesWindowController::deleteFileAction()
{
    trackFileOperate(QStringLiteral("删除"));
    deleteFileAtIndexs(selectedRowIndexes());
}

void RecordFilesWindowController::doubleClickAction()
{
    actOnSelectedRow(QStringLiteral("双击"), &RecordFilesWindowController::playFileAtIndex);
}

void RecordFilesWindowController::rightClickAction()
{
    actOnSelectedRow(QString(), &RecordFilesWindowController::playFileAtIndex);
}

// Gate for playing and editing: returns the model of a recording that can be opened, or null after
// telling the user why not. An index outside the list gives null without a message.
RecordFileModelPtr RecordFilesWindowController::finishedRecordingAt(int index)
{
    if (index < 0 || index >= m_listDataArray.size())
        return nullptr;
    const RecordFileModelPtr model = m_listDataArray.at(index);
    if (model->fileSize() <= 0) {
        // No size: a recording whose merge is under way, or a file that holds nothing at all.
        const QFileInfo file(model->filePath());
        // The stored size alone cannot tell the two cases apart. With a stored size of 0, no merge
        // running and 0 bytes on disk, the file is reported as empty; if it holds data, as still
        // being finished.
        if (!RecordMergeTracker::sharedInstance().isMerging(*model) && file.isFile() && file.size() == 0) {
            LOG_WARN(QStringLiteral("the recording %1 is an empty file").arg(model->filePath()));
            showMessage(qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_error_empty_file")),
                                            {model->fileName()}));
            return nullptr;
        }
        showMessage(ZXLocalizedString(QStringLiteral("record_files_error_still_merging")));
        return nullptr;
    }
    // The stored size may outlive the file, which can be removed by another program while its row
    // is still listed.
    if (!model->fileExists()) {
        showMessage(ZXLocalizedString(QStringLiteral("record_files_error_file_missing")));
        return nullptr;
    }
    return model;
}

void RecordFilesWindowController::playFileAtIndex(int index)
{
    const RecordFileModelPtr model = finishedRecordingAt(index);
    if (!model)
        return;
    // A true result means that the request was passed on, not that the movie plays; only a refusal
    // can be reported here.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(model->filePath()))) {
        LOG_ERROR(QStringLiteral("no application opened %1").arg(model->filePath()));
        showMessage(ZXLocalizedString(QStringLiteral("record_files_error_cannot_play")));
    }
}

void RecordFilesWindowController::editFileAtIndex(int index)
{
    const RecordFileModelPtr model = finishedRecordingAt(index);
    if (!model)
        return;
    if (!hooks().editorOpener) {
        LOG_WARN(QStringLiteral("no video editor to open %1").arg(model->filePath()));
        showMessage(ZXLocalizedString(QStringLiteral("record_files_error_no_editor")));
        return;
    }
    // From here on the opener is in charge; it gets a file URL and returns nothing to act on.
    hooks().editorOpener(QUrl::fromLocalFile(model->filePath()));
}

// Gathers the files to be highlighted in the file manager. Two rows, one of them with a kept
// microphone file, make three URLs; indexes outside the list are skipped.
void RecordFilesWindowController::openFileFolderAtIndexs(const QList<int> &indexes)
{
    QList<QUrl> urls;
    for (int index : indexes) {
        if (index < 0 || index >= m_listDataArray.size())
            continue;
        const QString path = m_listDataArray.at(index)->filePath();
        urls << QUrl::fromLocalFile(path);
        // A recording whose microphone could not be mixed in kept it beside the movie.
        if (const QString microphone = RecordPreset::keptMicrophoneFile(path); !microphone.isEmpty())
            urls << QUrl::fromLocalFile(microphone);
    }
    if (urls.isEmpty())
        return;
    // With neither a file manager nor a way to open the folder, the user is told why.
    const QString name = urls.first().fileName();
    // The outcome is delivered through a callback that may run after the window has been closed;
    // the guard is then null and nothing is shown.
    const QPointer<RecordFilesWindowController> guard(this);
    FinderManager::selectFilesInFinderWithURLs(urls, [guard, name](FileManagerReveal::Outcome outcome) {
        if (!guard)
            return;
        if (outcome == FileManagerReveal::Outcome::NoFolderOpener)
            guard->showMessage(qk::formatLocalized(
                ZXLocalizedString(QStringLiteral("record_files_error_reveal_no_helper")), {name}));
        else if (outcome == FileManagerReveal::Outcome::FolderOpenFailed)
            guard->showMessage(qk::formatLocalized(
                ZXLocalizedString(QStringLiteral("record_files_error_reveal_open_failed")), {name}));
    });
}

void RecordFilesWindowController::openFileFolderAtIndex(int index)
{
    openFileFolderAtIndexs({index});
}

void RecordFilesWindowController::deleteFileAtIndex(int index)
{
    deleteFileAtIndexs({index});
}

void RecordFilesWindowController::deleteFileAtIndexs(const QList<int> &indexes)
{
    // Indexes are turned into models before any work starts, because rows are removed later and
    // the numbers would then point at other recordings.
    const QList<RecordFileModelPtr> copy = m_listDataArray;
    QList<RecordFileModelPtr> models;
    for (int index : indexes) {
        if (index >= 0 && index < copy.size())
            models << copy.at(index);
    }
    // The first pass asks for the trash; permanent deletion is entered just from the confirmation.
    if (!models.isEmpty())
        startDelete(models, false);
}

// The files go to the trash (or, once the user agreed, away for good) on a worker
// thread; a row leaves the database only once its file is out of the way, and a file
// whose row cannot be deleted comes back from the trash.
void RecordFilesWindowController::startDelete(const QList<RecordFileModelPtr> &models, bool permanently)
{
    // Stays set until applyDeleteOutcome(), which is reached whether the store takes the work or
    // refuses it.
    m_deleting = true;
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    // The work captures the models and the mode but not the window, as it runs on another thread
    // and may outlast it. Results are collected in the outcome and applied to the list afterwards.
    auto work = [models, permanently](RecordFileManager &database) {
        DeleteOutcome outcome;
        for (const RecordFileModelPtr &model : models) {
            const QString path = model->filePath();
            const QFileInfo info(path);
            // A dangling symbolic link counts as present, although exists() is false for it, so
            // the link is removed along with its row.
            const bool fileThere = !path.isEmpty() && (info.exists() || info.isSymLink());
            bool done = false;
            if (!fileThere) {
                // Nothing is left on disk, so only the row has to go; this clears out recordings
                // whose files were deleted elsewhere.
                done = database.deleteDataWithModel(*model);
            } else if (!info.isFile() && !info.isSymLink()) {
                // Only a recording's own file goes; a folder in its place is left alone.
                LOG_ERROR(QStringLiteral("not deleting %1: not a regular file").arg(path));
            } else if (permanently) {
                // The order matters: if the file cannot be deleted, the row is not touched and
                // still points at it. If the file goes but the row stays, the name is reported as
                // failed, and a later attempt takes the branch for a missing file.
                done = database.deleteFileWithModel(*model) && database.deleteDataWithModel(*model);
            } else {
                QString pathInTrash;
                if (!QFile::moveToTrash(path, &pathInTrash)) {
                    LOG_WARN(QStringLiteral("cannot move %1 to the trash").arg(path));
                    // Leaves the loop round here, so the file is offered for permanent deletion
                    // and not listed among the failures as well.
                    outcome.untrashable << model;
                    continue;
                }
                if (QDir::isRelativePath(pathInTrash)) {
                    // With no trash folder to be had, Qt files the item under the working
                    // folder instead: that is no trash, so the file goes back.
                    restoreFromTrash(QDir::current().absoluteFilePath(pathInTrash), path);
                    LOG_WARN(QStringLiteral("no trash folder for %1").arg(path));
                    outcome.untrashable << model;
                    continue;
                }
                // The row goes after the file has reached the trash; if the database refuses, the
                // file is brought back so that row and file still match.
                done = database.deleteDataWithModel(*model);
                if (!done)
                    restoreFromTrash(pathInTrash, path);
            }
            if (done)
                outcome.removedIds.insert(model->fileId());
            else
                outcome.failedNames << model->fileName();
        }
        return outcome;
    };
    auto apply = [this](const DeleteOutcome &outcome) { applyDeleteOutcome(outcome); };
    // Without a store, or when it does not accept the work, each requested file is reported as
    // failed through the same path as a normal result, so waiting code still gets its signal.
    if (!store || !store->perform(std::move(work), this, std::move(apply))) {
        DeleteOutcome refused;
        for (const RecordFileModelPtr &model : models)
            refused.failedNames << model->fileName();
        applyDeleteOutcome(refused);
    }
}

// Ends a delete pass on the window's side: successful rows leave the list, failures are named in
// one message, and files without a usable trash lead to a question.
void RecordFilesWindowController::applyDeleteOutcome(const DeleteOutcome &outcome)
{
    m_deleting = false;
    // Rows are found by id, since the list may have changed while the work was running.
    for (qint64 fileId : outcome.removedIds)
        removeRowOfFileId(fileId);
    if (!outcome.failedNames.isEmpty()) {
        showMessage(qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_error_delete_failed")),
                                        {outcome.failedNames.join(QStringLiteral(", "))}));
    }
    if (!outcome.untrashable.isEmpty())
        confirmPermanentDelete(outcome.untrashable);
    // Emitted once per pass, so a delete that goes on to the permanent pass emits it twice.
    emit deleteFinished();
}

// Asks about the files the trash would not take: if 2 of 5 were refused, the question is about
// those 2 and the other 3 are already dealt with. Cancelling leaves files and rows as they are.
void RecordFilesWindowController::confirmPermanentDelete(const QList<RecordFileModelPtr> &models)
{
    const QPointer<RecordFilesWindowController> guard(this);
    QKProgressHUD::showAlertWithTitle(
        ZXLocalizedString(QStringLiteral("record_files_delete_permanently_title")),
        qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_delete_permanently_message")),
                            {qint64(models.size())}),
        QKProgressHUD::AlertTypeHint, ZXLocalizedString(QStringLiteral("record_files_rename_cancel")), [] {},
        ZXLocalizedString(QStringLiteral("record_files_delete_permanently_commit")),
        [guard, models] {
            if (guard)
                guard->startDelete(models, true);
        },
        this);
}

void RecordFilesWindowController::renameFileAtIndex(int index)
{
    // Also catches the -1 that rowOfFileId() returns for a recording that left the list before the
    // click.
    if (index < 0 || index >= m_listDataArray.size())
        return;
    // One rename at a time: while its dialog stands or waits its turn, another click opens
    // nothing (a second dialog would carry a name that is gone once the first is answered).
    if (m_renameController && !m_renameController->isAnswered()) {
        LOG_INFO(QStringLiteral("a rename dialog is already open."));
        return;
    }
    const RecordFileModelPtr model = m_listDataArray.at(index);
    // Cuts at the last dot only, so "talk.v2.mp4" is offered as "talk.v2"; the extension is put
    // back by checkRecordFileRename().
    const QString baseName = QFileInfo(model->fileName()).completeBaseName();
    const QPointer<RecordFilesWindowController> guard(this);
    auto *controller = new RecordRenameViewController(baseName, [guard, model](const QString &text) {
        // Checked again when the answer arrives, because the folder may have changed since the
        // validator last approved the text.
        const RenameCheck check = checkRecordFileRename(text, model->filePath());
        if (check.verdict == RenameVerdict::Unchanged)
            return;
        // File and row change together on the record store's queue; the list shows the outcome.
        auto renamed = std::make_shared<RecordFileModel>(*model);
        // A name that is no longer acceptable still goes through the queue as a failed rename, so
        // logging, the message and renameFinished follow one path.
        const bool valid = check.verdict == RenameVerdict::Valid;
        auto work = [renamed, valid, baseName = check.baseName, oldPath = model->filePath()](RecordFileManager &database) {
            const bool done = valid && database.renameRecord(baseName, *renamed);
            if (!done)
                LOG_ERROR(QStringLiteral("rename of %1 to \"%2\" failed").arg(oldPath, baseName));
            return done;
        };
        // Told only while the window is there; the rename is made either way.
        RecordFilesWindowController *window = guard.data();
        auto tell = [window, renamed](bool done) {
            if (done)
                window->upsertRow(renamed);
            else
                window->showMessage(ZXLocalizedString(QStringLiteral("record_files_error_rename_failed")));
            emit window->renameFinished(done);
        };
        const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
        // If no store takes the work, the failure is told directly, provided the window still
        // exists.
        if ((!store || !store->perform(std::move(work), window, tell)) && window)
            tell(false);
    });
    // Gives the dialog the reason a text is refused, or an empty string when it can be accepted.
    // The check looks at the folder, so a name taken by another file is noticed before the answer.
    controller->setValidator([model](const QString &text) {
        return renameRefusalText(checkRecordFileRename(text, model->filePath()).verdict);
    });
    // Remembered so that a second click finds the open dialog and the destructor can close it.
    m_renameController = controller;
    controller->showInWindow(this);
}

void RecordFilesWindowController::uploadFileAction()
{
    LOG_INFO(QStringLiteral("click upload."));
    // A second click replaces the menu still on screen, so two of them do not stand over the
    // button.
    if (m_uploadMenu)
        m_uploadMenu->close();
    QKMenu *menu = QKMenu::createSystemMenu(QKSystemMenu::UploadSites, this);
    menu->setObjectName(QStringLiteral("uploadMenu"));
    QList<QKMenuItemPtr> items;
    // The menu shows translated titles, and the choice and order of sites depend on the current
    // language.
    for (const QString &key : UploadSites::keysForLanguage(ZXLocalization::standardLocalization().currentLanguage()))
        items << QKMenuItem::newItemWithTitle(ZXLocalizedString(key));
    menu->setItems(items);
    const QPointer<RecordFilesWindowController> guard(this);
    menu->setSelctItemBlock([guard](const QKMenuItemPtr &item) {
        if (guard && item)
            guard->handleUploadMenuSelection(item->title);
    });
    m_uploadMenu = menu;
    menu->popFromView(m_uploadButton);
}

// A menu item passes on just its title, so the site's key is looked up from the translated text in
// the current language. A title that matches no site is ignored.
void RecordFilesWindowController::handleUploadMenuSelection(const QString &title)
{
    const QString key = UploadSites::keyForTitle(title, ZXLocalization::standardLocalization().currentLanguage());
    if (key.isEmpty())
        return;
    if (key == UploadSites::kUserDefinedKey) {
        // An installed launcher takes precedence: true means success, false gives the message
        // about a missing browser. Otherwise launchDefaultBrowser() supplies its own text, and
        // empty means success either way.
        const QString failure = hooks().browserLauncher
                                    ? (hooks().browserLauncher()
                                           ? QString()
                                           : ZXLocalizedString(QStringLiteral("record_files_error_no_browser")))
                                    : launchDefaultBrowser();
        if (!failure.isEmpty())
            showMessage(failure);
        // Recorded whether or not a browser started, so the number reflects choices made in the
        // menu.
        trackUpload(UploadSites::kUserDefinedEventValue);
        return;
    }
    QKKitSettings::openUrl(UploadSites::uploadPageForKey(key));
    trackUpload(key);
}

void RecordFilesWindowController::showMessage(const QString &message)
{
    QKProgressHUD::showErrorAlertWithTitle(ZXLocalizedString(QStringLiteral("record_files_nav_title")), message, {},
                                           this);
}

// Hands rows left at size 0 to the repair. claimRepair() filters out finished, missing, merging
// and already tried ones, so calling this after each load does not repeat the work.
void RecordFilesWindowController::measureUnfinishedRows(const QList<RecordFileModelPtr> &models)
{
    RecordMergeTracker &tracker = RecordMergeTracker::sharedInstance();
    for (const RecordFileModelPtr &model : models) {
        if (!tracker.claimRepair(*model))
            continue;
        // The worker writes the size into a copy, so the model shown in the list is not changed
        // from another thread.
        auto row = std::make_shared<RecordFileModel>(*model);
        // A rewrite of a whole movie: on a worker of its own, not the shared pool nor the database's.
        static DispatchQueue &repairQueue = makeProcessQueue(QStringLiteral("record.repair"));
        repairQueue.async([row] {
            const qint64 size = RecordFileRepair::repairFile(row->filePath());
            // Without a usable size nothing is stored and the row stays at 0; the claim is used
            // up, so this process does not try it again.
            if (size <= 0)
                return;
            row->setFileSize(size);
            // The database change brings the measured row into every open list.
            if (const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore())
                store->updateFileSize(row);
        });
    }
}

void RecordFilesWindowController::changeEvent(QEvent *event)
{
    QVAlertNibWindowController::changeEvent(event);
    // Activation changes are reported for gaining and for losing focus, and isActiveWindow() keeps
    // the first. Coming back from another program is a likely moment for files to have changed.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_loaded)
        refreshChangedSizes(m_listDataArray);
}

// Compares stored sizes with the files and saves the differences. The file checks run in the
// store's work and not in the window, so a slow disk does not hold up the list.
void RecordFilesWindowController::refreshChangedSizes(const QList<RecordFileModelPtr> &models)
{
    QList<RecordFileModelPtr> finished;
    for (const RecordFileModelPtr &model : models)
        if (model->fileSize() > 0) // a size of 0 is a recording still being finished
            finished << std::make_shared<RecordFileModel>(*model);
    if (finished.isEmpty())
        return;
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    if (!store)
        return;
    store->perform([finished](RecordFileManager &database) {
        for (const RecordFileModelPtr &row : finished) {
            const QFileInfo info(row->filePath());
            // A stored 1000 with 800 on disk is written as 800; equal sizes cause no write. A
            // missing file is passed over, so its last known size is kept.
            if (!info.isFile() || info.size() == row->fileSize())
                continue;
            row->setFileSize(info.size());
            if (!database.updateFileSizeWithModel(*row))
                LOG_ERROR(QStringLiteral("cannot store the new size of %1").arg(row->filePath()));
        }
    });
}

// Takes the folder from the text before the last slash: "/videos/a.mp4" gives "/videos". Paths
// without a slash, or with just the leading one, name no folder to watch and are left out.
void RecordFilesWindowController::watchFoldersOf(const QList<RecordFileModelPtr> &models)
{
    QStringList folders;
    for (const RecordFileModelPtr &model : models) {
        const QString path = model->filePath();
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            folders << path.left(slash);
    }
    m_folderWatch->watchFolders(folders);
}

// Narrows a report about changed files to the listed recordings, so unrelated files in a watched
// folder cost no database work.
void RecordFilesWindowController::refreshChangedFiles(const QStringList &paths)
{
    const QSet<QString> changed(paths.cbegin(), paths.cend());
    QList<RecordFileModelPtr> models;
    for (const RecordFileModelPtr &model : std::as_const(m_listDataArray))
        if (changed.contains(QDir::cleanPath(model->filePath())))
            models << model;
    refreshChangedSizes(models);
}
