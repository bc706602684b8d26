/*
 * Runs the editor window: source files become slices in m_timeline, m_movieMaker plays and exports
 * them, and the widgets show both. An edit first changes the time line, then applyEdit rebuilds
 * the player, lays the time line out again and seeks to the mark. m_markTime is the one record of
 * the mark's place, written by drags and by playback. m_exporting, m_closing and m_saveAlertShown
 * decide whether an export's late answers are dropped, shown or held back until the close prompt
 * is answered.
 */
#include "editor/VideoEditViewController.h"

#include "account/UserInfoTitleView.h"
#include "account/ZXUserManager.h"
#include "editor/EditorVideoTrackView.h"
#include "editor/PlayerView.h"
#include "editor/TimeMarkDragView.h"
#include "appcore/FinderManager.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordFileModel.h"
#include "engine/RecordStore.h"
#include "engine/ConfigManager.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MediaThumbnailer.h"
#include "shell/EventTracker.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKOpenPanel.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKRulerView.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKView.h"
#include "uikit/QVSlider.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

namespace {

const QColor kBackgroundColor(QStringLiteral("#22222D"));
const QColor kTitleBarColor(QStringLiteral("#31313E"));
const QColor kSegmentPreviewColor(QStringLiteral("#00001A"));
constexpr int kToolBarHeight = 56;
// The height includes the scroll bar: 126 - 15 leaves 111 for the contents, enough for the ruler
// and track, 38 + 58 = 96.
constexpr int kPreviewHeight = 126;
constexpr int kScrollerHeight = 15;
constexpr int kRulerHeight = 38;
constexpr int kTrackHeight = 58;
// The mark starts 13 above the lower edge of the ruler (38 - 25) and hangs down over the track.
constexpr int kMarkTop = 25;
// The name the close prompt goes by in the usage events.
const QString kSaveAlertName = QStringLiteral("未导出视频提示弹窗");

// Replacements for what the editor does outside itself. They are shared by all editors in the
// process, and an empty function means the built-in behaviour.
struct Hooks
{
    VideoEditViewController::EventHandler event;
    VideoEditViewController::ImportFileChooser importChooser;
    VideoEditViewController::FileRevealer revealer;
};

Hooks &hooks()
{
    // Built at first use, so a hook can be set at any time without depending on the order in which
    // globals are constructed.
    static Hooks instance;
    return instance;
}

// A usage event goes to the hook when one is set, else `send` gives it to the catalogue.
void trackEvent(const QString &event, const QString &value, const std::function<void()> &send)
{
    if (hooks().event)
        hooks().event(event, value);
    else
        send();
}

QString text(const char *key)
{
    return ZXLocalizedString(QString::fromLatin1(key));
}

// An empty tip key gives a button without a tool tip, as for the undo button.
QKButton *makeToolButton(QWidget *parent, const QString &objectName, const QString &tipKey)
{
    auto *button = new QKButton(parent);
    button->setObjectName(objectName);
    button->setImagePosition(QKButton::ImageOnly);
    if (!tipKey.isEmpty())
        button->setToolTip(ZXLocalizedString(tipKey));
    button->setFixedSize(32, 32);
    return button;
}

// The normal, hover and disabled images of a tool button: `<prefix><normal>` and so on.
void setButtonImages(QKButton *button, const QString &prefix, const char *normal, const char *hover,
                     const char *disabled)
{
    // The file name is the prefix with a state added, such as "video-edit_icon_cut_" + "hover".
    // The states are parameters because the import icons use "n" and "h" instead.
    button->setNormalImage(QKKitSettings::imageNamed(prefix + QLatin1String(normal)));
    button->setHoverImage(QKKitSettings::imageNamed(prefix + QLatin1String(hover)));
    button->setDisabledImage(QKKitSettings::imageNamed(prefix + QLatin1String(disabled)));
}

QKButton *makeZoomButton(QWidget *parent, const QString &objectName, const QString &title)
{
    auto *button = new QKButton(title, parent);
    button->setObjectName(objectName);
    button->setNormalColor(QColor::fromRgbF(1, 1, 1, 0.7f));
    button->setHoverColor(Qt::white);
    button->setFixedSize(24, 24);
    return button;
}

// Stores an exported file as a recording: its name, length, size and whether it holds
// no pictures. On the record store's queue; answers on the context's thread (not at all
// once the context is gone). False at once when there is no store to take it.
bool saveRecordDataToDB(const QString &path, QObject *context, const std::function<void(bool)> &done)
{
    // The local shared pointer keeps the store alive while the work is handed over.
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    if (!store) {
        LOG_ERROR(QStringLiteral("record database used before the configuration was loaded"));
        return false;
    }
    // The work captures only the path, by value: it runs on the store's queue and must not touch
    // the editor or its widgets.
    return store->perform([path](RecordFileManager &database) {
        Error error;
        // The written file is opened afresh, so the stored length is that of the export itself and
        // not the sum of the slices.
        const QKMovieSlice whole = QKMovieSlice::wholeFile(path, &error);
        auto model = std::make_shared<RecordFileModel>();
        model->setFileName(QFileInfo(path).fileName());
        // A file that cannot be read back is still stored, with length 0 and, below, as one
        // without pictures.
        model->setFileDuration(whole.isNull() ? 0 : whole.timeRangeDuration().seconds());
        model->setFileSize(FinderManager::byteOfFileAtPath(path));
        model->setFilePath(path);
        model->setIsAudio(whole.isNull() || !whole.isVideo());
        model->setCreateTime(QDateTime::currentDateTime());
        const bool saved = database.insertDataWithModel(*model);
        if (saved)
            LOG_INFO(QStringLiteral("record file save to db success."));
        else
            LOG_ERROR(QStringLiteral("record file save to db failed: %1").arg(path));
        return saved;
    }, context, done);
}

// Pictures are written at even sizes, those of the first source with pictures: an odd width
// or height loses its last column or row. The words that say so, or nothing.
QString evenSizeNote(const QKMovieSliceList &slices)
{
    // Only the first source with pictures decides; sources without pictures or without readable
    // information are passed over.
    for (const QKMovieSlice &slice : slices) {
        const MediaInfoPtr info = MediaProbe::probe(slice.asset());
        if (!info || !info->video)
            continue;
        const QSize source(info->video->width, info->video->height);
        // Clearing the lowest bit rounds down to even: 1921 x 1080 becomes 1920 x 1080, while even
        // sizes stay as they are.
        const QSize written(source.width() & ~1, source.height() & ~1);
        if (source == written)
            return QString();
        // Each arg fills the lowest-numbered place left in the text, so the order must stay source
        // width, source height, written width, written height.
        return text("video_edit_export_even_size_note")
            .arg(source.width())
            .arg(source.height())
            .arg(written.width())
            .arg(written.height());
    }
    return QString();
}

} // namespace

VideoEditViewController::VideoEditViewController(const QUrl &fileUrl, QWidget *parent, MediaPlayer::SoundOutput output)
    : VideoEditViewController(QList<QUrl>{fileUrl}, parent, output)
{
}

