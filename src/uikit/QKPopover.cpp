/*
 * Shows content in bubble windows beside an anchor view and closes them when the focus moves
 * elsewhere. QKPopover holds the bubble shown last and ties it to the application's focus and
 * state signals; QKMenuPopover presents menus through that same shared object, so a menu and a
 * popover replace each other. A startup hook records the last focused window that is not a popup,
 * which showContentView needs to tell a returning focus from a new one. QKPopoverWindowController
 * is separate: a plain window that places itself and closes on losing activation.
 */
#include "uikit/QKPopover.h"

#include "platform/core/Log.h"
#include "uikit/QKMenu.h"
#include "uikit/QKView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtMath>

qk::bubble::Style QKMenuPopWindow::defaultStyle()
{
    qk::bubble::Style style;
    style.borderWidth = 2;
    style.viewMargin = 2;
    style.arrowBaseWidth = 20;
    style.arrowHeight = 8;
    style.hasArrow = false;
    style.cornerRadius = 4;
    style.drawsRoundCornerBesideArrow = true;
    return style;
}

QKMenuPopWindow *QKMenuPopWindow::initWithView(QWidget *view, const QRectF &rect, QWidget *positioningView, int side,
                                               qreal distance)
{
    return view ? new QKMenuPopWindow(view, rect, positioningView, side, distance) : nullptr;
}

QKMenuPopWindow::QKMenuPopWindow(QWidget *view, const QRectF &rect, QWidget *positioningView, int side, qreal distance)
    : QKBubbleWindow(Kind::Popup, view, rect, positioningView, qk::bubble::sideFromEdgeCode(side), distance,
                     defaultStyle())
{
    // Like the popovers: the other side when its own has no room, and slid onto the screen.
    setKeepsOnScreen(true);
}

void QKMenuPopWindow::setPositioningRect(const QRectF &rect, int side)
{
    // The converted side selects the base class's overload, so this does not call itself.
    setPositioningRect(rect, qk::bubble::sideFromEdgeCode(side));
}

namespace {

// The window that had the focus last, pop windows aside. A pop window takes the focus while it
// is shown, and the focus may be nowhere for a moment while one grabs the keyboard or as it
// closes; then it comes back to that window.
QPointer<QWindow> &lastFocusWindow()
{
    // A guarded pointer, so a window destroyed meanwhile reads as null rather than dangling.
    static QPointer<QWindow> window;
    return window;
}

void followTheFocus()
{
    // A program without a GUI has no focus windows to follow, and the cast gives null there.
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    QObject::connect(application, &QGuiApplication::focusWindowChanged, application, [](QWindow *focus) {
        if (focus && focus->type() != Qt::Popup)
            lastFocusWindow() = focus;
    });
}

} // namespace

// From the application's start: the first popover may open while the focus is nowhere.
Q_COREAPP_STARTUP_FUNCTION(followTheFocus)

QKPopover &QKPopover::sharedPopover()
{
    // Allocated and not deleted, so it is not torn down during static destruction, after the
    // application object has gone.
    static QKPopover *instance = new QKPopover;
    return *instance;
}

qk::bubble::Style QKPopover::popoverStyle()
{
    qk::bubble::Style style;
    style.borderWidth = 1;
    style.viewMargin = 1;
    style.arrowBaseWidth = 20;
    style.arrowHeight = 10;
    style.hasArrow = true;
    style.cornerRadius = 6;
    style.drawsRoundCornerBesideArrow = true;
    return style;
}

