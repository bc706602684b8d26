/*
 * Forwards the view's own show and hide events to the reporter, leaving out those that come from
 * the window system or from minimizing.
 */
#include "uikit/BaseViewController.h"

#include <QHideEvent>
#include <QShowEvent>

BaseViewController::BaseViewController(QWidget *parent)
    : QWidget(parent)
{
}

// By the time QWidget's destructor runs, hideEvent() of this class can no longer be called, so the
// closing is reported here.
BaseViewController::~BaseViewController() { m_reporter.reportClosed(); }

void BaseViewController::setTitle(const QString &title) { setWindowTitle(title); }

void BaseViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_reporter.reportShown(this);
}

void BaseViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous() && !window()->isMinimized())
        m_reporter.reportClosed();
}
