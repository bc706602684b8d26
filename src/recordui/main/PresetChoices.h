#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

// The choices of the preset panels as pure functions of the settings, and the main
// window's fixed frames (logical pixels, y down; the content area starts under the
// title bar).
namespace recordui {

// Which index a drop-down shows for a stored value; 0 when the value is not offered.
int quantityIndex(qint64 quantity);
// Compares as floats the stored rate with each offered text read as a float.
int framerateIndex(float framerate);
int audioFileTypeIndex(const QString &fileType);
// The switches: index 0 "on", 1 "off".
inline int switchIndex(bool on) { return on ? 0 : 1; }
inline bool switchOn(int index) { return index == 0; }

// The little badge on a sound source's icon.
enum class SourceBadge { Hidden, Off, Caution };
// System sound: off, or on without the virtual device, or fine.
SourceBadge soundBadge(bool on, bool hasVirtualDevice);
// Microphone: off, or on without permission, or fine.
SourceBadge microphoneBadge(bool on, bool permitted);
// "common_icon_close", "common_icon_caution", or empty for a hidden badge.
QString badgeImageName(SourceBadge badge);

// The text and selection of the timer button.
struct TimerButtonLook
{
    bool selected = false;
    QString title;
};
TimerButtonLook timerButtonLook(qint64 maxRecordTimeSeconds);

namespace frames {
constexpr int kWindowWidth = 628;
constexpr int kWindowHeight = 208;
constexpr int kTitleBarHeight = 30;
constexpr int kContentHeight = kWindowHeight - kTitleBarHeight;

// Main view: the four mode buttons, in record-type order.
QRect modeButton(int index);

// Record preset view.
QRect backButton();
QRect typeMenu();
QRect presetContainer();
QRect separator();
QRect recordButton();
QRect videoListButton();
QRect settingsButton();
// The timer button of `size`, right-aligned on the list button's row.
QRect timerButton(const QSize &size);

// Preset panels: columns of an icon over a drop-down.
constexpr int kScreenPanelWidth = 452;
constexpr int kSoundPanelWidth = 284;
constexpr int kPanelHeight = 90;
QRect panelMenu(int column, int gap);
QRect panelIcon(int column, int gap);
QRect panelBadge(int column, int gap);
// The camera-menu arrow beside the webcam icon (third column of the screen panel).
QRect cameraMenuButton();
} // namespace frames

} // namespace recordui
