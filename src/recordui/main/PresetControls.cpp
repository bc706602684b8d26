/*
 * Creates the image buttons, drop-downs and pop-up menus of the main window from the kit's
 * classes. Each helper sets up a kit object and converts its events into plain indexes, so callers
 * deal with positions in their own title lists and not with kit items.
 */
#include "recordui/main/PresetControls.h"

#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"


namespace recordui {

QKButton *makeImageButton(QWidget *parent, const QString &normal, const QString &hover, const QString &pressed)
{
    auto *button = new QKButton(parent);
    button->setImagePosition(QKButton::ImageOnly);
    button->setNormalImage(QKKitSettings::imageNamed(normal));
    // An empty name leaves that state's image unset on the button.
    if (!hover.isEmpty())
        button->setHoverImage(QKKitSettings::imageNamed(hover));
    if (!pressed.isEmpty())
        button->setHighlightImage(QKKitSettings::imageNamed(pressed));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPixmap localizedPixmap(const QString &name)
{
    return QPixmap::fromImage(ZXLocalization::standardLocalization().localizedImageForKey(name));
}

} // namespace recordui

PresetComboBox::PresetComboBox(const QStringList &items, QWidget *parent, Style style)
    : QKDropDownSelector(style == Style::Mode
                             ? Configuration{QStringLiteral("combobox_arrow_n"), DropButtonFrame::Bounds, true, true}
                             : Configuration{QStringLiteral("common_icon_pull-down"), DropButtonFrame::Inset5, true, true},
                         parent)
{
    addItemsWithTitles(items);
    // The kit's signal is passed on with the index read at that moment, so listeners get the
    // selection as it stands when the action arrives.
    connect(this, &QKDropDownSelector::action, this, [this] { emit activated(indexOfSelectedItem()); });
}

QKMenu *popKitMenu(QKSystemMenu which, const QStringList &titles, int checkedIndex, bool separators,
                   std::function<void(int)> onSelect, QWidget *sender, const QString &emptyNote)
{
    QKMenu *menu = QKMenu::createSystemMenu(which, sender);
    QList<QKMenuItemPtr> items;
    // Holds only the selectable rows, so separators don't shift the reported index: with three
    // titles and separators the last row is at 4 in `items` but at 2 here.
    QList<QKMenuItemPtr> titled;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        if (separators && i > 0)
            items.append(QKMenuItem::separatorItem());
        QKMenuItemPtr item = QKMenuItem::newItemWithTitle(titles.at(i), i == checkedIndex);
        items.append(item);
        titled.append(item);
    }
    if (titles.isEmpty() && !emptyNote.isEmpty()) {
        QKMenuItemPtr note = QKMenuItem::newItemWithTitle(emptyNote);
        note->enabled = false;
        items.append(note);
    }
    menu->setItems(items);
    menu->setSelctItemBlock([titled, onSelect = std::move(onSelect)](const QKMenuItemPtr &item) {
        // A row missing from `titled`, such as a separator or the empty note, gives -1 and is
        // ignored.
        const qsizetype index = titled.indexOf(item);
        if (index >= 0 && onSelect)
            onSelect(int(index));
    });
    menu->popFromView(sender);
    return menu;
}
