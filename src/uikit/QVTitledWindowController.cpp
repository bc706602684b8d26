/*
 * Applies the chrome the derived class chooses and copies each title to the stored member, the
 * window system and the bar's label.
 */
#include "uikit/QVTitledWindowController.h"

QVTitledWindowController::QVTitledWindowController(Chrome chrome, QWidget *parent) : BaseWindowController(parent)
{
    applyChrome(chrome, true);
}

void QVTitledWindowController::setTitle(const QString &title)
{
    m_title = title;
    setWindowTitle(title);
    titleLabel()->setText(title);
}
