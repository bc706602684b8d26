/*
 * Keeps a region that is selected from the start and lets the left button move or resize it.
 * Presses, drags and releases go to the state machine; after a press or drag, layoutParts reads
 * the machine's border frame back and places the border, the toolbar and the hint by it.
 * addContentViews creates the border and the hint and sets m_hasContent, and the left-button
 * handling, the layout and the hole in the dimming wait for that flag. An owner that uses the
 * plain constructor therefore has to call showCropOverlayWithFrame before the view reacts to a
 * left press.
 */
#include "recordui/selection/KZResizeableCropOverlayView.h"

#include "platform/desktop/X11WindowList.h"
#include "recordui/selection/CropGeometry.h"
#include "recordui/selection/KZCropBorderView.h"
#include "uikit/ZXLocalization.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {

// A small spinning arc.
class Spinner : public QWidget
{
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_turn.setStartValue(0);
        m_turn.setEndValue(360);
        m_turn.setDuration(1000);
        // A loop count of -1 repeats the one-second turn until the spinner is destroyed.
        m_turn.setLoopCount(-1);
        QObject::connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &angle) {
            m_angle = angle.toInt();
            update();
        });
        m_turn.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 2));
        // drawArc counts in sixteenths of a degree, counter-clockwise from 3 o'clock, so the minus
        // sign makes the arc turn clockwise. At angle 90 it starts at -1440, which is 6 o'clock,
        // and spans 4320, three quarters of a circle. The inset of 1 keeps the 2-wide pen inside
        // the widget.
        painter.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), -m_angle * 16, 270 * 16);
    }

private:
    QVariantAnimation m_turn;
    int m_angle = 0;
};

} // namespace

// The 1 by 1 machine is a placeholder; addContentViews replaces it with one of the view's real
// size.
KZResizeableCropOverlayView::KZResizeableCropOverlayView(QWidget *parent) : QWidget(parent), m_machine(QSizeF(1, 1))
{
    setAttribute(Qt::WA_NoSystemBackground);
}

KZResizeableCropOverlayView::KZResizeableCropOverlayView(const QSize &size, const QRectF &contentRect, QWidget *parent)
    : KZResizeableCropOverlayView(parent)
{
    // The size has to be set before addContentViews, which takes the machine's bounds from size().
    resize(size);
    m_overlayAlpha = 0;
    addContentViews(contentRect);
}

KZResizeableCropOverlayView::KZResizeableCropOverlayView(const QSize &size, qint64 processId, const QPointF &viewOrigin,
                                                         QWidget *parent)
    : KZResizeableCropOverlayView(parent)
{
    resize(size);
    m_overlayAlpha = 0;
    const QList<X11WindowInfo> windows = X11WindowList::windowsForProcess(processId);
    if (windows.isEmpty())
        return;
    // For example, a window at x 2020 with the view's origin at x 1920 gives a region at x 100.
    addContentViews(windows.first().frame.translated(-viewOrigin));
}

void KZResizeableCropOverlayView::showCropOverlayWithFrame(const QRectF &contentRect, QWidget *toolbarView)
{
    m_toolbar = toolbarView;
    if (m_toolbar) {
        // The view becomes the toolbar's parent and so deletes it with itself; if it is deleted
        // earlier, the QPointer turns null and layoutParts goes on without a toolbar.
        m_toolbar->setParent(this);
        m_toolbar->show();
    }
    addContentViews(contentRect);
}

void KZResizeableCropOverlayView::addContentViews(const QRectF &contentRect)
{
    // Each call starts a new selection, while the border and the hint are made once and used
    // again.
    m_machine = ClipStateMachine(size());
    m_machine.startSelected(contentRect);
    m_hasContent = true;
    if (!m_border) {
        m_border = new KZCropBorderView(this);
        m_indicator = new QLabel(ZXLocalizedString(QStringLiteral("Press ESC key to exit")), this);
        m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font = m_indicator->font();
        font.setPixelSize(12);
        m_indicator->setFont(font);
        QPalette palette = m_indicator->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.8f));
        m_indicator->setPalette(palette);
    }
    m_border->show();
    layoutParts();
}

void KZResizeableCropOverlayView::showOrHiddenProgressIndicator(bool show)
{
    if (!show) {
        // The animation is a member of the spinner and ends with it. Hiding twice is harmless,
        // since deleting null does nothing.
        delete m_spinner;
        m_spinner = nullptr;
        return;
    }
    if (!m_spinner)
        m_spinner = new Spinner(this);
    const QPointF centre = m_machine.borderFrame().center();
    m_spinner->setGeometry(QRectF(centre.x() - 8, centre.y() - 8, 16, 16).toRect());
    m_spinner->show();
}

void KZResizeableCropOverlayView::setOverlayAlpha(qreal alpha)
{
    m_overlayAlpha = alpha;
    update();
}

void KZResizeableCropOverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_hasContent)
        layoutParts();
}

void KZResizeableCropOverlayView::layoutParts()
{
    // m_indicator is null until addContentViews has run, and the code below uses it unchecked.
    if (!m_hasContent)
        return;
    CropGeometry::PartsInput input;
    input.border = m_machine.borderFrame();
    input.bounds = size();
    input.area = QRectF(rect());
    input.toolbarSize = m_toolbar ? QSizeF(m_toolbar->size()) : QSizeF();
    input.toolbarShown = bool(m_toolbar);
    input.textSize = m_indicator->fontMetrics().size(Qt::TextSingleLine, m_indicator->text());
    const CropGeometry::PartsLayout layout = CropGeometry::partsLayout(input);
    m_border->setGeometry(layout.border.toRect());
    m_border->raise();
    if (m_toolbar) {
        m_toolbar->move(layout.toolbar.topLeft().toPoint());
        m_toolbar->raise();
    }
    if (layout.indicator)
        m_indicator->setGeometry(layout.indicator->toRect());
    m_indicator->setVisible(layout.indicator.has_value());
    update();
}

void KZResizeableCropOverlayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Source mode overwrites pixels instead of blending, so the transparent fill wipes the
    // previous frame, which Qt does not do with WA_NoSystemBackground set. The dimming below is
    // written in the same mode, alpha included.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    if (m_overlayAlpha <= 0)
        return;
    QRegion dimmed(rect());
    if (m_hasContent)
        dimmed -= QRegion(m_machine.region().toRect());
    painter.setClipRegion(dimmed);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(m_overlayAlpha)));
}

void KZResizeableCropOverlayView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_hasContent) {
        m_machine.press(event->position());
        layoutParts();
    }
}

void KZResizeableCropOverlayView::mouseMoveEvent(QMouseEvent *event)
{
    // In a move event button() is always NoButton; the buttons held down are in buttons().
    if ((event->buttons() & Qt::LeftButton) && m_hasContent) {
        m_machine.drag(event->position());
        layoutParts();
    }
}

void KZResizeableCropOverlayView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton)
        emit resizeableCropOverlayViewCancleSelected(this);
    else if (event->button() == Qt::LeftButton && m_hasContent)
        m_machine.release();
}
