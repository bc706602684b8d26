#pragma once

#include <QString>

#include <functional>

// Usage events of the recording controls beyond the kit's window shown / closed events
// (those go through QKKitSettings). They go to the event catalogue; a handler, when one
// is set (tests install recorders), takes them instead.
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
