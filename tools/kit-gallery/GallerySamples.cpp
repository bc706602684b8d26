#include "GallerySamples.h"

#include "uikit/QKLabel.h"
#include "uikit/QKPalette.h"
#include "uikit/QKView.h"

#include <QVBoxLayout>

namespace gallery {

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    QPalette palette = label->palette();
    // Inside a list the label draws in the text colour of the view's base: both roles are
    // set, as the application's list cells do.
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.6f));
    palette.setColor(QPalette::Text, QColor::fromRgbF(1, 1, 1, 0.6f));
    label->setPalette(palette);
    return label;
}

QWidget *popoverContent()
{
    auto *content = new QWidget;
    content->setFixedSize(220, 70);
    qk::setQk_backgroundColor(content, qk::palette::titleBar());
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->addWidget(new QKLabel(QStringLiteral("A popover follows its window."), content));
    return content;
}

QWidget *toastContent(const QString &text)
{
    auto *label = new QKLabel(text);
    label->setTextColor(qk::palette::windowBody());
    label->setAlignment(Qt::AlignCenter);
    label->resize(label->sizeHint() + QSize(20, 12));
    return label;
}

} // namespace gallery
