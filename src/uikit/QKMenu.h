#pragma once

#include <QColor>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>

class QKMenuPopWindow;
class QKMenuListView;

// One row of a `QKMenu`: a title or a thin separator, and whether it carries the check mark.
// A disabled row is a note in the list: drawn dimmed, never hovered, never chosen.
class QKMenuItem
{
public:
    static std::shared_ptr<QKMenuItem> separatorItem();
    static std::shared_ptr<QKMenuItem> newItemWithTitle(const QString &title, bool selected = false);

    bool selectable = false; // stored only
    bool selected = false;
    bool isSeparatorItem = false;
    bool enabled = true;
    QString title;
};
using QKMenuItemPtr = std::shared_ptr<QKMenuItem>;

// The menus of the application, each with its own width, height cap, alignment and way of
// showing (see `QKMenu::createSystemMenu`).
enum class QKSystemMenu {
    CountryCodes, // log-in and registration: check marks, 140 wide, at most 172 high, pop window below
    Camera,       // preset and recording state views: check marks, 187 wide, popover
    More,         // record view: centred, 90 wide, popover
    UploadSites,  // recorded-files window: centred, 90 wide, pop window left of the view
};

// The kit's drop-down list: rows of 30 pixels and separators of half a pixel, with an
// optional check-mark column and hover colours, in a scroll area when a height cap is set.
// It is shown in the shared popover (with an arrow) or in a pop window 10 pixels from the
// view that opened it. Choosing a row moves the check mark, closes the menu and, 0.3 s
// later, hands the chosen item to the selection block (not when the menu is gone by then).
//
// While shown, the menu is a child of its window; when the window closes, the menu goes back
// to the parent it had, or, without one, is deleted once its pending selection ran.
class QKMenu : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kRowHeight = 30;
    static constexpr qreal kSeparatorHeight = 0.5;
    static constexpr qreal kMinimumWidth = 80;
    static constexpr int kSelectionDelayMs = 300;
    static constexpr int kFontPixelSize = 13;

    explicit QKMenu(QWidget *parent = nullptr);
    ~QKMenu() override;
    static QKMenu *createMenu(QWidget *parent = nullptr) { return new QKMenu(parent); }
    // A menu set up as one of the application's menus; `popFromView` shows it their way.
    static QKMenu *createSystemMenu(QKSystemMenu which, QWidget *parent = nullptr);

    QList<QKMenuItemPtr> items() const { return m_items; }
    void setItems(const QList<QKMenuItemPtr> &items);
    void addItem(const QKMenuItemPtr &item);
    void removeAllItems();

    void popMenuFromView(QWidget *view, bool withArrow, int preferredEdge = 3);
    // Shows a system menu the way the application shows it (a plain menu: in a pop window below).
    void popFromView(QWidget *view);

    void selectRowAtIndex(int index);

    bool hasCheckMark() const { return m_hasCheckMark; }
    void setHasCheckMark(bool hasCheckMark);
    Qt::Alignment textAlignment() const { return m_textAlignment; }
    void setTextAlignment(Qt::Alignment alignment);
    QColor itemTitleColor() const { return m_itemTitleColor; }
    void setItemTitleColor(const QColor &color);
    QColor hoverItemTitleColor() const { return m_hoverItemTitleColor; }
    void setHoverItemTitleColor(const QColor &color);
    QColor hoverItemBackgroundColor() const { return m_hoverItemBackgroundColor; }
    void setHoverItemBackgroundColor(const QColor &color);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color) { m_borderColor = color; }
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width) { m_borderWidth = width; }
    qreal preferredWidth() const { return m_preferredWidth; }
    void setPreferredWidth(qreal width);
    qreal preferredHeight() const { return m_preferredHeight; }
    void setPreferredHeight(qreal height);

    using SelectBlock = std::function<void(const QKMenuItemPtr &item)>;
    void setSelctItemBlock(SelectBlock block) { m_selectBlock = std::move(block); }

    QKMenuItemPtr selectedItem() const { return m_selectedItem; }
    QKMenuPopWindow *popWindow() const;
    bool isShownInPopover() const;

    // Sizes: the rows' own size (at least 80 wide), one title's row width, and the menu's
    // size with the preferred width and the height cap applied.
    QSizeF intrinsicItemsSize() const;
    qreal itemWidthForTitle(const QString &title) const;
    QSizeF intrinsicContentSize() const;
    // The text width of a title in the menu's font.
    static qreal titleFittingWidth(const QString &title);

    QScrollArea *scrollView() const { return m_scrollView; }
    QWidget *listTableView() const;
    bool isVerticalScrollerShown() const;
    // Where row `index` lies in the list (list coordinates).
    QRectF rowRect(int index) const;
    int hoveredRow() const;

    // The release handler of the windows the menu is shown in.
    static void releaseFromWindow(QWidget *view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class QKMenuListView;
    void reloadData();
    void layoutRows();
    void prepareToPop(QWidget *view);

    bool m_hasCheckMark = false;
    Qt::Alignment m_textAlignment = Qt::AlignLeft;
    QColor m_itemTitleColor;
    QColor m_hoverItemTitleColor;
    QColor m_hoverItemBackgroundColor;
    qreal m_cornerRadius = 4;
    QColor m_backgroundColor{Qt::transparent};
    QColor m_borderColor = QColor::fromRgbF(1, 1, 1, 0.1f);
    qreal m_borderWidth = 1;
    qreal m_preferredWidth = kMinimumWidth;
    qreal m_preferredHeight = 0;
    QList<QKMenuItemPtr> m_items;
    SelectBlock m_selectBlock;
    QKMenuItemPtr m_selectedItem;
    QScrollArea *m_scrollView = nullptr;
    QKMenuListView *m_list = nullptr;
    QPointer<QKMenuPopWindow> m_popWindow;
    bool m_shownInPopover = false;
    int m_presentationEdge = 3;
    bool m_presentationArrow = false;
    QPointer<QWidget> m_home;
    int m_pendingSelections = 0;
    bool m_deleteWhenIdle = false;
};