// The order of the steps matters. The widgets come first, then the first slice list, the player
// built from it, the item size read from the player's composition, the zoom from the total length
// and the layout from that zoom. The track view is made last, when spacing and item size are
// known.
VideoEditViewController::VideoEditViewController(const QList<QUrl> &files, QWidget *parent,
                                                 MediaPlayer::SoundOutput output)
    : BaseViewController(parent)
    , m_files(files)
    , m_movieMaker(new QKMovieMaker(this, output))
    , m_exportHud(new QKProgressHUD(this))
{
    // Centred over the editor, veiling its controls; the window stays closable (it asks).
    m_exportHud->setPreferredStyle(QKProgressHUD::ChildWindowStyle);
    m_exportHud->setKeepsWindowCloseControl(true);
    connect(m_movieMaker, &QKMovieMaker::movieMakerDidStartToPlay, this,
            &VideoEditViewController::movieMakerDidStartToPlay);
    connect(m_movieMaker, &QKMovieMaker::movieMakerDidPaused, this, &VideoEditViewController::movieMakerDidPaused);
    connect(m_movieMaker, &QKMovieMaker::movieMakerDidPlayToEnd, this, &VideoEditViewController::movieMakerDidPlayToEnd);
    connect(m_movieMaker, &QKMovieMaker::movieMakerDidPlayToTime, this,
            &VideoEditViewController::movieMakerDidPlayToTime);

    // The title label does not exist yet: setTitle passes over it, and setupViews reads title()
    // when it makes the label.
    setTitle(text("video_edit_nav_title"));
    setupViews();
    if (!m_files.isEmpty()) {
        setupMovieData();
        buildMovieMaker();
        setupVideoView();
        reloadTimeScale();
        reloadVideoTimelineView();
    }
    // Runs without files too, so the track view exists in an empty editor as well.
    showSegmentOrderView();
    // The observer closures hold a bare this; the destructor has to remove them before the editor
    // is gone.
    NotificationCenter::defaultCenter().addObserver(ZXUserManager::kNotificationUserLoginStatusChanged, this,
                                                    [this](const Notification &) { setupUserView(); });
    // A rename elsewhere in the program reaches the editor as a pair of paths in the note's user
    // info.
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(RecordFileManager::kNotificationRecordFileRenamed), this, [this](const Notification &note) {
            sourceRenamed(note.userInfo.value(QString::fromLatin1(RecordFileManager::kOldPathKey)).toString(),
                          note.userInfo.value(QString::fromLatin1(RecordFileManager::kNewPathKey)).toString());
        });
}

VideoEditViewController::~VideoEditViewController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // The track's pictures are of this editor's sources: kept on, they would only take memory.
    MediaThumbnailer::shared()->dropCachedPictures();
    LOG_INFO(QStringLiteral("%1 dealloc").arg(QString::fromLatin1(metaObject()->className())));
}

// Runs once while the window is built and again at every change of the login status; the view is
// made anew each time instead of being updated.
void VideoEditViewController::setupUserView()
{
    // On the first run there is nothing to delete, and deleting null does nothing.
    delete m_userInfoView.data();
    if (!UserInfoTitleView::isUserLogin()) {
        // With no width the holder leaves its room in the title bar to the title.
        m_userViewHolder->setFixedWidth(0);
        return;
    }
    const std::optional<UserInfoModel> &model = ZXUserManager::sharedInstance().userInfo();
    m_userInfoView = new UserInfoTitleView(model.value_or(UserInfoModel()), m_userViewHolder);
    m_userViewHolder->layout()->addWidget(m_userInfoView);
    // The holder's width is fixed, so it has to be set again for each new view, whose width may
    // differ.
    m_userViewHolder->setFixedWidth(m_userInfoView->width());
    connect(m_userInfoView, &UserInfoTitleView::userInfoClicked, this, &VideoEditViewController::userInfoAction);
}

void VideoEditViewController::userInfoAction(QWidget *sender)
{
    LOG_INFO(QStringLiteral("click user info."));
    UserInfoTitleView::showUserInfoPopover(sender);
}

// Answers the new editor, or null when none was made: without a manager, when its window is
// already visible (it is then brought forward and keeps its content) or when the recording cannot
// be used.
VideoEditViewController *VideoEditViewController::showEditor(QKWindowManager *manager, const QUrl &fileUrl)
{
    if (!manager)
        return nullptr;
    if (manager->windowController()->isVisible()) {
        manager->windowController()->showWindow();
        return nullptr;
    }
    // A recording that cannot be read gets no editor: an empty one could do nothing.
    Error error;
    const QString path = fileUrl.toLocalFile();
    const QKMovieSlice whole = QKMovieSlice::wholeFile(path, &error);
    if (whole.isNull() || whole.timeRangeDuration() <= MediaTime::zero()) {
        // A file of no length can be refused without an error being set, so that case gets words
        // of its own.
        LOG_ERROR(QStringLiteral("cannot open %1 for editing: %2")
                      .arg(path, error ? error.description() : QStringLiteral("it lasts no time")));
        QKProgressHUD::showErrorAlertWithTitle(
            text("video_edit_open_failed_alert_title"),
            text("video_edit_open_failed_alert_message").arg(QFileInfo(path).fileName()), {},
            QApplication::activeWindow());
        return nullptr;
    }
    auto *editor = new VideoEditViewController(fileUrl);
    // The editor is a large working window: Escape stays with its controls.
    manager->setClosesOnEscape(false);
    manager->showWindowWithViewController(editor, editor);
    return editor;
}

// These three setters act on every editor in the process, open ones included; passing an empty
// function brings the built-in behaviour back.
void VideoEditViewController::setEventHandler(EventHandler handler) { hooks().event = std::move(handler); }
void VideoEditViewController::setImportFileChooser(ImportFileChooser chooser) { hooks().importChooser = std::move(chooser); }
void VideoEditViewController::setFileRevealer(FileRevealer revealer) { hooks().revealer = std::move(revealer); }

