/*
 * Sets up the kit's three labels: styled text, a label that runs a block and one that opens an
 * address. The two clickable ones react to the press, not the release, and to any mouse button. An
 * address goes from its raw text through urlFromText to the opener in QKKitSettings.
 */
#include "uikit/QKLabel.h"

#include "uikit/QKKitSettings.h"

#include <QMouseEvent>

QKLabel::QKLabel(QWidget *parent)
    : QKLabel(QString(), parent)
{
}

QKLabel::QKLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QFont labelFont = font();
    labelFont.setPixelSize(13);
    setFont(labelFont);
    setTextColor(Qt::white);
}

void QKLabel::setTextColor(const QColor &color)
{
    QPalette labelPalette = palette();
    // Both text roles are kept equal; textColor reads back only WindowText.
    labelPalette.setColor(QPalette::WindowText, color);
    labelPalette.setColor(QPalette::Text, color);
    setPalette(labelPalette);
}

QColor QKLabel::textColor() const { return palette().color(QPalette::WindowText); }

QKClickLabel::QKClickLabel(QWidget *parent)
    : QLabel(parent)
{
    setCursor(Qt::ArrowCursor);
}

void QKClickLabel::singleClick()
{
    if (m_clickBlock)
        m_clickBlock();
}

void QKClickLabel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    singleClick();
}

QKHyperlinkLabel::QKHyperlinkLabel(QWidget *parent)
    : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
}

QUrl QKHyperlinkLabel::urlFromText(const QString &text)
{
    // Everything a query may carry as it stands keeps its form; the rest ('%', '#',
    // spaces, non-ASCII...) is escaped, the way the address texts were written for.
    static const QByteArray queryAllowed = QByteArrayLiteral("!$&'()*+,;=:@/?");
    // "a b#c" becomes "a%20b%23c". A text that is already escaped is escaped again, "%20" turning
    // into "%2520", so addresses must be stored unescaped.
    return QUrl::fromEncoded(text.toUtf8().toPercentEncoding(queryAllowed), QUrl::StrictMode);
}

void QKHyperlinkLabel::openUrl()
{
    const QUrl address = urlFromText(m_url);
    // An empty or malformed address makes the press do nothing.
    if (address.isValid() && !address.isEmpty())
        QKKitSettings::openUrl(address);
}

void QKHyperlinkLabel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    openUrl();
}
