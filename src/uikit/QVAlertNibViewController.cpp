/*
 * Stacks a title bar of fixed height above an empty content view inside one container. The label
 * has its own copy of the title, filled once at construction and again on each setTitle call.
 */
#include "uikit/QVAlertNibViewController.h"

#include "uikit/QKPalette.h"
#include "uikit/QKView.h"

QVAlertNibViewController::QVAlertNibViewController(QWidget *parent)
    : BaseViewController(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_containerView = new QWidget(this);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    outer->addWidget(m_containerView);
    auto *layout = new QVBoxLayout(m_containerView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleBarView = new QWidget(m_containerView);
    m_titleBarView->setObjectName(QStringLiteral("titleBarView"));
    m_titleBarView->setFixedHeight(kTitleBarHeight);
    m_titleLabel = new QLabel(m_titleBarView);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QFont font = m_titleLabel->font();
    font.setPixelSize(13);
    m_titleLabel->setFont(font);
    QPalette palette = m_titleLabel->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.85f));
    m_titleLabel->setPalette(palette);
    auto *barLayout = new QHBoxLayout(m_titleBarView);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(m_titleLabel);
    m_contentView = new QWidget(m_containerView);
    m_contentView->setObjectName(QStringLiteral("contentView"));
    layout->addWidget(m_titleBarView);
    // The stretch gives the content view all the height the title bar leaves: with no margins or
    // spacing, a container 300 high has 268 for the content.
    layout->addWidget(m_contentView, 1);
    qk::setQk_backgroundColor(m_containerView, qk::palette::windowBody());
    qk::setQk_backgroundColor(m_titleBarView, qk::palette::titleBar());
    // The label did not exist while the base was constructed, so a title the base already holds is
    // copied here.
    m_titleLabel->setText(title());
}

// The label does not follow the base's title by itself, so both are set together.
void QVAlertNibViewController::setTitle(const QString &title)
{
    BaseViewController::setTitle(title);
    m_titleLabel->setText(title);
}
