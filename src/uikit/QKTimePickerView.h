#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

class QKTextField;

// The duration a time picker shows, as the texts of its three fields.
struct QKTimePickerTexts
{
    QString hours;
    QString minutes;
    QString seconds;
    bool operator==(const QKTimePickerTexts &) const = default;
};

namespace qk {

enum class TimePickerField { Hours, Minutes, Seconds };

// True when the whole text is one or more decimal digits.
bool validationNumberInput(const QString &text);
// hours x 3600 + minutes x 60 + seconds, each field read as an integer (0 when it is not one).
qint64 timePickerSeconds(const QKTimePickerTexts &texts);
// Hours (not limited to 23), minutes and seconds, each written with at least two digits.
QKTimePickerTexts timePickerTextsForSeconds(qint64 seconds);
// The texts after the user changed `changed`: a field that is not all digits reads "00";
// a longer number loses its leading zeros; hours above 23 read "23", minutes and
// seconds above 59 read "59"; single digits get a leading zero. A total below one
// second reads "00:00:01", because 0 would mean "no limit" to the picker's owners.
QKTimePickerTexts correctedTimePickerTexts(QKTimePickerTexts texts, TimePickerField changed);
// The width a number field needs to show two digits of `font` in full.
int timePickerFieldWidth(const QFont &font);

} // namespace qk

// Duration entry in hours, minutes and seconds: three two-digit fields and two colons on
// a dark rounded box. Every keystroke is corrected (see qk::correctedTimePickerTexts).
// Disabled, the fields refuse input and show their text in translucent white.
class QKTimePickerView : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 4;
    static constexpr int kMinimumFieldWidth = 17;

    explicit QKTimePickerView(QWidget *parent = nullptr);

    qint64 currentSeconds() const;
    void setCurrentSeconds(qint64 seconds);
    QKTimePickerTexts texts() const;

    QKTextField *HHTextField() const { return m_hours; }
    QKTextField *mmTextField() const { return m_minutes; }
    QKTextField *ssTextField() const { return m_seconds; }
    QLabel *mark1Label() const { return m_mark1; }
    QLabel *mark2Label() const { return m_mark2; }

    static QColor enabledTextColor();
    static QColor disabledTextColor();

    QSize sizeHint() const override;

signals:
    // The user changed the duration (after correction).
    void currentSecondsChanged(qint64 seconds);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QKTextField *makeNumberField(const QString &text);
    QLabel *makeColonLabel();
    void controlTextDidChange(qk::TimePickerField field);
    void applyEnabledState();
    void setTexts(const QKTimePickerTexts &texts);
    void layoutFields();

    QKTextField *m_hours = nullptr;
    QLabel *m_mark1 = nullptr;
    QKTextField *m_minutes = nullptr;
    QLabel *m_mark2 = nullptr;
    QKTextField *m_seconds = nullptr;
};
