/*
 * Draws a drop-down list, shows it in a popover or pop window, and reports the chosen row. Changes
 * to the items go through reloadData, which finds the selected item again and lays out the rows.
 * The list view paints straight from the menu's items and passes presses to selectRowAtIndex,
 * which moves the mark, closes the window and calls the block after a delay. Showing starts in
 * prepareToPop, which notes the parent to return to; releaseFromWindow later gives the menu back
 * to it or arranges its deletion.
 */
#include "uikit/QKMenu.h"

#include "uikit/QKColor.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPopover.h"
#include "uikit/QKStyleSheets.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QtMath>

namespace {

constexpr qreal kCheckColumnLeading = 21;
constexpr qreal kDisabledTitleOpacity = 0.4;
constexpr qreal kPlainLeading = 6;
constexpr qreal kTrailing = 6;
// This is the difference between the two leadings, 21 - 6, and kTitleExtra is the plain leading
// plus the trailing space, 6 + 6. A row as wide as itemWidthForTitle therefore leaves its title
// exactly the measured width, so these values must change together.
constexpr qreal kCheckColumnExtra = 15;
constexpr qreal kTitleExtra = 12;
constexpr qreal kMenuDistance = 10;
const char *const kCheckImage = "common_menu_check";

QFont menuFont()
{
    QFont font;
    font.setPixelSize(QKMenu::kFontPixelSize);
    return font;
}

// The light grey a row's title takes when the menu sets no colour.
QColor defaultTitleColor() { return QColor(0xAA, 0xAA, 0xAA); }

QColor separatorColor() { return QColor::fromRgbF(1, 1, 1, 0.1f); }

// Painting, hit testing and layout all take their heights from here, which keeps them in step.
qreal rowHeight(const QKMenuItemPtr &item)
{
    return item && item->isSeparatorItem ? QKMenu::kSeparatorHeight : QKMenu::kRowHeight;
}

} // namespace

// The rows, painted from the menu's items (no widget per row).
class QKMenuListView : public QWidget
{
public:
    explicit QKMenuListView(QKMenu *menu) : QWidget(menu), m_menu(menu)
    {
        // Without tracking, move events would come only while a button is held, and rows would not
        // light up under the pointer.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }

    // Each row owns its top edge but not its bottom one. With a title, a separator and a title, y
    // = 30.2 gives row 1 and y = 30.5 gives row 2; below the last row the result is -1.
    int rowAt(qreal y) const
    {
        qreal top = 0;
        for (int i = 0; i < m_menu->m_items.size(); ++i) {
            const qreal bottom = top + rowHeight(m_menu->m_items.at(i));
            if (y >= top && y < bottom)
                return i;
            top = bottom;
        }
        return -1;
    }

    // The row under the pointer, or -1. It may be a separator or a disabled row; paintEvent
    // decides whether a highlight is drawn.
    int hoveredRow = -1;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(menuFont());
        const qreal width = this->width();
        const qreal leading = m_menu->m_hasCheckMark ? kCheckColumnLeading : kPlainLeading;
        // Looked up once per paint. Without the check column the pixmap stays null, which also
        // switches off the drawing of marks below.
        const QPixmap check = m_menu->m_hasCheckMark ? QKKitSettings::imageNamed(QString::fromLatin1(kCheckImage)) : QPixmap();
        qreal top = 0;
        for (int i = 0; i < m_menu->m_items.size(); ++i) {
            const QKMenuItemPtr &item = m_menu->m_items.at(i);
            const QRectF row(0, top, width, rowHeight(item));
            // Moved on before the separator branch leaves the loop body, so that the following
            // rows keep their place.
            top = row.bottom();
            if (item->isSeparatorItem) {
                painter.fillRect(row, separatorColor());
                continue;
            }
            const bool hovered = i == hoveredRow && item->enabled;
            if (hovered && m_menu->m_hoverItemBackgroundColor.isValid())
                painter.fillRect(row, m_menu->m_hoverItemBackgroundColor);
            // A selected row wears the hover title colour even when the pointer is elsewhere. An
            // unset colour falls back to the light grey.
            QColor normal = item->selected ? m_menu->m_hoverItemTitleColor : m_menu->m_itemTitleColor;
            if (!normal.isValid())
                normal = defaultTitleColor();
            QColor color = hovered && m_menu->m_hoverItemTitleColor.isValid() ? m_menu->m_hoverItemTitleColor : normal;
            if (!item->enabled)
                color.setAlphaF(color.alphaF() * kDisabledTitleOpacity);
            if (item->selected && !check.isNull()) {
                // The size in logical pixels keeps a high-resolution image centred in the row.
                const QSizeF size = check.deviceIndependentSize();
                painter.drawPixmap(QPointF(kPlainLeading - 1, row.center().y() - size.height() / 2), check);
            }
            painter.setPen(color);
            const QRectF text(leading, row.top(), std::max<qreal>(0, width - leading - kTrailing), row.height());
            painter.drawText(text, int(m_menu->m_textAlignment | Qt::AlignVCenter) | Qt::TextSingleLine, item->title);
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override { setHovered(rowAt(event->position().y())); }
    void leaveEvent(QEvent *) override { setHovered(-1); }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const int row = rowAt(event->position().y());
        if (row >= 0)
            m_menu->selectRowAtIndex(row);
    }

private:
    void setHovered(int row)
    {
        // Moves within one row would otherwise repaint the list each time.
        if (row == hoveredRow)
            return;
        hoveredRow = row;
        update();
    }

    QKMenu *m_menu;
};

QKMenuItemPtr QKMenuItem::separatorItem()
{
    auto item = std::make_shared<QKMenuItem>();
    item->isSeparatorItem = true;
    return item;
}

QKMenuItemPtr QKMenuItem::newItemWithTitle(const QString &title, bool selected)
{
    auto item = std::make_shared<QKMenuItem>();
    item->title = title;
    item->selected = selected;
    return item;
}

QKMenu::QKMenu(QWidget *parent) : QWidget(parent)
{
    m_scrollView = new QScrollArea(this);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list follows the viewport's width, while its height is fixed by layoutRows.
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                               "QScrollArea > QWidget > QWidget { background: transparent; }") +
                                qk::stylesheet::scrollBars());
    m_list = new QKMenuListView(this);
    m_scrollView->setWidget(m_list);
    m_scrollView->viewport()->setAutoFillBackground(false);
    // Has to come last, as it uses both the scroll area and the list.
    reloadData();
}