void VideoEditViewController::setTitle(const QString &title)
{
    BaseViewController::setTitle(title);
    // The label is missing while the constructor sets the first title.
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

// ---- building the window ----

void VideoEditViewController::setupViews()
{
    setObjectName(QStringLiteral("videoEditViewController"));
    qk::setQk_backgroundColor(this, kBackgroundColor);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, kMinimumHeight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_titleBarView = new QWidget(this);
    m_titleBarView->setObjectName(QStringLiteral("titleBarView"));
    m_titleBarView->setFixedHeight(kTitleBarHeight);
    qk::setQk_backgroundColor(m_titleBarView, kTitleBarColor);
    auto *titleLayout = new QHBoxLayout(m_titleBarView);
    titleLayout->setContentsMargins(80, 0, 12, 0);
    m_titleLabel = new QLabel(title(), m_titleBarView);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.85f));
    m_titleLabel->setPalette(titlePalette);
    // The signed-in user's view sits at the right end, 24 high; it stays empty while nobody is signed in.
    m_userViewHolder = new QWidget(m_titleBarView);
    m_userViewHolder->setObjectName(QStringLiteral("userViewHolder"));
    m_userViewHolder->setFixedHeight(UserInfoTitleView::kHeight);
    auto *holderLayout = new QHBoxLayout(m_userViewHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addSpacing(68);
    titleLayout->addWidget(m_titleLabel, 1);
    titleLayout->addWidget(m_userViewHolder, 0, Qt::AlignVCenter);
    layout->addWidget(m_titleBarView);
    // Needs the holder and its layout, which were made just above.
    setupUserView();

    m_playerView = new PlayerView(this);
    m_playerView->setObjectName(QStringLiteral("playerView"));
    // The player is the only part with a stretch factor: the title bar, tool bar and time line
    // have fixed heights, so all spare height goes to it.
    layout->addWidget(m_playerView, 1);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("toolBar"));
    bar->setFixedHeight(kToolBarHeight);
    setupToolBar(bar);
    layout->addWidget(bar);

    m_previewScrollView = new QScrollArea(this);
    m_previewScrollView->setObjectName(QStringLiteral("previewScrollView"));
    m_previewScrollView->setFixedHeight(kPreviewHeight);
    m_previewScrollView->setFrameShape(QFrame::NoFrame);
    m_previewScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the height left for the ruler and track does not change when the contents
    // start or stop fitting.
    m_previewScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_previewScrollView->horizontalScrollBar()->setFixedHeight(kScrollerHeight);
    // reloadVideoTimelineView sets the size of the contents from length and zoom; a resizable
    // widget would be fitted to the viewport instead.
    m_previewScrollView->setWidgetResizable(false);
    m_previewScrollView->setAutoFillBackground(false);
    m_previewScrollView->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_previewScrollView);

    // Made without a parent because setWidget hands it to the scroll area, which then owns it.
    m_previewRootView = new QWidget;
    m_previewRootView->setObjectName(QStringLiteral("previewRootView"));
    m_previewScrollView->setWidget(m_previewRootView);

    // The ruler, the track's background and the mark are placed by setGeometry and not by a
    // layout, so that one x means the same time in all three.
    m_rulerView = new QKRulerView(m_previewRootView);
    m_rulerView->setObjectName(QStringLiteral("rulerView"));
    m_rulerView->setPadding(0);
    m_rulerView->setMinorScaleSpacing(10);
    m_rulerView->setScaleColor(QColor::fromRgbF(1, 1, 1, 0.3f));
    m_rulerView->setScaleFontSize(13);
    m_rulerView->setScaleFontColor(QColor::fromRgbF(1, 1, 1, 0.3f));
    m_rulerView->setMinorScaleLength(3);
    m_rulerView->setMiddleScaleLength(5);
    m_rulerView->setMajorScaleLength(7);
    // Two middle parts of 5 small ones, each 10 wide, make a major division 100 wide; this has to
    // agree with the points per second that the zoom gives.
    m_rulerView->setMidCount(VideoEditTimeline::kRulerMidCount);
    m_rulerView->setSmallCount(5);
    m_rulerView->setMinValue(0);
    // Only starting values: each layout of the time line replaces the maximum and the step.
    m_rulerView->setMaxValue(200);
    m_rulerView->setStepValue(1);
    // Presses and drags on the ruler are handled in eventFilter.
    m_rulerView->installEventFilter(this);

    m_segmentPreview = new QWidget(m_previewRootView);
    m_segmentPreview->setObjectName(QStringLiteral("segmentPreview"));
    qk::setQk_backgroundColor(m_segmentPreview, kSegmentPreviewColor);

    m_currentMarkView = new TimeMarkDragView(m_previewRootView);
    m_currentMarkView->setObjectName(QStringLiteral("currentMarkView"));
    m_currentMarkView->setImage(QKKitSettings::imageNamed(QStringLiteral("video-edit_icon_ruler")));
    // The mark's centre, not its left edge, stands at time 0, so half its width is taken off.
    m_currentMarkView->setGeometry(int(VideoEditTimeline::kOriginX) - kMarkWidth / 2, kMarkTop, kMarkWidth, kMarkHeight);
    // Keeps the mark above its siblings. The track view made later goes inside the segment
    // preview, so it stays below the mark as well.
    m_currentMarkView->raise();
    connect(m_currentMarkView, &TimeMarkDragView::markPressed, this, [this] { m_isDraggingMark = true; });
    // The position comes in global coordinates and is mapped to the root view, so neither
    // scrolling nor the mark's own movement falsifies it. Without a press before it, a drag is
    // ignored.
    connect(m_currentMarkView, &TimeMarkDragView::markDragged, this, [this](QPointF global) {
        if (m_isDraggingMark)
            moveMarkToX(m_previewRootView->mapFromGlobal(global).x());
    });
    connect(m_currentMarkView, &TimeMarkDragView::markReleased, this, [this] { m_isDraggingMark = false; });
}

void VideoEditViewController::setupToolBar(QWidget *bar)
{
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 0, 20, 0);
    barLayout->setSpacing(12);

    m_playPauseButton = makeToolButton(bar, QStringLiteral("playPauseButton"),
                                       QStringLiteral("video_edit_toolbar_item_play_tip"));
    m_cutItemButton = makeToolButton(bar, QStringLiteral("cutItemButton"),
                                     QStringLiteral("video_edit_toolbar_item_cut_tip"));
    setButtonImages(m_cutItemButton, QStringLiteral("video-edit_icon_cut_"), "normal", "hover", "disabled");
    // Named redo, but wired to redoAction, which takes back the last edit.
    m_redoItemButton = makeToolButton(bar, QStringLiteral("redoItemButton"), QString());
    setButtonImages(m_redoItemButton, QStringLiteral("video-edit_icon_return_"), "normal", "hover", "disabled");
    m_deleteItemButton = makeToolButton(bar, QStringLiteral("deleteItemButton"),
                                        QStringLiteral("video_edit_toolbar_item_delete_tip"));
    setButtonImages(m_deleteItemButton, QStringLiteral("video-edit_icon_delete_"), "normal", "hover", "disabled");
    m_importItemButton = makeToolButton(bar, QStringLiteral("importItemButton"),
                                        QStringLiteral("video_edit_toolbar_item_import_tip"));
    setButtonImages(m_importItemButton, QStringLiteral("vedio-edit_icon_lead_"), "n", "h", "disabled");
    // The play button has two sets of images and gets the one for the player's present state.
    updatePlayButtonImages();

    m_zoomOutButton = makeZoomButton(bar, QStringLiteral("zoomOutButton"), QStringLiteral("−"));
    m_zoomInButton = makeZoomButton(bar, QStringLiteral("zoomInButton"), QStringLiteral("+"));
    m_timeScaleSlider = new QVSlider(Qt::Horizontal, bar);
    m_timeScaleSlider->setObjectName(QStringLiteral("timeScaleSlider"));
    // The slider's value is the index in the zoom table, 0 to 11, so moving it to the right gives
    // a finer view.
    m_timeScaleSlider->setRange(0, int(VideoEditTimeline::kTimeScales.size()) - 1);
    m_timeScaleSlider->setFixedWidth(140);

    m_timeLabel = new QLabel(bar);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    QPalette timePalette = m_timeLabel->palette();
    timePalette.setColor(QPalette::WindowText, Qt::white);
    m_timeLabel->setPalette(timePalette);
    m_timeLabel->setMinimumWidth(150);

    m_exportSliceButton = new QVCloseButton(bar);
    m_exportSliceButton->setObjectName(QStringLiteral("exporSliceButton"));
    m_exportSliceButton->setTitle(text("video_edit_export_selected_title"));
    m_exportSliceButton->setToolTip(text("video_edit_toolbar_item_export_tip"));
    m_exportSliceButton->setFixedSize(110, 30);
    m_exportAllButton = new QVCommitButton(bar);
    m_exportAllButton->setObjectName(QStringLiteral("exporAllButton"));
    m_exportAllButton->setTitle(text("video_edit_export_all_title"));
    m_exportAllButton->setToolTip(text("video_edit_toolbar_item_exportall_tip"));
    m_exportAllButton->setFixedSize(110, 30);

    for (QKButton *button : {m_playPauseButton, m_cutItemButton, m_redoItemButton, m_deleteItemButton, m_importItemButton})
        barLayout->addWidget(button);
    barLayout->addSpacing(16);
    barLayout->addWidget(m_zoomOutButton);
    barLayout->addWidget(m_timeScaleSlider);
    barLayout->addWidget(m_zoomInButton);
    barLayout->addSpacing(16);
    barLayout->addWidget(m_timeLabel);
    barLayout->addStretch(1);
    barLayout->addWidget(m_exportSliceButton);
    barLayout->addWidget(m_exportAllButton);

    connect(m_playPauseButton, &QKButton::clicked, this, &VideoEditViewController::playPauseAction);
    connect(m_cutItemButton, &QKButton::clicked, this, &VideoEditViewController::splitSliceAction);
    connect(m_redoItemButton, &QKButton::clicked, this, &VideoEditViewController::redoAction);
    connect(m_deleteItemButton, &QKButton::clicked, this, &VideoEditViewController::removeSliceAction);
    connect(m_importItemButton, &QKButton::clicked, this, &VideoEditViewController::importAction);
    connect(m_zoomOutButton, &QKButton::clicked, this, &VideoEditViewController::timeScaleReduceAction);
    connect(m_zoomInButton, &QKButton::clicked, this, &VideoEditViewController::timeScaleAddAction);
    // valueChanged also fires when code sets the value, which is why the methods that move the
    // slider themselves block its signals meanwhile.
    connect(m_timeScaleSlider, &QSlider::valueChanged, this, &VideoEditViewController::timeScaleChangedAction);
    connect(m_exportSliceButton, &QKButton::clicked, this, &VideoEditViewController::exportSelectAction);
    connect(m_exportAllButton, &QKButton::clicked, this, &VideoEditViewController::exportAllAction);
}

