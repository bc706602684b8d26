#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// The border around a selected region: a 2-point dashed line (10 on, 10 off) in the
// border colour just outside the region, and eight round handles with white dots. The
// view is 6 points larger than the region on every side. After a commit the handles
// hide and the dashes march (the phase falls by 2 every 80 ms). The view lets the
// mouse through to the overlay below it, which sets the cursors (CropGeometry::cursorAt).
class KZCropBorderView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDashIntervalMs = 80;

    explicit KZCropBorderView(QWidget *parent = nullptr);
    ~KZCropBorderView() override;

    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);

    bool hideHandleRect() const { return m_hideHandleRect; }
    void setHideHandleRect(bool hide);

    qreal dashPhase() const { return m_dashPhase; }

    void startDashAnimation();
    void stopDashAnimation();
    bool isDashAnimating() const { return m_dashTimer.isActive(); }

    // Paints a border of `size` at the painter's origin (shared with the committed
    // border window, which draws the same line).
    static void paintBorder(QPainter &painter, const QSizeF &size, const QColor &color, qreal dashPhase,
                            bool hideHandles);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void dashAnimation();

    QColor m_borderColor = QColor(0x00, 0x9C, 0xF6);
    qreal m_dashPhase = 10;
    bool m_hideHandleRect = false;
    QTimer m_dashTimer;
};
