#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>

class QPainter;
class QPropertyAnimation;
#include <QVariantAnimation>

// Where each part of a progress bar lies, in the bar's own coordinates (y down).
struct QKProgressBarGeometry
{
    QRectF clipRect;        // the whole pill
    qreal clipRadius = 0;
    QRectF innerClipRect;   // the filled part of the inner area
    qreal innerClipRadius = 0;
    QRectF innerShadowRect; // the filled part grown by the border width
    qreal innerShadowRadius = 0;
    QRectF fillRect;        // span of the fill gradient, first colour at its bottom edge
    QRectF stripesRect;     // the striped band at rest (before the slide offset)
};

// The kit's horizontal progress bar: a pill with a two-colour background, a border, a fill
// that grows from the left with the value, faint diagonal stripes that slide to the right
// while the bar animates, a highlight line along the top of the fill and an optional tint
// over the fill. It paints itself; a value change only repaints.
class QKProgressBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double floatValue READ floatValue WRITE setFloatValue)
    Q_PROPERTY(double alphaValue READ alphaValue WRITE setAlphaValue)
    Q_PROPERTY(double stripesOpacity READ stripesOpacity WRITE setStripesOpacity)
    Q_PROPERTY(double stripesOffset READ stripesOffset WRITE setStripesOffset)
public:
    static constexpr double kStripesOpacity = 0.04;
    static constexpr int kImplicitFadeMs = 250; // stripes fading in or out, value animations
    static constexpr int kHideFadeMs = 250;     // the whole bar fading out or in
    static constexpr int kFadeAnimationMs = 255;
    static constexpr double kDefaultAnimationDuration = 0.3;
    static constexpr double kDefaultTintOpacity = 0.2;
    static constexpr QSize kDefaultStripesTile{30, 20};
    static const char *const kShadowWidthWarning;

    explicit QKProgressBar(QWidget *parent = nullptr);
    ~QKProgressBar() override;

    double floatValue() const { return m_floatValue; }
    // Clamped into 0...1; the fill jumps to the new width.
    void setFloatValue(double value);
    // An ease-in-ease-out animation of "floatValue" (for other keys: null). The caller starts it.
    QPropertyAnimation *defaultAnimationForKey(const QByteArray &key);

    QColor colorTint() const { return m_colorTint; }
    void setColorTint(const QColor &color);
    double colorTintOpacity() const { return m_colorTintOpacity; }
    void setColorTintOpacity(double opacity);
    QList<QColor> backgroundColors() const { return m_backgroundColors; }
    void setBackgroundColors(const QList<QColor> &colors);

    double borderWidth() const { return m_borderWidth; }
    // Lowers the shadow width with it when that would stand out.
    void setBorderWidth(double width);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);
    double shadowWidth() const { return m_shadowWidth; }
    // A width above the border width is refused with a warning line; the old one stays.
    void setShadowWidth(double width);
    QImage stripesImage() const { return m_stripesImage; }
    void setStripesImage(const QImage &image);
    QList<QColor> fillColors() const { return m_fillColors; }

    bool animates() const { return m_animates; }
    void setAnimates(bool animates);
    double animationDuration() const { return m_animationDuration; }
    void setAnimationDuration(double seconds);

    // Hiding fades the bar out and only then hides it; showing shows it at once and fades in.
    void setVisible(bool visible) override;
    // The hidden state last asked for; differs from isHidden() while a fade-out runs.
    bool it_isHidden() const { return m_itIsHidden; }

    double alphaValue() const { return m_alphaValue; }
    void setAlphaValue(double alpha);
    double stripesOpacity() const { return m_stripesOpacity; }
    void setStripesOpacity(double opacity);
    // How far the stripes have slid, from minus one tile width to 0.
    double stripesOffset() const { return m_stripesOffset; }
    void setStripesOffset(double offset);
    // The running slide of the stripes, or null.
    QVariantAnimation *stripesRunningAnimation() const { return m_stripesAnimation; }

    QKProgressBarGeometry layers() const;
    static QKProgressBarGeometry geometryForBounds(const QRectF &bounds, double borderWidth, double floatValue,
                                                   qreal tileWidth);

    // Null when the size is empty in either direction.
    QImage borderImageForSize(const QSizeF &size, bool withInnerShadow) const;
    static QImage stripesImageWithSize(const QSize &size);
    // A new, unstarted slide of the stripes by one tile width.
    QVariantAnimation *stripesAnimation();
    // A new, unstarted fade of the stripes in or out (owned by the caller).
    QPropertyAnimation *fadeAnimationVisible(bool visible);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void addStripesAnimation();
    void removeStripesAnimation();
    void animateStripesOpacity(double to);
    void animateAlpha(double to, std::function<void()> completion);
    void drawBorder(QPainter &painter, const QRectF &rect, bool withInnerShadow) const;

    double m_floatValue = 1.0;
    QColor m_colorTint;
    double m_colorTintOpacity = kDefaultTintOpacity;
    bool m_animates = false;
    double m_animationDuration = kDefaultAnimationDuration;
    double m_borderWidth = 1.0;
    QColor m_borderColor;
    double m_shadowWidth = 1.0;
    QImage m_stripesImage;
    QList<QColor> m_backgroundColors;
    QList<QColor> m_fillColors;
    bool m_itIsHidden = false;

    double m_alphaValue = 1.0;
    double m_stripesOpacity = 0;
    double m_stripesOffset = 0;
    QPointer<QVariantAnimation> m_stripesAnimation;
    QPointer<QVariantAnimation> m_stripesFade;
    QPointer<QVariantAnimation> m_alphaFade;
};
