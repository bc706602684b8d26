#include "account/AccountPageStack.h"

#include "uikit/ZXLocalization.h"

#include <QLabel>
#include <QVBoxLayout>

AccountPageStack::AccountPageStack(QWidget *rootPage, QWidget *parent)
    : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("AccountPageStack"));
    pushPage(rootPage);
}

void AccountPageStack::pushPage(QWidget *page)
{
    if (!page)
        return;
    setCurrentIndex(addWidget(page));
}

void AccountPageStack::popPage()
{
    if (count() <= 1)
        return;
    QWidget *page = currentWidget();
    removeWidget(page);
    page->deleteLater();
    setCurrentIndex(count() - 1);
}

QWidget *AccountPageStack::makePlaceholderPage(const QString &titleKey)
{
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("AccountPlaceholderPage"));
    page->setFixedSize(420, 300);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor(0x22, 0x22, 0x2D));
    palette.setColor(QPalette::WindowText, QColor(0xFF, 0xFF, 0xFF, 0xE6));
    page->setPalette(palette);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 48, 32, 48);
    auto *title = new QLabel(ZXLocalizedString(titleKey), page);
    title->setObjectName(QStringLiteral("title"));
    QFont font = title->font();
    font.setPixelSize(20);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    auto *note = new QLabel(ZXLocalizedString(QStringLiteral("account_window_placeholder_desc")), page);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(note, 1);
    return page;
}
