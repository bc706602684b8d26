/*
 * Declares a recording bar that is told its state and texts through two overrides and hands out
 * its widgets through plain accessors.
 */
#pragma once

#include "recordui/main/RecordServices.h"
#include "uikit/QKButton.h"

#include <QLabel>

// A plain recording bar: duration and size, pause or resume, and stop.
class SimpleRecordingBar : public RecordingBar
{
    Q_OBJECT
public:
    explicit SimpleRecordingBar(QWidget *parent = nullptr);

    void updateState(qint64 state) override;
    void updateDuration(const QString &duration, const QString &size) override;

    QKButton *pauseButton() const { return m_pauseButton; }
    QKButton *stopButton() const { return m_stopButton; }
    QLabel *durationLabel() const { return m_durationLabel; }
    bool isPaused() const { return m_paused; }

private:
    QLabel *m_durationLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QKButton *m_pauseButton = nullptr;
    QKButton *m_stopButton = nullptr;
    // Starts as false, matching the pause title given in the constructor; a click does not flip
    // it, updateState does.
    bool m_paused = false;
};
