/*
 * A page widget that leaves the acting to whoever creates it: the public blocks are empty until
 * they are assigned, and the accessors give out its controls and the current preset panel.
 */
#pragma once

#include "recordui/main/PresetPanel.h"
#include "uikit/BaseView.h"
#include "uikit/QKButton.h"

#include <QLabel>
#include <QPointer>

#include <functional>


// The page of one recording mode: back, the mode drop-down, the mode's preset panel,
// the record button, and the recorded-files, settings and timer buttons.
class RecordPresetView : public BaseView
{
    Q_OBJECT
public:
    explicit RecordPresetView(QWidget *parent = nullptr);

    // Calling an empty std::function throws std::bad_function_call, so a block may be called once
    // it is known to be set. RecordViewController fills all five right after making the page.
    std::function<void(bool)> enableWebcamBlock;
    std::function<void()> recordBlock;
    std::function<void()> videoListBlock;
    std::function<void()> settingsBlock;
    std::function<void()> timerBlock;

    QKButton *backButton() const { return m_backButton; }
    PresetComboBox *typeMenu() const { return m_typeMenu; }
    QWidget *containerView() const { return m_containerView; }
    // The current ScreenPresetView or SoundPresetView.
    PresetPanel *presetView() const { return m_presetView; }
    QKButton *recordButton() const { return m_recordButton; }
    QKButton *videoListButton() const { return m_videoListButton; }
    QKButton *settingsButton() const { return m_settingsButton; }
    QKButton *timerButton() const { return m_timerButton; }

    void updateRecordType();
    void updateTimerSettings();

private:
    void typeMenuAction(int index);
    void setupRecordPresetView();

    QKButton *m_backButton = nullptr;
    PresetComboBox *m_typeMenu = nullptr;
    QWidget *m_containerView = nullptr;
    // A QPointer turns null by itself when the panel is destroyed, so presetView() can return null
    // and callers have to check it.
    QPointer<PresetPanel> m_presetView;
    QLabel *m_seplineImageView = nullptr;
    QKButton *m_recordButton = nullptr;
    QKButton *m_videoListButton = nullptr;
    QKButton *m_settingsButton = nullptr;
    QKButton *m_timerButton = nullptr;
};
