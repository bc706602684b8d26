#pragma once

#include <QWidget>

// The shade window that covers one screen during a region selection: frameless, above
// the other windows, on every desktop, out of the task bar, and able to take the
// keyboard (Escape cancels). Translucent when a compositing manager runs.
class ZQClipWindow : public QWidget
{
    Q_OBJECT
public:
    ZQClipWindow(const QRect &screenGeometry, bool translucent);

    // The window's one child, stretched over it.
    void setContentView(QWidget *view);
    QWidget *contentView() const { return m_content; }

signals:
    void escapePressed();
    // Return or the keypad's Enter.
    void returnPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_content = nullptr;
};