QKMenu::~QKMenu() = default;

QKMenu *QKMenu::createSystemMenu(QKSystemMenu which, QWidget *parent)
{
    auto *menu = new QKMenu(parent);
    switch (which) {
    case QKSystemMenu::CountryCodes:
        menu->setHasCheckMark(true);
        menu->setPreferredWidth(140);
        menu->setPreferredHeight(172);
        menu->m_presentationArrow = false;
        menu->m_presentationEdge = 3;
        break;
    case QKSystemMenu::Camera:
        menu->setHasCheckMark(true);
        menu->setPreferredWidth(187);
        menu->m_presentationArrow = true;
        break;
    case QKSystemMenu::More:
        menu->setPreferredWidth(90);
        menu->setTextAlignment(Qt::AlignHCenter);
        menu->m_presentationArrow = true;
        break;
    case QKSystemMenu::UploadSites:
        menu->setPreferredWidth(90);
        menu->setTextAlignment(Qt::AlignHCenter);
        menu->m_presentationArrow = false;
        menu->m_presentationEdge = 0;
        break;
    }
    // These colours are common to all the system menus; the switch above sets only what differs.
    menu->setBackgroundColor(qk::colorWithHexString(QStringLiteral("#31313E")));
    menu->setItemTitleColor(qk::colorWithHexString(QStringLiteral("#E6FFFFFF")));
    menu->setHoverItemTitleColor(qk::colorWithHexString(QStringLiteral("#FF009BF5")));
    menu->setHoverItemBackgroundColor(Qt::transparent);
    return menu;
}

// Null entries are dropped here and in addItem, so the other methods can use every item in the
// list without checking.
void QKMenu::setItems(const QList<QKMenuItemPtr> &items)
{
    m_items.clear();
    for (const QKMenuItemPtr &item : items)
        if (item)
            m_items.append(item);
    reloadData();
}

void QKMenu::addItem(const QKMenuItemPtr &item)
{
    if (!item)
        return;
    m_items.append(item);
    reloadData();
}

