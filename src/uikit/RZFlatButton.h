#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

// A flat button that paints itself: a background with border and corner radius, the image
// as a stencil filled with a colour, and the title. Each of the four colours has a normal,
// a highlighted (on) and a disabled value; a change of state animates every colour to its
// new value over `onAnimateDuration` (into on) or `offAnimateDuration` (into off). A toggle
// by default; `momentary` is on only while pressed. Disabled, it lets clicks through.
class RZFlatButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum ImagePosition { NoImage = 0, ImageOnly = 1, ImageLeft = 2, ImageRight = 3, ImageBelow = 4, ImageAbove = 5,
                         ImageOverlaps = 6 };

    struct Colors
    {
        QColor border;
        QColor background;
        QColor image;
        QColor title;
    };

    explicit RZFlatButton(QWidget *parent = nullptr);

    bool isMomentary() const { return m_momentary; }
    void setMomentary(bool momentary);
    bool isOn() const { return m_on; }
    void setOn(bool on);
    void setEnabled(bool enabled);

    double onAnimateDuration() const { return m_onAnimateDuration; }
    void setOnAnimateDuration(double seconds) { m_onAnimateDuration = seconds; }
    double offAnimateDuration() const { return m_offAnimateDuration; }
    void setOffAnimateDuration(double seconds) { m_offAnimateDuration = seconds; }
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width);
    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);
    ImagePosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(ImagePosition position);
    QPixmap image() const { return m_image; }
    void setImage(const QPixmap &image);

    Colors normalColors() const { return m_normal; }
    void setNormalColors(const Colors &colors);
    Colors highlightColors() const { return m_highlight; }
    void setHighlightColors(const Colors &colors);
    Colors disabledColors() const { return m_disabled; }
    void setDisabledColors(const Colors &colors);

    // The colours of the current state, and the colours shown now (mid-animation or not).
    Colors targetColors() const;
    Colors shownColors() const { return m_shown; }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

    // Where image and title go in a button of `size` (the image centred in its part, the
    // title beside it), with the spacing.
    static QPointF imageOrigin(ImagePosition position, QSizeF size, QSizeF image, QSizeF title, qreal spacing);
    static QPointF titleOrigin(ImagePosition position, QSizeF size, QSizeF image, QSizeF title, qreal spacing);
    // The title's height for a font family: "Titillium Web" sits 4 pixels lower than measured.
    static qreal titleHeightCorrection(const QString &family);

signals:
    void action(RZFlatButton *sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void flip();
    void animateColorForCurrentState();

    bool m_momentary = false;
    bool m_mouseDown = false;
    bool m_inside = false;
    bool m_on = false;
    bool m_enabled = true;
    double m_onAnimateDuration = 0;
    double m_offAnimateDuration = 0;
    qreal m_cornerRadius = 0;
    qreal m_borderWidth = 0;
    qreal m_spacing = 0;
    ImagePosition m_imagePosition = NoImage;
    QPixmap m_image;
    Colors m_normal;
    Colors m_highlight;
    Colors m_disabled;
    Colors m_shown;
    Colors m_from;
    QVariantAnimation m_animation;
};
