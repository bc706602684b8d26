/*
 * Builds the page that picks a recording's maximum length and keeps the choice in m_maxRecordTime,
 * in seconds, until it is confirmed. The constructor creates the controls, copies the stored
 * length and calls setupTimerViews(), which derives the state of the radios and the picker from
 * that one number. Each radio's handler changes the number and calls setupTimerViews() again, so
 * the radios need no group of their own. commitAction() goes the other way: it reads the controls,
 * writes the settings, closes the window and reports the choice.
 */
#include "recordui/controls/TimerSettingsViewController.h"

#include "engine/AppSettings.h"
#include "recordui/controls/RecordControlsAnalytics.h"
#include "recordui/controls/RecordControlsStyle.h"
#include "uikit/QKPalette.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTimePickerView.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using recordcontrols::makeLabel;

TimerSettingsViewController::TimerSettingsViewController(QWidget *parent)
    : BaseViewController(parent)
{
    setFixedSize(kSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->setSpacing(0);

    m_titleBarView = new QWidget(this);
    m_titleBarView->setObjectName(QStringLiteral("titleBarView"));
    m_titleBarView->setFixedHeight(40);
    qk::setQk_backgroundColor(m_titleBarView, qk::palette::titleBar());
    auto *titleLayout = new QHBoxLayout(m_titleBarView);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = makeLabel(QString(), 14, Qt::white, m_titleBarView);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    titleLayout->addWidget(m_titleLabel);
    layout->addWidget(m_titleBarView);

    auto *body = new QVBoxLayout();
    body->setContentsMargins(40, 20, 40, 0);
    body->setSpacing(14);
    m_tipsLabel = makeLabel(ZXLocalizedString(QStringLiteral("timer_record_tips")), 13, QColor::fromRgbF(1, 1, 1, 0.6f), this);
    m_tipsLabel->setWordWrap(true);
    body->addWidget(m_tipsLabel);

    // The custom radio is made with the others but placed in a row of its own, beside the picker
    // it enables.
    m_noTimerCheckBox = makeRadio(QStringLiteral("timer_record_no_timer"), &TimerSettingsViewController::noTimerCheckAction);
    m_timer1CheckBox = makeRadio(QStringLiteral("timer_record_30_min"), &TimerSettingsViewController::timer1SetCheckAction);
    m_timer2CheckBox = makeRadio(QStringLiteral("timer_record_60_min"), &TimerSettingsViewController::timer2SetCheckAction);
    m_timePickerCheckBox = makeRadio(QStringLiteral("timer_record_custom"), &TimerSettingsViewController::timePickerCheckAction);
    m_timePickerView = new QKTimePickerView(this);
    m_timePickerView->setObjectName(QStringLiteral("timePickerView"));
    for (QKRadioButton *radio : {m_noTimerCheckBox, m_timer1CheckBox, m_timer2CheckBox})
        body->addWidget(radio, 0, Qt::AlignLeft);
    auto *customRow = new QHBoxLayout();
    customRow->setSpacing(16);
    customRow->addWidget(m_timePickerCheckBox);
    customRow->addWidget(m_timePickerView);
    customRow->addStretch(1);
    body->addLayout(customRow);
    layout->addLayout(body);
    layout->addStretch(1);

    m_commitButton = new QVCommitButton(this);
    m_commitButton->setObjectName(QStringLiteral("commitButton"));
    m_commitButton->setTitle(ZXLocalizedString(QStringLiteral("timer_record_commit")));
    m_commitButton->setFixedSize(120, 32);
    connect(m_commitButton, &QKButton::clicked, this, [this] { commitAction(); });
    layout->addWidget(m_commitButton, 0, Qt::AlignHCenter);

    // The title label must exist by now, because setTitle() copies the text into it.
    setTitle(ZXLocalizedString(QStringLiteral("timer_record_nav_title")));
    // This is a working copy. The radio handlers change it and leave the settings alone, so
    // closing the page without confirming keeps the stored length.
    m_maxRecordTime = AppSettings::sharedSettings().maxRecordTime();
    // Comes last because it uses the four radios and the picker without null checks.
    setupTimerViews();
}

// Makes a radio whose title key is also its object name. The handler is passed as a member pointer
// and called through a lambda with this page as context, so the connection ends with the page.
QKRadioButton *TimerSettingsViewController::makeRadio(const QString &titleKey,
                                                      void (TimerSettingsViewController::*action)())
{
    auto *radio = new QKRadioButton(this);
    radio->setObjectName(titleKey);
    radio->setTitle(ZXLocalizedString(titleKey));
    QFont font = radio->font();
    font.setPixelSize(13);
    radio->setFont(font);
    radio->setNormalColor(QColor::fromRgbF(1, 1, 1, 0.85f));
    radio->setSelectedColor(Qt::white);
    connect(radio, &QKButton::clicked, this, [this, action] { (this->*action)(); });
    return radio;
}

// The presets match exactly: 1800 gives ThirtyMinutes, while 1799 and 1 both give Custom.
TimerOption TimerSettingsViewController::optionForSeconds(qint64 seconds)
{
    if (seconds < 1)
        return TimerOption::NoLimit;
    if (seconds == kThirtyMinutes)
        return TimerOption::ThirtyMinutes;
    if (seconds == kSixtyMinutes)
        return TimerOption::SixtyMinutes;
    return TimerOption::Custom;
}

// These labels bypass ZXLocalizedString, so the reported text is the same in every interface
// language. Custom leaves the switch and takes the final return, which also covers a value outside
// the enum.
QString TimerSettingsViewController::analyticsLabel(TimerOption option)
{
    switch (option) {
    case TimerOption::NoLimit:
        return QStringLiteral("关闭");
    case TimerOption::ThirtyMinutes:
        return QStringLiteral("30分钟");
    case TimerOption::SixtyMinutes:
        return QStringLiteral("60分钟");
    case TimerOption::Custom:
        break;
    }
    return QStringLiteral("自定义");
}

// The label is null until the constructor has built the title bar; a call before that sets just
// the base class's title.
void TimerSettingsViewController::setTitle(const QString &title)
{
    BaseViewController::setTitle(title);
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

void TimerSettingsViewController::setupTimerViews()
{
    // The picker first goes back to 60 s, so an earlier custom length does not linger. With 2700
    // stored it ends at 2700 and enabled; choosing 30 minutes then shows 60 in a disabled picker.
    m_timePickerView->setCurrentSeconds(kCustomDefault);
    const TimerOption option = optionForSeconds(m_maxRecordTime);
    m_noTimerCheckBox->setSelected(option == TimerOption::NoLimit);
    m_timer1CheckBox->setSelected(option == TimerOption::ThirtyMinutes);
    m_timer2CheckBox->setSelected(option == TimerOption::SixtyMinutes);
    m_timePickerCheckBox->setSelected(option == TimerOption::Custom);
    m_timePickerView->setEnabled(option == TimerOption::Custom);
    if (option == TimerOption::Custom)
        m_timePickerView->setCurrentSeconds(m_maxRecordTime);
}

void TimerSettingsViewController::noTimerCheckAction()
{
    m_maxRecordTime = 0;
    setupTimerViews();
}

void TimerSettingsViewController::timer1SetCheckAction()
{
    m_maxRecordTime = kThirtyMinutes;
    setupTimerViews();
}

void TimerSettingsViewController::timer2SetCheckAction()
{
    m_maxRecordTime = kSixtyMinutes;
    setupTimerViews();
}

// The default of 60 s equals neither preset and is not below 1, so optionForSeconds() answers
// Custom and the picker becomes enabled. A default of 0, 1800 or 3600 would select another radio
// instead.
void TimerSettingsViewController::timePickerCheckAction()
{
    m_maxRecordTime = kCustomDefault;
    setupTimerViews();
}

void TimerSettingsViewController::commitAction()
{
    // The radios decide, not m_maxRecordTime, because turning the picker does not update that
    // field. Custom is the starting value and stands when none of the three fixed radios is
    // selected.
    TimerOption option = TimerOption::Custom;
    if (m_noTimerCheckBox->isSelected())
        option = TimerOption::NoLimit;
    else if (m_timer1CheckBox->isSelected())
        option = TimerOption::ThirtyMinutes;
    else if (m_timer2CheckBox->isSelected())
        option = TimerOption::SixtyMinutes;
    switch (option) {
    case TimerOption::NoLimit:
        m_maxRecordTime = 0;
        break;
    case TimerOption::ThirtyMinutes:
        m_maxRecordTime = kThirtyMinutes;
        break;
    case TimerOption::SixtyMinutes:
        m_maxRecordTime = kSixtyMinutes;
        break;
    case TimerOption::Custom:
        // A custom length may equal a preset. With 1800 in the picker the event carries the custom
        // label and 1800, yet the page selects the 30 minute radio the next time it opens.
        m_maxRecordTime = m_timePickerView->currentSeconds();
        break;
    }
    // After the window closes, only this copy, the local option and static functions are used, so
    // the report does not depend on the page outliving its window.
    const qint64 value = m_maxRecordTime;
    AppSettings::sharedSettings().setMaxRecordTime(value);
    window()->close();
    RecordControlsAnalytics::trackTimerEventDidSet(analyticsLabel(option), QString::number(value));
}

// Fills the whole page first; the child widgets, including the title bar with its own colour,
// paint over it.
void TimerSettingsViewController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), qk::palette::windowBody());
}
