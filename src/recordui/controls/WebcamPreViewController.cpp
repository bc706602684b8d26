/*
 * Shows a live camera picture in a small window that stays on top, with a title bar that appears
 * under the pointer. The page owns a WebcamSource and ties it to visibility: showing starts the
 * source and begins listening for camera changes, hiding undoes both. Whatever may change the
 * picture ends in changePreviewLayer(), which swaps the widget inside the container. The window
 * class places itself in a corner of the primary screen and asks a handler before it closes.
 */
#include "recordui/controls/WebcamPreViewController.h"

#include "recordui/controls/CameraPreviewWidget.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "recordui/controls/RecordControlsStyle.h"
#include "uikit/QKPalette.h"
#include "uikit/QKTrackView.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

WebcamPreViewController::WebcamPreViewController(std::unique_ptr<WebcamSource> source,
                                                 std::shared_ptr<WebcamBackend> backend, QWidget *parent)
    : BaseViewController(parent)
    , m_capture(std::move(source))
    , m_backend(std::move(backend))
{
    // The title label does not exist yet, so this sets the base title, from which the label is
    // created below.
    setTitle(ZXLocalizedString(QStringLiteral("webcam_preview_nav_title")));

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_containerView = new QKTrackView(this);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    layout->addWidget(m_containerView, 0, 0);

    auto *containerLayout = new QGridLayout(m_containerView);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);

    m_titleBarView = new QWidget(m_containerView);
    m_titleBarView->setObjectName(QStringLiteral("titleBarView"));
    m_titleBarView->setFixedHeight(kTitleBarHeight);
    qk::setQk_backgroundColor(m_titleBarView, qk::palette::titleBar());
    auto *titleLayout = new QHBoxLayout(m_titleBarView);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = recordcontrols::makeLabel(title(), 13, Qt::white, m_titleBarView);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    titleLayout->addWidget(m_titleLabel);
    // The bar shares cell 0,0 with the picture, so it floats over it, and hiding the bar does not
    // resize the picture.
    containerLayout->addWidget(m_titleBarView, 0, 0, Qt::AlignTop);

    // Needs the container's grid and the title bar, both of which changePreviewLayer() uses.
    if (m_capture)
        setupPreviewLayer();

    // The container is a child widget and is destroyed after this class's own part of the page, so
    // its callbacks check a weak pointer first.
    QPointer<WebcamPreViewController> weakSelf(this);
    m_containerView->setMouseEntered([weakSelf](QEvent *) {
        if (weakSelf)
            weakSelf->setTitleBarHidden(false);
    });
    m_containerView->setMouseExited([weakSelf](QEvent *) {
        if (weakSelf)
            weakSelf->setTitleBarHidden(true);
    });
}

WebcamPreViewController::~WebcamPreViewController()
{
    // Covers a page destroyed without a hide event; hideEvent() otherwise removes the observer and
    // resets the id to 0.
    if (m_deviceObserver)
        NotificationCenter::defaultCenter().removeObserver(m_deviceObserver);
}

