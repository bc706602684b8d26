#pragma once

#include <QString>

#include <functional>

// Usage events of the recording controls beyond the kit's window shown / closed events
// (those go through QKKitSettings). The shell installs the handlers that send them;
// tests install recorders. Without a handler an event goes nowhere.
class RecordControlsAnalytics
{
public:
    using TimerHandler = std::function<void(const QString &label, const QString &duration)>;
    using TutorialHandler = std::function<void(const QString &tutorialName)>;

    static void setTimerEventHandler(TimerHandler handler);
    static void setTutorialEventHandler(TutorialHandler handler);

    // The timer page confirmed: the option's label and the seconds as decimal text.
    static void trackTimerEventDidSet(const QString &label, const QString &duration);
    // A tutorial or help page was opened from an alert.
    static void trackCommonEventClickTutorial(const QString &tutorialName);

    static void reset();
};
