#pragma once

#include <QColor>
#include <QMetaObject>
#include <QPointF>
#include <QRectF>
#include <QString>

class QObject;
class QStackedWidget;
class QWidget;

// Small helpers that every view of the application uses.
namespace qk {

// The colour the widget fills its background with; invalid when none was set.
QColor qk_backgroundColor(const QWidget *view);
// Fills the widget's background with the colour; an invalid colour clears it.
void setQk_backgroundColor(QWidget *view, const QColor &color);

qreal qk_x(const QWidget *view);
qreal qk_y(const QWidget *view);
QPointF qk_center(const QWidget *view);
QPointF center(const QWidget *view);
void setQk_Center(QWidget *view, const QPointF &point);
void setCenter(QWidget *view, const QPointF &point);
// The frame moved so that its centre lies on `point`, size unchanged.
QRectF frameCenteredOn(const QRectF &frame, const QPointF &point);

// Deletes every child widget of the view.
void qk_removeAllSubViews(QWidget *view);

// A view from the interface-file registry (see QKNibRegistry); null when the name is
// unknown or the file holds no object of the type.
QObject *qk_loadWithNibNamed(const QString &name, const QMetaObject &type, QObject *owner);
template<typename T>
T *qk_loadWithClass(QObject *owner)
{
    return static_cast<T *>(qk_loadWithNibNamed(QString::fromLatin1(T::staticMetaObject.className()),
                                                T::staticMetaObject, owner));
}

// The title of the stack's top controller; a null text when the stack is empty.
QString title(const QStackedWidget *stack);

// `rect` in `view`'s coordinates, converted upwards through the parents until
// `ancestor` is reached. When `ancestor` is not above the view, the walk stops at the
// view's window and the answer is in that window's coordinates.
QRectF convertRectToAncestor(const QWidget *view, const QRectF &rect, const QWidget *ancestor);

} // namespace qk
