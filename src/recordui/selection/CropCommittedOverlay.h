#pragma once

#include <QRect>
#include <QWidget>

class KZCropBorderView;

// What stays on a screen after a region is committed, until the selection is reset:
// the mouse passes through it. With a compositing manager it dims the screen faintly
// (black at 0.1) around the clear region, with the marching border just outside it;
// without one it is a shaped window holding only the border's line.
class CropCommittedOverlay : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kDimming = 0.1;

    // `screenGeometry` and `region` in global logical coordinates.
    CropCommittedOverlay(const QRect &screenGeometry, const QRectF &region, bool translucent);
    ~CropCommittedOverlay() override;

    KZCropBorderView *cropBorderView() const { return m_border; }
    bool isTranslucent() const { return m_translucent; }
    // The overlay's first picture has been painted and handed to the display.
    bool hasPainted() const { return m_painted; }

signals:
    void firstPainted();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KZCropBorderView *m_border = nullptr;
    QRectF m_region; // view coordinates
    bool m_translucent = false;
    bool m_painted = false;
};
