#pragma once

#include <QLayout>
#include <QList>
#include <QMarginsF>
#include <QRectF>

// A flow layout whose lines are packed to the left: the items of each line follow one
// another at minimumInteritemSpacing() from the section's left inset, whatever room
// the line has left over.
class LeftAlignmentFlowLayout : public QLayout
{
    Q_OBJECT
public:
    enum ScrollDirection { Vertical, Horizontal };

    explicit LeftAlignmentFlowLayout(QWidget *parent = nullptr);
    ~LeftAlignmentFlowLayout() override;

    ScrollDirection scrollDirection() const { return m_scrollDirection; }
    void setScrollDirection(ScrollDirection direction);
    qreal minimumLineSpacing() const { return m_minimumLineSpacing; }
    void setMinimumLineSpacing(qreal spacing);
    qreal minimumInteritemSpacing() const { return m_minimumInteritemSpacing; }
    void setMinimumInteritemSpacing(qreal spacing);
    QMarginsF sectionInset() const { return m_sectionInset; }
    void setSectionInset(const QMarginsF &inset);

    // The frames an ordinary flow layout gives items of these sizes in `bounds`: lines
    // filled in the scroll direction's cross axis, items centred across their line.
    static QList<QRectF> flowFrames(const QList<QSizeF> &sizes, const QRectF &bounds, ScrollDirection direction,
                                    const QMarginsF &sectionInset, qreal lineSpacing, qreal interitemSpacing);
    // The same frames with each line packed to the left. A line ends where the next
    // frame starts at or below the bottom of the line's tallest item.
    static QList<QRectF> leftAlignedFrames(const QList<QRectF> &frames, qreal sectionInsetLeft,
                                           qreal interitemSpacing);

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return m_scrollDirection == Vertical; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

private:
    QList<QRectF> framesIn(const QRectF &bounds) const;

    QList<QLayoutItem *> m_items;
    ScrollDirection m_scrollDirection = Vertical;
    qreal m_minimumLineSpacing = 10;
    qreal m_minimumInteritemSpacing = 10;
    QMarginsF m_sectionInset;
};
