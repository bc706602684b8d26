#include "recordui/selection/CropCommittedOverlay.h"

#include "platform/desktop/X11OverlayWindow.h"
#include "recordui/selection/CropGeometry.h"
#include "recordui/selection/KZCropBorderView.h"

#include <QPainter>

CropCommittedOverlay::CropCommittedOverlay(const QRect &screenGeometry, const QRectF &region, bool translucent)
    : m_region(region.translated(-QPointF(screenGeometry.topLeft()))), m_translucent(translucent)
{
    setObjectName(QStringLiteral("CropCommittedOverlay"));
    // Before the native window exists: a translucent window needs a visual with alpha.
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    X11OverlayWindow::prepare(this, {.transparentForInput = true});
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(screenGeometry);
    const QRect border = CropGeometry::borderFrameFor(m_region).toRect();
    m_border = new KZCropBorderView(this);
    m_border->setGeometry(border);
    m_border->setHideHandleRect(true);
    if (!translucent) {
        // Only the line's pixels (4 to 6 points inside the border frame) are the window's.
        setMask(QRegion(border.adjusted(4, 4, -4, -4)) - QRegion(border.adjusted(6, 6, -6, -6)));
    }
    m_border->startDashAnimation();
}

CropCommittedOverlay::~CropCommittedOverlay() = default;

void CropCommittedOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (m_translucent) {
        painter.fillRect(rect(), Qt::transparent);
        painter.setClipRegion(QRegion(rect()) - QRegion(m_region.toRect()));
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(kDimming)));
    } else {
        // The gaps between the dashes are dark, so the marching line reads on any picture.
        painter.fillRect(rect(), QColor(0x22, 0x22, 0x2D));
    }
    if (!m_painted) {
        // Queued: the picture is flushed to the window when this paint has returned.
        QMetaObject::invokeMethod(this, [this] {
            m_painted = true;
            emit firstPainted();
        }, Qt::QueuedConnection);
    }
}
