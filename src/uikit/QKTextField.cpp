#include "uikit/QKTextField.h"

#include <QEvent>
#include <QFontMetricsF>

#include <cmath>

QKTextField::QKTextField(QWidget *parent)
    : QLineEdit(parent)
{
    updatePlaceHolderAppearance();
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