void VideoEditViewController::setupVideoView()
{
    // Needs the composition that buildMovieMaker has made; before that there is no picture size to
    // read.
    m_playerView->setPlayer(m_movieMaker->player());
    const QKMutableComposition &composition = m_movieMaker->composition();
    m_isVideo = composition.hasVideoTrack;
    const QSize natural = composition.plan.videoSize;
    // The height is tested because it is divided by. A 1920 x 1080 picture gives items of 1920 x
    // 58 / 1080 = 103 by 58, and the lower limit of 1 keeps very narrow pictures visible. Without
    // pictures the items are square.
    if (m_isVideo && natural.height() > 0)
        m_fitItemSize = QSize(qMax(1, natural.width() * 58 / natural.height()), 58);
    else
        m_fitItemSize = QSize(58, 58);
    if (!m_isVideo)
        m_playerView->showAudioView();
}

// Files that cannot be read or last no time are logged and left out; the rest keep their order.
void VideoEditViewController::setupMovieData()
{
    QKMovieSliceList slices;
    for (const QUrl &url : std::as_const(m_files)) {
        Error error;
        const QKMovieSlice slice = QKMovieSlice::wholeFile(url.toLocalFile(), &error);
        if (slice.isNull() || slice.timeRangeDuration() <= MediaTime::zero()) {
            LOG_ERROR(QStringLiteral("cannot open %1 for editing: %2").arg(url.toLocalFile(), error.description()));
            continue;
        }
        slices << slice;
    }
    // Pushed even when it is empty. This first list is the floor of the undo stack: canUndo needs
    // a second one above it.
    m_timeline.addObjectToTimeSliceArray(slices);
}

void VideoEditViewController::showSegmentOrderView()
{
    auto *layout = new QVBoxLayout(m_segmentPreview);
    layout->setContentsMargins(0, 0, 0, 0);
    m_videoTrackView = new EditorVideoTrackView(m_segmentPreview);
    m_videoTrackView->setObjectName(QStringLiteral("videoTrackView"));
    // Has to match the ruler's points per second, or slices and times would drift apart.
    m_videoTrackView->valueSpacing = m_timeline.valueSpacing();
    m_videoTrackView->setFitItemSize(m_fitItemSize);
    // The track's blocks are plain functions, not connections, so nothing cuts them off when the
    // editor goes; the guarded pointer does that.
    QPointer<VideoEditViewController> guard(this);
    m_videoTrackView->selectionChangedBlock = [guard](const QList<bool> &flags) {
        if (guard)
            guard->segmentSelectionChanged(flags);
    };
    m_videoTrackView->reorderedBlock = [guard] {
        if (guard)
            guard->segmentReordered();
    };
    layout->addWidget(m_videoTrackView);
    reloadVideoTrackView();
}

// ---- the time line ----

void VideoEditViewController::buildMovieMaker()
{
    // Gives the player the current list. Any change of the list, or of a path in it, has to come
    // through here before it can be played or exported.
    m_movieMaker->setSliceArray(m_timeline.currentSlices());
    // An error for an empty list is expected, as there is nothing to play, and is not logged.
    if (const Error error = m_movieMaker->reloadPlayerItem(); error && !m_timeline.currentSlices().isEmpty())
        LOG_ERROR(QStringLiteral("%1: %2").arg(QString::fromLatin1(__func__), error.description()));
}

void VideoEditViewController::reloadTimeScale()
{
    m_timeline.reloadTimeScale();
    // Without the blocker the slider would call timeScaleChangedAction and lay out the time line
    // at once; the callers do that themselves afterwards.
    const QSignalBlocker blocker(m_timeScaleSlider);
    m_timeScaleSlider->setValue(m_timeline.timeScaleIndex());
}

void VideoEditViewController::reloadVideoTimelineView()
{
    // Lays out everything that depends on the slices, the zoom or the window's width, and
    // refreshes the buttons and the time text. It reads the player's duration, so after an edit
    // the player has to be rebuilt first.
    const QRect bounds = m_previewScrollView->viewport()->rect();
    // Before the first layout the viewport is not sized yet: the window's width stands in.
    const double visible = qMax(bounds.width(), width() > 0 ? width() : kMinimumWidth);
    const double total = m_timeline.totalTime().seconds();
    // A major division covers twice the time scale in seconds. At scale 2 that is 4 seconds at 25
    // points each, so 100 points; the product is 100 at every zoom.
    m_rulerView->setStepValue(m_timeline.timeScale() * VideoEditTimeline::kRulerMidCount);
    const double spacing = m_timeline.valueSpacing();
    // The ruler fills the window even for a short film: 1000 visible points at 25 a second give 40
    // seconds, although the slices last only 30.
    m_rulerView->setMaxValue(visible / spacing > total ? visible / spacing : total);
    // Rounded up, so the last part of a point is not cut off at the end.
    const int content = int(std::ceil(qMax(visible, total * spacing)));
    const int rootHeight = qMax(kPreviewHeight - kScrollerHeight, kMarkTop + kMarkHeight);
    // Room of one origin, 20, is left on both sides, so the mark can be centred on the first and
    // the last point.
    m_previewRootView->setFixedSize(content + 2 * int(VideoEditTimeline::kOriginX), rootHeight);
    m_rulerView->setGeometry(int(VideoEditTimeline::kOriginX), 0, content, kRulerHeight);
    m_rulerView->reload();
    m_segmentPreview->setGeometry(int(VideoEditTimeline::kOriginX), kRulerHeight, content, kTrackHeight);
    // The mark keeps its time; only a time past the end of a narrower time line comes back to that end.
    const double right = m_previewRootView->width() - VideoEditTimeline::kOriginX;
    // The limit is the end of the contents and not of the last slice. With 1000 points of content
    // at 25 a second the right edge is 1020, which is time 40; a mark in the blank part after the
    // slices stays there.
    if (VideoEditTimeline::xForTime(m_markTime, spacing) > right)
        m_markTime = VideoEditTimeline::markTimeForX(right, spacing);
    // An empty time line has no time but zero, and no picture to show.
    const bool empty = m_timeline.currentSlices().isEmpty();
    if (empty) {
        m_markTime = MediaTime::zero();
        m_playerView->setFrame(QImage());
    }
    // Only now are the root view's size and m_markTime final.
    placeMark();
    reloadVideoTrackView();

    // The buttons follow the new list: undo needs a second list on the stack, exporting everything
    // needs at least one slice.
    m_redoItemButton->setEnabled(m_timeline.canUndo());
    m_exportAllButton->setEnabled(!m_timeline.currentSlices().isEmpty());
    handlerSegmentStateChanged();

    // A zoom or resize leaves the player as it is; a rebuilt composition has paused it.
    updatePlayButtonImages();
    const MediaTime time = currentMarkTime();
    // The hundredths are left out only for a mark at 0 over a list with slices: 00:00/00:30 there,
    // 00:05.00/00:30.00 at 5 seconds.
    updatePlayerTime(time, empty || time != MediaTime::zero());
}

