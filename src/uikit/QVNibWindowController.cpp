/*
 * Gives the window the main chrome and copies each new title to the stored member, the window
 * system and the title bar's label.
 */
#include "uikit/QVNibWindowController.h"

QVNibWindowController::QVNibWindowController(QWidget *parent)
    : BaseWindowController(parent)
{
    applyChrome(Chrome::Main, true);
}

void QVNibWindowController::setTitle(const QString &title)
{
    m_title = title;
    setWindowTitle(title);
    titleLabel()->setText(title);
}
