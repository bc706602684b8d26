/*
 * Builds the cancel and start buttons, sizes the bar to fit them and paints its dark background. A
 * click goes through an action method that only emits a signal; the listener decides whether to
 * commit or cancel.
 */
#include "recordui/selection/CropToolbarViewController.h"

#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

CropToolbarViewController::CropToolbarViewController(QWidget *parent) : BaseViewController(parent)
{
    setObjectName(QStringLiteral("CropToolbarViewController"));
    // Leaves the corners outside the rounded background see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // One base name yields both pictures: common_icon_cancel loads common_icon_cancel_n for the
    // normal state and common_icon_cancel_h for hover.
    const auto makeButton = [this](const QString &image, const QString &name) {
        auto *button = new QKButton(this);
        button->setObjectName(name);
        button->setNormalImage(QKKitSettings::imageNamed(image + QStringLiteral("_n")));
        button->setHoverImage(QKKitSettings::imageNamed(image + QStringLiteral("_h")));
        button->setFixedSize(32, 32);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    m_cancelButton = makeButton(QStringLiteral("common_icon_cancel"), QStringLiteral("cancelButton"));
    m_startButton = makeButton(QStringLiteral("common_icon_complete"), QStringLiteral("startButton"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    layout->addWidget(m_cancelButton);
    layout->addWidget(m_startButton);
    // Needs the filled layout: 8 + 32 + 8 + 32 + 8 gives a width of 88, and 6 + 32 + 6 a height of
    // 44.
    setFixedSize(sizeHint());
    connect(m_startButton, &QKButton::clicked, this, &CropToolbarViewController::startAction);
    connect(m_cancelButton, &QKButton::clicked, this, &CropToolbarViewController::cancelAction);
}

// Also called directly for the Return key, so key and click share one path.
void CropToolbarViewController::startAction() { emit cropToolbarDidSelectCommit(this); }

void CropToolbarViewController::cancelAction() { emit cropToolbarDidSelectCancel(this); }

void CropToolbarViewController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x22, 0x22, 0x2D));
    painter.drawRoundedRect(rect(), 4, 4);
}
