/*
 * Puts progress, loading indicators, alerts or a caller's own widget over an application window.
 * The static functions forward to the shared instance, whose present functions build the content
 * and hand it to presentViewController, which closes the HUD on screen and picks the sheet or the
 * child-window path. Both paths go through makeWindowController, which records the present window
 * and the content window that later steps read. A HUD goes down by two routes: dismissHUD forgets
 * the content window before closing it, while handleWindowWillClose serves a window closed from
 * elsewhere and may run a progress's cancel action. The stored content window pointer tells the
 * two apart.
 */
#include "uikit/QKProgressHUD.h"

#include "platform/core/Log.h"
#include "uikit/BaseWindowController.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKModalWindow.h"
#include "uikit/QKPalette.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKProgressHUDMaskView.h"
#include "uikit/QKScreen.h"

#include <utility>

// With a present window and the child-window style no modality is set here: the veil that
// showAlertController lays over the present window holds back its clicks instead. The present
// window sits in a QPointer, so placeWindow falls back to the screen once that window has been
// destroyed.
QKProgressHUDWindowController::QKProgressHUDWindowController(QKProgressHUD *hud, QWidget *presentWindow,
                                                             qint64 preferredStyle)
    : QKDialogWindowController(presentWindow, true)
    , m_hud(hud)
    , m_presentWindow(presentWindow)
    , m_preferredStyle(preferredStyle)
{
    // Without a window to stand on, the HUD holds the whole application, as a sheet would
    // hold its window.
    if (!presentWindow)
        setWindowModality(Qt::ApplicationModal);
    else if (preferredStyle == QKProgressHUD::SheetStyle)
        setWindowModality(Qt::WindowModal);
}

void QKProgressHUDWindowController::present()
{
    // Placed before it is shown, so the window comes up at its final spot instead of jumping
    // there.
    placeWindow();
    qk::keepModalInFront(this);
    show();
    raise();
    activateWindow();
}

void QKProgressHUDWindowController::placeWindow()
{
    if (!m_presentWindow) {
        move(qk::centeredRect(frameGeometry().size(), qk::mainScreenAvailableArea()).topLeft());
        return;
    }
    // A sheet 380 wide over a window at x 100 that is 1000 wide gets x = 100 + (1000 - 380) / 2 =
    // 410. A sheet wider than its window gets a negative offset and sticks out equally on both
    // sides.
    const QRect frame = m_presentWindow->frameGeometry();
    if (m_preferredStyle == QKProgressHUD::SheetStyle) {
        // A sheet: centred across the window, just below its title bar.
        move(frame.x() + (frame.width() - width()) / 2, frame.y() + QKTitleBarView::kHeight);
        return;
    }
    move(qk::centeredRect(frameGeometry().size(), frame).topLeft());
}

QKProgressHUD::QKProgressHUD(QObject *parent)
    : QObject(parent)
    , m_backgroundColor(qk::palette::windowBody())
{
}

// Takes down a HUD still on screen, which also hides the veil and gives the present window its
// close button back.
QKProgressHUD::~QKProgressHUD() { dismissHUD(); }

// Held by pointer, so the destructor, which would close windows, does not run during static
// destruction, when the QApplication may be gone.
QKProgressHUD &QKProgressHUD::sharedInstance()
{
    // Lives as long as the process, like the windows it shows.
    static QKProgressHUD *instance = new QKProgressHUD();
    return *instance;
}

QKProgressHUDMaskView *QKProgressHUD::maskView()
{
    // The veil becomes a child of the window it covers and dies with it. The QPointer is then null
    // again, and the next call builds a new veil.
    if (!m_maskView)
        m_maskView = new QKProgressHUDMaskView();
    return m_maskView;
}

void QKProgressHUD::presentViewController(QWidget *viewController, QWidget *window)
{
    // Never two HUDs: whatever stands is closed first.
    if (m_contentWindowController)
        dismissHUD();
    // The style is read at each presentation: changing it affects the next HUD, not the one on
    // screen.
    if (m_preferredStyle == SheetStyle)
        showSheetController(viewController, window);
    else
        showAlertController(viewController, window);
}

// Cheap to call repeatedly as work advances: while a progress HUD is visible its content is
// updated and no window is rebuilt. In that case the window argument is ignored, so the HUD stays
// over the window it was first shown on.
void QKProgressHUD::presentProgress(double progress, const QString &message, QWidget *window, Action cancelAction)
{
    if (m_contentWindowController && m_contentWindowController->isVisible()) {
        if (auto *current = qobject_cast<QKProgressHUDProgressViewController *>(
                m_contentWindowController->contentViewController())) {
            // A null message keeps the text on screen, while an empty but non-null one clears it.
            current->setProgress(progress);
            if (!message.isNull())
                current->setMessage(message);
            // An action is only added where none is set. The button is disabled once cancel was
            // clicked, so progress reports still arriving from the work being stopped do not arm
            // it again.
            if (cancelAction && !current->hasCancelAction() && current->cancelButton()->isEnabled())
                current->setCancelAction(std::move(cancelAction));
            return;
        }
    }
    auto *controller = new QKProgressHUDProgressViewController(message);
    controller->setProgress(progress);
    // Set before the content is presented: makeWindowController asks for the cancel action to
    // decide on the close hint, and the content already has the height its button needs.
    controller->setCancelAction(std::move(cancelAction));
    presentViewController(controller, window);
}

