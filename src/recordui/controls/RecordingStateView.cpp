/*
 * Shows a running recording's time, file size and buttons, with an optional webcam group, and
 * turns clicks into calls of blocks set from outside. A click on suspend does not change the
 * view's own state: the block is called, and the icon follows once updateState() brings the new
 * state. RecordingStateLayout computes the rectangles from the bar's size, and layoutViews()
 * applies them after a resize, a new timer title or the creation of the webcam group. Notices from
 * the default centre refresh the timer title and turn the webcam switch to off.
 */
#include "recordui/controls/RecordingStateView.h"

#include "engine/AppSettings.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "recordui/controls/RecordControlsStyle.h"
#include "recordui/controls/WebcamManager.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/QKPalette.h"
#include "uikit/QKStringHelpers.h"
#include "uikit/ZXLocalization.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace {

constexpr int kTimeViewLeft = 44;
constexpr int kTimeViewTop = 51;
constexpr QSize kTimeViewSize{180, 50};

// The pixmap is stretched to whatever rectangle the layout gives the view, so the image's own size
// does not matter.
QLabel *makeImageView(const QString &imageName, QWidget *parent)
{
    auto *view = new QLabel(parent);
    view->setPixmap(QKKitSettings::imageNamed(imageName));
    view->setScaledContents(true);
    view->setObjectName(imageName);
    return view;
}

