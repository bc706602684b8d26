#pragma once

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QKMenu;

// The kit's drop-down selectors: a rounded, bordered control showing the chosen title with
// an arrow image; a click opens the kit's menu below it with the current title checked, and
// choosing a title shows it and then sends `action` with the selector. The four selectors
// differ only in their configuration (see `configuration()`).
class QKDropDownSelector : public QWidget
{
    Q_OBJECT
public:
    // Where the drop button (the click target carrying the arrow) lies.
    enum class DropButtonFrame { Inset5, Bounds };

    struct Configuration
    {
        QString arrowImage;
        DropButtonFrame dropButtonFrame = DropButtonFrame::Inset5;
        bool hoverBorder = true;      // the border lightens under the pointer (when enabled)
        bool enabledChecks = true;    // disabled: no hover border and no menu
    };

    static constexpr qreal kCornerRadius = 4;
    static constexpr qreal kBorderWidth = 1;
    static QColor borderColor() { return QColor::fromRgbF(1, 1, 1, 0.37f); }
    static QColor hoverBorderColor() { return QColor::fromRgbF(1, 1, 1, 0.5f); }
    static QColor titleColor() { return QColor::fromRgbF(1, 1, 1, 0.85f); }

    static QRectF dropButtonRect(DropButtonFrame frame, QSizeF size);
    static QRectF titleRect(QSizeF size) { return QRectF(5, 0, size.width() - 10, size.height() - 1); }

    const Configuration &configuration() const { return m_configuration; }

    void addItemsWithTitles(const QStringList &titles);
    // Ignored for an index outside the titles.
    void selectItemAtIndex(int index);
    int indexOfSelectedItem() const { return m_indexOfSelectedItem; }
    // Stores only: the shown title stays.
    void setIndexOfSelectedItem(int index) { m_indexOfSelectedItem = index; }
    QStringList itemTitleArray() const { return m_itemTitleArray; }
    void setItemTitleArray(const QStringList &titles) { m_itemTitleArray = titles; }
    QString shownTitle() const { return m_shownTitle; }

    // The widget stays enabled so that a plain selector can still open; this is the
    // selector's own state.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    bool isHovered() const { return m_hover; }
    QColor currentBorderColor() const;
    // The menu while it is open.
    QKMenu *menu() const;

    void onDropButtonClick();

    QSize sizeHint() const override { return QSize(120, 26); }

signals:
    // Sent once per choice, after the chosen title shows.
    void action(QKDropDownSelector *sender);

protected:
    explicit QKDropDownSelector(Configuration configuration, QWidget *parent);
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void onMenuItemClick(int index);
    void followPointer();

    Configuration m_configuration;
    QStringList m_itemTitleArray;
    int m_indexOfSelectedItem = 0;
    QString m_shownTitle;
    bool m_enabled = true;
    bool m_hover = false;
    QPointer<QKMenu> m_menu;
};

// Quality, frame rate, camera, sound and microphone selectors.
class QVComboBox : public QKDropDownSelector
{
    Q_OBJECT
public:
    explicit QVComboBox(QWidget *parent = nullptr);
};

// The record-type selector.
class QVModeComboBox : public QKDropDownSelector
{
    Q_OBJECT
public:
    explicit QVModeComboBox(QWidget *parent = nullptr);
};

// The file-type selector of the settings.
class QVSettingsComboBox : public QKDropDownSelector
{
    Q_OBJECT
public:
    explicit QVSettingsComboBox(QWidget *parent = nullptr);
};

// The plain form: no hover border, and it opens even when disabled.
class QKComboBox : public QKDropDownSelector
{
    Q_OBJECT
public:
    explicit QKComboBox(QWidget *parent = nullptr);
};
