#pragma once

#include <QWidget>

// A light black veil over a window's content that takes every click, so that the window
// below an overlay cannot be used until the overlay goes.
class QKProgressHUDMaskView : public QWidget
{
    Q_OBJECT
public:
    explicit QKProgressHUDMaskView(QWidget *parent = nullptr);

    static QColor maskColor() { return QColor::fromRgbF(0, 0, 0, 0.15f); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
