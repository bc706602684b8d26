#pragma once

#include "recordui/selection/ClipStateMachine.h"

#include <QPointer>
#include <QWidget>

class KZCropBorderView;
class QLabel;

// A simpler sibling of the selection overlay: it starts with a region already selected
// (a given rectangle, or the front-most window of a process) and lets the user move it
// by its inside and resize it by the eight handles, with the same border, toolbar
// placement and hint text (which never changes), and an optional spinner in the middle.
// It has no pointing, drawing or quick click. Geometry in the view's own coordinates.
class KZResizeableCropOverlayView : public QWidget
{
    Q_OBJECT
public:
    // No region (no hole, border, toolbar or indicator) until showCropOverlayWithFrame.
    explicit KZResizeableCropOverlayView(QWidget *parent = nullptr);
    // Built around `contentRect`; not dimmed until the owner sets an overlay alpha.
    KZResizeableCropOverlayView(const QSize &size, const QRectF &contentRect, QWidget *parent = nullptr);
    // Built around the front-most visible window of `processId`: its frame in global
    // logical coordinates, less `viewOrigin` (where this view lies on the desktop).
    // Without such a window nothing is built.
    KZResizeableCropOverlayView(const QSize &size, qint64 processId, const QPointF &viewOrigin,
                                QWidget *parent = nullptr);

    void showCropOverlayWithFrame(const QRectF &contentRect, QWidget *toolbarView);
    void showOrHiddenProgressIndicator(bool show);

    qreal overlayAlpha() const { return m_overlayAlpha; }
    void setOverlayAlpha(qreal alpha);

    bool hasContent() const { return m_hasContent; }
    const ClipStateMachine &machine() const { return m_machine; }
    QRectF contentRect() const { return m_hasContent ? m_machine.region() : QRectF(); }
    KZCropBorderView *cropBorderView() const { return m_border; }
    QLabel *indicatorField() const { return m_indicator; }
    QWidget *toolbarView() const { return m_toolbar; }
    QWidget *progressIndicator() const { return m_spinner; }

signals:
    void resizeableCropOverlayViewCancleSelected(KZResizeableCropOverlayView *view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void addContentViews(const QRectF &contentRect);
    void layoutParts();

    ClipStateMachine m_machine;
    KZCropBorderView *m_border = nullptr;
    QLabel *m_indicator = nullptr;
    QPointer<QWidget> m_toolbar;
    QWidget *m_spinner = nullptr;
    qreal m_overlayAlpha = 0.5;
    bool m_hasContent = false;
};
