#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

#include <array>

// The kit's push button. It keeps its own state from the mouse (normal, hover, pressed,
// selected, disabled) and, for each state, a title colour, an image, a background, a
// border and a corner radius; a value left unset falls back to another state's value.
// A release over the enabled button sends `clicked` on the next turn of the event loop,
// after toggling `selected` when the button is selectable.
class QKButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected NOTIFY selectedChanged)
public:
    enum ButtonState : quint64 { Normal = 0, Hover = 1, Highlight = 2, Selected = 3, Disabled = 4 };
    // Where the image sits against the title.
    enum ImagePosition { NoImage = 0, ImageOnly = 1, ImageLeft = 2, ImageRight = 3, ImageBelow = 4,
                         ImageAbove = 5, ImageOverlaps = 6 };
    static constexpr int kStateCount = 5;
    static constexpr qreal kNotSet = -1;

    explicit QKButton(QWidget *parent = nullptr);
    explicit QKButton(const QString &title, QWidget *parent = nullptr);

    // The state whose value an unset value of `state` takes; -1 for the end of the chain.
    static int fallbackState(int state);

    // Values of a state, with fall-back applied.
    qreal cornerRadius(quint64 state) const;
    qreal borderWidth(quint64 state) const;
    QColor borderColor(quint64 state) const;
    QColor titleColor(quint64 state) const;
    QPixmap image(quint64 state) const;
    QColor backgroundColor(quint64 state) const;

    void setCornerRadius(quint64 state, qreal radius);
    void setBorderWidth(quint64 state, qreal width);
    void setBorderColor(quint64 state, const QColor &color);
    void setTitleColor(quint64 state, const QColor &color);
    void setImage(quint64 state, const QPixmap &image);
    void setBackgroundColor(quint64 state, const QColor &color);

#define QK_BUTTON_STATE_VALUE(Type, getFn, setFn, getter, setter, state)                                   \
    Type getter() const { return getFn(state); }                                                            \
    void setter(const Type &value) { setFn(state, value); }
#define QK_BUTTON_ALL_STATES(Type, getFn, setFn, prefix, Prefix, suffix)                                      \
    QK_BUTTON_STATE_VALUE(Type, getFn, setFn, prefix##Normal##suffix, set##Prefix##Normal##suffix, Normal)    \
    QK_BUTTON_STATE_VALUE(Type, getFn, setFn, prefix##Hover##suffix, set##Prefix##Hover##suffix, Hover)       \
    QK_BUTTON_STATE_VALUE(Type, getFn, setFn, prefix##Highlight##suffix, set##Prefix##Highlight##suffix, Highlight) \
    QK_BUTTON_STATE_VALUE(Type, getFn, setFn, prefix##Selected##suffix, set##Prefix##Selected##suffix, Selected) \
    QK_BUTTON_STATE_VALUE(Type, getFn, setFn, prefix##Disabled##suffix, set##Prefix##Disabled##suffix, Disabled)

    QK_BUTTON_ALL_STATES(qreal, cornerRadius, setCornerRadius, corner, Corner, Radius)
    QK_BUTTON_ALL_STATES(qreal, borderWidth, setBorderWidth, border, Border, Width)
    QK_BUTTON_ALL_STATES(QColor, borderColor, setBorderColor, border, Border, Color)
    QK_BUTTON_ALL_STATES(QColor, backgroundColor, setBackgroundColor, background, Background, Color)

    QColor normalColor() const { return titleColor(Normal); }
    void setNormalColor(const QColor &color) { setTitleColor(Normal, color); }
    QColor hoverColor() const { return titleColor(Hover); }
    void setHoverColor(const QColor &color) { setTitleColor(Hover, color); }
    QColor highlightColor() const { return titleColor(Highlight); }
    void setHighlightColor(const QColor &color) { setTitleColor(Highlight, color); }
    QColor selectedColor() const { return titleColor(Selected); }
    void setSelectedColor(const QColor &color) { setTitleColor(Selected, color); }
    QColor disabledColor() const { return titleColor(Disabled); }
    void setDisabledColor(const QColor &color) { setTitleColor(Disabled, color); }

    QPixmap normalImage() const { return image(Normal); }
    void setNormalImage(const QPixmap &pixmap) { setImage(Normal, pixmap); }
    QPixmap hoverImage() const { return image(Hover); }
    void setHoverImage(const QPixmap &pixmap) { setImage(Hover, pixmap); }
    QPixmap highlightImage() const { return image(Highlight); }
    void setHighlightImage(const QPixmap &pixmap) { setImage(Highlight, pixmap); }
    QPixmap selectedImage() const { return image(Selected); }
    void setSelectedImage(const QPixmap &pixmap) { setImage(Selected, pixmap); }
    QPixmap disabledImage() const { return image(Disabled); }
    void setDisabledImage(const QPixmap &pixmap) { setImage(Disabled, pixmap); }

#undef QK_BUTTON_ALL_STATES
#undef QK_BUTTON_STATE_VALUE

    quint64 buttonState() const { return m_buttonState; }
    void setButtonState(quint64 state);

    bool canSelected() const { return m_canSelected; }
    void setCanSelected(bool canSelected);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool hasBorder() const { return m_hasBorder; }
    void setHasBorder(bool hasBorder);
    bool isHover() const { return m_hover; }

    // The widget itself stays enabled so that it keeps receiving the mouse; "disabled"
    // is the button's own state 4.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_buttonState != Disabled; }

    QString title() const { return text(); }
    void setTitle(const QString &title);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    Qt::TextElideMode lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(Qt::TextElideMode mode);
    ImagePosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(ImagePosition position);

    // What the button shows now.
    QColor currentTitleColor() const { return m_currentTitleColor; }
    QPixmap defaultImage() const { return m_defaultImage; }

    // The colour the title is drawn in; an invalid colour leaves it as it is.
    void setTitleColor(const QColor &color);
    void updateButtonApperaceWithState(quint64 state);

    QSize sizeHint() const override;

signals:
    void selectedChanged(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void initialize();
    void pointerEntered();
    void pointerExited();
    void sendActionLater();
    template<typename T, typename IsSet>
    T resolve(const std::array<T, kStateCount> &values, quint64 state, IsSet isSet, T unset) const;

    std::array<qreal, kStateCount> m_cornerRadius{};
    std::array<qreal, kStateCount> m_borderWidth{};
    std::array<QColor, kStateCount> m_borderColor{};
    std::array<QColor, kStateCount> m_titleColor{};
    std::array<QPixmap, kStateCount> m_image{};
    std::array<QColor, kStateCount> m_backgroundColor{};

    quint64 m_buttonState = Normal;
    bool m_canSelected = false;
    bool m_selected = false;
    bool m_hasBorder = false;
    bool m_hover = false;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    Qt::TextElideMode m_lineBreakMode = Qt::ElideRight;
    ImagePosition m_imagePosition = ImageLeft;

    // The look applied by the last state change.
    QPixmap m_defaultImage;
    QColor m_currentTitleColor;
    qreal m_currentRadius = 0;
    qreal m_currentBorderWidth = 0;
    QColor m_currentBorderColor;
    QColor m_currentBackground;
};
