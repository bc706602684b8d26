#include "uikit/QKAlertView.h"

#include "platform/core/Log.h"

#include <QApplication>
#include <QTimer>

QKAlertView::QKAlertView(QObject *parent)
    : QObject(parent)
{
}

QKAlertView &QKAlertView::sharedView()
{
    static QKAlertView *instance = new QKAlertView(QCoreApplication::instance());
    return *instance;
}

void QKAlertView::setItem(const QKAlertItemPtr &item) { m_item = item; }

void QKAlertView::showInWindow(QWidget *window) { showViewInWindow(window); }

void QKAlertView::showViewInWindow(QWidget *)
{
    if (!m_item)
        return;
    if (m_item->type() == QKAlertItem::Modal)
        showRequestWindow();
    else if (m_item->type() == QKAlertItem::Sheet)
        showSheetWindow();
}

void QKAlertView::showRequestWindow()
{
    present(new QKModalWindowController());
}

void QKAlertView::showSheetWindow()
{
    QWidget *parentWindow = m_item->window() ? m_item->window()->window() : QApplication::activeWindow();
    m_sheetWindow = parentWindow;
    if (!parentWindow) {
        // With no window to hold the sheet the dialog cannot appear; it closes at once so
        // that the dialogs behind it are not held up for good.
        LOG_WARN(QStringLiteral("A sheet dialog has no window to appear on; it is closed unseen."));
        QTimer::singleShot(0, this, [this, item = m_item] { handleWindowDidClose(item, 0); });
        return;
    }
    present(new QKSheetWindowController(parentWindow));
}

void QKAlertView::present(QKDialogWindowController *window)
{
    m_contentWindowController = window;
    window->setContentViewController(m_item->controller());
    // The window reports the close of its own item only: a later close elsewhere can
    // never finish another dialog.
    connect(window, &QKDialogWindowController::windowWillClose, this,
            [this, item = m_item] { handleWindowDidClose(item, 0); });
    window->showLater();
}

void QKAlertView::dismiss() { dismissView(); }

void QKAlertView::dismissView()
{
    if (!m_item || (m_item->type() != QKAlertItem::Modal && m_item->type() != QKAlertItem::Sheet))
        return;
    if (m_contentWindowController)
        m_contentWindowController->close();
}

void QKAlertView::handleWindowDidClose(const QKAlertItemPtr &item, qint64 code)
{
    if (!item)
        return;
    if (item->closeBlock())
        item->closeBlock()(code);
    item->finish();
}
