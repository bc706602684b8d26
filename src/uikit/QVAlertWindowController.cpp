#include "uikit/QVAlertWindowController.h"

QVAlertWindowController::QVAlertWindowController(QWidget *parent)
    : BaseWindowController(parent)
{
    applyChrome(Chrome::Alert, false);
}
