/*
 * Shows a duration as three editable number texts and converts them to seconds and back. The texts
 * in the fields are the one store of the value: reading the seconds adds them up afresh. A user's
 * edit runs from textEdited to controlTextDidChange(), which reads the texts, corrects them,
 * writes back what differs and then emits the new total. Values set by code skip both the
 * correction and the signal.
 */
#include "uikit/QKTimePickerView.h"

#include "uikit/QKColor.h"
#include "uikit/QKPalette.h"
#include "uikit/QKTextField.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

#include <limits>

namespace {

// Digits that do not fit a 64-bit number still stand for "very many".
qint64 numberValue(const QString &digits)
{
    // toLongLong() fails both for text that is not a number and for one that is too long, so the
    // digit check tells the two apart. Twenty nines give the largest qint64, which the caller then
    // cuts to 23 or 59, while an empty text gives 0.
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (ok)
        return value;
    return qk::validationNumberInput(digits) ? std::numeric_limits<qint64>::max() : 0;
}

QString twoDigits(qint64 value) { return QString::asprintf("%02lld", static_cast<long long>(value)); }

QString correctedFieldText(const QString &text, qint64 largest)
{
    const qint64 value = numberValue(text);
    // Too large a value is cut first, whatever its length; then small values and texts of three or
    // more characters are written anew. Typing 5, 7 and 3 at the end of "00" gives "005", shown as
    // "05", then "057", shown as "57", then "573", shown as "59" when 59 is the largest.
    if (value > largest)
        return twoDigits(largest);
    if (value <= 9 || text.size() >= 3)
        return twoDigits(value);
    return text;
}

QFont pickerFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(13);
    return font;
}

} // namespace

namespace qk {

bool validationNumberInput(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^\\d{1,}$"));
    return digits.match(text).hasMatch();
}

qint64 timePickerSeconds(const QKTimePickerTexts &texts)
{
    return texts.hours.toLongLong() * 3600 + texts.minutes.toLongLong() * 60 + texts.seconds.toLongLong();
}

QKTimePickerTexts timePickerTextsForSeconds(qint64 seconds)
{
    return {twoDigits(seconds / 3600), twoDigits((seconds / 60) % 60), twoDigits(seconds % 60)};
}

QKTimePickerTexts correctedTimePickerTexts(QKTimePickerTexts texts, TimePickerField changed)
{
    QString &text = changed == TimePickerField::Hours     ? texts.hours
                    : changed == TimePickerField::Minutes ? texts.minutes
                                                          : texts.seconds;
    if (!validationNumberInput(text))
        text = QStringLiteral("00");
    else
        text = correctedFieldText(text, changed == TimePickerField::Hours ? 23 : 59);
    // This has to follow the correction, since it needs the sum of all three fields. Clearing the
    // hours of "05:00:00" first gives "00" there, and the total of 0 then turns the seconds, which
    // the user did not touch, into "01".
    if (timePickerSeconds(texts) < 1)
        texts.seconds = QStringLiteral("01");
    return texts;
}

int timePickerFieldWidth(const QFont &font)
{
    const QFontMetricsF metrics(font);
    qreal widestDigit = 0;
    // Digits may differ in width in a proportional font, so the widest one counts twice. At 7.3
    // pixels that is 14.6, rounded up to 15, plus 5 for the margins, so 20; at 5.5 pixels the sum
    // is 16 and the minimum of 17 wins.
    for (char digit = '0'; digit <= '9'; ++digit)
        widestDigit = qMax(widestDigit, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
    // A frameless line edit keeps 2 pixels on each side, and the insertion point after
    // the second digit takes one more.
    const int lineEditMargins = 2 * 2 + 1;
    return qMax(QKTimePickerView::kMinimumFieldWidth, qCeil(2 * widestDigit) + lineEditMargins);
}

} // namespace qk

QKTimePickerView::QKTimePickerView(QWidget *parent)
    : QWidget(parent)
{
    m_hours = makeNumberField(QStringLiteral("00"));
    m_mark1 = makeColonLabel();
    m_minutes = makeNumberField(QStringLiteral("00"));
    m_mark2 = makeColonLabel();
    m_seconds = makeNumberField(QStringLiteral("01"));
    // textEdited fires for the user's changes but not for setText(), so writing corrected texts
    // back does not start another correction.
    connect(m_hours, &QLineEdit::textEdited, this, [this] { controlTextDidChange(qk::TimePickerField::Hours); });
    connect(m_minutes, &QLineEdit::textEdited, this, [this] { controlTextDidChange(qk::TimePickerField::Minutes); });
    connect(m_seconds, &QLineEdit::textEdited, this, [this] { controlTextDidChange(qk::TimePickerField::Seconds); });
    // Both calls touch all five children, so they come after the last of them is made.
    applyEnabledState();
    layoutFields();
}

QColor QKTimePickerView::enabledTextColor() { return qk::colorWithHexString(QStringLiteral("#DEDEDE")); }
QColor QKTimePickerView::disabledTextColor() { return qk::colorWithHexString(QStringLiteral("#33ffffff")); }

QKTextField *QKTimePickerView::makeNumberField(const QString &text)
{
    auto *field = new QKTextField(this);
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setAutoFillBackground(false);
    QPalette fieldPalette = field->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(fieldPalette);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    field->setFont(pickerFont(field->font()));
    field->setText(text);
    return field;
}

QLabel *QKTimePickerView::makeColonLabel()
{
    auto *label = new QLabel(QStringLiteral(":"), this);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setFont(pickerFont(label->font()));
    return label;
}

qint64 QKTimePickerView::currentSeconds() const { return qk::timePickerSeconds(texts()); }

void QKTimePickerView::setCurrentSeconds(qint64 seconds) { setTexts(qk::timePickerTextsForSeconds(seconds)); }

QKTimePickerTexts QKTimePickerView::texts() const { return {m_hours->text(), m_minutes->text(), m_seconds->text()}; }

void QKTimePickerView::setTexts(const QKTimePickerTexts &texts)
{
    // Only changed texts are written back, so the caret stays where the user types.
    const auto write = [](QKTextField *field, const QString &text) {
        if (field->text() != text)
            field->setText(text);
    };
    write(m_hours, texts.hours);
    write(m_minutes, texts.minutes);
    write(m_seconds, texts.seconds);
}

void QKTimePickerView::controlTextDidChange(qk::TimePickerField field)
{
    setTexts(qk::correctedTimePickerTexts(texts(), field));
    // Emitted for each edit, also when the correction leads back to the former duration, as when a
    // 9 typed after "59" is cut to "59" again.
    emit currentSecondsChanged(currentSeconds());
}

void QKTimePickerView::applyEnabledState()
{
    const bool enabled = isEnabled();
    const QColor color = enabled ? enabledTextColor() : disabledTextColor();
    for (QKTextField *field : {m_hours, m_minutes, m_seconds}) {
        field->setReadOnly(!enabled);
        field->setTextColor(color);
    }
    for (QLabel *label : {m_mark1, m_mark2}) {
        QPalette labelPalette = label->palette();
        // Qt paints a disabled label from the Disabled group and one in an inactive window from
        // Inactive, so all three need the colour.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            labelPalette.setColor(group, QPalette::WindowText, color);
        label->setPalette(labelPalette);
    }
}

void QKTimePickerView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        applyEnabledState();
}

