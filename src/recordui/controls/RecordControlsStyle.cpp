/*
 * Makes and dresses the widgets that the recording controls share, so that sizes, colours and
 * image suffixes stand in one place. The functions keep no state: each sets up the widget and
 * hands it back or leaves it changed.
 */
#include "recordui/controls/RecordControlsStyle.h"

#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>

namespace recordcontrols {

QLabel *makeLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The font and, below, the palette are changed as copies and set back, since QLabel gives no
    // way to alter them in place. WindowText is the role a label draws its text with.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The base "common_icon_finish" loads "common_icon_finish_n", "_h" and "_c". It may be called
// again on the same button to swap its icons, which is why it ends with a repaint.
void setButtonImages(QKButton *button, const QString &base)
{
    button->setImagePosition(QKButton::ImageOnly);
    button->setNormalImage(QKKitSettings::imageNamed(base + QStringLiteral("_n")));
    button->setHoverImage(QKKitSettings::imageNamed(base + QStringLiteral("_h")));
    button->setHighlightImage(QKKitSettings::imageNamed(base + QStringLiteral("_c")));
    button->update();
}

QComboBox *makeSwitchMenu(QWidget *parent)
{
    auto *menu = new QComboBox(parent);
    // The order is part of the contract: callers read index 0 as on and 1 as off, so swapping
    // these lines would invert the switches.
    menu->addItem(ZXLocalizedString(QStringLiteral("record_preset_switch_on")));
    menu->addItem(ZXLocalizedString(QStringLiteral("record_preset_switch_off")));
    QFont font = menu->font();
    font.setPixelSize(12);
    menu->setFont(font);
    menu->setStyleSheet(QStringLiteral(
        "QComboBox { background: #31313E; color: rgba(255,255,255,0.85); border: 1px solid rgba(255,255,255,0.2); "
        "border-radius: 3px; padding: 0 4px; }"
        "QComboBox:disabled { color: rgba(255,255,255,0.35); }"
        "QComboBox::drop-down { border: none; width: 12px; }"
        "QComboBox QAbstractItemView { background: #31313E; color: rgba(255,255,255,0.9); "
        "selection-background-color: #009BF5; border: none; }"));
    return menu;
}

QMenu *makeDeviceMenu(int preferredWidth)
{
    // Made without a parent, so no widget deletes it; the caller owns the menu.
    auto *menu = new QMenu();
    menu->setMinimumWidth(preferredWidth);
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background: #31313E; color: rgba(255,255,255,0.9); border: none; padding: 4px 0; }"
        "QMenu::item { padding: 6px 16px 6px 28px; background: transparent; }"
        "QMenu::item:selected { color: #009BF5; background: transparent; }"));
    return menu;
}

} // namespace recordcontrols