void QKProgressHUD::presentLoading(const QString &message, QWidget *window)
{
    // Unlike progress, a loading HUD is not updated in place: a second call closes the first
    // window and builds another.
    presentViewController(new QKProgressHUDLoadingViewController(message), window);
}

void QKProgressHUD::presentAlert(const QString &title, const QString &message, quint64 alertType,
                                 const QString &cancelTitle, Action cancelAction, const QString &commitTitle,
                                 Action commitAction, QWidget *window)
{
    presentViewController(new QKProgressHUDAlertViewController(title, message, alertType, cancelTitle,
                                                               std::move(cancelAction), commitTitle,
                                                               std::move(commitAction)),
                          window);
}

void QKProgressHUD::presentCustomController(QWidget *viewController, QWidget *window)
{
    presentViewController(viewController, window);
}

QKProgressHUDWindowController *QKProgressHUD::makeWindowController(QWidget *viewController, QWidget *window)
{
    // The caller may pass a nested widget; the HUD stands on the top-level window around it. With
    // neither a window given nor a default one the pointer is null, and the HUD becomes
    // application modal on the screen.
    QWidget *present = window ? window : QKKitSettings::defaultWindow();
    m_presentWindow = present ? present->window() : nullptr;
    auto *windowController = new QKProgressHUDWindowController(this, m_presentWindow, m_preferredStyle);
    m_contentWindowController = windowController;
    windowController->setContentViewController(viewController);
    // Work that can be stopped may be closed by the window manager too (Alt+F4): that stops it.
    if (auto *progress = qobject_cast<QKProgressHUDProgressViewController *>(viewController);
        progress && progress->hasCancelAction())
        windowController->setWindowFlag(Qt::WindowCloseButtonHint, true);
    // Having this object as context drops the connection if the HUD is destroyed first. The window
    // is captured so that the handler can tell a replaced window from the current one.
    connect(windowController, &QKDialogWindowController::windowWillClose, this,
            [this, windowController] { handleWindowWillClose(windowController); });
    return windowController;
}

void QKProgressHUD::showSheetController(QWidget *viewController, QWidget *window)
{
    makeWindowController(viewController, window)->present();
}

void QKProgressHUD::showAlertController(QWidget *viewController, QWidget *window)
{
    // Comes first because it sets m_presentWindow, which the veil code below reads.
    QKProgressHUDWindowController *windowController = makeWindowController(viewController, window);
    if (m_presentWindow) {
        auto *kitWindow = qobject_cast<BaseWindowController *>(m_presentWindow.data());
        // The close button is turned off for the HUD's duration; resetPresentWindow turns it on
        // again.
        if (kitWindow && !m_keepsWindowCloseControl)
            kitWindow->setCloseButtonEnabled(false);
        // The veil takes every click on the window below until the HUD goes.
        QKProgressHUDMaskView *mask = maskView();
        // Reparenting hides a widget in Qt, so the show() below is needed even for a veil that was
        // visible before.
        if (mask->parentWidget() != m_presentWindow)
            mask->setParent(m_presentWindow);
        mask->setGeometry(m_presentWindow->rect());
        mask->show();
        // Raised above its siblings first; with m_keepsWindowCloseControl the title bars are then
        // raised above the veil. The other way round the veil would cover them.
        mask->raise();
        if (m_keepsWindowCloseControl)
            for (QKTitleBarView *titleBar :
                 m_presentWindow->findChildren<QKTitleBarView *>(Qt::FindDirectChildrenOnly))
                titleBar->raise();
    }
    windowController->present();
}

void QKProgressHUD::dismissHUD()
{
    // Let go first: a window this HUD closes itself is not one closed from outside.
    QPointer<QKProgressHUDWindowController> windowController = std::exchange(m_contentWindowController, nullptr);
    // Done before close(), and with m_contentWindowController already null: the windowWillClose
    // that follows no longer matches in handleWindowWillClose, so dismissing a progress does not
    // run its cancel action.
    resetPresentWindow();
    if (windowController)
        windowController->close();
}

