/*
 * Keeps the pages in a stacked widget whose index 0 is the root and whose highest index is the top
 * page.
 */
#include "account/AccountPageStack.h"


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
    // removeWidget does not delete the page; deleteLater does so from the event loop, so a page
    // can be popped from its own signal handler.
    removeWidget(page);
    page->deleteLater();
    setCurrentIndex(count() - 1);
}
