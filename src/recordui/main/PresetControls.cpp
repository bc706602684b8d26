#include "recordui/main/PresetControls.h"

#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

#include <QAbstractItemView>

namespace recordui {

QKButton *makeImageButton(QWidget *parent, const QString &normal, const QString &hover, const QString &pressed)
{
    auto *button = new QKButton(parent);
    button->setImagePosition(QKButton::ImageOnly);
    button->setNormalImage(QKKitSettings::imageNamed(normal));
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

PresetComboBox::PresetComboBox(const QStringList &items, QWidget *parent)
    : QComboBox(parent)
{
    addItems(items);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral(
        "QComboBox { background: #31313E; color: rgba(255,255,255,230); border: none; border-radius: 3px;"
        " padding: 0 14px 0 6px; font-size: 11px; }"
        "QComboBox::drop-down { border: none; width: 14px; }"
        "QComboBox::down-arrow { image: url(:/images/common_icon_pull-down.svg); width: 10px; height: 5px; }"
        "QComboBox QAbstractItemView { background: #31313E; color: rgba(255,255,255,230);"
        " selection-background-color: #009BF5; border: none; outline: none; }"));
}

PopupMenu::PopupMenu(const QList<recordui::PopupMenuItem> &items, int preferredWidth, bool checkable, bool separators,
                     std::function<void(int)> onSelect, QWidget *parent)
    : QMenu(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(preferredWidth);
    setStyleSheet(QStringLiteral(
        "QMenu { background: #31313E; border: none; padding: 4px 0; }"
        "QMenu::item { color: rgba(255,255,255,230); background: transparent; padding: 5px 16px; }"
        "QMenu::item:selected { color: #009BF5; background: transparent; }"
        "QMenu::separator { height: 1px; background: rgba(255,255,255,25); margin: 2px 8px; }"));
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (separators && i > 0)
            addSeparator();
        QAction *action = addAction(items.at(i).title);
        action->setCheckable(checkable);
        action->setChecked(checkable && items.at(i).checked);
        const int index = int(i);
        connect(action, &QAction::triggered, this, [onSelect, index] {
            if (onSelect)
                onSelect(index);
        });
    }
}

void PopupMenu::popUpFrom(QWidget *sender)
{
    const QSize size = sizeHint();
    const QPoint below = sender->mapToGlobal(QPoint(sender->width() / 2, sender->height() + 4));
    popup(QPoint(below.x() - size.width() / 2, below.y()));
}
