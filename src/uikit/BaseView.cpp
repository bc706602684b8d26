/*
 * Creates objects from interface files through QKNibRegistry, and accepts mouse events because Qt
 * passes ignored ones on to the parent widget.
 */
#include "uikit/BaseView.h"

#include "platform/core/Log.h"
#include "uikit/QKNibRegistry.h"

#include <QMouseEvent>

BaseView::BaseView(QWidget *parent)
    : QWidget(parent)
{
}

QObject *BaseView::loadWithNibNamed(const QString &name, QObject *owner, const QMetaObject &type)
{
    bool known = false;
    QObject *object = QKNibRegistry::instantiate(name, owner, type, &known);
    // Only an unknown name is logged; a known file without a matching object gives null silently.
    if (!known)
        LOG_WARN(QStringLiteral("Couldn't load nib named %1").arg(name));
    return object;
}

void BaseView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void BaseView::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void BaseView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
