/*
 * Builds a frameless window's title bar and paints its round buttons. The bar acts on whatever
 * window() returns at the time of the event: the buttons close or minimise it, and mouse events
 * that reach the bar go first to the shared m_mover, which may take them for dragging. The window
 * passes its key events to closeOnEscape() itself.
 */
#include "uikit/QKTitleBarView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kControlSize = 14;
constexpr int kControlSpacing = 8;
constexpr int kControlInset = 7;
} // namespace

QKWindowControlButton::QKWindowControlButton(Kind kind, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setFixedSize(sizeHint());
    setObjectName(kind == Kind::Close ? QStringLiteral("closeButton") : QStringLiteral("minimizeButton"));
}

QSize QKWindowControlButton::sizeHint() const { return {kControlSize, kControlSize}; }

void QKWindowControlButton::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void QKWindowControlButton::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void QKWindowControlButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled wins over pressed, and pressed over hover, so a disabled button stays faint under
    // the pointer.
    const qreal alpha = !isEnabled() ? 0.1 : (isDown() ? 0.6 : (m_hover ? 0.4 : 0.25));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, float(alpha)));
    painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
    QPen glyph(QColor::fromRgbF(1, 1, 1, isEnabled() ? 0.85f : 0.3f), 1.4);
    painter.setPen(glyph);
    // Insetting the 14-pixel square by 4.5 leaves a mark of 5 by 5 pixels around the centre at 7.
    const QRectF mark = QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5);
    if (m_kind == Kind::Close) {
        painter.drawLine(mark.topLeft(), mark.bottomRight());
        painter.drawLine(mark.topRight(), mark.bottomLeft());
    } else {
        painter.drawLine(QPointF(mark.left(), mark.center().y()), QPointF(mark.right(), mark.center().y()));
    }
}

QKTitleBarView::QKTitleBarView(const Options &options, QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    m_holder = new QWidget(this);
    m_holder->setGeometry(options.holderOffset.x(), options.holderOffset.y(), kHolderWidth,
                          kHeight - options.holderOffset.y());
    m_closeButton = new QKWindowControlButton(QKWindowControlButton::Kind::Close, m_holder);
    // The buttons are placed inside the holder, so its offset is taken off again: with an offset
    // of 3 the top is 9 - 3 = 6, and the button still sits 9 pixels down the bar.
    const int top = (kHeight - kControlSize) / 2 - options.holderOffset.y();
    m_closeButton->move(kControlInset, top);
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { window()->close(); });
    if (options.minimizeButton) {
        m_minimizeButton = new QKWindowControlButton(QKWindowControlButton::Kind::Minimize, m_holder);
        m_minimizeButton->move(kControlInset + kControlSize + kControlSpacing, top);
        connect(m_minimizeButton, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
    }
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    // Presses on the title pass through to the bar, so the window can be dragged by its title too.
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = m_titleLabel->font();
    font.setPixelSize(13);
    m_titleLabel->setFont(font);
    QPalette palette = m_titleLabel->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.85f));
    m_titleLabel->setPalette(palette);
    m_titleLabel->setVisible(options.showsTitle);
    // The label was made after the holder and would lie above it; raising keeps the controls on
    // top.
    m_holder->raise();
}

void QKTitleBarView::setTitle(const QString &title) { m_titleLabel->setText(title); }

void QKTitleBarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The title is centred on the bar and kept clear of the controls on both sides.
    const int margin = m_holder->geometry().right() + 1;
    // The holder's right edge plus one is its offset plus 80. With no offset, a bar of 300 pixels
    // leaves the title 140; at 160 or less the width is held at 0 instead of turning negative.
    m_titleLabel->setGeometry(margin, 0, qMax(0, width() - 2 * margin), height());
}

void QKTitleBarView::mousePressEvent(QMouseEvent *event)
{
    if (!m_mover.mousePress(window(), event))
        QWidget::mousePressEvent(event);
}

void QKTitleBarView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_mover.mouseMove(event))
        QWidget::mouseMoveEvent(event);
}

void QKTitleBarView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_mover.mouseRelease(event))
        QWidget::mouseReleaseEvent(event);
}

bool QKTitleBarView::closeOnEscape(QKeyEvent *event)
{
    // A key that fails a test is left untouched, so the caller can handle it further.
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier || !m_closeButton
        || !m_closeButton->isVisibleTo(window()) || !m_closeButton->isEnabled())
        return false;
    event->accept();
    window()->close();
    return true;
}
