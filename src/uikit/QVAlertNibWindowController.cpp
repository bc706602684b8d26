/*
 * Applies the Alert chrome at construction and writes a new title to window and label alike.
 */
#include "uikit/QVAlertNibWindowController.h"

QVAlertNibWindowController::QVAlertNibWindowController(QWidget *parent)
    : BaseWindowController(parent)
{
    applyChrome(Chrome::Alert, true);
}

void QVAlertNibWindowController::setTitle(const QString &title)
{
    m_title = title;
    setWindowTitle(title);
    titleLabel()->setText(title);
}