QSize QKTimePickerView::sizeHint() const
{
    const int fieldWidth = qk::timePickerFieldWidth(m_minutes->font());
    const int colons = m_mark1->sizeHint().width() + m_mark2->sizeHint().width();
    return {3 * fieldWidth + colons + 16, qMax(24, m_minutes->sizeHint().height())};
}

void QKTimePickerView::layoutFields()
{
    const int fieldWidth = qk::timePickerFieldWidth(m_minutes->font());
    const int fieldHeight = m_minutes->sizeHint().height();
    const int colonWidth = m_mark1->sizeHint().width();
    const int colonHeight = m_mark1->sizeHint().height();
    const int middle = height() / 2;
    const int fieldTop = middle - fieldHeight / 2;
    const int colonTop = middle - colonHeight / 2;

    // Positions run outward from the minutes field. With fields of 20 and colons of 4 pixels the
    // hint is 84 wide: minutes start at 32, hours at 8 and seconds at 56, which leaves 8 pixels
    // free on each side. Below 68 pixels the outer fields run past the edges.
    const int minutesLeft = (width() - fieldWidth) / 2;
    m_minutes->setGeometry(minutesLeft, fieldTop, fieldWidth, fieldHeight);
    m_mark1->setGeometry(minutesLeft - colonWidth, colonTop, colonWidth, colonHeight);
    m_hours->setGeometry(minutesLeft - colonWidth - fieldWidth, fieldTop, fieldWidth, fieldHeight);
    m_mark2->setGeometry(minutesLeft + fieldWidth, colonTop, colonWidth, colonHeight);
    m_seconds->setGeometry(minutesLeft + fieldWidth + colonWidth, fieldTop, fieldWidth, fieldHeight);
}

void QKTimePickerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutFields();
}

void QKTimePickerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward puts the middle of the 1-pixel pen on pixel centres, so the outline
    // stays sharp and within the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(qk::colorWithHexString(QStringLiteral("#33ffffff")), 1));
    painter.setBrush(qk::palette::inputBackground());
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
}
