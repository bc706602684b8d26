#pragma once

#include "uikit/QKSegmentedLayout.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QVariant>
#include <QWidget>

class QPropertyAnimation;
class QVariantAnimation;

// The kit's tab strip: items (titles or images) in a strip that scrolls sideways when they
// do not fit, a tracker on the selected item (six styles), a thin dividing line at the
// bottom and an optional "＋" function button at the right end. It paints everything itself;
// the geometry is `qk::segmented`. It can follow a paged horizontal scroll area whose pages
// belong one to one to its items (`setBridgeScrollView`).
class QKSegmentedControl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QRectF trackerFrame READ trackerFrame WRITE setTrackerFrame)
public:
    static constexpr int kTrackerMoveMs = 250;
    static constexpr int kItemsMoveMs = 500;
    static constexpr qreal kZoom = 1.3;

    struct Item
    {
        QString title;
        QPixmap image;
        int imagePosition = 0; // as QKButton::ImagePosition
        qreal imageRatio = 0.5;
        bool enabled = true;
        QColor titleColor;
        qreal scale = 1;
        QRectF frame; // strip content coordinates
    };

    explicit QKSegmentedControl(QWidget *parent = nullptr);
    QKSegmentedControl(const QRect &frame, int trackerStyle, QWidget *parent = nullptr);
    ~QKSegmentedControl() override;

    // Replaces the items and selects `selectedItemIndex` (the first item when it is past the end).
    void setItems(const QList<QVariant> &items, int selectedItemIndex = 0);
    void setItems(const QStringList &titles, int selectedItemIndex = 0);
    QList<QVariant> items() const;
    int count() const { return int(m_items.size()); }
    void insertItemWithTitle(const QString &title, int index, bool animated = false);
    void insertItemWithImage(const QPixmap &image, int index, bool animated = false);
    void removeItemAtIndex(int index, bool animated = false);
    void removeAllItems();

    void setTitleForItemAtIndex(const QString &title, int index);
    QString titleForItemAtIndex(int index) const;
    void setImageForItemAtIndex(const QPixmap &image, int index);
    QPixmap imageForItemAtIndex(int index) const;
    void setTitleImage(const QString &title, const QPixmap &image, int imagePosition, qreal imageRatio, int index);
    void setEnabledForItemAtIndex(bool enabled, int index);
    bool enabledForItemAtIndex(int index) const;
    void setWidthForItemAtIndex(qreal width, int index);
    qreal widthForItemAtIndex(int index) const;

    int selectedItemIndex() const { return m_selectedItemIndex; }
    // Selects through the click path (colours, signals, strip, tracker); ignored past the end.
    void setSelectedItemIndex(int index);
    // A click on item `index`.
    void segmentItemClicked(int index);

    int trackerStyle() const { return int(m_trackerStyle); }
    void setTrackerStyle(int style);
    qreal trackerHeight() const { return m_trackerHeight; }
    void setTrackerHeight(qreal height);
    qreal itemPadding() const { return m_itemPadding; }
    void setItemPadding(qreal padding);
    QMarginsF contentInset() const { return m_contentInset; }
    void setContentInset(const QMarginsF &inset);
    int permutationWay() const { return m_permutationWay; }
    void setPermutationWay(int way);
    QFont itemTitleFont() const { return m_itemTitleFont; }
    void setItemTitleFont(const QFont &font);
    bool showFuntionButton() const { return m_showFunctionButton; }
    void setShowFuntionButton(bool show);
    QColor selectedItemTitleColor() const { return m_selectedItemTitleColor; }
    void setSelectedItemTitleColor(const QColor &color);
    QColor unSelectedItemTitleColor() const { return m_unSelectedItemTitleColor; }
    void setUnSelectedItemTitleColor(const QColor &color);
    // Taken from the selected title's colour by setTrackerStyle() and setSelectedItemTitleColor().
    QColor trackerColor() const { return m_trackerColor; }
    QColor dividingLineColor() const { return m_dividingLineColor; }
    void setDividingLineColor(const QColor &color);
    bool isDividingLineHidden() const { return m_lineHidden; }
    void setDividingLineHidden(bool hidden);
    QString functionButtonTitle() const { return m_functionTitle; }
    void setFunctionButtonTitle(const QString &title) { m_functionTitle = title; update(); }

    // Geometry, for tests and callers.
    qk::segmented::Layout currentLayout() const { return m_layout; }
    QRectF itemFrame(int index) const; // strip content coordinates
    qreal stripScrollOffset() const { return m_stripOffset; }
    QRectF trackerFrame() const { return m_trackerFrame; }
    void setTrackerFrame(const QRectF &frame);
    bool isTrackerVisible() const { return m_items.size() >= 2; }
    bool isTrackerMoving() const;
    // Items growing into place after an animated insertion or removal.
    bool isLayoutAnimating() const;
    QColor itemTitleColor(int index) const;
    qreal itemScale(int index) const;
    // Where item `index` lies in the control (its middle), for clicks.
    QPointF itemCentreInControl(int index) const;

    // Scroll following.
    void setBridgeScrollView(QScrollArea *scrollView);
    QScrollArea *bridgeScrollView() const { return m_bridge; }
    bool closeTrackerFollowingMode() const { return m_closeTrackerFollowingMode; }
    void setCloseTrackerFollowingMode(bool close) { m_closeTrackerFollowingMode = close; }
    bool needTextColorGradients() const { return m_needTextColorGradients; }
    void setNeedTextColorGradients(bool need) { m_needTextColorGradients = need; }
    // One step of following a scroll offset `offset` of pages `pageWidth` wide.
    void beginMoveTrackerFollowScroll(qreal offset, qreal pageWidth, qreal documentWidth);
    void moveTrackerWithProgress(qreal progress, int fromIndex, int toIndex, qreal currentOffset);

    QSize sizeHint() const override { return QSize(300, 40); }

