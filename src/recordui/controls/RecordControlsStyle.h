#pragma once

#include <QColor>
#include <QString>

class QComboBox;
class QKButton;
class QLabel;
class QMenu;
class QWidget;

// Small pieces of look that the recording controls share.
namespace recordcontrols {

// A plain label: no interaction, the font at `pixelSize` pixels, the text in `colour`.
QLabel *makeLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent);

// Gives `button` the images "<base>_n", "<base>_h" (hover) and "<base>_c" (pressed).
void setButtonImages(QKButton *button, const QString &base);

// The dark on / off switch: "record_preset_switch_on" (index 0) and
// "record_preset_switch_off" (index 1).
QComboBox *makeSwitchMenu(QWidget *parent);

// The dark menu of checkable entries that the camera button opens.
QMenu *makeDeviceMenu(int preferredWidth);

} // namespace recordcontrols
