#pragma once

#include "account/UserInfoTitleView.h"
#include "editor/QKMovieMaker.h"
#include "editor/VideoEditTimeline.h"
#include "uikit/BaseViewController.h"
#include "uikit/QKWindowManager.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class EditorVideoTrackView;
class PlayerView;
class QKButton;
class QKProgressHUD;
class QKRulerView;
class QLabel;
class QScrollArea;
class QVCloseButton;
class QVCommitButton;
class QVSlider;
class TimeMarkDragView;


// The video editor: a player over a tool bar and a horizontal time line (ruler, slice
// track, time mark). It cuts, deletes, imports, reorders and undoes on the time line and
// exports the whole time line or the selected slice beside the first source file. Each
// export that succeeds is stored as a new recording, and its outcome is told once the
// database has answered; an export can be cancelled from its progress. Closing the window
// while edits are not exported, or while an export runs, asks first (the export is then
// cancelled). A source renamed as a recording is followed under its new name. It is its
// own window delegate.
//
// Making the editor: showEditor() with the window manager it lives in; the manager owns
// the controller and lets it go when the window closes. A recording that cannot be read
// opens no editor: the user is told so by name.
class VideoEditViewController : public BaseViewController, public QKWindowManagerDelegate
{
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 1024;
    static constexpr int kMinimumHeight = 768;
    static constexpr int kTitleBarHeight = 32;
    static constexpr int kMarkWidth = 14;
    static constexpr int kMarkHeight = 71;

    // Usage events of the editor go to the event catalogue; a handler set here gets them
    // instead, as the event's name and its value (may be empty).
    using EventHandler = std::function<void(const QString &event, const QString &value)>;
    // Asks the user for one movie to import; an empty URL when nothing was chosen.
    using ImportFileChooser = std::function<QUrl()>;
    // Shows an exported file in the file manager.
    using FileRevealer = std::function<void(const QString &path)>;

    explicit VideoEditViewController(const QUrl &fileUrl, QWidget *parent = nullptr,
                                     MediaPlayer::SoundOutput output = MediaPlayer::SoundOutput::Default);
    explicit VideoEditViewController(const QList<QUrl> &files, QWidget *parent = nullptr,
                                     MediaPlayer::SoundOutput output = MediaPlayer::SoundOutput::Default);
    ~VideoEditViewController() override;

    // Opens an editor for the file in `manager`, unless that manager's window is on screen
    // (then it is only raised and nothing new is made) or the file cannot be read (then
    // an alert names it, over the active window). Answers the new editor or null.
    static VideoEditViewController *showEditor(QKWindowManager *manager, const QUrl &fileUrl);

    // Process-wide hooks; an empty function puts the built-in behaviour back.
    static void setEventHandler(EventHandler handler);
    static void setImportFileChooser(ImportFileChooser chooser);
    static void setFileRevealer(FileRevealer revealer);

    void setTitle(const QString &title) override;

    // Controls.
    void playPauseAction();
    void splitSliceAction();
    void removeSliceAction();
    void redoAction();
    void importAction();
    void timeScaleAddAction();
    void timeScaleReduceAction();
    void timeScaleChangedAction(int index);
    void exportSelectAction();
    void exportAllAction();
    // The track view's blocks.
    void segmentSelectionChanged(const QList<bool> &flags);
    void segmentReordered();

    // Appends the whole file as a slice at the end of the time line (import).
    bool addResourceToMaker(const QUrl &fileUrl);
    // Moves the mark to the time under x (root coordinates, kept inside the time line) and
    // seeks there. The mark keeps that time, not its place: a zoom moves it with the ruler.
    void moveMarkToX(double x);
    void seekToTime(const MediaTime &time);
    // The mark's time, on the picture nearest it: a cut there leaves whole pictures on both sides.
    MediaTime currentMarkTime() const;
    double markCentreX() const;

    // Export runs (after the confirmation).
    void exportAllSlice();
    void exportSlice(const QKMovieSlice &slice);
    // Stops the export under way: its file is not kept, nothing is told but exportCancelled.
    void cancelExport();

    // Window delegate.
    bool windowShouldClose(QWidget *window) override;
    void windowWillClose(QWidget *window) override;

    // State.
    const QList<QUrl> &files() const { return m_files; }
    const VideoEditTimeline &timeline() const { return m_timeline; }
    QKMovieMaker *movieMaker() const { return m_movieMaker; }
    bool isVideo() const { return m_isVideo; }
    // Whether the player runs (read from the player, never kept apart from it).
    bool isPlaying() const { return m_movieMaker->isPlaying(); }
    QSize fitItemSize() const { return m_fitItemSize; }
    // Whether the time line was edited since it was opened or last exported with success.
    bool hasUnexportedChanges() const { return m_changedSinceExport; }
    // Whether the sources could be read: an editor without any holds nothing to edit.
    bool hasContent() const { return !m_timeline.currentSlices().isEmpty(); }
    bool isExporting() const { return m_exporting; }
    // The export's progress stands in a HUD of the editor's own, over the editor and beside
    // any alert of the shared HUD; the editor's close control stays usable under it.
    QKProgressHUD *exportProgressHUD() const { return m_exportHud; }

