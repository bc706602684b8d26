#pragma once

#include "uikit/QKButton.h"

#include <QComboBox>
#include <QMenu>
#include <QString>
#include <QStringList>

#include <functional>

// Small controls the main window's views share.
namespace recordui {

// A kit button showing named images: normal, under the mouse, pressed (each optional).
QKButton *makeImageButton(QWidget *parent, const QString &normal, const QString &hover = {},
                          const QString &pressed = {});
// A localized image (one per language, English otherwise) at its own size.
QPixmap localizedPixmap(const QString &name);

struct PopupMenuItem
{
    QString title;
    bool checked = false;
};

} // namespace recordui

// The dark drop-down of the preset panels. `activated` comes only from the user's choice.
class PresetComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit PresetComboBox(const QStringList &items, QWidget *parent = nullptr);
};

// The dark pop-up menu of the title bar and the camera button.
class PopupMenu : public QMenu
{
    Q_OBJECT
public:
    // `checkable`: items carry check marks. `onSelect` gets the chosen item's index.
    PopupMenu(const QList<recordui::PopupMenuItem> &items, int preferredWidth, bool checkable, bool separators,
              std::function<void(int)> onSelect, QWidget *parent = nullptr);
    // Pops the menu under `sender`, horizontally centred on it.
    void popUpFrom(QWidget *sender);
};
