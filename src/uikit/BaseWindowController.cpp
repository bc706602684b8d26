/*
 * Builds a top-level window from nested layouts and swaps one content widget inside it. The
 * constructor makes a container with a content host; applyChrome() adds a title bar, either as the
 * container's first row or laid over the content. Show and hide events drive the analytics report
 * and windowWillClose, and mouse events are offered to the window mover before the default
 * handling. Subclasses choose the chrome, and without it the window keeps its system frame.
 */
#include "uikit/BaseWindowController.h"

#include "uikit/QKPalette.h"
#include "uikit/QKScreen.h"
#include "uikit/QKView.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>

BaseWindowController::BaseWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("containerView"));
    m_layout->addWidget(m_container);
    auto *containerLayout = new QVBoxLayout(m_container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    m_contentHost = new QWidget(m_container);
    containerLayout->addWidget(m_contentHost, 1);
    m_contentLayout = new QVBoxLayout(m_contentHost);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
}

BaseWindowController::~BaseWindowController()
{
    // Closed here while this class's event overrides still work; in QWidget's destructor they
    // would no longer be called. Overrides in a subclass are already out of reach.
    if (isVisible())
        close();
    m_reporter.reportClosed();
}

void BaseWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void BaseWindowController::setContentViewController(QWidget *controller)
{
    // Without this check, setting the current controller again would schedule it for deletion.
    if (controller == m_content)
        return;
    if (m_content) {
        m_contentLayout->removeWidget(m_content);
        m_content->hide();
        // Deletion waits for the event loop, so the old controller may itself have asked for the
        // change from one of its handlers.
        m_content->deleteLater();
    }
    m_content = controller;
    if (!controller)
        return;
    m_contentLayout->addWidget(controller);
    // A child added to a window that is already visible stays hidden until it is shown explicitly.
    controller->show();
    if (!controller->windowTitle().isEmpty())
        setWindowTitle(controller->windowTitle());
    // The new content would otherwise cover a title bar that overlays it.
    if (m_titleBar)
        m_titleBar->raise();
}

void BaseWindowController::setCloseButtonEnabled(bool enabled)
{
    if (m_titleBar)
        m_titleBar->closeButton()->setEnabled(enabled);
}

void BaseWindowController::applyChrome(Chrome chrome, bool customTitleBar)
{
    // Changing window flags hides a visible window, so this belongs before the first show.
    setWindowFlag(Qt::FramelessWindowHint, true);
    QKTitleBarView::Options options;
    options.minimizeButton = chrome == Chrome::Main;
    options.holderOffset = chrome == Chrome::Main ? QPoint(7, 5) : QPoint(0, 1);
    options.showsTitle = customTitleBar;
    m_titleBar = new QKTitleBarView(options, this);
    m_titleBar->setObjectName(QStringLiteral("titleBarView"));
    // The connection below brings only later changes, so the present title is copied once.
    m_titleBar->setTitle(windowTitle());
    connect(this, &QWidget::windowTitleChanged, m_titleBar, &QKTitleBarView::setTitle);
    qk::setQk_backgroundColor(m_container, qk::palette::windowBody());
    if (customTitleBar) {
        qk::setQk_backgroundColor(m_titleBar, qk::palette::titleBar());
        // The cast relies on the constructor giving the container a QVBoxLayout; index 0 puts the
        // strip above the content host.
        static_cast<QVBoxLayout *>(m_container->layout())->insertWidget(0, m_titleBar);
    } else {
        // This title bar is in no layout, so its width has to be set by hand now and after each
        // resize.
        m_titleBarOverlaysContent = true;
        layoutOverlayTitleBar();
    }
    m_titleBar->raise();
    m_movableByBackground = true;
    m_centerOnFirstShow = true;
}

void BaseWindowController::layoutOverlayTitleBar()
{
    if (m_titleBar && m_titleBarOverlaysContent) {
        m_titleBar->setGeometry(0, 0, width(), QKTitleBarView::kHeight);
        m_titleBar->raise();
    }
}

void BaseWindowController::showEvent(QShowEvent *event)
{
    // The flag is cleared at the first show, so a window hidden and shown again stays where the
    // user moved it.
    if (m_centerOnFirstShow && !event->spontaneous()) {
        m_centerOnFirstShow = false;
        const QScreen *screen = this->screen();
        const QRect area = screen ? screen->availableGeometry() : qk::mainScreenAvailableArea();
        move(qk::centeredRect(frameGeometry().size(), area).topLeft());
    }
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_reporter.reportShown(this);
}

void BaseWindowController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous() && !isMinimized()) {
        // Read before reportClosed(), so the signal depends on the state before the report: hiding
        // a window that was not reported as shown emits nothing.
        const bool wasShown = m_reporter.isShown();
        m_reporter.reportClosed();
        if (wasShown)
            emit windowWillClose();
    }
}

void BaseWindowController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlayTitleBar();
}

void BaseWindowController::keyPressEvent(QKeyEvent *event)
{
    // The key goes on to the base class when closing on Escape is off, when there is no title bar,
    // or when the title bar does not take it.
    if (!(m_closesOnEscape && m_titleBar && m_titleBar->closeOnEscape(event)))
        QWidget::keyPressEvent(event);
}

void BaseWindowController::mousePressEvent(QMouseEvent *event)
{
    // The movable flag matters only for starting a drag; moves and releases always ask the mover
    // first.
    if (!m_movableByBackground || !m_mover.mousePress(this, event))
        QWidget::mousePressEvent(event);
}

void BaseWindowController::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_mover.mouseMove(event))
        QWidget::mouseMoveEvent(event);
}

void BaseWindowController::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_mover.mouseRelease(event))
        QWidget::mouseReleaseEvent(event);
}

BaseAlertWindowController::BaseAlertWindowController(QWidget *parent)
    : BaseWindowController(parent)
{
}
