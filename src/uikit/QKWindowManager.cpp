/*
 * Shows a controller's widget in one reusable frameless window, either on its own or as a
 * window-modal dialog over a present window that a mask covers. The manager sets the style and the
 * content, then the delegate, and shows the window last. On closing, the window's closeEvent asks
 * the manager's handler, which asks the delegate; windowWillClose then takes down the HUD state,
 * drops the content and tells the delegate. A forced close skips the question but still runs that
 * cleanup.
 */
#include "uikit/QKWindowManager.h"

#include "platform/core/Log.h"
#include "uikit/BaseWindowController.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKModalWindow.h"
#include "uikit/QKPalette.h"
#include "uikit/QKProgressHUDMaskView.h"
#include "uikit/QKScreen.h"
#include "uikit/QKView.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace {
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::FramelessWindowHint;
// Over a present window the manager's window is a dialog of that window.
constexpr Qt::WindowFlags kHUDWindowFlags = Qt::Dialog | Qt::FramelessWindowHint;
}

QKWindowManagerWindowController::QKWindowManagerWindowController(QWidget *parent)
    : QWidget(parent, kWindowFlags)
{
    qk::setQk_backgroundColor(this, qk::palette::windowBody());
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The title bar lies transparent over the content and shows no title.
    QKTitleBarView::Options options;
    options.holderOffset = QPoint(0, 1);
    m_titleBar = new QKTitleBarView(options, this);
    m_titleBar->setObjectName(QStringLiteral("titleBarView"));
}

QKWindowManagerWindowController::~QKWindowManagerWindowController()
{
    // metaObject() is virtual, and inside this destructor it resolves to this class, so the name
    // of a subclass would not appear in the log.
    LOG_INFO(QStringLiteral("%1 %2").arg(QString::fromLatin1(metaObject()->className()),
                                         QString::fromLatin1(Q_FUNC_INFO)));
}

void QKWindowManagerWindowController::setContentViewController(QWidget *controller)
{
    // The controller's own size, taken before the layout fits it into the window.
    if (controller)
        m_contentSize = controller->testAttribute(Qt::WA_Resized) ? controller->size() : controller->sizeHint();
    // Passing the controller already shown keeps it in place; only its size is measured again and
    // the window fitted to it.
    if (controller != m_content) {
        if (m_content) {
            m_layout->removeWidget(m_content);
            m_content->hide();
            m_content->setParent(nullptr);
            // Deletion is deferred, so a controller whose own code led to the close can finish
            // running first.
            m_content->deleteLater();
        }
        m_content = controller;
        if (controller) {
            m_layout->addWidget(controller);
            controller->show();
        }
    }
    updateWindowFrame();
    if (controller && !controller->windowTitle().isEmpty())
        setWindowTitle(controller->windowTitle());
    // Newly added content would otherwise be stacked above the title bar and cover its controls.
    m_titleBar->raise();
}

void QKWindowManagerWindowController::updateWindowFrame()
{
    // m_contentSize keeps its last value after the content has gone, so the empty window gets its
    // zero size here.
    const QSize size = m_content ? m_contentSize : QSize(0, 0);
    const QRect area = m_presentWindow ? m_presentWindow->frameGeometry() : qk::mainScreenAvailableArea();
    setGeometry(qk::centeredRect(size, area));
}

void QKWindowManagerWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void QKWindowManagerWindowController::closeWithoutAsking()
{
    // close() delivers the close event before it returns, so the flag covers this one close and
    // the next one asks again.
    m_forceClose = true;
    QWidget::close();
    m_forceClose = false;
}

void QKWindowManagerWindowController::closeEvent(QCloseEvent *event)
{
    // The order matters: a forced close never calls the handler, and a window without a handler
    // closes freely.
    if (!m_forceClose && m_shouldClose && !m_shouldClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // Emitted from inside the close event, so the manager's cleanup has run by the time close()
    // returns.
    emit windowWillClose();
}

void QKWindowManagerWindowController::keyPressEvent(QKeyEvent *event)
{
    if (!(m_closesOnEscape && m_titleBar->closeOnEscape(event)))
        QWidget::keyPressEvent(event);
}

void QKWindowManagerWindowController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The title bar is not in the layout, which would give it space of its own, so its width has
    // to follow the window here.
    m_titleBar->setGeometry(0, 0, width(), QKTitleBarView::kHeight);
    m_titleBar->raise();
}

