#pragma once

#include "uikit/BaseViewController.h"

class QKButton;
class QKRadioButton;
class QKTimePickerView;
class QLabel;

// The choices of the timer page and what each one writes.
enum class TimerOption { NoLimit, ThirtyMinutes, SixtyMinutes, Custom };

// The page that limits the length of a recording: no limit, 30 min, 60 min or a custom
// length. It opens on maxRecordTime of the settings and writes it only on confirm, which
// closes its window and sends the timer event; Escape closes its window without writing.
// Shown by the record view controller in a window of QKWindowManager (from the main
// window or from the control bar).
class TimerSettingsViewController : public BaseViewController
{
    Q_OBJECT
public:
    static constexpr qint64 kThirtyMinutes = 1800;
    static constexpr qint64 kSixtyMinutes = 3600;
    static constexpr qint64 kCustomDefault = 60;
    static constexpr QSize kSize{420, 330};

    explicit TimerSettingsViewController(QWidget *parent = nullptr);

    // The option a stored length shows: below 1 no limit, 1800 and 3600 their own, any
    // other value custom.
    static TimerOption optionForSeconds(qint64 seconds);
    // The analytics label of an option.
    static QString analyticsLabel(TimerOption option);

    void setTitle(const QString &title) override;
    // Shows maxRecordTime() in the controls: exactly one choice selected, the picker
    // enabled (and showing the length) only for a custom length.
    void setupTimerViews();

    void noTimerCheckAction();
    void timer1SetCheckAction();
    void timer2SetCheckAction();
    void timePickerCheckAction();
    // Writes the chosen length to the settings (which post the change only when it
    // changed), closes the window and sends the timer event.
    void commitAction();

    qint64 maxRecordTime() const { return m_maxRecordTime; }

    QWidget *titleBarView() const { return m_titleBarView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *tipsLabel() const { return m_tipsLabel; }
    QKRadioButton *noTimerCheckBox() const { return m_noTimerCheckBox; }
    QKRadioButton *timer1CheckBox() const { return m_timer1CheckBox; }
    QKRadioButton *timer2CheckBox() const { return m_timer2CheckBox; }
    QKRadioButton *timePickerCheckBox() const { return m_timePickerCheckBox; }
    QKTimePickerView *timePickerView() const { return m_timePickerView; }
    QKButton *commitButton() const { return m_commitButton; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QKRadioButton *makeRadio(const QString &titleKey, void (TimerSettingsViewController::*action)());

    QWidget *m_titleBarView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_tipsLabel = nullptr;
    QKRadioButton *m_noTimerCheckBox = nullptr;
    QKRadioButton *m_timer1CheckBox = nullptr;
    QKRadioButton *m_timer2CheckBox = nullptr;
    QKRadioButton *m_timePickerCheckBox = nullptr;
    QKTimePickerView *m_timePickerView = nullptr;
    QKButton *m_commitButton = nullptr;
    qint64 m_maxRecordTime = 0;
};