void VideoEditViewController::reloadVideoTrackView()
{
    // The constructor lays out the time line before the track view is made; showSegmentOrderView
    // calls this again once it exists.
    if (!m_videoTrackView)
        return;
    m_videoTrackView->valueSpacing = m_timeline.valueSpacing();
    m_videoTrackView->setFitItemSize(m_fitItemSize);
    // The slices and flags are handed over together, because each flag belongs to the slice at the
    // same index.
    m_videoTrackView->dataArray = m_timeline.currentSlices();
    m_videoTrackView->selectionArray = m_timeline.segmentSelectionArray();
    m_videoTrackView->reloadTrack();
}

// Has to run after each change of the list as well as of the selection, since a push or pop clears
// the selection.
void VideoEditViewController::handlerSegmentStateChanged()
{
    const bool selected = m_timeline.hasSelection();
    m_deleteItemButton->setEnabled(selected);
    m_exportSliceButton->setEnabled(selected);
}

void VideoEditViewController::updatePlayerTime(const MediaTime &time, bool withMillisecond)
{
    // An invalid time is shown as 0.
    const double seconds = time.isValid() ? time.seconds() : 0;
    m_timeLabel->setText(QStringLiteral("%1/%2").arg(
        VideoEditHelper::timeStringFromTimeInterval(seconds, withMillisecond),
        VideoEditHelper::timeStringFromTimeInterval(m_movieMaker->duration().seconds(), withMillisecond)));
    // Cutting is offered up to the end of the last slice. This is only a rough test: splitAtTime
    // still refuses a cut at an edge or less than one picture away from it.
    m_cutItemButton->setEnabled(!m_timeline.currentSlices().isEmpty() && m_timeline.totalTime().seconds() >= seconds);
}

void VideoEditViewController::updatePlayButtonImages()
{
    // The icon shows what a press will do: pause while playing, play otherwise.
    setButtonImages(m_playPauseButton,
                    isPlaying() ? QStringLiteral("video-edit_icon_pause_") : QStringLiteral("video-edit_icon_play_"),
                    "normal", "hover", "disabled");
}

// Called after m_timeline has changed. The player is rebuilt first, because the layout shows its
// duration, and the zoom is chosen before the layout that uses it. reloadZoom is for edits that
// can change the total length; a split or a new order keeps the length, and so the user's zoom.
void VideoEditViewController::applyEdit(bool reloadZoom)
{
    markChanged();
    buildMovieMaker();
    if (reloadZoom)
        reloadTimeScale();
    reloadVideoTimelineView();
    // The rebuilt player starts at 0; it goes where the mark stands, as the picture shown must.
    seekToTime(currentMarkTime());
}

void VideoEditViewController::splitSliceAction()
{
    LOG_INFO(QStringLiteral("click split slice."));
    // The cut falls on the snapped time of the mark, the same picture the player was sent to. When
    // the cut is refused nothing is rebuilt.
    if (m_timeline.splitAtTime(currentMarkTime()))
        applyEdit(false);
}

void VideoEditViewController::removeSliceAction()
{
    LOG_INFO(QStringLiteral("click remove slice."));
    // Without a selection the index is -1, which the time line refuses.
    if (m_timeline.removeSelectedSlice())
        applyEdit(true);
}

void VideoEditViewController::redoAction()
{
    LOG_INFO(QStringLiteral("click undo."));
    // canUndo is asked first, because the pop itself would take the first list too and leave the
    // editor without its starting point.
    if (!m_timeline.canUndo() || !m_timeline.removeLastObjectInTimeSliceArray())
        return;
    applyEdit(true);
}