QLabel *makeTextLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent)
{
    QLabel *label = recordcontrols::makeLabel(text, pixelSize, colour, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Takes the centre as an edge coordinate: a 16 x 8 box on (359, 51) starts at (351, 47) and
// reaches up to 367 and 55.
QRect centredOn(int centreX, int centreY, QSize size)
{
    return QRect(centreX - size.width() / 2, centreY - size.height() / 2, size.width(), size.height());
}

} // namespace

// The time box and webcam group are placed from the left edge, the buttons from the right. QRect's
// right() and bottom() are the last pixel inside, so "+ 1" gives the true edge: the time box
// starts at 44 and is 180 wide, right() is 223, and the separator stands at 223 + 1 + 42 = 266.
RecordingStateLayout RecordingStateLayout::forSize(const QSize &bar, const QSize &timerButtonSize)
{
    RecordingStateLayout layout;
    const int middle = bar.height() / 2;
    // The label's rectangle is relative to this box, because the label is its child; the other
    // rectangles are relative to the bar.
    layout.timeView = QRect(QPoint(kTimeViewLeft, kTimeViewTop), kTimeViewSize);
    // The label's middle sits 2 above the middle of the box.
    layout.timeLabel = QRect(15, kTimeViewSize.height() / 2 - 2 - 15, kTimeViewSize.width() - 30, 30);
    layout.fileSizeLabel = QRect(layout.timeView.x(), layout.timeView.bottom() + 1 + 13, kTimeViewSize.width(), 14);
    const QSize button(RecordingStateView::kButtonSize, RecordingStateView::kButtonSize);
    layout.stopButton = QRect(QPoint(bar.width() - 30 - button.width(), middle - button.height() / 2), button);
    // Derived from the stop button, so both move together; the gap between them is 30, and the
    // separator stands another 30 to the left.
    layout.suspendButton = layout.stopButton.translated(-(30 + button.width()), 0);
    layout.sepline02 = QRect(layout.suspendButton.x() - 30 - 2, middle - button.height() / 2, 2, button.height());
    layout.timerButton = QRect(QPoint(bar.width() - 20 - timerButtonSize.width(), bar.height() - 12 - timerButtonSize.height()),
                               timerButtonSize);
    layout.sepline01 = QRect(layout.timeView.right() + 1 + 42, middle - button.height() / 2, 2, button.height());
    // Hangs from the bottom edge: in a bar 160 high the menu starts at y = 160 - 54 - 20 = 86,
    // with x = 267 + 1 + 30 = 298.
    layout.webcamMenu = QRect(layout.sepline01.right() + 1 + 30, bar.height() - 54 - 20, 68, 20);
    // With the menu at 298 and 68 wide, center() rounds down to 331, so x = 331 + 1 - 15 = 317 and
    // both share the middle 332. The button ends 20 above the menu.
    layout.webcamButton = QRect(layout.webcamMenu.center().x() + 1 - 15, layout.webcamMenu.y() - 20 - 30, 30, 30);
    // Lies inside the button's bottom right corner: for a button from 317 to 347 the badge covers
    // 335 to 347.
    layout.webcamStateImage = QRect(layout.webcamButton.right() + 1 - 12, layout.webcamButton.bottom() + 1 - 12, 12, 12);
    // The 8 is half the arrow's width, which leaves a gap of 4 between the camera button and the
    // arrow.
    layout.webcamSelectButton = centredOn(layout.webcamButton.right() + 1 + 4 + 8, layout.webcamButton.center().y() + 1, {16, 8});
    return layout;
}

RecordingStateView::RecordingStateView(QWidget *parent)
    : BaseView(parent)
{
    // The bar's background comes from paintEvent(), not from a style sheet; the time box below
    // turns the attribute on for its own border and fill.
    setAttribute(Qt::WA_StyledBackground, false);

    m_timeView = new QWidget(this);
    m_timeView->setObjectName(QStringLiteral("timeView"));
    m_timeView->setAttribute(Qt::WA_StyledBackground, true);
    m_timeView->setStyleSheet(QStringLiteral("#timeView { background: #00001a; border: 1px solid rgba(255,255,255,0.2); "
                                             "border-radius: 4px; }"));
    m_timeLabel = makeTextLabel(QStringLiteral("00:00:00"), 30, QColor(QStringLiteral("#50bfff")), m_timeView);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_fileSizeLabel = makeTextLabel(QStringLiteral("00MB/00MB"), 13, QColor(QStringLiteral("#99ffffff")), this);
    m_fileSizeLabel->setObjectName(QStringLiteral("fileSizeLabel"));

    m_stopButton = new QKButton(this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    recordcontrols::setButtonImages(m_stopButton, QStringLiteral("common_icon_finish"));
    // The blocks are looked up at the click, so they may be set after construction; an empty one
    // makes the click do nothing.
    connect(m_stopButton, &QKButton::clicked, this, [this] {
        if (m_stopRecording)
            m_stopRecording();
    });

    m_suspendButton = new QKButton(this);
    m_suspendButton->setObjectName(QStringLiteral("suspendButton"));
    connect(m_suspendButton, &QKButton::clicked, this, [this] { suspendAction(); });
    updateSuspendButtonState();

    m_sepline02 = makeImageView(QStringLiteral("sep_line"), this);

    m_timerButton = new QKButton(this);
    m_timerButton->setObjectName(QStringLiteral("timerButton"));
    m_timerButton->setImagePosition(QKButton::ImageLeft);
    QFont timerFont = m_timerButton->font();
    timerFont.setPixelSize(13);
    m_timerButton->setFont(timerFont);
    m_timerButton->setNormalColor(QColor::fromRgbF(1, 1, 1, 0.85f));
    m_timerButton->setHoverColor(qk::palette::accent());
    m_timerButton->setNormalImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_time_normal")));
    const QPixmap timerSelected = QKKitSettings::imageNamed(QStringLiteral("common_icon_time_selected"));
    m_timerButton->setHoverImage(timerSelected);
    m_timerButton->setHighlightImage(timerSelected);
    m_timerButton->setSelectedImage(timerSelected);
    connect(m_timerButton, &QKButton::clicked, this, [this] {
        if (m_timerBlock)
            m_timerBlock();
    });
    // This also lays out the views, so it must come after the fixed controls have been created.
    updateTimerSettings();

    NotificationCenter &center = NotificationCenter::defaultCenter();
    m_maxTimeObserver = center.addObserver(QLatin1String(AppSettings::kNotificationMaxRecordTimeChanged), this,
                                           [this](const Notification &) { updateTimerSettings(); });
    // The tokens are kept for the destructor, which needs them to end both observations.
    m_webcamClosedObserver = center.addObserver(QLatin1String(recordcontrols::kNotificationWebcamWindowClosed), this,
                                                [this](const Notification &) {
                                                    // The notice can come before setHasWebcam(true) has
                                                    // built the group, and then there is no switch to
                                                    // turn.
                                                    if (!m_webcamMenu)
                                                        return;
                                                    // The window is already gone, so only the display
                                                    // changes. No activated signal comes from
                                                    // setCurrentIndex(), so webcamMenuAction() does not
                                                    // run and the badge has to be refreshed here.
                                                    const QSignalBlocker blocker(m_webcamMenu);
                                                    m_webcamMenu->setCurrentIndex(1);
                                                    updateWebcamBadge();
                                                });
    layoutViews();
}

RecordingStateView::~RecordingStateView()
{
    // Both callbacks capture this view, so they must be removed before it goes.
    NotificationCenter::defaultCenter().removeObserver(m_maxTimeObserver);
    NotificationCenter::defaultCenter().removeObserver(m_webcamClosedObserver);
}

// The group is built once, at the first true. A later false changes the flag but leaves the
// controls, and a repeated true builds nothing twice.
void RecordingStateView::setHasWebcam(bool hasWebcam)
{
    m_hasWebcam = hasWebcam;
    if (hasWebcam && !m_webcamMenu) {
        setupWebcamGroup();
        // New children have no place yet; without this they would wait for the next resize or
        // timer change.
        layoutViews();
    }
}

void RecordingStateView::setupWebcamGroup()
{
    m_sepline01 = makeImageView(QStringLiteral("sep_line"), this);

    m_webcamMenu = recordcontrols::makeSwitchMenu(this);
    m_webcamMenu->setObjectName(QStringLiteral("webcamMenu"));
    m_webcamMenu->setCurrentIndex(WebcamManager::defaultManager().isCameraWindowShowing() ? 0 : 1);
    // The activated signal comes only from a choice by the user, so setting the index from code
    // does not call the webcam block.
    connect(m_webcamMenu, &QComboBox::activated, this, [this](int index) { webcamMenuAction(index); });

    m_webcamButton = new QKButton(this);
    m_webcamButton->setObjectName(QStringLiteral("webcamButton"));
    m_webcamButton->setNormalImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_camera")));
    m_webcamButton->setImagePosition(QKButton::ImageOnly);

    m_webcamStateImageView = makeImageView(QStringLiteral("common_icon_close"), this);
    m_webcamStateImageView->setObjectName(QStringLiteral("webcamStateImageView"));

    m_webcamSelectButton = new QKButton(this);
    m_webcamSelectButton->setObjectName(QStringLiteral("webcamSelectButton"));
    m_webcamSelectButton->setImagePosition(QKButton::ImageOnly);
    m_webcamSelectButton->setNormalImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_pull-down")));
    m_webcamSelectButton->setHoverImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_pull-down_h")));
    connect(m_webcamSelectButton, &QKButton::clicked, this, [this] { webcamSelectAction(); });

    // Applies the value kept from earlier calls, which may have come before these controls
    // existed.
    setCanCloseWebcam(m_canCloseWebcam);
    updateWebcamBadge();
    for (QWidget *view : {static_cast<QWidget *>(m_sepline01), static_cast<QWidget *>(m_webcamMenu),
                          static_cast<QWidget *>(m_webcamButton), static_cast<QWidget *>(m_webcamStateImageView),
                          static_cast<QWidget *>(m_webcamSelectButton)})
        view->show();
    // The badge overlaps the camera button's corner and has to be drawn above it.
    m_webcamStateImageView->raise();
}

void RecordingStateView::setCanCloseWebcam(bool canCloseWebcam)
{
    m_canCloseWebcam = canCloseWebcam;
    if (m_webcamMenu)
        m_webcamMenu->setEnabled(canCloseWebcam);
    if (m_webcamSelectButton)
        m_webcamSelectButton->setEnabled(canCloseWebcam);
}

void RecordingStateView::updateDuration(const QString &duration, const QString &size)
{
    m_timeLabel->setText(duration);
    m_fileSizeLabel->setText(size);
}

// 0 ends the view, 1 means recording and 2 paused; other values leave everything as it is.
void RecordingStateView::updateState(qint64 state)
{
    switch (state) {
    case 0:
        // Hidden and detached at once, but deleted only when control returns to the event loop, so
        // a handler of this view that led here can still finish. Callers must not use the view
        // after passing 0.
        hide();
        setParent(nullptr);
        deleteLater();
        return;
    case 1:
        m_isPaused = false;
        break;
    case 2:
        m_isPaused = true;
        break;
    default:
        return;
    }
    updateSuspendButtonState();
}

void RecordingStateView::updateSuspendButtonState()
{
    // The icon shows what a click will do: play while paused, suspend while recording.
    recordcontrols::setButtonImages(m_suspendButton,
                                    m_isPaused ? QStringLiteral("common_icon_play") : QStringLiteral("common_icon_suspend"));
}

void RecordingStateView::updateTimerSettings()
{
    const qint64 maxRecordTime = AppSettings::sharedSettings().maxRecordTime();
    // Anything below 1 counts as no limit and shows the plain title. A limit of 90, for instance,
    // selects the button and shows 90 seconds as a duration.
    if (maxRecordTime < 1) {
        m_timerButton->setSelected(false);
        m_timerButton->setTitle(ZXLocalizedString(QStringLiteral("timer_record_btn_title")));
    } else {
        m_timerButton->setSelected(true);
        m_timerButton->setTitle(qk::durationStringFromTimeInterval(double(maxRecordTime)));
    }
    // The new title changes the button's size hint, and since the button is placed from the right
    // edge, its left side has to move.
    layoutViews();
}

// m_isPaused is read here but not changed: if the block does not lead to updateState(), the next
// click asks for the same thing again.
void RecordingStateView::suspendAction()
{
    if (m_isPaused) {
        if (m_resumeRecording)
            m_resumeRecording();
    } else if (m_pauseRecording) {
        m_pauseRecording();
    }
}

void RecordingStateView::webcamMenuAction(int index)
{
    if (m_enableWebcamBlock)
        m_enableWebcamBlock(index == 0);
    // Comes after the block on purpose: if the block fails to open the camera and the closed
    // notice arrives meanwhile, the index is already 1 and the badge agrees with it.
    updateWebcamBadge();
}

void RecordingStateView::updateWebcamBadge()
{
    if (m_webcamStateImageView && m_webcamMenu)
        m_webcamStateImageView->setVisible(m_webcamMenu->currentIndex() != 0);
}

QKMenu *RecordingStateView::makeWebcamDeviceMenu()
{
    QKMenu *menu = QKMenu::createSystemMenu(QKSystemMenu::Camera);
    menu->setBackgroundColor(QColor(QStringLiteral("#31313E")));
    menu->setItemTitleColor(QColor(QStringLiteral("#E6FFFFFF")));
    menu->setHoverItemTitleColor(QColor(QStringLiteral("#FF009BF5")));
    menu->setHoverItemBackgroundColor(Qt::transparent);
    // The stored id decides which row is ticked; if that camera is not connected, no row is.
    const QString current = AppSettings::sharedSettings().webcamId();
    const QList<WebcamDevice> devices = WebcamManager::defaultManager().backend()->videoDevices();
    // Rows are titled by name; the choice goes by the row's camera id.
    std::vector<std::pair<QKMenuItemPtr, QString>> rows;
    for (const WebcamDevice &device : devices) {
        QKMenuItemPtr item = QKMenuItem::newItemWithTitle(device.localizedName, device.uniqueID == current);
        menu->addItem(item);
        rows.emplace_back(item, device.uniqueID);
    }
    if (devices.isEmpty()) {
        // A disabled row keeps the menu from being empty. It is not added to the rows, so it can
        // never select a camera.
        QKMenuItemPtr note = QKMenuItem::newItemWithTitle(ZXLocalizedString(QStringLiteral("record_camera_none_found")));
        note->enabled = false;
        menu->addItem(note);
    }
    // The menu may outlive the view, so the block holds a guarded pointer that turns null when the
    // view is deleted.
    QPointer<RecordingStateView> weakSelf(this);
    menu->setSelctItemBlock([weakSelf, rows](const QKMenuItemPtr &chosen) {
        for (const auto &[item, uniqueID] : rows) {
            // Compares the item itself, not its title, so the second of two cameras with equal
            // names yields its own id.
            if (item == chosen && weakSelf)
                weakSelf->chooseWebcamDevice(uniqueID);
        }
    });
    return menu;
}

void RecordingStateView::webcamSelectAction()
{
    // Built anew for each click, so the device list and the tick are current.
    makeWebcamDeviceMenu()->popFromView(m_webcamSelectButton);
}

void RecordingStateView::chooseWebcamDevice(const QString &uniqueID)
{
    // The menu names cameras by id: two cameras of the same name stay apart.
    const WebcamDevice device = WebcamManager::defaultManager().backend()->deviceWithId(uniqueID);
    // The list was read when the menu opened, so the device is looked up again; a vanished one
    // leaves the setting untouched.
    if (device.isNull()) {
        LOG_WARN(QStringLiteral("camera %1 was disconnected while its menu was open; nothing changes").arg(uniqueID));
        return;
    }
    AppSettings &settings = AppSettings::sharedSettings();
    // Choosing the camera already in use posts no notice, so its followers are not made to switch
    // for nothing.
    if (device.uniqueID == settings.webcamId())
        return;
    // Stored before the notice is queued, so a follower that reads the setting finds the new id.
    settings.setWebcamId(device.uniqueID);
    const QString changed = device.uniqueID;
    // The block copies the id and does not capture the view, so the notice still goes out if the
    // view is deleted first.
    DispatchQueue::main().async([changed] {
        NotificationCenter::defaultCenter().post(QLatin1String(recordcontrols::kNotificationVideoDeviceChanged), nullptr,
                                                 {{QLatin1String(recordcontrols::kVideoDeviceChangedUniqueIDKey), changed}});
    });
}

void RecordingStateView::layoutViews()
{
    // The timer button is the last fixed control to be created, so once it exists the others can
    // be placed too.
    if (!m_timerButton)
        return;
    // The 12 extra pixels widen the button beyond its hint; its right edge stays 20 from the bar's
    // edge.
    const RecordingStateLayout layout = RecordingStateLayout::forSize(size(), m_timerButton->sizeHint() + QSize(12, 0));
    m_timeView->setGeometry(layout.timeView);
    m_timeLabel->setGeometry(layout.timeLabel);
    m_fileSizeLabel->setGeometry(layout.fileSizeLabel);
    m_stopButton->setGeometry(layout.stopButton);
    m_suspendButton->setGeometry(layout.suspendButton);
    m_sepline02->setGeometry(layout.sepline02);
    m_timerButton->setGeometry(layout.timerButton);
    // The five webcam views are created together, so the menu's pointer answers for all of them.
    if (m_webcamMenu) {
        m_sepline01->setGeometry(layout.sepline01);
        m_webcamMenu->setGeometry(layout.webcamMenu);
        m_webcamButton->setGeometry(layout.webcamButton);
        m_webcamStateImageView->setGeometry(layout.webcamStateImage);
        m_webcamSelectButton->setGeometry(layout.webcamSelectButton);
    }
}

void RecordingStateView::resizeEvent(QResizeEvent *event)
{
    BaseView::resizeEvent(event);
    layoutViews();
}

void RecordingStateView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the whole bar first; the child widgets are then painted over it.
    painter.fillRect(rect(), qk::palette::windowBody());
}
