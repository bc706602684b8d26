#pragma once

#include <QStackedWidget>

// The pages of one account window: a root page and the pages opened from it, the top one
// shown. Pages belong to the stack.
class AccountPageStack : public QStackedWidget
{
    Q_OBJECT
public:
    explicit AccountPageStack(QWidget *rootPage, QWidget *parent = nullptr);

    QWidget *rootPage() const { return widget(0); }
    QWidget *topPage() const { return currentWidget(); }
    void pushPage(QWidget *page);
    // Removes the top page; the root page stays.
    void popPage();
};