void VideoEditViewController::importAction()
{
    LOG_INFO(QStringLiteral("click import."));
    // The chooser hook stands in for the open panel; both answer with an empty URL when nothing
    // was chosen.
    const QUrl url = hooks().importChooser
                         ? hooks().importChooser()
                         : QKOpenPanel::chooseFileWithExtensions(
                               {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")});
    if (url.isEmpty())
        LOG_INFO(QStringLiteral("import cancelled."));
    else
        addResourceToMaker(url);
    const QString location = QStringLiteral("编辑器");
    // Counts the click, so it is sent after a cancelled or failed import as well as a successful
    // one.
    trackEvent(QStringLiteral("video_edit_click_import"), location,
               [&] { EventTracker::trackVideoEditEventClickImport(location); });
}

// Reads the whole file as one slice, puts it at the end of the time line and rebuilds. The file is
// not added to m_files, so exports go on taking their folder and extension from the first file
// opened.
bool VideoEditViewController::addResourceToMaker(const QUrl &fileUrl)
{
    Error error;
    const QKMovieSlice slice = QKMovieSlice::wholeFile(fileUrl.toLocalFile(), &error);
    // Refused before anything is pushed, so a failed import leaves the slices and the undo stack
    // as they were.
    if (slice.isNull() || slice.timeRangeDuration() <= MediaTime::zero()) {
        LOG_ERROR(QStringLiteral("cannot import %1: %2").arg(fileUrl.toLocalFile(), error.description()));
        QKProgressHUD::showAlertWithTitle(text("video_edit_import_failed_alert_title"),
                                          text("video_edit_import_failed_alert_message"), {}, window());
        return false;
    }
    if (!m_timeline.appendSlice(slice))
        return false;
    applyEdit(true);
    return true;
}

// The track's flags are taken over into the time line, which is what delete and export read. The
// track is not reloaded.
void VideoEditViewController::segmentSelectionChanged(const QList<bool> &flags)
{
    m_timeline.setSegmentSelectionArray(flags);
    handlerSegmentStateChanged();
}

void VideoEditViewController::segmentReordered()
{
    // After a drop the track's own array holds the new order; it is pushed as a list of its own,
    // so undo brings the old order back.
    if (!m_timeline.reorder(m_videoTrackView->dataArray))
        return;
    // The event is sent for the first drag only, once in the life of this editor.
    if (!m_reorderEventSent) {
        const QString operation = QStringLiteral("拖拽");
        trackEvent(QStringLiteral("video_list_file_operate"), operation,
                   [&] { EventTracker::trackVideoListEventFileOperate(operation); });
        m_reorderEventSent = true;
    }
    // The buttons follow the new list at once (undo is possible now, the selection is gone).
    applyEdit(false);
}

void VideoEditViewController::timeScaleAddAction()
{
    // At the finest zoom the time line refuses, and nothing is laid out again.
    if (m_timeline.zoomIn()) {
        // The slider is brought into line silently; its signal would cause a second layout.
        const QSignalBlocker blocker(m_timeScaleSlider);
        m_timeScaleSlider->setValue(m_timeline.timeScaleIndex());
        reloadVideoTimelineView();
    }
}

void VideoEditViewController::timeScaleReduceAction()
{
    // The mirror of timeScaleAddAction, refused at index 0.
    if (m_timeline.zoomOut()) {
        const QSignalBlocker blocker(m_timeScaleSlider);
        m_timeScaleSlider->setValue(m_timeline.timeScaleIndex());
        reloadVideoTimelineView();
    }
}

void VideoEditViewController::timeScaleChangedAction(int index)
{
    // When the user moves the slider its value is already right, so only the time line has to
    // follow.
    m_timeline.setTimeScaleIndex(index);
    reloadVideoTimelineView();
}

// ---- the mark and the player ----

double VideoEditViewController::markCentreX() const
{
    // Good for a position, not for a time: the view stands on whole pixels, and at the widest
    // zoom, 50 / 408 points a second, one pixel is about 8 seconds. The time is therefore kept in
    // m_markTime.
    return m_currentMarkView->x() + kMarkWidth / 2.0;
}

// m_markTime itself stays unsnapped and is fitted to the slices at each reading. After an edit the
// same time is fitted to whatever slice now lies under it, without rounding upon rounding.
MediaTime VideoEditViewController::currentMarkTime() const
{
    return m_timeline.snappedToFrame(m_markTime);
}

void VideoEditViewController::setMarkCentreX(double x)
{
    // Rounds to the nearest pixel; a plain cast would always pull the mark to the left.
    m_currentMarkView->move(int(std::lround(x - kMarkWidth / 2.0)), m_currentMarkView->y());
}

// Shows the snapped time and leaves m_markTime as it is.
void VideoEditViewController::placeMark()
{
    setMarkCentreX(VideoEditTimeline::xForTime(currentMarkTime(), m_timeline.valueSpacing()));
}

// Drags of the mark and presses on the ruler both end here. The x is in the root view's
// coordinates and is held between time 0 and the right edge of the contents, so a pointer outside
// the window cannot carry the mark away.
void VideoEditViewController::moveMarkToX(double x)
{
    const double right = m_previewRootView->width() - VideoEditTimeline::kOriginX;
    m_markTime = VideoEditTimeline::markTimeForX(qMin(qMax(x, VideoEditTimeline::kOriginX), right),
                                                 m_timeline.valueSpacing());
    placeMark();
    // The player gets the snapped time that placeMark has just used, so picture, mark and text
    // agree.
    seekToTime(currentMarkTime());
}

void VideoEditViewController::seekToTime(const MediaTime &time)
{
    // Paused first, so playback does not run on from the new place and take the mark with it.
    m_movieMaker->pause();
    m_movieMaker->seekToTime(time);
    updatePlayerTime(time, true);
}

bool VideoEditViewController::eventFilter(QObject *watched, QEvent *event)
{
    // A press on the ruler brings the mark there; a drag from it keeps moving the mark.
    if (watched == m_rulerView) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // A move is followed only while the left button is held; its own button() says
            // nothing, so buttons() is asked.
            if (event->type() == QEvent::MouseButtonPress || (mouse->buttons() & Qt::LeftButton)) {
                // The ruler begins 20 into the root view: its x = 125 is 145 there, which at 25
                // points a second is 5 seconds.
                moveMarkToX(m_rulerView->mapTo(m_previewRootView, mouse->position()).x());
                // The event is used up here and does not reach the ruler itself.
                return true;
            }
        }
    }
    return BaseViewController::eventFilter(watched, event);
}

void VideoEditViewController::resizeEvent(QResizeEvent *event)
{
    BaseViewController::resizeEvent(event);
    // Size events can arrive while the window is still being built; until the track view exists
    // the constructor does the layout itself.
    if (!m_files.isEmpty() && m_videoTrackView)
        reloadVideoTimelineView();
}

void VideoEditViewController::playPauseAction()
{
    // The player's own state decides: it alone knows whether it runs.
    if (isPlaying())
        m_movieMaker->pause();
    else
        m_movieMaker->play();
}

void VideoEditViewController::movieMakerDidStartToPlay()
{
    updatePlayButtonImages();
}

void VideoEditViewController::movieMakerDidPaused()
{
    updatePlayButtonImages();
}

void VideoEditViewController::movieMakerDidPlayToEnd()
{
    // Back to the start, so the next press on play runs from 0.
    m_movieMaker->seekToTime(MediaTime::zero());
    updatePlayButtonImages();
}

// Called as playback goes on. The mark follows the reported time as it is, without snapping, and
// the text leaves out the hundredths.
void VideoEditViewController::movieMakerDidPlayToTime(const MediaTime &time)
{
    updatePlayerTime(time, false);
    // Kept, so that a cut or a zoom after a pause starts from where playback stopped.
    m_markTime = time;
    setMarkCentreX(VideoEditTimeline::xForTime(time, m_timeline.valueSpacing()));
}

// ---- export ----

void VideoEditViewController::showExportAlertWithCommitAction(std::function<void()> commit)
{
    // The empty closure is the answer to cancel; the export begins only in the second one, on
    // confirmation.
    QKProgressHUD::showAlertWithTitle(text("video_edit_export_alert_title"), text("video_edit_export_alert_message"),
                                      QKProgressHUD::AlertTypeNormal, [] {}, std::move(commit), window());
}

void VideoEditViewController::exportSelectAction()
{
    const int index = m_timeline.selectedSegmentIndex();
    // No selection gives -1, and a second export cannot begin while one runs.
    if (index < 0 || m_exporting)
        return;
    // Counts the click, before the user has confirmed anything.
    trackEvent(QStringLiteral("video_edit_click_export_select"), QString(),
               [] { EventTracker::trackVideoEditEventClickExportSelect(); });
    QPointer<VideoEditViewController> guard(this);
    showExportAlertWithCommitAction([guard, index] {
        // The list is looked at again when the user confirms, because the editor may be gone or
        // the list shorter by then; the slice is read at that moment and not copied beforehand.
        if (!guard || index >= guard->m_timeline.currentSlices().size())
            return;
        guard->exportSlice(guard->m_timeline.currentSlices().at(index));
    });
}

void VideoEditViewController::exportAllAction()
{
    // An empty time line has nothing to write, and only one export runs at a time.
    if (m_timeline.currentSlices().isEmpty() || m_exporting)
        return;
    trackEvent(QStringLiteral("video_edit_click_export"), QString(), [] { EventTracker::trackVideoEditEventClickExport(); });
    QPointer<VideoEditViewController> guard(this);
    showExportAlertWithCommitAction([guard] {
        if (guard)
            guard->exportAllSlice();
    });
}

void VideoEditViewController::exportAllSlice()
{
    // No slice means the whole list as the player holds it.
    runExport(ExportKind::All, std::nullopt);
}

void VideoEditViewController::exportSlice(const QKMovieSlice &slice)
{
    runExport(ExportKind::Selected, slice);
}

