/*
 * Gives the window the main chrome, with false where the titled windows pass true.
 */
#include "uikit/QVWindowController.h"

QVWindowController::QVWindowController(QWidget *parent)
    : BaseWindowController(parent)
{
    applyChrome(Chrome::Main, false);
}
