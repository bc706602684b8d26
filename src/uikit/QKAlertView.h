#pragma once

#include "uikit/QKAlertItem.h"
#include "uikit/QKDialogWindowController.h"

#include <QObject>
#include <QPointer>

// Puts the active dialog of the queue on screen, as a modal window of its own or as a
// sheet on a parent window, and tells the item when that window has closed.
class QKAlertView : public QObject
{
    Q_OBJECT
public:
    explicit QKAlertView(QObject *parent = nullptr);
    static QKAlertView &sharedView();

    void setItem(const QKAlertItemPtr &item);
    QKAlertItemPtr item() const { return m_item; }
    QKDialogWindowController *contentWindowController() const { return m_contentWindowController; }
    QWidget *sheetWindow() const { return m_sheetWindow; }

    void showInWindow(QWidget *window);
    void showViewInWindow(QWidget *window);
    void dismiss();
    void dismissView();

private:
    void showRequestWindow();
    void showSheetWindow();
    void present(QKDialogWindowController *window);
    // Runs the item's close block once and finishes it.
    void handleWindowDidClose(const QKAlertItemPtr &item, qint64 code);

    QPointer<QKDialogWindowController> m_contentWindowController;
    QPointer<QWidget> m_sheetWindow;
    QKAlertItemPtr m_item;
};
