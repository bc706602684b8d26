/*
 * Passes each event to its handler when one is set, otherwise to EventTracker. Both handlers share
 * one static, built on first use.
 */
#include "recordui/controls/RecordControlsAnalytics.h"

#include "shell/EventTracker.h"

namespace {

struct Handlers
{
    RecordControlsAnalytics::TimerHandler timer;
    RecordControlsAnalytics::TutorialHandler tutorial;
};

Handlers &handlers()
{
    static Handlers instance;
    return instance;
}

} // namespace

void RecordControlsAnalytics::setTimerEventHandler(TimerHandler handler) { handlers().timer = std::move(handler); }
void RecordControlsAnalytics::setTutorialEventHandler(TutorialHandler handler) { handlers().tutorial = std::move(handler); }

// The two handlers are tested apart, so replacing one leaves the other event going to the tracker.
void RecordControlsAnalytics::trackTimerEventDidSet(const QString &label, const QString &duration)
{
    if (handlers().timer)
        handlers().timer(label, duration);
    else
        EventTracker::trackTimerEventDidSet(label, duration);
}

void RecordControlsAnalytics::trackCommonEventClickTutorial(const QString &tutorialName)
{
    if (handlers().tutorial)
        handlers().tutorial(tutorialName);
    else
        EventTracker::trackCommonEventClickTutorial(tutorialName);
}

// Assigning a fresh pair empties both handlers, so both events reach EventTracker again.
void RecordControlsAnalytics::reset() { handlers() = Handlers{}; }
