#pragma once

#include "uikit/QKButton.h"

#include "uikit/QKMenu.h"
#include "uikit/QVComboBox.h"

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

} // namespace recordui

// The kit's drop-down of the preset panels (or, with Style::Mode, of the record type),
// with the few calls the panels use. `activated` comes only from the user's choice.
class PresetComboBox : public QKDropDownSelector
{
    Q_OBJECT
public:
    enum class Style { Preset, Mode };
    explicit PresetComboBox(const QStringList &items, QWidget *parent = nullptr, Style style = Style::Preset);

    int currentIndex() const { return indexOfSelectedItem(); }
    // Shows the item without sending `activated`.
    void setCurrentIndex(int index) { selectItemAtIndex(index); }
    QString currentText() const { return shownTitle(); }
    int count() const { return int(itemTitleArray().size()); }

signals:
    void activated(int index);
};

// One of the kit's menus of the main window (the more menu, the camera menu) with
// these titles; `onSelect` gets the index among `titles` of the chosen one. With
// `separators`, a separator lies between each two items. Without titles, one disabled
// row says `emptyNote` (when given). The menu pops from `sender`.
QKMenu *popKitMenu(QKSystemMenu which, const QStringList &titles, int checkedIndex, bool separators,
                   std::function<void(int)> onSelect, QWidget *sender, const QString &emptyNote = {});
