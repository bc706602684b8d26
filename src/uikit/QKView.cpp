/*
 * Helpers over plain widgets: a background colour kept as a dynamic property beside the palette,
 * frame arithmetic in the parent's coordinates, removal of child widgets and conversion of
 * rectangles up the parent chain. The frame helpers calculate in floating point, and whole pixels
 * return only when a geometry is written back.
 */
#include "uikit/QKView.h"

#include "uikit/QKNibRegistry.h"

#include <QStackedWidget>
#include <QWidget>

namespace qk {

namespace {
const char *const kBackgroundProperty = "qk_backgroundColor";
}

QColor qk_backgroundColor(const QWidget *view)
{
    return view ? view->property(kBackgroundProperty).value<QColor>() : QColor();
}

void setQk_backgroundColor(QWidget *view, const QColor &color)
{
    if (!view)
        return;
    // Setting an invalid QVariant removes the dynamic property, so the getter returns an invalid
    // colour again.
    view->setProperty(kBackgroundProperty, color.isValid() ? QVariant(color) : QVariant());
    QPalette palette = view->palette();
    palette.setColor(view->backgroundRole(), color.isValid() ? color : QColor(Qt::transparent));
    view->setPalette(palette);
    view->setAutoFillBackground(color.isValid());
}

qreal qk_x(const QWidget *view) { return view->geometry().x(); }
qreal qk_y(const QWidget *view) { return view->geometry().y(); }

QPointF qk_center(const QWidget *view)
{
    const QRectF frame = view->geometry();
    return {frame.x() + 0.5 * frame.width(), frame.y() + 0.5 * frame.height()};
}

QPointF center(const QWidget *view) { return qk_center(view); }

QRectF frameCenteredOn(const QRectF &frame, const QPointF &point)
{
    // A frame at (10, 20) sized 100 x 50 has its centre at (60, 45); moved to (200, 100), its top
    // left becomes (150, 75).
    const QPointF currentCenter(frame.x() + 0.5 * frame.width(), frame.y() + 0.5 * frame.height());
    return QRectF(frame.topLeft() + point - currentCenter, frame.size());
}

void setQk_Center(QWidget *view, const QPointF &point)
{
    view->setGeometry(frameCenteredOn(view->geometry(), point).toRect());
    view->updateGeometry();
}

void setCenter(QWidget *view, const QPointF &point) { setQk_Center(view, point); }

void qk_removeAllSubViews(QWidget *view)
{
    const QList<QWidget *> children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        child->hide();
        // Detaching takes the child out of the view at once, while its deletion waits for the
        // event loop. The loop runs over a list of its own, so this does not disturb it.
        child->setParent(nullptr);
        child->deleteLater();
    }
}

QObject *qk_loadWithNibNamed(const QString &name, const QMetaObject &type, QObject *owner)
{
    return QKNibRegistry::instantiate(name, owner, type);
}

QString title(const QStackedWidget *stack)
{
    if (!stack || !stack->currentWidget())
        return {};
    return stack->currentWidget()->windowTitle();
}

QRectF convertRectToAncestor(const QWidget *view, const QRectF &rect, const QWidget *ancestor)
{
    QRectF converted = rect;
    // Each step goes to a parent, and the chain of parents ends at a window, so the walk
    // ends even when `ancestor` is the view itself or lies elsewhere.
    for (const QWidget *current = view; current && current != ancestor && !current->isWindow();
         current = current->parentWidget()) {
        // A rectangle at (0, 0) in a view at (5, 5), inside a panel at (10, 20), ends up at (15,
        // 25) in the panel's parent.
        converted.translate(current->pos());
    }
    return converted;
}

} // namespace qk
