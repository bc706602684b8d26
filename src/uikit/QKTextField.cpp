#include "uikit/QKTextField.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleHints>

#include <cmath>

namespace {

// The application's style, but with a caret of no width: the field paints its own.
class OwnCaretStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

QKTextField::QKTextField(QWidget *parent)
    : QLineEdit(parent)
{
    auto *style = new OwnCaretStyle;
    style->setParent(this);
    setStyle(style);
    connect(&m_caretBlink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, &QKTextField::restartCaretBlink);
    connect(this, &QLineEdit::textChanged, this, &QKTextField::restartCaretBlink);
    updatePlaceHolderAppearance();
}

void QKTextField::restartCaretBlink()
{
    m_caretOn = true;
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flashTime >= 2)
        m_caretBlink.start(flashTime / 2);
    else
        m_caretBlink.stop();
    update();
}

bool QKTextField::caretShown() const
{
    return m_caretOn && hasFocus() && !isReadOnly() && !hasSelectedText() && inputMask().isEmpty();
}

void QKTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    updatePointColorAppearance();
    restartCaretBlink();
}

void QKTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_caretBlink.stop();
    update();
}

void QKTextField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (!caretShown())
        return;
    // The line edit's caret rectangle reaches 5 pixels to the left of the caret's own
    // x (and a few to the right) so that repaints cover it.
    const QRect area = cursorRect();
    const int width = qMax(1, QApplication::style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
    QPainter painter(this);
    painter.fillRect(QRect(area.left() + 5, area.top(), width, area.height() - 1), textColor());
}

void QKTextField::setTextColor(const QColor &color)
{
    // The insertion point is painted with the text colour, so it follows by itself.
    QPalette fieldPalette = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        fieldPalette.setColor(group, QPalette::Text, color);
    setPalette(fieldPalette);
    // Built in code there is no later moment at which a placeholder that follows the text
    // colour could catch up, so it follows at once.
    if (!m_placeholderStringColor.isValid())
        updatePlaceHolderAppearance();
}

void QKTextField::setPlaceholderString(const QString &placeholder)
{
    setPlaceholderText(placeholder);
    updatePlaceHolderAppearance();
}

void QKTextField::setPlaceholderStringColor(const QColor &color)
{
    m_placeholderStringColor = color;
    updatePlaceHolderAppearance();
}

void QKTextField::updatePlaceHolderAppearance()
{
    const QColor color = m_placeholderStringColor.isValid() ? m_placeholderStringColor : textColor();
    QPalette fieldPalette = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        fieldPalette.setColor(group, QPalette::PlaceholderText, color);
    setPalette(fieldPalette);
}

QKSecureTextField::QKSecureTextField(QWidget *parent)
    : QKTextField(parent)
{
    setEchoMode(QLineEdit::Password);
}

QRectF QKCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF &frame, qreal ascender,
                                                                    qreal descender)
{
    const qreal inset = std::trunc(std::floor(frame.height() / 2 - (ascender + descender)));
    return frame.adjusted(4, inset, -4, -inset);
}

QRectF QKCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF &frame, const QFont &font)
{
    const QFontMetricsF metrics(font);
    return adjustedFrameToVerticallyCenterText(frame, metrics.ascent(), -metrics.descent());
}

namespace {

class CenteringFilter : public QObject
{
public:
    using QObject::QObject;

    static void apply(QLineEdit *field)
    {
        const QRectF frame(QPointF(0, 0), QSizeF(field->size()));
        const QRectF inner = QKCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(frame, field->font());
        // An inset larger than the frame cannot be a margin; the line edit centres by itself then.
        const int vertical = qMax(0, int(inner.top()));
        field->setTextMargins(4, vertical, 4, vertical);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            apply(static_cast<QLineEdit *>(watched));
        return false;
    }
};

} // namespace

void QKCenteredTextFieldCell::install(QLineEdit *field)
{
    field->installEventFilter(new CenteringFilter(field));
    CenteringFilter::apply(field);
}