void QKMenu::removeAllItems()
{
    m_items.clear();
    reloadData();
}

// Runs after every change to the list of items. If several items are flagged as selected, the last
// one becomes the selected item.
void QKMenu::reloadData()
{
    m_selectedItem = nullptr;
    for (const QKMenuItemPtr &item : std::as_const(m_items))
        if (!item->isSeparatorItem && item->selected)
            m_selectedItem = item;
    layoutRows();
    m_list->update();
}

void QKMenu::setHasCheckMark(bool hasCheckMark)
{
    m_hasCheckMark = hasCheckMark;
    m_list->update();
}

void QKMenu::setTextAlignment(Qt::Alignment alignment)
{
    // Only the horizontal part is kept, because painting adds the vertical centring itself.
    m_textAlignment = alignment & Qt::AlignHorizontal_Mask;
    m_list->update();
}

void QKMenu::setItemTitleColor(const QColor &color)
{
    m_itemTitleColor = color;
    m_list->update();
}

void QKMenu::setHoverItemTitleColor(const QColor &color)
{
    m_hoverItemTitleColor = color;
    m_list->update();
}

void QKMenu::setHoverItemBackgroundColor(const QColor &color)
{
    m_hoverItemBackgroundColor = color;
    m_list->update();
}

void QKMenu::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

void QKMenu::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    update();
}

void QKMenu::setPreferredWidth(qreal width)
{
    m_preferredWidth = width;
    layoutRows();
}

void QKMenu::setPreferredHeight(qreal height)
{
    m_preferredHeight = height;
    layoutRows();
}

qreal QKMenu::titleFittingWidth(const QString &title)
{
    // Rounded up so that a fractional advance does not cut off the end of a title.
    return std::ceil(QFontMetricsF(menuFont()).horizontalAdvance(title));
}

qreal QKMenu::itemWidthForTitle(const QString &title) const
{
    return titleFittingWidth(title) + (m_hasCheckMark ? kCheckColumnExtra : 0) + kTitleExtra;
}

QSizeF QKMenu::intrinsicItemsSize() const
{
    qreal width = kMinimumWidth;
    qreal height = 0;
    for (const QKMenuItemPtr &item : m_items) {
        height += rowHeight(item);
        if (!item->isSeparatorItem)
            width = std::max(width, itemWidthForTitle(item->title));
    }
    return {width, height};
}

QSizeF QKMenu::intrinsicContentSize() const
{
    const QSizeF items = intrinsicItemsSize();
    // The preferred width starts at 80, so titles decide the width only after it has been set to
    // 0.
    const qreal width = m_preferredWidth > 0 ? m_preferredWidth : items.width();
    // The 2 extra pixels are the margins of one pixel that layoutRows leaves above and below the
    // rows. Six rows need 182, which a cap of 172 cuts down; five rows need 152 and keep it.
    qreal height = items.height() + 2;
    if (m_preferredHeight > 0 && m_preferredHeight < height)
        height = m_preferredHeight;
    return {width, height};
}

QWidget *QKMenu::listTableView() const { return m_list; }

