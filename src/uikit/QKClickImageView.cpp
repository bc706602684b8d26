/*
 * Turns mouse presses on a label into one of two callbacks, using a single-shot timer to hold back
 * a first press while a second may follow.
 */
#include "uikit/QKClickImageView.h"

#include <QMouseEvent>

QKClickImageView::QKClickImageView(QWidget *parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::ArrowCursor);
    m_doubleClickTimer.setSingleShot(true);
    m_doubleClickTimer.setInterval(kDoubleClickWait);
    connect(&m_doubleClickTimer, &QTimer::timeout, this, &QKClickImageView::singleClick);
}

void QKClickImageView::mouseDownWithClickCount(int clickCount)
{
    if (!m_doubleClickBlock) {
        // A wait may be left from before the double-click block was cleared; stopping it prevents
        // a late extra click.
        m_doubleClickTimer.stop();
        singleClick();
    } else if (clickCount >= 2) {
        // The pair's first press started the timer; stopping it keeps the click block from running
        // as well.
        m_doubleClickTimer.stop();
        doubleClick();
    } else if (clickCount == 1) {
        m_doubleClickTimer.start();
    }
}

void QKClickImageView::singleClick()
{
    if (m_clickBlock)
        m_clickBlock();
}

void QKClickImageView::doubleClick()
{
    if (m_doubleClickBlock)
        m_doubleClickBlock();
}

void QKClickImageView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    mouseDownWithClickCount(1);
}

void QKClickImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    mouseDownWithClickCount(2);
}
