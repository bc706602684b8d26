#pragma once

#include <QLabel>
#include <QTimer>

#include <functional>

// An image that tells a click from a double click. Without a double-click block a
// click runs at once; with one, a single click waits kDoubleClickWait for a second
// click before it runs.
class QKClickImageView : public QLabel
{
    Q_OBJECT
public:
    using Block = std::function<void()>;
    static constexpr int kDoubleClickWait = 300; // ms

    explicit QKClickImageView(QWidget *parent = nullptr);

    void setImage(const QPixmap &image) { setPixmap(image); }
    QPixmap image() const { return pixmap(); }

    void setClickBlock(Block block) { m_clickBlock = std::move(block); }
    void setDoubleClickBlock(Block block) { m_doubleClickBlock = std::move(block); }

    // What a press with this click count does (1 = single, 2 = double).
    void mouseDownWithClickCount(int clickCount);
    bool hasPendingClick() const { return m_doubleClickTimer.isActive(); }

    void singleClick();
    void doubleClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    Block m_clickBlock;
    Block m_doubleClickBlock;
    QTimer m_doubleClickTimer;
};
