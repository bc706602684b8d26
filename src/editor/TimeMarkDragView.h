#pragma once

#include <QPixmap>
#include <QWidget>

// The time mark over the ruler: an image with the left-right resize cursor; presses and
// drags on it go to the editor, which moves it.
class TimeMarkDragView : public QWidget
{
    Q_OBJECT
public:
    explicit TimeMarkDragView(QWidget *parent = nullptr);
    void setImage(const QPixmap &image);

signals:
    void markPressed(QPointF globalPosition);
    void markDragged(QPointF globalPosition);
    void markReleased(QPointF globalPosition);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap m_image;
};
