#pragma once

#include "uikit/QKBubbleGeometry.h"

#include <QBrush>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

// A borderless window that draws a rounded, bordered body around one floated view, with an
// optional arrow pointing at the view it is placed against (its anchor). It follows the
// anchor's window when that window moves or is resized. Translucent only while a
// compositing manager runs; otherwise opaque and shaped to its body.
//
// The window takes the floated view as its child while it shows; when it closes, the view
// goes back to the parent it had (a view without a parent is deleted), unless a release
// handler says otherwise.
class QKBubbleWindow : public QWidget
{
    Q_OBJECT
public:
    enum class Kind {
        Popup, // a click outside closes it (also in another application)
        Toast, // shown without activation, never takes the mouse grab
    };

    QKBubbleWindow(Kind kind, QWidget *view, const QRectF &positioningRect, QWidget *positioningView,
                   qk::bubble::Side side, qreal distance, const qk::bubble::Style &style);
    ~QKBubbleWindow() override;

    QWidget *view() const { return m_view; }
    QWidget *positioningView() const { return m_positioningView; }
    QRectF positioningRect() const { return m_positioningRect; }
    qk::bubble::Side side() const { return m_side; }
    // The side actually used: another one when the preferred one has no room on the screen.
    qk::bubble::Side effectiveSide() const { return m_effectiveSide; }
    qreal distance() const { return m_distance; }
    QRectF viewFrame() const { return m_frames.view; }
    QRectF windowFrame() const { return m_frames.window; }
    qreal arrowOffset() const { return m_frames.arrowOffset; }
    bool isTranslucent() const { return m_translucent; }
    qk::bubble::Style style() const { return m_style; }

    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);
    QColor windowBackgroundColor() const { return m_background.color(); }
    void setBackgroundColor(const QColor &color);
    // A null image is ignored; otherwise the body is filled with the image as a pattern.
    void setBackgroundImage(const QPixmap &image);

    qreal borderWidth() const { return m_style.borderWidth; }
    void setBorderWidth(qreal width);
    qreal viewMargin() const { return m_style.viewMargin; }
    void setViewMargin(qreal margin);
    qreal cornerRadius() const { return m_style.cornerRadius; }
    void setCornerRadius(qreal radius);
    qreal arrowBaseWidth() const { return m_style.arrowBaseWidth; }
    void setArrowBaseWidth(qreal width);
    qreal arrowHeight() const { return m_style.arrowHeight; }
    void setArrowHeight(qreal height);
    bool hasArrow() const { return m_style.hasArrow; }
    void setHasArrow(bool hasArrow);
    bool drawsRoundCornerBesideArrow() const { return m_style.drawsRoundCornerBesideArrow; }
    void setDrawsRoundCornerBesideArrow(bool draws);

    void setPositioningRect(const QRectF &rect, qk::bubble::Side side);
    // The floated view's size for the geometry (the view's own size unless set): views
    // measured in fractions of a pixel keep them here.
    void setViewSize(QSizeF size);
    // Flip to the opposite side when the screen has no room, and stay inside the screen.
    void setKeepsOnScreen(bool keeps);

    void setViewReleaseHandler(std::function<void(QWidget *view)> handler) { m_releaseView = std::move(handler); }

    void show();
    // Closes the window (it is deleted later) and hands the view back.
    void dismiss();
    bool isDismissed() const { return m_dismissed; }

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void redisplay();
    void updateGeometry();
    void updateBackground();
    QRectF anchorRect() const;
    QSizeF viewSize() const;

    Kind m_kind;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_viewOwner;
    QPointer<QWidget> m_positioningView;
    QPointer<QWidget> m_followedWindow;
    QRectF m_positioningRect;
    qk::bubble::Side m_side;
    qk::bubble::Side m_effectiveSide;
    qreal m_distance;
    qk::bubble::Style m_style;
    qk::bubble::Frames m_frames;
    QSizeF m_viewSize;
    QBrush m_background{Qt::transparent};
    QColor m_borderColor{Qt::transparent};
    bool m_translucent = false;
    bool m_keepsOnScreen = false;
    bool m_resizing = false;
    bool m_dismissed = false;
    std::function<void(QWidget *)> m_releaseView;
};