bool QKMenu::isVerticalScrollerShown() const
{
    // Reads the policy that layoutRows sets, so the answer holds even before the menu is on
    // screen.
    return m_scrollView->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

// Adds up heights just as rowAt does; an index outside the list gives an empty rectangle.
QRectF QKMenu::rowRect(int index) const
{
    qreal top = 0;
    for (int i = 0; i < m_items.size(); ++i) {
        const qreal height = rowHeight(m_items.at(i));
        if (i == index)
            return QRectF(0, top, m_list->width(), height);
        top += height;
    }
    return {};
}

int QKMenu::hoveredRow() const { return m_list->hoveredRow; }

void QKMenu::layoutRows()
{
    const qreal itemsHeight = intrinsicItemsSize().height();
    m_scrollView->setGeometry(0, 1, width(), std::max(0, height() - 2));
    // Widget heights are whole pixels, so half-pixel separators are rounded up to keep the last
    // row complete.
    m_list->setFixedHeight(qCeil(itemsHeight));
    // The bar is switched by hand: six rows take 180 pixels, more than a menu capped at 172, so it
    // appears.
    m_scrollView->setVerticalScrollBarPolicy(itemsHeight > height() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void QKMenu::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutRows();
}

void QKMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(path, m_backgroundColor);
}

void QKMenu::selectRowAtIndex(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    // A copy of the shared pointer, so the item survives until the delayed call even if the list
    // is replaced meanwhile.
    const QKMenuItemPtr item = m_items.at(index);
    if (item->isSeparatorItem || !item->enabled)
        return;
    // Choosing the row that is already selected leaves the mark alone but still closes the menu
    // and calls the block.
    if (item != m_selectedItem) {
        if (m_selectedItem)
            m_selectedItem->selected = false;
        item->selected = true;
        m_selectedItem = item;
        m_list->update();
    }
    // Counted before the window closes: a menu nobody holds stays until the call ran.
    ++m_pendingSelections;
    if (isShownInPopover())
        QKMenuPopover::closePopover();
    if (m_popWindow)
        m_popWindow->dismiss();
    // With the menu as the timer's context, the call is dropped if the menu is destroyed first.
    QTimer::singleShot(kSelectionDelayMs, this, [this, item] {
        --m_pendingSelections;
        if (m_selectBlock)
            m_selectBlock(item);
        // Checked after the block, which may have shown the menu again; prepareToPop then cleared
        // the flag. With several choices pending, only the last call deletes.
        if (m_deleteWhenIdle && m_pendingSelections == 0 && !parent())
            deleteLater();
    });
}

QKMenuPopWindow *QKMenu::popWindow() const { return m_popWindow; }

bool QKMenu::isShownInPopover() const
{
    // The flag stays set once the menu has been shown in the popover, so the view the popover
    // holds now has to confirm it.
    const QKBubbleWindow *popover = QKPopover::sharedPopover().popover();
    return m_shownInPopover && popover && popover->view() == this;
}

void QKMenu::prepareToPop(QWidget *view)
{
    Q_UNUSED(view);
    // A menu reopened while still inside a bubble window must not take that window for its home.
    if (parentWidget() && !qobject_cast<QKBubbleWindow *>(parentWidget()))
        m_home = parentWidget();
    m_deleteWhenIdle = false;
    const QSizeF size = intrinsicContentSize();
    resize(qCeil(size.width()), qCeil(size.height()));
    // Called directly because resizing to the same size sends no resize event.
    layoutRows();
}

void QKMenu::popMenuFromView(QWidget *view, bool withArrow, int preferredEdge)
{
    prepareToPop(view);
    if (withArrow) {
        QKMenuPopover::popMenu(this, view, withArrow);
        m_shownInPopover = true;
        return;
    }
    // Without a view the anchor is an empty rectangle.
    QKMenuPopWindow *window = QKMenuPopWindow::initWithView(this, view ? QRectF(view->rect()) : QRectF(), view,
                                                            preferredEdge, kMenuDistance);
    window->setViewSize(intrinsicContentSize());
    window->setViewReleaseHandler(&QKMenu::releaseFromWindow);
    window->show();
    window->setHasArrow(false);
    window->setBackgroundColor(m_backgroundColor);
    window->setBorderWidth(m_borderWidth);
    window->setBorderColor(m_borderColor);
    // A guarded pointer, which turns null by itself when the window is destroyed.
    m_popWindow = window;
}

void QKMenu::popFromView(QWidget *view) { popMenuFromView(view, m_presentationArrow, m_presentationEdge); }

void QKMenu::releaseFromWindow(QWidget *view)
{
    auto *menu = qobject_cast<QKMenu *>(view);
    if (!menu) {
        view->deleteLater();
        return;
    }
    // A menu closed under the pointer would otherwise show the old highlight when it opens again.
    menu->m_list->hoveredRow = -1;
    if (menu->m_home) {
        // Changing the parent also hides the menu, so it does not appear inside its home.
        menu->setParent(menu->m_home);
        return;
    }
    // Detached first, so that the window's destruction does not take the menu and its pending
    // selection with it.
    menu->setParent(nullptr);
    menu->m_deleteWhenIdle = true;
    // With a selection still pending, the timer's callback does the deletion instead.
    if (menu->m_pendingSelections == 0)
        menu->deleteLater();
}
