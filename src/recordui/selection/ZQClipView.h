#pragma once

#include "recordui/selection/ClipStateMachine.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <optional>

class KZCropBorderView;
class QLabel;
class QScreen;
class QVariantAnimation;

// The content of a shade window: it dims its screen except for one clear region,
// follows the window under the pointer until the first press (through its owner), lets
// the user draw a region, then move it or resize it by its handles; shows the size
// beside it and fades the start / cancel toolbar in just inside its lower edge. The
// rules are ClipStateMachine's; this view feeds it the mouse and shows its state.
//
// With a compositing manager the window is translucent and the dimming is black at
// `overlayAlpha`; without one the view paints `frozenBackground` (the screen as it was
// at the start) and dims that.
class ZQClipView : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kFirstDimming = 0.4;
    static constexpr qreal kDimming = 0.5;

    explicit ZQClipView(QWidget *parent = nullptr, ClipStateMachine::Clock clock = {});
    ~ZQClipView() override;

    // Starts pointing with `frame` highlighted; the toolbar is the owner's.
    void showClipViewWithFrame(const QRectF &frame, QWidget *toolbarView);
    // Moves the highlight (while pointing).
    void setFrameForContentView(const QRectF &frame);

    void setFrozenBackground(const QPixmap &background);

    qreal overlayAlpha() const { return m_overlayAlpha; }
    void setOverlayAlpha(qreal alpha);
    // Animates the dimming to `alpha`, then runs `finished`.
    void animateOverlayAlpha(qreal alpha, int durationMs, std::function<void()> finished);

    bool haveSetClearColor() const { return m_haveSetClearColor; }
    void setHaveSetClearColor(bool clear);

    // The committed look: no handles, no indicator, no toolbar, marching dashes.
    void showCommitted();

    // A short text in the indicator place (e.g. why a commit was refused).
    void showMessage(const QString &text);

    const ClipStateMachine &machine() const { return m_machine; }
    KZCropBorderView *cropBorderView() const { return m_border; }
    QLabel *indicatorField() const { return m_indicator; }
    QWidget *toolbarView() const { return m_toolbar; }
    // The clear region in view coordinates.
    QRectF contentRect() const { return m_machine.region(); }

signals:
    void clipViewMouseMoved(const QPointF &globalPosition);
    void clipViewDidShowToolBar(ZQClipView *view);
    void clipViewMouseDoubleClick(ZQClipView *view);
    void clipViewCancleSelected(ZQClipView *view);
    void clipViewClipFullScreen(ZQClipView *view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void layoutParts();
    QRectF usableArea() const;
    QString sizeText() const;
    void updateCursor(const QPointF &point, bool dragging);

    ClipStateMachine::Clock m_clock;
    ClipStateMachine m_machine;
    KZCropBorderView *m_border = nullptr;
    QLabel *m_indicator = nullptr;
    QPointer<QWidget> m_toolbar;
    QPixmap m_frozen;
    QString m_message;
    QVariantAnimation *m_alphaAnimation = nullptr;
    qreal m_overlayAlpha = kDimming;
    bool m_haveSetClearColor = false;
    bool m_committed = false;
    // The work area of the screen the view is on, read once per selection and screen.
    struct WorkArea
    {
        QPointer<QScreen> screen;
        QRect area; // global coordinates
    };
    mutable std::optional<WorkArea> m_workArea;
};