void QKWindowManagerWindowController::mousePressEvent(QMouseEvent *event)
{
    if (!m_mover.mousePress(this, event))
        QWidget::mousePressEvent(event);
}

void QKWindowManagerWindowController::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_mover.mouseMove(event))
        QWidget::mouseMoveEvent(event);
}

void QKWindowManagerWindowController::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_mover.mouseRelease(event))
        QWidget::mouseReleaseEvent(event);
}

QKWindowManager::QKWindowManager(QObject *parent)
    : QObject(parent)
    , m_windowController(new QKWindowManagerWindowController())
{
    // The handler returns the delegate's answer to closeEvent; the signal connected below only
    // announces a close that has already been accepted.
    m_windowController->setShouldCloseHandler([this] { return windowShouldClose(); });
    connect(m_windowController, &QKWindowManagerWindowController::windowWillClose, this,
            &QKWindowManager::windowWillClose);
}

QKWindowManager::~QKWindowManager()
{
    LOG_INFO(QStringLiteral("%1 %2").arg(QString::fromLatin1(metaObject()->className()),
                                         QString::fromLatin1(Q_FUNC_INFO)));
    if (m_presentWindow)
        m_presentWindow->removeEventFilter(this);
    delete m_windowController;
    // The mask may lie on a present window that has been destroyed and took it along; the QPointer
    // is null then, and deleting null does nothing.
    delete m_maskView.data();
}

QKWindowManager &QKWindowManager::defaultManager()
{
    // Lives as long as the process, like the windows it shows.
    static QKWindowManager *instance = new QKWindowManager();
    return *instance;
}

QKWindowManager *QKWindowManager::manager(QObject *parent) { return new QKWindowManager(parent); }

void QKWindowManager::showWindowWithViewController(QWidget *viewController, QKWindowManagerDelegate *delegate)
{
    showViewController(viewController, delegate);
}

void QKWindowManager::showHUDWindowWithViewController(QWidget *viewController, QWidget *window,
                                                      QKWindowManagerDelegate *delegate)
{
    showHUDController(viewController, window, delegate);
}

