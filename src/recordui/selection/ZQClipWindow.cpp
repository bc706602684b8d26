/*
 * Stretches one content view over a window and keeps it so on each resize, and turns Escape,
 * Return and Enter into signals while other keys go on to QWidget.
 */
#include "recordui/selection/ZQClipWindow.h"

#include "platform/desktop/X11OverlayWindow.h"

#include <QKeyEvent>

ZQClipWindow::ZQClipWindow(const QRect &screenGeometry, bool translucent)
{
    setObjectName(QStringLiteral("ZQClipWindow"));
    // Before the native window exists: a translucent window needs a visual with alpha.
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    X11OverlayWindow::prepare(this, {.acceptsFocus = true});
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(screenGeometry);
}

void ZQClipWindow::setContentView(QWidget *view)
{
    m_content = view;
    // setParent makes this window the owner and hides the view, so show() has to follow it.
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
}

void ZQClipWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit escapePressed();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit returnPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZQClipWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A resize can come before a content view is set.
    if (m_content)
        m_content->setGeometry(rect());
}
