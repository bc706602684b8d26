/*
 * Applies the Alert chrome and offers key presses to the dialog key handler first; the base gets
 * those it declines.
 */
#include "uikit/QVAlertWindowController.h"

#include "uikit/QKDialogWindowController.h"

#include <QKeyEvent>

QVAlertWindowController::QVAlertWindowController(QWidget *parent)
    : BaseWindowController(parent)
{
    applyChrome(Chrome::Alert, false);
}

void QVAlertWindowController::keyPressEvent(QKeyEvent *event)
{
    if (!qk::handleDialogKey(this, event))
        BaseWindowController::keyPressEvent(event);
}
