#pragma once

#include <QLabel>
#include <QUrl>

#include <functional>

// The kit's static label: white text in the 13-pixel system font on no background,
// selectable but never editable. Owners change colour or font after construction.
class QKLabel : public QLabel
{
    Q_OBJECT
public:
    explicit QKLabel(QWidget *parent = nullptr);
    explicit QKLabel(const QString &text, QWidget *parent = nullptr);

    void setTextColor(const QColor &color);
    QColor textColor() const;
};

// A label that runs its block when pressed; the press selects nothing.
class QKClickLabel : public QLabel
{
    Q_OBJECT
public:
    using ClickBlock = std::function<void()>;

    explicit QKClickLabel(QWidget *parent = nullptr);

    void setClickBlock(ClickBlock block) { m_clickBlock = std::move(block); }
    void singleClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    ClickBlock m_clickBlock;
};

// A label that opens its address in the default browser when pressed.
class QKHyperlinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit QKHyperlinkLabel(QWidget *parent = nullptr);

    QString url() const { return m_url; }
    void setUrl(const QString &url) { m_url = url; }

    // The address text percent-encoded wherever a URL query does not allow the
    // character as it stands; an invalid URL when the result is not one.
    static QUrl urlFromText(const QString &text);
    void openUrl();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_url;
};
