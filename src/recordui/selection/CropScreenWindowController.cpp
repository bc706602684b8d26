#include "recordui/selection/CropScreenWindowController.h"

#include "platform/core/Log.h"
#include "recordui/selection/CropCommittedOverlay.h"
#include "recordui/selection/CropScreenManager.h"
#include "recordui/selection/CropToolbarViewController.h"
#include "recordui/selection/KZCropBorderView.h"
#include "recordui/selection/ZQClipView.h"
#include "recordui/selection/ZQClipWindow.h"
#include "uikit/QKButton.h"
#include "uikit/ZXLocalization.h"

#include <QTimer>

namespace {

// The dimming falls to its committed level in about the platform's usual animation time.
constexpr int kCommitFadeMs = 250;
// The longest the selection window waits for the committed overlay's first picture.
constexpr int kSelectionHandOverBoundMs = 1000;

} // namespace

CropScreenWindowController::CropScreenWindowController(CropScreenManager *manager, Setup setup)
    : m_manager(manager), m_setup(std::move(setup))
{
}

CropScreenWindowController::~CropScreenWindowController() { cleanup(); }

ZQClipWindow *CropScreenWindowController::window() const { return m_window; }
ZQClipView *CropScreenWindowController::clipView() const { return m_view; }
CropToolbarViewController *CropScreenWindowController::toolbar() const { return m_toolbar; }
CropCommittedOverlay *CropScreenWindowController::committedOverlay() const { return m_committedOverlay; }

void CropScreenWindowController::startCropScreen()
{
    const QRect geometry = m_setup.screen.logical;
    m_window = new ZQClipWindow(geometry, m_setup.translucent);
    m_view = new ZQClipView(nullptr, m_setup.clock);
    m_view->setObjectName(QStringLiteral("ZQClipView"));
    m_window->setContentView(m_view);
    if (!m_setup.translucent)
        m_view->setFrozenBackground(m_setup.frozenBackground);
    m_toolbar = new CropToolbarViewController();
    m_view->showClipViewWithFrame(QRectF(QPointF(0, 0), QSizeF(geometry.size())), m_toolbar);

    connect(m_view, &ZQClipView::clipViewMouseMoved, this, &CropScreenWindowController::clipViewMouseMoved);
    connect(m_view, &ZQClipView::clipViewDidShowToolBar, this, [this] {
        if (m_manager)
            m_manager->cropScreenWindowControllerDidSelectRegion(this);
    });
    connect(m_toolbar, &CropToolbarViewController::cropToolbarDidSelectCommit, this,
            &CropScreenWindowController::cropToolbarDidSelectCommit);
    connect(m_toolbar, &CropToolbarViewController::cropToolbarDidSelectCancel, this,
            &CropScreenWindowController::cropToolbarDidSelectCancel);
    m_escapeCancels = true;
    connect(m_window, &ZQClipWindow::escapePressed, this, [this] {
        if (m_escapeCancels)
            cropToolbarDidSelectCancel();
    });
    // Return confirms a drawn region as the start button does; before a region is drawn
    // (no toolbar yet) it does nothing.
    connect(m_window, &ZQClipWindow::returnPressed, this, [this] {
        if (m_escapeCancels && m_toolbar && m_toolbar->isVisible() && m_toolbar->startButton()->isEnabled())
            m_toolbar->startAction();
    });

    m_window->show();
    makeKeyAndOrderFront();
}

void CropScreenWindowController::makeKeyAndOrderFront()
{
    if (!m_window || !m_window->isVisible())
        return;
    m_window->raise();
    m_window->activateWindow();
    m_window->setFocus(Qt::ActiveWindowFocusReason);
}

void CropScreenWindowController::removeEventMonitor() { m_escapeCancels = false; }

void CropScreenWindowController::orderOut()
{
    if (m_window)
        m_window->hide();
}

void CropScreenWindowController::cleanup()
{
    m_escapeCancels = false;
    if (m_view)
        m_view->cropBorderView()->stopDashAnimation();
    // Later: the call may come from a signal of the window or of one of its buttons.
    for (QWidget *window : {static_cast<QWidget *>(m_committedOverlay), static_cast<QWidget *>(m_window)}) {
        if (window) {
            window->hide();
            window->deleteLater(); // the shade owns the view and the toolbar
        }
    }
    m_committedOverlay = nullptr;
    m_window = nullptr;
}

QList<quint32> CropScreenWindowController::ownWindowIds() const
{
    QList<quint32> ids;
    if (m_window && m_window->testAttribute(Qt::WA_WState_Created))
        ids.append(quint32(m_window->winId()));
    if (m_committedOverlay && m_committedOverlay->testAttribute(Qt::WA_WState_Created))
        ids.append(quint32(m_committedOverlay->winId()));
    return ids;
}

void CropScreenWindowController::clipViewMouseMoved(const QPointF &globalPosition)
{
    if (!m_manager || !m_view)
        return;
    if (!m_view->haveSetClearColor())
        m_view->setHaveSetClearColor(true);
    // The shade under the pointer takes the keyboard, so Escape reaches it.
    if (m_window && !m_window->isActiveWindow())
        m_manager->changeKeyWindowWithScreen(m_setup.screen.name);
    m_view->setFrameForContentView(m_manager->highlightedFrame(globalPosition, m_setup.screen));
}

void CropScreenWindowController::cropToolbarDidSelectCommit()
{
    if (!m_view || m_committing)
        return;
    const QRectF selection = m_view->contentRect().translated(QPointF(m_setup.screen.logical.topLeft()));
    const std::optional<CropRegion> region = committedRegion(selection, m_setup.screen, m_setup.displayId);
    if (!region) {
        LOG_WARN(QStringLiteral("The region (%1, %2, %3 x %4) lies off screen %5: not committed")
                     .arg(selection.x()).arg(selection.y()).arg(selection.width()).arg(selection.height())
                     .arg(m_setup.screen.name));
        m_view->showMessage(ZXLocalizedString(QStringLiteral("The selected region is not on the screen")));
        return;
    }
    m_committing = true;
    if (m_manager)
        m_manager->cropScreenWindowControllerRemoveEventMonitor(this);
    m_view->showCommitted();
    m_view->animateOverlayAlpha(CropCommittedOverlay::kDimming, kCommitFadeMs, [this, region = *region] {
        finishCrop(region);
    });
}

void CropScreenWindowController::finishCrop(const CropRegion &region)
{
    m_committedOverlay = new CropCommittedOverlay(m_setup.screen.logical, QRectF(region.rect), m_setup.translucent);
    // The selection window, which looks the same by now, goes once the overlay's first
    // picture is out: hidden at once, the screen would show neither shade nor border for
    // as long as the overlay takes to paint. An overlay that never paints (its screen has
    // gone) must not leave the selection window catching the mouse: a bound hides it.
    const auto hideSelection = [window = m_window] {
        if (window)
            window->hide();
    };
    connect(m_committedOverlay, &CropCommittedOverlay::firstPainted, m_committedOverlay, hideSelection);
    QTimer::singleShot(kSelectionHandOverBoundMs, m_committedOverlay, hideSelection);
    m_committedOverlay->show();
    if (m_manager)
        m_manager->cropScreenWindowControllerDidCommit(this, region);
}

void CropScreenWindowController::cropToolbarDidSelectCancel()
{
    if (m_committing)
        return;
    cleanup();
    if (m_manager)
        m_manager->cropScreenWindowControllerDidCancel(this);
}