signals:
    void itemSelectedFromIndexToIndex(QKSegmentedControl *control, int fromIndex, int toIndex);
    void itemSelectedAtIndex(QKSegmentedControl *control, int index);
    void functionButtonClicked(QKSegmentedControl *control);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void insertItem(Item item, int index, bool animated);
    void relayout();
    // A layout whose item frames move from where they are to their new places.
    void relayoutAnimated();
    void placeTracker(bool animated);
    void scrollToSelected();
    qreal naturalWidth(int index, qreal previous) const;
    qreal xHeight() const;
    void applyTitleColors();

    QList<Item> m_items;
    QMap<int, qreal> m_setupWidths;
    int m_selectedItemIndex = 0;
    int m_selectedButton = -1;
    qk::segmented::TrackerStyle m_trackerStyle = qk::segmented::TrackerStyle::Line;
    int m_rawTrackerStyle = 0;
    qreal m_trackerHeight = 3;
    qreal m_itemPadding = 30;
    QMarginsF m_contentInset;
    int m_permutationWay = 0;
    QFont m_itemTitleFont;
    bool m_showFunctionButton = false;
    QColor m_selectedItemTitleColor = Qt::red;
    QColor m_unSelectedItemTitleColor = Qt::black;
    QColor m_trackerColor = Qt::red;
    QColor m_dividingLineColor = Qt::lightGray;
    bool m_lineHidden = false;
    QString m_functionTitle = QStringLiteral("＋");
    qk::segmented::Layout m_layout;
    qreal m_stripOffset = 0;
    QRectF m_trackerFrame;
    QPropertyAnimation *m_trackerAnimation = nullptr;
    QVariantAnimation *m_layoutAnimation = nullptr;
    QList<QRectF> m_fromFrames;
    QList<QRectF> m_toFrames;
    QPointer<QScrollArea> m_bridge;
    QMetaObject::Connection m_bridgeConnection;
    bool m_closeTrackerFollowingMode = false;
    bool m_needTextColorGradients = true;
    bool m_firstMove = false;
    qreal m_beginOffsetX = 0;
};
