/*
 * Paints a list row's background from its selection and hover state, and keeps the selection state
 * in step with the list. Pointer events and the setters store a value and request a repaint;
 * paintEvent() then works out the colour afresh. The delegate's install() connects the view's
 * selection changes to a function that sets the style of each row's cell, while its paint() keeps
 * the standard selection drawing out of the way.
 */
#include "uikit/BaseHoverTableViewCell.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPainter>

BaseHoverTableViewCell::BaseHoverTableViewCell(QWidget *parent) : QWidget(parent)
{
    // With this attribute Qt also repaints the widget by itself when the pointer enters or leaves;
    // those repaints are not counted in m_repaintRequests.
    setAttribute(Qt::WA_Hover);
}

QColor BaseHoverTableViewCell::backgroundColorFor(BackgroundStyle style, bool mouseInside, const QColor &normal,
                                                  const QColor &hover, const QColor &selected)
{
    // Selection wins over hover, so a selected row under the pointer keeps its selected colour. An
    // invalid colour, the default of the hover and selected ones, means "not set" and falls back
    // to the normal colour.
    if (style != BackgroundStyle::Normal)
        return selected.isValid() ? selected : normal;
    if (mouseInside)
        return hover.isValid() ? hover : normal;
    return normal;
}

QColor BaseHoverTableViewCell::currentBackgroundColor() const
{
    return backgroundColorFor(m_backgroundStyle, m_mouseInside, m_normalBackgroundColor, m_hoverBackgroundColor,
                              m_selectedBackgroundColor);
}

void BaseHoverTableViewCell::setNormalBackgroundColor(const QColor &color)
{
    m_normalBackgroundColor = color;
    requestRepaint();
}

void BaseHoverTableViewCell::setHoverBackgroundColor(const QColor &color)
{
    m_hoverBackgroundColor = color;
    requestRepaint();
}

void BaseHoverTableViewCell::setSelectedBackgroundColor(const QColor &color)
{
    m_selectedBackgroundColor = color;
    requestRepaint();
}

void BaseHoverTableViewCell::setMouseInside(bool inside)
{
    if (inside == m_mouseInside)
        return;
    m_mouseInside = inside;
    requestRepaint();
}

void BaseHoverTableViewCell::setBackgroundStyle(BackgroundStyle style)
{
    // Unlike an unchanged hover state, an unchanged style still requests a repaint and is counted.
    m_backgroundStyle = style;
    requestRepaint();
}

void BaseHoverTableViewCell::requestRepaint()
{
    ++m_repaintRequests;
    update();
}

void BaseHoverTableViewCell::paintEvent(QPaintEvent *)
{
    const QColor color = currentBackgroundColor();
    // Nothing is filled for a fully transparent colour, such as the default normal one, so what
    // lies behind the cell stays visible.
    if (color.isValid() && color.alpha() > 0) {
        QPainter painter(this);
        painter.fillRect(rect(), color);
    }
}

void BaseHoverTableViewCell::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setMouseInside(true);
}

void BaseHoverTableViewCell::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setMouseInside(false);
}

ClearTableRowView *ClearTableRowView::install(QAbstractItemView *view)
{
    // The view is the parent because setItemDelegate() does not take ownership.
    auto *delegate = new ClearTableRowView(view);
    view->setItemDelegate(delegate);
    const auto sync = [view] {
        const QAbstractItemModel *model = view->model();
        if (!model || !view->selectionModel())
            return;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            // Rows without an index widget in column 0, or with one of another class, are skipped.
            if (auto *cell = qobject_cast<BaseHoverTableViewCell *>(view->indexWidget(index)))
                cell->setBackgroundStyle(view->selectionModel()->isRowSelected(row, QModelIndex())
                                             ? BaseHoverTableViewCell::BackgroundStyle::Emphasized
                                             : BaseHoverTableViewCell::BackgroundStyle::Normal);
        }
    };
    // The connection is to the selection model the view has now, and setModel() brings a new one,
    // so the view needs its model before install() is called.
    if (view->selectionModel())
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, delegate, sync);
    return delegate;
}

void ClearTableRowView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The selection shows in the cell's own colour: no band, no focus frame.
    QStyleOptionViewItem plain(option);
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    QStyledItemDelegate::paint(painter, plain, index);
}
