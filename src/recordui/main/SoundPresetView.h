#pragma once

#include "recordui/main/PresetPanel.h"

// The preset panel of the sound-only mode: the sound container, system sound and
// microphone.
class SoundPresetView : public PresetPanel
{
    Q_OBJECT
public:
    explicit SoundPresetView(QWidget *parent = nullptr);

    QKButton *formatButton() const { return m_formatButton; }
    PresetComboBox *formatMenu() const { return m_formatMenu; }

private:
    QKButton *m_formatButton = nullptr;
    PresetComboBox *m_formatMenu = nullptr;
};