// The common path of both exports. It sets the flag, shows the progress and starts the player's
// export; the end comes through exportEnded, or through cancelExport or windowWillClose, and
// whichever is first clears m_exporting so that the others do nothing.
void VideoEditViewController::runExport(ExportKind kind, const std::optional<QKMovieSlice> &slice)
{
    if (m_exporting || m_closing || m_files.isEmpty())
        return;
    LOG_INFO(kind == ExportKind::All ? QStringLiteral("begin exporting all slice.")
                                     : QStringLiteral("begin exporting slice."));
    // Set before anything starts: progress and completion are dropped while it is false, so an
    // export that ended at once would otherwise go unnoticed.
    m_exporting = true;
    m_movieMaker->pause();
    const QString message = text("video_edit_exporting_alert_message");
    // The closures can outlive the editor, so they reach it through a guarded pointer.
    QPointer<VideoEditViewController> guard(this);
    // The progress's cancel button, Escape on it and the window manager's close of it stop the export.
    const QKProgressHUD::Action cancel = [guard] {
        if (guard)
            guard->cancelExport();
    };
    m_exportHud->presentProgress(0, message, window(), cancel);
    // The name and folder come from the first opened file, even when that file's slices have been
    // deleted since.
    const QString path = VideoEditHelper::formatOutputFilePathWithFilePath(m_files.first().toLocalFile());
    // Remembered so that a cancelled export can be reported with its path.
    m_exportPath = path;
    // Reports that arrive after the end or a cancel find m_exporting false and cannot bring the
    // progress back.
    auto progress = [guard, message, cancel](float fraction) {
        // Moves the bar in place: nothing is raised or activated at a report.
        if (guard && guard->m_exporting)
            guard->m_exportHud->presentProgress(fraction, message, guard->window(), cancel);
    };
    // Worked out now from the slices being written, since the list may have changed when the
    // export ends.
    const QString sizeNote = evenSizeNote(slice ? QKMovieSliceList{*slice} : m_timeline.currentSlices());
    auto completion = [guard, kind, path, sizeNote](bool success, const Error &error) {
        if (guard)
            guard->exportEnded(kind, path, success, error, sizeNote);
    };
    if (slice)
        m_movieMaker->exportMovieSlice(*slice, path, progress, completion);
    else
        m_movieMaker->exportMovieToPath(path, progress, completion);
}

void VideoEditViewController::cancelExport()
{
    // A second cancel, or one that comes after the end, does nothing.
    if (!m_exporting)
        return;
    LOG_INFO(QStringLiteral("the export is cancelled."));
    // Cleared before the exports are stopped, so a completion set off by stopping them is ignored
    // by exportEnded.
    m_exporting = false;
    // No report of this export reaches the editor any more, and its file is not kept.
    m_movieMaker->cancelExports();
    m_exportHud->dismissHUD();
    // The exchange empties m_exportPath while handing it over, so one export is reported as
    // cancelled only once.
    emit exportCancelled(std::exchange(m_exportPath, QString()));
}

// The one place where an export that was not cancelled ends. A failure is told here; a success is
// first entered in the record store and told by exportRecordEnded.
void VideoEditViewController::exportEnded(ExportKind kind, const QString &path, bool success, const Error &error,
                                          const QString &sizeNote)
{
    // The export was cancelled, or the window closed, before this answer came.
    if (!m_exporting)
        return;
    m_exporting = false;
    m_exportHud->dismissHUD();
    if (!success) {
        LOG_ERROR(kind == ExportKind::All ? QStringLiteral("export all slice error:%1.").arg(error.description())
                                          : QStringLiteral("export slice error:%1").arg(error.description()));
        // The result event belongs to the export of a selected slice; exporting everything sends
        // none.
        if (kind == ExportKind::Selected)
            trackEvent(QStringLiteral("video_edit_export_result"), QStringLiteral("failed 0"), [] {
                EventTracker::trackVideoEditEventExportResult(QStringLiteral("failed"), QStringLiteral("0"));
            });
        // Two alerts must not stand over each other: while the close prompt is open the failure is
        // stored, and told if the user stays.
        if (m_saveAlertShown)
            m_exportAlertBehindPrompt = [this, error] { showExportFailedAlert(error); };
        else
            showExportFailedAlert(error);
        // Listeners hear of the end at once, even when the alert has been put off.
        emit exportFinished(false, path, error.description());
        return;
    }
    LOG_INFO(kind == ExportKind::All ? QStringLiteral("export all slice success.")
                                     : QStringLiteral("export slice success."));
    // The export is a recording from now on, whatever becomes of this window.
    m_changedSinceExport = false;
    if (kind == ExportKind::Selected) {
        // The size is read from the finished file.
        const QString size = QString::number(FinderManager::byteOfFileAtPath(path));
        trackEvent(QStringLiteral("video_edit_export_result"), QStringLiteral("success ") + size,
                   [&] { EventTracker::trackVideoEditEventExportResult(QStringLiteral("success"), size); });
    }
    // The outcome is told once the database has answered: only a stored row is "added".
    if (!saveRecordDataToDB(path, this, [this, path, sizeNote](bool saved) { exportRecordEnded(path, saved, sizeNote); }))
        exportRecordEnded(path, false, sizeNote);
}

// Runs when the store has answered, or directly with saved false when there was no store. In both
// cases the file has been written; saved only says whether it is listed as a recording.
void VideoEditViewController::exportRecordEnded(const QString &path, bool saved, const QString &sizeNote)
{
    emit exportRecordSaved(saved, path);
    // The alert is packed into a function because it may be shown now, later or not at all.
    std::function<void()> tell;
    if (saved) {
        // The bare this is enough here: the function runs at once or is kept by the editor itself,
        // and the prompt runs it only after checking that the editor is alive.
        tell = [this, path, sizeNote] {
            // The alert's own action can come after the editor has gone, so that one needs the
            // guard.
            QPointer<VideoEditViewController> guard(this);
            showExportSuccessAlertWithCommitAction(sizeNote, [guard, path] {
                // A revealer hook takes the place of the file manager, and nothing is checked
                // after it.
                if (hooks().revealer) {
                    hooks().revealer(path);
                    return;
                }
                // Where nothing could show the file, the user is told where it is.
                FinderManager::selectFileInFinderWithPath(path, [guard, path](FileManagerReveal::Outcome outcome) {
                    // Only these two outcomes mean that no folder could be opened; every other
                    // outcome ends here without a message.
                    if (outcome != FileManagerReveal::Outcome::NoFolderOpener
                        && outcome != FileManagerReveal::Outcome::FolderOpenFailed)
                        return;
                    LOG_WARN(QStringLiteral("the exported file %1 could not be shown").arg(path));
                    const QString title = text("video_edit_export_success_alert_title");
                    const QString message =
                        text("video_edit_reveal_failed_alert_message").arg(QDir::toNativeSeparators(path));
                    // The editor may have been closed while the file manager was asked; the
                    // message is then shown without a window to stand over.
                    if (guard)
                        QKProgressHUD::showErrorAlertWithTitle(title, message, {}, guard->window());
                    else
                        QKProgressHUD::showErrorAlertWithTitle(title, message, {});
                });
            });
        };
    } else {
        // The export succeeded but is not in the list of recordings, so the message gives the path
        // where the file lies.
        tell = [this, path] { showExportUnlistedAlert(path, window()); };
    }
    // The close prompt stands: the outcome is told once the user chooses to stay.
    if (m_saveAlertShown)
        m_exportAlertBehindPrompt = std::move(tell);
    else if (!m_closing)
        tell();
    else if (!saved)
        showExportUnlistedAlert(path, nullptr); // the window has gone: told on its own
    // True even when the row was not stored, because the export itself succeeded;
    // exportRecordSaved above carries the other answer.
    emit exportFinished(true, path, QString());
}