void QKWindowManager::setDelegate(QKWindowManagerDelegate *delegate)
{
    m_delegate = delegate;
    // A cross cast finds out whether the delegate is also a QObject. If so, its destruction is
    // noticed through the QPointer; if not, nothing watches it, and it must outlive its use by the
    // manager. The flag tells a delegate that never was a QObject from one that has been
    // destroyed, since the pointer is null in both cases.
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

QKWindowManagerDelegate *QKWindowManager::deletate() const
{
    // A delegate that is a QObject and has gone is no delegate any more.
    return m_delegateIsObject && !m_delegateObject ? nullptr : m_delegate;
}

void QKWindowManager::showViewController(QWidget *viewController, QKWindowManagerDelegate *delegate)
{
    m_windowStyle = Window;
    m_viewController = viewController;
    // A parent remains when the window was last put over a present window and that has not been
    // undone. The flags go in with the null parent to make it an independent window again;
    // setParent also hides it, so showWindow has to come later.
    if (m_windowController->parentWidget()) {
        m_windowController->setParent(nullptr, kWindowFlags);
        m_windowController->setWindowModality(Qt::NonModal);
    }
    m_windowController->setContentViewController(viewController);
    setDelegate(delegate);
    m_windowController->showWindow();
}

void QKWindowManager::showHUDController(QWidget *viewController, QWidget *window, QKWindowManagerDelegate *delegate)
{
    m_windowStyle = HUD;
    // Any widget inside the target will do, as window() climbs to its top level. With neither an
    // argument nor a default window, the style is still HUD but the parent, the mask and the event
    // filter are left out.
    m_presentWindow = window ? window->window() : QKKitSettings::defaultWindow();
    m_viewController = viewController;
    // Has to precede setContentViewController, which centres the window on the present window as
    // it fits the content.
    m_windowController->setPresentWindow(m_presentWindow);
    if (m_presentWindow) {
        // A child window, modal to the present window only, so that nothing else is held.
        m_windowController->hide();
        m_windowController->setParent(m_presentWindow, kHUDWindowFlags);
        m_windowController->setWindowModality(Qt::WindowModal);
        qk::keepModalInFront(m_windowController);
    }
    m_windowController->setContentViewController(viewController);
    setDelegate(delegate);
    if (m_presentWindow) {
        // Only kit windows have a close button to disable; for other windows the event filter
        // alone refuses the close.
        if (auto *kitWindow = qobject_cast<BaseWindowController *>(m_presentWindow))
            kitWindow->setCloseButtonEnabled(false);
        m_presentWindow->installEventFilter(this);
        QKProgressHUDMaskView *mask = maskView();
        // The mask becomes a child of the present window, so it is placed in that window's own
        // coordinates. Changing the parent hides a widget, hence the show() after it.
        mask->setParent(m_presentWindow);
        mask->setGeometry(m_presentWindow->rect());
        mask->show();
        mask->raise();
    }
    m_windowController->showWindow();
}

QKProgressHUDMaskView *QKWindowManager::maskView()
{
    // Created on first use, and again if a present window was destroyed with the mask on it, which
    // leaves the QPointer null.
    if (!m_maskView)
        m_maskView = new QKProgressHUDMaskView();
    return m_maskView;
}

// Goes through the close event with the question, so the delegate can refuse; close() below cannot
// be refused.
void QKWindowManager::performClose() { m_windowController->close(); }

void QKWindowManager::close() { m_windowController->closeWithoutAsking(); }

void QKWindowManager::resetPresentWindow()
{
    // The cast gives null both for a present window that has gone and for one that is not a kit
    // window.
    if (auto *kitWindow = qobject_cast<BaseWindowController *>(m_presentWindow.data()))
        kitWindow->setCloseButtonEnabled(true);
    if (m_presentWindow)
        m_presentWindow->removeEventFilter(this);
    if (m_maskView) {
        m_maskView->hide();
        // Detached rather than deleted, so the same mask serves the next overlay and does not end
        // with this present window.
        m_maskView->setParent(nullptr);
    }
}

bool QKWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    // The present window stays open while the overlay is on it.
    if (watched == m_presentWindow && m_windowStyle == HUD && event->type() == QEvent::Close
        && m_windowController->isVisible()) {
        // Ignoring the event makes the present window's close() fail, and returning true keeps the
        // event from reaching that window's own handler.
        event->ignore();
        return true;
    }
    if (watched == m_presentWindow && event->type() == QEvent::Resize && m_maskView
        && m_maskView->parentWidget() == m_presentWindow) {
        // No layout holds the mask, so it is fitted to the present window by hand whenever that is
        // resized.
        m_maskView->setGeometry(m_presentWindow->rect());
    }
    return QObject::eventFilter(watched, event);
}

bool QKWindowManager::windowShouldClose()
{
    QKWindowManagerDelegate *delegate = deletate();
    return delegate ? delegate->windowShouldClose(m_windowController) : true;
}

void QKWindowManager::windowWillClose()
{
    if (m_windowStyle == HUD) {
        // Runs within the window's close event. The window leaves its parent before the present
        // window gets its close button back and loses the filter and mask.
        m_windowController->hide();
        if (m_windowController->parentWidget()) {
            m_windowController->setParent(nullptr, kWindowFlags);
            m_windowController->setWindowModality(Qt::NonModal);
        }
        resetPresentWindow();
    }
    // The content is let go before the delegate is told, so viewController() is already null in
    // the delegate's windowWillClose.
    m_windowController->setContentViewController(nullptr);
    m_viewController = nullptr;
    if (QKWindowManagerDelegate *delegate = deletate())
        delegate->windowWillClose(m_windowController);
}
