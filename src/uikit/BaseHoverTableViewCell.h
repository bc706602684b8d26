#pragma once

#include <QColor>
#include <QStyledItemDelegate>
#include <QWidget>

class QAbstractItemView;

// A list row with a normal, a hover and a selected background colour. The list tells it
// when its row is selected (`setBackgroundStyle`); the pointer, when it is over it.
class BaseHoverTableViewCell : public QWidget
{
    Q_OBJECT
public:
    enum class BackgroundStyle { Normal, Emphasized };

    explicit BaseHoverTableViewCell(QWidget *parent = nullptr);

    // Selected: the selected colour, else the normal one; under the pointer: the hover
    // colour, else the normal one; otherwise the normal colour.
    static QColor backgroundColorFor(BackgroundStyle style, bool mouseInside, const QColor &normal,
                                     const QColor &hover, const QColor &selected);
    QColor currentBackgroundColor() const;

    QColor normalBackgroundColor() const { return m_normalBackgroundColor; }
    void setNormalBackgroundColor(const QColor &color);
    QColor hoverBackgroundColor() const { return m_hoverBackgroundColor; }
    void setHoverBackgroundColor(const QColor &color);
    QColor selectedBackgroundColor() const { return m_selectedBackgroundColor; }
    void setSelectedBackgroundColor(const QColor &color);

    bool mouseInside() const { return m_mouseInside; }
    void setMouseInside(bool inside);
    BackgroundStyle backgroundStyle() const { return m_backgroundStyle; }
    void setBackgroundStyle(BackgroundStyle style);
    // How many times the cell asked to be repainted (a hover that does not change is free).
    int repaintRequests() const { return m_repaintRequests; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void requestRepaint();

    QColor m_normalBackgroundColor{Qt::transparent};
    QColor m_hoverBackgroundColor;
    QColor m_selectedBackgroundColor;
    bool m_mouseInside = false;
    BackgroundStyle m_backgroundStyle = BackgroundStyle::Normal;
    int m_repaintRequests = 0;
};

// The delegate of lists whose rows are `BaseHoverTableViewCell`s: it draws no selection
// band, and tells each row's cell whether its row is selected.
class ClearTableRowView : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ClearTableRowView(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}

    // Sets the delegate on `view` and keeps the cells' background style with the selection.
    static ClearTableRowView *install(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
