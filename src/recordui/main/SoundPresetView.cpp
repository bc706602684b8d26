/*
 * Builds the audio format column, then the two sound columns, and writes a chosen format straight
 * to the shared settings.
 */
#include "recordui/main/SoundPresetView.h"

#include "engine/AppSettings.h"

namespace {
constexpr int kColumnGap = 40;
// The values are column positions passed to the base panel, so their order matters.
enum Place { FormatColumn = 0, SoundColumn, MicrophoneColumn };
} // namespace

SoundPresetView::SoundPresetView(QWidget *parent)
    : PresetPanel(recordui::frames::kSoundPanelWidth, kColumnGap, parent)
{
    const Column format = addColumn(FormatColumn, QStringLiteral("common_icon_audio-format"),
                                    QStringLiteral("record_preset_tooltip_video_format"),
                                    AppSettings::availableAudioFileTypeStr(),
                                    recordui::audioFileTypeIndex(AppSettings::sharedSettings().audioFileType()));
    m_formatButton = format.icon;
    m_formatMenu = format.menu;
    addSoundColumns(SoundColumn, MicrophoneColumn);
    connect(m_formatMenu, &PresetComboBox::activated, this, [](int index) {
        // The menu shows availableAudioFileTypeStr but the setting takes the entry of this list at
        // the same index, so both lists must keep one order. An index such as -1 stores nothing.
        const QStringList types = AppSettings::availableAudioFileType();
        if (index >= 0 && index < types.size())
            AppSettings::sharedSettings().setAudioFileType(types.at(index));
    });
}