void QKPopover::showContentView(QWidget *content, const QRectF &rect, QWidget *view, int preferredEdge)
{
    // One popover at a time: the one shown before goes first.
    close();
    if (!content)
        return;
    const QColor background = qk::qk_backgroundColor(content).isValid() ? qk::qk_backgroundColor(content)
                                                                         : QColor(Qt::white);
    auto *window = new QKBubbleWindow(QKBubbleWindow::Kind::Popup, content, rect, view,
                                      qk::bubble::sideFromEdgeCode(preferredEdge), 0, popoverStyle());
    window->setBackgroundColor(background);
    window->setBorderColor(QColor::fromRgbF(1, 1, 1, 0.1f));
    window->setKeepsOnScreen(true);
    // m_popover must be set before the signals are connected: the dismissed handler compares
    // against it to tell whether its window is still the current one.
    m_popover = window;
    connect(window, &QKBubbleWindow::dismissed, this, [this, window] {
        // A dismissal reported after a newer popover took over must not cut the newer one's
        // connections, which live in the same two members.
        if (m_popover == window) {
            disconnect(m_focusConnection);
            disconnect(m_stateConnection);
        }
        emit popoverClosed();
    });
    QPointer<QWidget> anchorWindow = view ? view->window() : nullptr;
    // The window that had the focus as the popover opened is not another window: the focus
    // may come back to it late, after a pop window closed or a grab ended.
    const QPointer<QWindow> focusAtOpen = lastFocusWindow();
    // The bubble is the context object, so the connection also ends when the bubble is destroyed.
    m_focusConnection = connect(qApp, &QGuiApplication::focusWindowChanged, window,
                                [window, anchorWindow, focusAtOpen](QWindow *focus) {
        // No focus at all is taken as a passing state, and focus on the bubble itself is expected;
        // neither closes it.
        if (!focus || focus == window->windowHandle() || focus == focusAtOpen)
            return;
        if (anchorWindow && focus == anchorWindow->windowHandle())
            return;
        window->dismiss();
    });
    // Switching to another application may bring just a null focus window, which the handler above
    // ignores, so the application state is watched as well.
    m_stateConnection = connect(qApp, &QGuiApplication::applicationStateChanged, window, [window](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            window->dismiss();
    });
    window->show();
}

void QKPopover::close()
{
    // The pointer is cleared after dismiss(), so that a dismissed signal sent during the call
    // still matches and drops the connections.
    if (m_popover)
        m_popover->dismiss();
    m_popover = nullptr;
}

bool QKPopover::isShown() const { return m_popover && !m_popover->isDismissed() && m_popover->isVisible(); }

QKMenuPopover &QKMenuPopover::defaultPopover()
{
    static QKMenuPopover instance;
    return instance;
}

void QKMenuPopover::popMenu(QKMenu *menu, QWidget *view, bool /*withArrow*/)
{
    if (!menu)
        return;
    QKPopover &presenter = QKPopover::sharedPopover();
    // Edge 3 is below the view. Showing comes first because the settings below need the bubble it
    // creates.
    presenter.showContentView(menu, view ? QRectF(view->rect()) : QRectF(), view, 3);
    if (QKBubbleWindow *window = presenter.popover()) {
        window->setViewSize(menu->intrinsicContentSize());
        // Replaces the background that showContentView chose from the content widget.
        window->setBackgroundColor(menu->backgroundColor());
        window->setViewReleaseHandler(&QKMenu::releaseFromWindow);
    }
}

void QKMenuPopover::closePopover() { QKPopover::sharedPopover().close(); }

bool QKMenuPopover::isVisible() { return QKPopover::sharedPopover().isShown(); }

QKPopoverWindowController::QKPopoverWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

QKPopoverWindowController::~QKPopoverWindowController()
{
    // In a destructor metaObject() resolves to this class, so the log shows this name for a
    // subclass too.
    LOG_INFO(QStringLiteral("%1 %2").arg(QString::fromLatin1(metaObject()->className()), QString::fromLatin1(__func__)));
}

void QKPopoverWindowController::showRelativeToRect(const QRectF &rect, QWidget *view, int preferredEdge)
{
    m_positioningRect = rect;
    m_positioningView = view;
    m_preferredEdge = preferredEdge;
    updateWindowFrame();
    show();
    raise();
    activateWindow();
}

// Works in global coordinates: the anchor is the view's whole rectangle, and the frame computed
// beside it is then shifted into the screen's available area. Without a view the anchor is an
// empty rectangle at the origin.
void QKPopoverWindowController::updateWindowFrame()
{
    const QRectF anchor = m_positioningView
                              ? QRectF(m_positioningView->mapToGlobal(QPointF(0, 0)), QSizeF(m_positioningView->size()))
                              : QRectF();
    QRectF frame = qk::bubble::popoverFrame(QSizeF(size()), m_preferredEdge, anchor, m_positioningRect.size(),
                                            m_distance);
    // The screen is the one under the anchor's centre; a centre lying on no screen falls back to
    // the primary one, which can be null as well.
    const QScreen *screen = QGuiApplication::screenAt(anchor.center().toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        frame = qk::bubble::shiftedInside(frame, QRectF(screen->availableGeometry()));
    // Rounds down rather than towards zero, so that screens left of or above the origin behave
    // alike: -10.5 becomes -11.
    move(qFloor(frame.x()), qFloor(frame.y()));
}

void QKPopoverWindowController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The visibility test keeps activation changes before the first show from closing the window.
    // Closing also deletes it, because of WA_DeleteOnClose.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        close();
}