void WebcamPreViewController::setTitle(const QString &title)
{
    BaseViewController::setTitle(title);
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

void WebcamPreViewController::setupPreviewLayer()
{
    const WebcamDevice device = m_capture->device();
    // A camera without a name leaves the default title in place.
    if (!device.localizedName.isEmpty())
        setTitle(device.localizedName);
    changePreviewLayer(m_capture->previewWidget());
}

void WebcamPreViewController::changePreviewLayer(CameraPreviewWidget *preview)
{
    // Callers pass the source's widget without checking whether it changed; without this test the
    // picture on screen would be deleted and then shown again.
    if (preview == m_previewLayer)
        return;
    if (m_previewLayer) {
        // Hidden at once so that old and new pictures do not overlap, but deleted from the event
        // loop, in case the call comes from one of the widget's own events.
        m_previewLayer->hide();
        m_previewLayer->deleteLater();
    }
    m_previewLayer = preview;
    if (!preview)
        return;
    preview->setObjectName(QStringLiteral("previewImageView"));
    preview->setAspectFit(true, qk::palette::windowBody());
    // Adding the widget to the layout makes it a child of the container. The cast relies on the
    // constructor having installed a QGridLayout.
    static_cast<QGridLayout *>(m_containerView->layout())->addWidget(preview, 0, 0);
    preview->show();
    // A widget added later is stacked above its siblings and would cover the title bar.
    m_titleBarView->raise();
}

void WebcamPreViewController::setTitleBarHidden(bool hidden)
{
    m_titleBarView->setVisible(!hidden);
    // The close button belongs to the surrounding window's bar and follows this page's bar. Hosted
    // in another kind of window, the page toggles just its own bar.
    if (auto *windowController = qobject_cast<BaseWindowController *>(window())) {
        if (QKTitleBarView *bar = windowController->titleBarView())
            bar->closeButton()->setVisible(!hidden);
    }
}

bool WebcamPreViewController::isTitleBarHidden() const
{
    // isHidden() reports the bar's own state, so a bar that was not hidden counts as shown even
    // before the window is visible; isVisible() would say otherwise.
    return m_titleBarView->isHidden();
}

void WebcamPreViewController::switchToDevice(const WebcamDevice &device)
{
    // Choosing the camera already in use returns here, so its picture is not interrupted.
    if (!m_capture || device.isNull() || device == m_capture->device())
        return;
    m_capture->setDevice(device);
    // A source that made a new picture widget for the new camera shows that one.
    changePreviewLayer(m_capture->previewWidget());
}

void WebcamPreViewController::deviceChanged(const Notification &notice)
{
    const QString uniqueID = notice.userInfo.value(QLatin1String(recordcontrols::kVideoDeviceChangedUniqueIDKey)).toString();
    // Without a backend the device stays null, which is handled like an unplugged camera: a
    // warning, and the current picture stays.
    const WebcamDevice device = m_backend ? m_backend->deviceWithId(uniqueID) : WebcamDevice();
    if (device.isNull()) {
        LOG_WARN(QStringLiteral("camera %1 is not connected, the preview keeps its camera").arg(uniqueID));
        return;
    }
    switchToDevice(device);
}

void WebcamPreViewController::showEvent(QShowEvent *event)
{
    BaseViewController::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. hideEvent() skips them too, so minimising leaves the camera running.
    if (event->spontaneous())
        return;
    if (m_capture && !m_capture->isRunning()) {
        m_capture->start();
        // Starting may have produced another picture widget; if it did not, this call returns at
        // once.
        changePreviewLayer(m_capture->previewWidget());
    }
    // The id doubles as a flag, so repeated show events do not register a second observer.
    if (!m_deviceObserver) {
        QPointer<WebcamPreViewController> weakSelf(this);
        m_deviceObserver = NotificationCenter::defaultCenter().addObserver(
            QLatin1String(recordcontrols::kNotificationVideoDeviceChanged), this, [weakSelf](const Notification &notice) {
                if (weakSelf)
                    weakSelf->deviceChanged(notice);
            });
    }
    // The bar goes 1 s after opening, even under the pointer, until it leaves and enters again.
    QTimer::singleShot(kTitleBarHideDelayMs, this, [this] { setTitleBarHidden(true); });
}

void WebcamPreViewController::hideEvent(QHideEvent *event)
{
    BaseViewController::hideEvent(event);
    if (event->spontaneous())
        return;
    if (m_capture && m_capture->isRunning())
        m_capture->stop();
    if (m_deviceObserver) {
        NotificationCenter::defaultCenter().removeObserver(m_deviceObserver);
        // Zero lets the next showEvent() register again.
        m_deviceObserver = 0;
    }
}

WebcamWindowCntroller::WebcamWindowCntroller(QWidget *parent)
    : QVAlertWindowController(parent)
{
    // Set before the window is first shown, because Qt hides a visible window when its flags
    // change.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    resize(kSize);
}

// Gives the bottom right corner, kMargin away from both edges. For an area starting at x 100 and
// 1000 wide, the right edge is 1100 and the window's left is 1100 - kSize.width() - kMargin;
// adding the area's origin keeps this right beside a docked panel.
QRect WebcamWindowCntroller::frameInArea(const QRect &availableArea)
{
    return QRect(availableArea.x() + availableArea.width() - kSize.width() - kMargin,
                 availableArea.y() + availableArea.height() - kSize.height() - kMargin, kSize.width(), kSize.height());
}

void WebcamWindowCntroller::showEvent(QShowEvent *event)
{
    // The base class goes first, so the corner position set below is the one that remains.
    QVAlertWindowController::showEvent(event);
    if (event->spontaneous())
        return;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        setGeometry(frameInArea(primary->availableGeometry()));
}

void WebcamWindowCntroller::closeEvent(QCloseEvent *event)
{
    // A handler that returns false keeps the window open. Without a handler the close goes ahead.
    if (m_shouldClose && !m_shouldClose()) {
        event->ignore();
        return;
    }
    QVAlertWindowController::closeEvent(event);
}
