#pragma once

#include <QColor>
#include <QLineEdit>
#include <QRectF>
#include <QTimer>

// A line edit whose placeholder and insertion point follow its colours: the placeholder
// takes placeholderStringColor() (or, when that is invalid, the text colour) and the
// field's font; the insertion point is drawn in the text colour.
class QKTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit QKTextField(QWidget *parent = nullptr);

    QColor textColor() const { return palette().color(QPalette::Active, QPalette::Text); }
    // The text colour in every state of the field (active, inactive, disabled).
    void setTextColor(const QColor &color);

    QString placeholderString() const { return placeholderText(); }
    void setPlaceholderString(const QString &placeholder);
    QColor placeholderStringColor() const { return m_placeholderStringColor; }
    void setPlaceholderStringColor(const QColor &color);

    // The colour the placeholder is drawn in now.
    QColor placeholderDrawColor() const { return palette().color(QPalette::Active, QPalette::PlaceholderText); }

    void updatePlaceHolderAppearance();
    // The insertion point takes the text colour (the stock one inverts what lies under it).
    void updatePointColorAppearance() { update(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void restartCaretBlink();
    bool caretShown() const;

    QColor m_placeholderStringColor;
    QTimer m_caretBlink;
    bool m_caretOn = true;
};

// The same for password entry: the text shows as bullets.
class QKSecureTextField : public QKTextField
{
    Q_OBJECT
public:
    explicit QKSecureTextField(QWidget *parent = nullptr);
};

// Keeps a field's text vertically centred, drawn and while editing, at the inset that
// adjustedFrameToVerticallyCenterText() gives.
class QKCenteredTextFieldCell
{
public:
    // The frame inset by 4 horizontally and by d vertically on each side, with
    // d = trunc(floor(height / 2 - (ascender + descender))); the descender is negative
    // (y-up font convention), so pass -QFontMetricsF::descent().
    static QRectF adjustedFrameToVerticallyCenterText(const QRectF &frame, qreal ascender, qreal descender);
    static QRectF adjustedFrameToVerticallyCenterText(const QRectF &frame, const QFont &font);

    // Applies the inset to the field now and whenever it is resized or its font changes.
    static void install(QLineEdit *field);
};