// A null over means that the editor's window is gone and the alert stands by itself.
void VideoEditViewController::showExportUnlistedAlert(const QString &path, QWidget *over)
{
    const QString title = text("video_edit_export_success_alert_title");
    const QString message = text("video_edit_export_unlisted_alert_message").arg(QDir::toNativeSeparators(path));
    if (over)
        QKProgressHUD::showErrorAlertWithTitle(title, message, {}, over);
    else
        QKProgressHUD::showErrorAlertWithTitle(title, message, {});
}

void VideoEditViewController::showExportSuccessAlertWithCommitAction(const QString &sizeNote, std::function<void()> commit)
{
    QString message = text("video_edit_export_success_alert_message");
    // The note about the even size goes into its own paragraph, and only when there is one.
    if (!sizeNote.isEmpty())
        message += QStringLiteral("\n\n") + sizeNote;
    QKProgressHUD::showAlertWithTitle(text("video_edit_export_success_alert_title"), message, std::move(commit),
                                      window());
}

// Turns an error into words for the user. Only codes of the editing domain have texts of their
// own; an error from elsewhere, and any code not listed, gets the general text at the end.
QString VideoEditViewController::exportFailureText(const Error &error, const QString &firstSource)
{
    // The cause the error names; the folder is blamed only for a failed write.
    const QString sourceName = QFileInfo(firstSource).fileName();
    if (error.domain() == MediaEditError::kDomain) {
        switch (error.code()) {
        // Any source on the time line can be the missing one, so the name comes from the error and
        // not from the first file.
        case MediaEditError::SourceMissing:
            return text("video_edit_export_source_missing_alert_message")
                .arg(QFileInfo(error.userInfo().value(MediaEditError::kSourcePathKey).toString()).fileName());
        case MediaEditError::EncoderRefused: {
            // The source's own size where it is known: the encoder got it rounded to even numbers.
            QSize size = error.userInfo().value(MediaEditError::kPictureSizeKey).toSize();
            // When the source can be read, its real size replaces the one in the error; otherwise
            // the error's size stays.
            if (const MediaInfoPtr info = MediaProbe::probe(firstSource); info && info->video)
                size = QSize(info->video->width, info->video->height);
            return text("video_edit_export_picture_refused_alert_message").arg(size.width()).arg(size.height());
        }
        // Four different causes with one meaning for the user: the source could not be read.
        case MediaEditError::Unreadable:
        case MediaEditError::DecodeFailed:
        case MediaEditError::NoTracks:
        case MediaEditError::InvalidRange:
            return text("video_edit_export_unreadable_alert_message").arg(sourceName);
        case MediaEditError::UnsupportedType:
            return text("video_edit_export_type_alert_message").arg(QFileInfo(firstSource).suffix());
        case MediaEditError::Empty:
            return text("video_edit_export_empty_alert_message");
        // Leaves the switch for the general text below.
        default:
            break;
        }
    }
    return text("video_edit_export_failed_alert_message");
}

void VideoEditViewController::showExportFailedAlert(const Error &error)
{
    // An editor opened without files has no first source; the empty path then only leaves the name
    // empty.
    const QString first = m_files.isEmpty() ? QString() : m_files.first().toLocalFile();
    QKProgressHUD::showAlertWithTitle(text("video_edit_export_failed_alert_title"), exportFailureText(error, first), {},
                                      window());
}

// ---- closing ----

bool VideoEditViewController::windowShouldClose(QWidget *)
{
    // Closes without a question once closing has been decided, or when there is neither an
    // unexported change nor a running export.
    if (m_closing || (!m_changedSinceExport && !m_exporting))
        return true;
    // The answer is no for now: the prompt closes the window later if the user confirms.
    showSaveAlert();
    return false;
}

void VideoEditViewController::showSaveAlert()
{
    // A further attempt to close while the prompt stands must not open a second one.
    if (m_saveAlertShown)
        return;
    // From here until the answer, the outcome of an export is held back in
    // m_exportAlertBehindPrompt.
    m_saveAlertShown = true;
    QKKitSettings::trackCommonEventShowWindow(kSaveAlertName);
    QPointer<VideoEditViewController> guard(this);
    // While an export runs, closing stops it: the question says so.
    const QString message = m_exporting ? text("video_edit_close_exporting_alert_message")
                                        : text("video_edit_save_alert_message");
    QKProgressHUD::showAlertWithTitle(
        text("video_edit_save_alert_title"), message, QKProgressHUD::AlertTypeNormal,
        [guard] {
            // This is the answer to stay. The prompt can outlast the editor, so the guard comes
            // first.
            if (!guard)
                return;
            // Cleared before the stored alert runs, so that later outcomes are told directly
            // again. The exchange empties the store, and the alert appears only once.
            guard->m_saveAlertShown = false;
            // An export that ended while the prompt stood is told now.
            if (auto tell = std::exchange(guard->m_exportAlertBehindPrompt, {}))
                tell();
        },
        [guard] {
            // Sent before the guard is tested, so the answer is counted even if the editor has
            // gone.
            QKKitSettings::trackCommonEventCloseWindow(kSaveAlertName);
            if (!guard)
                return;
            guard->m_saveAlertShown = false;
            guard->closeWithoutAsking();
        },
        window());
}

void VideoEditViewController::closeWithoutAsking()
{
    // Set first: should the close ask windowShouldClose once more, it answers yes instead of
    // prompting again.
    m_closing = true;
    // A window run by the window manager has its own way to close without a question; any other
    // window is simply closed.
    if (auto *managed = qobject_cast<QKWindowManagerWindowController *>(window()))
        managed->closeWithoutAsking();
    else
        window()->close();
}

void VideoEditViewController::windowWillClose(QWidget *)
{
    // The window can also close without passing through closeWithoutAsking, so the flag is set
    // here too. It bars new exports and keeps a late outcome from being shown over a closed
    // window.
    m_closing = true;
    if (isPlaying())
        m_movieMaker->pause();
    if (m_exporting) {
        // The export stops here and its unfinished file goes with it.
        LOG_INFO(QStringLiteral("the editor closes: the export is cancelled."));
        // The same order as in cancelExport: the flag first, so that the completion of the stopped
        // export is ignored.
        m_exporting = false;
        m_movieMaker->cancelExports();
        m_exportHud->dismissHUD();
        emit exportCancelled(std::exchange(m_exportPath, QString()));
    }
}

void VideoEditViewController::sourceRenamed(const QString &oldPath, const QString &newPath)
{
    // A note without both paths, or one that changes nothing, is not worth rebuilding the player.
    if (oldPath.isEmpty() || newPath.isEmpty() || oldPath == newPath)
        return;
    bool listed = false;
    // The opened files are followed too, because the first one gives exports their folder and
    // extension.
    for (QUrl &url : m_files) {
        if (url.toLocalFile() == oldPath) {
            url = QUrl::fromLocalFile(newPath);
            listed = true;
        }
    }
    // renameSource has to stand first in the condition: with listed first, a renamed opened file
    // would skip the time line and leave its slices on the old path.
    if (!m_timeline.renameSource(oldPath, newPath) && !listed)
        return;
    LOG_INFO(QStringLiteral("a source of the editor was renamed: %1 -> %2").arg(oldPath, newPath));
    // The player reads the file under its new name, at the mark's time.
    const MediaTime mark = currentMarkTime();
    // The mark's time was read before this, because the rebuilt player starts at 0.
    buildMovieMaker();
    // The track holds a copy of the slices and needs the ones with the new path.
    reloadVideoTrackView();
    // Also pauses, so a rename during playback leaves the player stopped at the mark.
    seekToTime(mark);
}
