#pragma once

#include "recordui/main/PresetChoices.h"
#include "recordui/main/PresetControls.h"
#include "recordui/main/RecordServices.h"
#include "uikit/BaseView.h"
#include "uikit/QKClickImageView.h"

#include <memory>
#include <optional>

// The common part of the preset panels: columns of an icon over a drop-down, and the
// system-sound and microphone switches with their badges, which follow the virtual
// device ("kNotificationAudioDeviceSettled") and the microphone permission. Every
// choice is written to the shared AppSettings at once.
class PresetPanel : public BaseView
{
    Q_OBJECT
public:
    QKButton *soundButton() const { return m_soundButton; }
    QKButton *microphoneButton() const { return m_microphoneButton; }
    PresetComboBox *soundMenu() const { return m_soundMenu; }
    PresetComboBox *microphoneMenu() const { return m_microphoneMenu; }
    QKClickImageView *soundStateImageView() const { return m_soundStateImageView; }
    QKClickImageView *microphoneStateImageView() const { return m_microphoneStateImageView; }
    recordui::SourceBadge soundBadge() const { return m_soundBadge; }
    recordui::SourceBadge microphoneBadge() const { return m_microphoneBadge; }

    void soundStateChanged();
    void microphoneStateChanged();

signals:
    // The microphone permission has been asked and its badge follows the answer.
    void microphoneBadgeSettled();
    // The virtual device has been asked for and the system-sound badge follows the answer.
    void soundBadgeSettled();

protected:
    PresetPanel(int width, int columnGap, QWidget *parent);

    struct Column
    {
        QKButton *icon = nullptr;
        PresetComboBox *menu = nullptr;
    };
    Column addColumn(int column, const QString &imageName, const QString &tooltipKey, const QStringList &items,
                     int initialIndex);
    QKClickImageView *addBadge(int column);
    // The system-sound and microphone columns (with their badges) at those places.
    void addSoundColumns(int soundColumn, int microphoneColumn);
    void showBadge(QKClickImageView *view, recordui::SourceBadge badge);

    std::shared_ptr<RecordServices> services() const { return m_services; }
    int columnGap() const { return m_columnGap; }

private:
    void soundStateImageViewClickAction();
    void microphoneStateImageViewClickAction();

    const std::shared_ptr<RecordServices> m_services;
    const int m_columnGap;
    QKButton *m_soundButton = nullptr;
    QKButton *m_microphoneButton = nullptr;
    PresetComboBox *m_soundMenu = nullptr;
    PresetComboBox *m_microphoneMenu = nullptr;
    QKClickImageView *m_soundStateImageView = nullptr;
    QKClickImageView *m_microphoneStateImageView = nullptr;
    recordui::SourceBadge m_soundBadge = recordui::SourceBadge::Hidden;
    recordui::SourceBadge m_microphoneBadge = recordui::SourceBadge::Hidden;
    // The last answers on the microphone permission and the virtual device; unknown until they come.
    std::optional<bool> m_microphonePermitted;
    quint64 m_microphoneQuestion = 0;
    std::optional<bool> m_virtualDevicePresent;
    quint64 m_soundQuestion = 0;
};

// The on / off items of the switches.
QStringList presetSwitchItems();
