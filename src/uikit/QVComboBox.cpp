/*
 * Paints a drop-down selector by hand and opens a QKMenu from it on a left press. A picked item
 * passes from the menu's callback through onMenuItemClick to selectItemAtIndex, which stores title
 * and index and repaints. Hover follows enter and leave events, and the pointer's position once a
 * menu closes. The four classes at the end differ only in the configuration they pass.
 */
#include "uikit/QVComboBox.h"

#include "uikit/QKColor.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/QKPopover.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

QKDropDownSelector::QKDropDownSelector(Configuration configuration, QWidget *parent)
    : QWidget(parent), m_configuration(std::move(configuration))
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

QRectF QKDropDownSelector::dropButtonRect(DropButtonFrame frame, QSizeF size)
{
    // For a selector of 120 x 24, Inset5 gives a button from x = 5 to x = 115, so a press in the
    // outer 5 pixels at either side opens nothing.
    return frame == DropButtonFrame::Inset5 ? QRectF(5, 0, size.width() - 10, size.height())
                                            : QRectF(QPointF(0, 0), size);
}

QKMenu *QKDropDownSelector::menu() const { return m_menu; }

void QKDropDownSelector::addItemsWithTitles(const QStringList &titles)
{
    m_itemTitleArray += titles;
    // Appending moves the selection back to the first item, whatever was selected before; with no
    // items at all the call does nothing.
    selectItemAtIndex(0);
}

// An index out of range leaves the selection as it is. No action signal is emitted here, so code
// can select without setting off a user's action.
void QKDropDownSelector::selectItemAtIndex(int index)
{
    if (index < 0 || index >= m_itemTitleArray.size())
        return;
    m_shownTitle = m_itemTitleArray.at(index);
    m_indexOfSelectedItem = index;
    update();
}

// Changes the selector's own flag, not QWidget's enabled state, so mouse events still arrive and
// the configuration decides whether the flag counts.
void QKDropDownSelector::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    update();
}

QColor QKDropDownSelector::currentBorderColor() const
{
    const bool lit = m_hover && m_configuration.hoverBorder && (m_enabled || !m_configuration.enabledChecks);
    return lit ? hoverBorderColor() : borderColor();
}

void QKDropDownSelector::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen stroke straddles its path, so the rectangle is inset by half the border to keep the
    // outer half from being clipped.
    const QRectF bounds = QRectF(rect()).adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2, -kBorderWidth / 2);
    painter.setPen(QPen(currentBorderColor(), kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds, kCornerRadius, kCornerRadius);

    const QPixmap arrow = QKKitSettings::imageNamed(m_configuration.arrowImage);
    if (!arrow.isNull()) {
        // The arrow sits at the drop button's right end, to the right of its (empty) title.
        const QRectF button = dropButtonRect(m_configuration.dropButtonFrame, size());
        // Measured in logical units, so a high-density pixmap is placed by its visible size. With
        // the button ending at x = 115 in a selector 24 high, an arrow of 10 x 6 is drawn at (101,
        // 9).
        const QSizeF imageSize = arrow.deviceIndependentSize();
        const QPointF origin(button.right() - imageSize.width() - 4, button.center().y() - imageSize.height() / 2);
        painter.drawPixmap(origin, arrow);
    }

    QFont font = this->font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(titleColor());
    painter.drawText(titleRect(size()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_shownTitle);
}

void QKDropDownSelector::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hover = true;
    update();
}

void QKDropDownSelector::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hover = false;
    update();
}

void QKDropDownSelector::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton &&
        dropButtonRect(m_configuration.dropButtonFrame, size()).contains(event->position())) {
        onDropButtonClick();
        return;
    }
    QWidget::mousePressEvent(event);
}

void QKDropDownSelector::onDropButtonClick()
{
    // Without enabledChecks the menu opens even when the selector has been disabled.
    if (m_configuration.enabledChecks && !m_enabled)
        return;
    if (m_menu && m_menu->popWindow() && !m_menu->popWindow()->isDismissed())
        return; // open already
    QKMenu *menu = QKMenu::createMenu();
    menu->setHasCheckMark(true);
    menu->setPreferredHeight(0);
    menu->setBackgroundColor(qk::colorWithHexString(QStringLiteral("#31313E")));
    menu->setItemTitleColor(qk::colorWithHexString(QStringLiteral("#E6FFFFFF")));
    menu->setHoverItemTitleColor(qk::colorWithHexString(QStringLiteral("#FF009BF5")));
    menu->setHoverItemBackgroundColor(Qt::transparent);
    QList<QKMenuItemPtr> items;
    for (int i = 0; i < m_itemTitleArray.size(); ++i)
        items << QKMenuItem::newItemWithTitle(m_itemTitleArray.at(i), i == m_indexOfSelectedItem);
    menu->setItems(items);
    // As wide as the selector, and never narrower than its longest item (in either language).
    menu->setPreferredWidth(std::max({qreal(width()), qreal(80), std::ceil(menu->intrinsicItemsSize().width())}));
    // The menu's callback may run after the selector is gone; the guarded pointer then turns the
    // pick into nothing. The callback keeps its own copy of the items, so the index is that of the
    // list the menu was opened with.
    QPointer<QKDropDownSelector> self = this;
    menu->setSelctItemBlock([self, items](const QKMenuItemPtr &item) {
        if (self)
            self->onMenuItemClick(int(items.indexOf(item)));
    });
    m_menu = menu;
    menu->popMenuFromView(this, false, 3);
    // The open menu holds the pointer, so the selector hears no leave while it is open: once
    // it closes, the border follows where the pointer is now.
    if (QKMenuPopWindow *window = menu->popWindow())
        connect(window, &QKBubbleWindow::dismissed, this, &QKDropDownSelector::followPointer);
}

void QKDropDownSelector::followPointer()
{
    // A selector hidden while its menu was open counts as not hovered, wherever the pointer is.
    const bool hover = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
    if (hover == m_hover)
        return;
    m_hover = hover;
    update();
}

void QKDropDownSelector::onMenuItemClick(int index)
{
    // indexOf gives -1 for an unknown item, and the titles may have changed since the menu opened,
    // so both ends are checked. The delayed signal is tied to this object and is dropped if the
    // selector is destroyed first.
    if (index < 0 || index >= m_itemTitleArray.size())
        return;
    selectItemAtIndex(index);
    followPointer();
    // The action follows on the next turn of the event loop, once the title shows.
    QTimer::singleShot(0, this, [this] { emit action(this); });
}

QVComboBox::QVComboBox(QWidget *parent)
    : QKDropDownSelector({QStringLiteral("common_icon_pull-down"), DropButtonFrame::Inset5, true, true}, parent)
{
}

// With Bounds the whole widget opens the menu, right up to its edges.
QVModeComboBox::QVModeComboBox(QWidget *parent)
    : QKDropDownSelector({QStringLiteral("combobox_arrow_n"), DropButtonFrame::Bounds, true, true}, parent)
{
}

QVSettingsComboBox::QVSettingsComboBox(QWidget *parent)
    : QKDropDownSelector({QStringLiteral("popup_icon_below"), DropButtonFrame::Bounds, true, true}, parent)
{
}

// With both flags off, the border stays the same under the pointer and setEnabled(false) does not
// stop the menu from opening.
QKComboBox::QKComboBox(QWidget *parent)
    : QKDropDownSelector({QStringLiteral("common_icon_pull-down"), DropButtonFrame::Inset5, false, false}, parent)
{
}