    // Views.
    QWidget *titleBarView() const { return m_titleBarView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    // Where the signed-in user's view goes in the title bar (empty while nobody is signed in).
    QWidget *userViewHolder() const { return m_userViewHolder; }
    // The signed-in user's avatar and name; null while nobody is signed in.
    UserInfoTitleView *userInfoView() const { return m_userInfoView; }
    // Rebuilds the user view from the current record (on every log-in status change).
    void setupUserView();
    // Opens the user popover under `sender` while a user is signed in.
    void userInfoAction(QWidget *sender);
    PlayerView *playerView() const { return m_playerView; }
    QKButton *playPauseButton() const { return m_playPauseButton; }
    QKButton *cutItemButton() const { return m_cutItemButton; }
    QKButton *deleteItemButton() const { return m_deleteItemButton; }
    QKButton *redoItemButton() const { return m_redoItemButton; }
    QKButton *importItemButton() const { return m_importItemButton; }
    QKButton *zoomOutButton() const { return m_zoomOutButton; }
    QKButton *zoomInButton() const { return m_zoomInButton; }
    QVSlider *timeScaleSlider() const { return m_timeScaleSlider; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QVCloseButton *exportSliceButton() const { return m_exportSliceButton; }
    QVCommitButton *exportAllButton() const { return m_exportAllButton; }
    QScrollArea *previewScrollView() const { return m_previewScrollView; }
    QWidget *previewRootView() const { return m_previewRootView; }
    QKRulerView *rulerView() const { return m_rulerView; }
    QWidget *segmentPreview() const { return m_segmentPreview; }
    TimeMarkDragView *currentMarkView() const { return m_currentMarkView; }
    EditorVideoTrackView *videoTrackView() const { return m_videoTrackView; }

signals:
    // An export ended: success, the output path, and the error's text on failure. A file
    // written ends once the database has answered for its row (after exportRecordSaved).
    void exportFinished(bool success, const QString &path, const QString &error);
    // The exported file's row was stored (or the database refused it).
    void exportRecordSaved(bool saved, const QString &path);
    // An export was cancelled (from its progress, or by closing the window); no file is kept.
    void exportCancelled(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class ExportKind { All, Selected };

    void setupViews();
    void setupToolBar(QWidget *bar);
    void setupVideoView();
    void setupMovieData();
    void showSegmentOrderView();
    void buildMovieMaker();
    void reloadTimeScale();
    void reloadVideoTimelineView();
    void reloadVideoTrackView();
    void handlerSegmentStateChanged();
    void updatePlayerTime(const MediaTime &time, bool withMillisecond);
    void updatePlayButtonImages();
    void setMarkCentreX(double x);
    // Puts the mark over its time at the current zoom.
    void placeMark();
    // After an edit pushed a new list: rebuild, optionally rezoom, reload.
    void applyEdit(bool reloadZoom);
    void markChanged() { m_changedSinceExport = true; }

    void showExportAlertWithCommitAction(std::function<void()> commit);
    void runExport(ExportKind kind, const std::optional<QKMovieSlice> &slice);
    // `sizeNote` says how the pictures' size was changed on the way, or is empty.
    void exportEnded(ExportKind kind, const QString &path, bool success, const Error &error, const QString &sizeNote);
    // The database answered for an exported file's row: tells the outcome.
    void exportRecordEnded(const QString &path, bool saved, const QString &sizeNote);
    void showExportSuccessAlertWithCommitAction(const QString &sizeNote, std::function<void()> commit);
    // The file was written but has no row; over `window`, or on its own when null.
    void showExportUnlistedAlert(const QString &path, QWidget *window);
    void showExportFailedAlert(const Error &error);
    // The failure alert's text: the cause the error names.
    static QString exportFailureText(const Error &error, const QString &firstSource);
    void showSaveAlert();
    void closeWithoutAsking();
    // A recording was renamed: a source under its old path is read under the new one.
    void sourceRenamed(const QString &oldPath, const QString &newPath);

    void movieMakerDidStartToPlay();
    void movieMakerDidPaused();
    void movieMakerDidPlayToEnd();
    void movieMakerDidPlayToTime(const MediaTime &time);

    QList<QUrl> m_files;
    VideoEditTimeline m_timeline;
    QKMovieMaker *m_movieMaker = nullptr;
    QKProgressHUD *m_exportHud = nullptr;
    bool m_isVideo = false;
    // Where the mark stands on the time line; its place on screen follows from the zoom.
    MediaTime m_markTime = MediaTime::zero();
    bool m_isDraggingMark = false;
    bool m_reorderEventSent = false;
    bool m_changedSinceExport = false;
    bool m_exporting = false;
    QString m_exportPath;
    bool m_saveAlertShown = false;
    // The success or failure alert of an export that ended behind the close prompt.
    std::function<void()> m_exportAlertBehindPrompt;
    bool m_closing = false;
    QSize m_fitItemSize{58, 58};

    QWidget *m_titleBarView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QWidget *m_userViewHolder = nullptr;
    QPointer<UserInfoTitleView> m_userInfoView;
    PlayerView *m_playerView = nullptr;
    QKButton *m_playPauseButton = nullptr;
    QKButton *m_cutItemButton = nullptr;
    QKButton *m_deleteItemButton = nullptr;
    QKButton *m_redoItemButton = nullptr;
    QKButton *m_importItemButton = nullptr;
    QKButton *m_zoomOutButton = nullptr;
    QKButton *m_zoomInButton = nullptr;
    QVSlider *m_timeScaleSlider = nullptr;
    QLabel *m_timeLabel = nullptr;
    QVCloseButton *m_exportSliceButton = nullptr;
    QVCommitButton *m_exportAllButton = nullptr;
    QScrollArea *m_previewScrollView = nullptr;
    QWidget *m_previewRootView = nullptr;
    QKRulerView *m_rulerView = nullptr;
    QWidget *m_segmentPreview = nullptr;
    TimeMarkDragView *m_currentMarkView = nullptr;
    EditorVideoTrackView *m_videoTrackView = nullptr;
};