void QKProgressHUD::resetPresentWindow()
{
    // m_presentWindow is not cleared, so presentWindow() keeps answering until the next
    // makeWindowController replaces it or the window is destroyed.
    if (auto *kitWindow = qobject_cast<BaseWindowController *>(m_presentWindow.data()))
        kitWindow->setCloseButtonEnabled(true);
    // Only hidden: the veil stays a child of its window, which may be going away right now.
    if (m_maskView)
        m_maskView->hide();
}

void QKProgressHUD::handleWindowWillClose(const QKProgressHUDWindowController *window)
{
    // Stops here for a window that dismissHUD is closing, since the stored pointer is null by
    // then.
    if (window != m_contentWindowController)
        return;
    // Cleared, and the present window released, before the cancel action runs: an action that
    // dismisses or shows another HUD then does not meet the closing window.
    m_contentWindowController = nullptr;
    resetPresentWindow();
    // Closed from outside: work that can be stopped is stopped, as its cancel button would.
    if (auto *progress = qobject_cast<QKProgressHUDProgressViewController *>(window->contentViewController());
        progress && progress->hasCancelAction()) {
        LOG_INFO(QStringLiteral("the progress window was closed: its work is cancelled."));
        progress->clickCancel();
    }
}

// The empty QString is null, which means "keep the current text" when a progress HUD is already on
// screen.
void QKProgressHUD::showProgress(double progress) { sharedInstance().presentProgress(progress, {}, nullptr); }

void QKProgressHUD::showProgress(double progress, QWidget *window)
{
    sharedInstance().presentProgress(progress, {}, window);
}

void QKProgressHUD::showProgress(double progress, const QString &message)
{
    sharedInstance().presentProgress(progress, message, nullptr);
}

void QKProgressHUD::showProgress(double progress, const QString &message, QWidget *window)
{
    sharedInstance().presentProgress(progress, message, window);
}

void QKProgressHUD::showProgress(double progress, const QString &message, QWidget *window, Action cancelAction)
{
    sharedInstance().presentProgress(progress, message, window, std::move(cancelAction));
}

// With a null message the loading content keeps its own localized text.
void QKProgressHUD::showLoading() { sharedInstance().presentLoading({}, nullptr); }
void QKProgressHUD::showLoadingInWindow(QWidget *window) { sharedInstance().presentLoading({}, window); }
void QKProgressHUD::showLoadingWithMessage(const QString &message) { sharedInstance().presentLoading(message, nullptr); }

void QKProgressHUD::showLoadingWithMessage(const QString &message, QWidget *window)
{
    sharedInstance().presentLoading(message, window);
}

// Without a cancel action the alert shows only its commit button, and the null titles leave the
// localized defaults in place. The call returns at once; the answer arrives through the action.
void QKProgressHUD::showAlertWithTitle(const QString &title, const QString &message, Action commitAction)
{
    sharedInstance().presentAlert(title, message, AlertTypeNormal, {}, {}, {}, std::move(commitAction), nullptr);
}

void QKProgressHUD::showErrorAlertWithTitle(const QString &title, const QString &message, Action commitAction)
{
    sharedInstance().presentAlert(title, message, AlertTypeError, {}, {}, {}, std::move(commitAction), nullptr);
}

void QKProgressHUD::showAlertWithTitle(const QString &title, const QString &message, Action commitAction,
                                       QWidget *window)
{
    sharedInstance().presentAlert(title, message, AlertTypeNormal, {}, {}, {}, std::move(commitAction), window);
}

void QKProgressHUD::showErrorAlertWithTitle(const QString &title, const QString &message, Action commitAction,
                                            QWidget *window)
{
    sharedInstance().presentAlert(title, message, AlertTypeError, {}, {}, {}, std::move(commitAction), window);
}

// The cancel button appears only if cancelAction is set. The type picks the badge.
void QKProgressHUD::showAlertWithTitle(const QString &title, const QString &message, quint64 alertType,
                                       Action cancelAction, Action commitAction, QWidget *window)
{
    sharedInstance().presentAlert(title, message, alertType, {}, std::move(cancelAction), {},
                                  std::move(commitAction), window);
}

void QKProgressHUD::showAlertWithTitle(const QString &title, const QString &message, quint64 alertType,
                                       const QString &cancelTitle, Action cancelAction, const QString &commitTitle,
                                       Action commitAction, QWidget *window)
{
    sharedInstance().presentAlert(title, message, alertType, cancelTitle, std::move(cancelAction), commitTitle,
                                  std::move(commitAction), window);
}

void QKProgressHUD::showCustomController(QWidget *viewController)
{
    sharedInstance().presentCustomController(viewController, nullptr);
}

void QKProgressHUD::showCustomController(QWidget *viewController, QWidget *window)
{
    sharedInstance().presentCustomController(viewController, window);
}

void QKProgressHUD::dismiss() { sharedInstance().dismissHUD(); }
