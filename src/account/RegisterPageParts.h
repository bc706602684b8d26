#pragma once

#include <QString>

class AccountPageStack;
class BaseViewController;
class QKButton;
class QLabel;
class QVBoxLayout;
class QWidget;

// The pieces the registration pages share: their size and background, the top line with
// the back button and the title, the error label, and the page stack they live in.
namespace register_pages {

// The size of the login window's pages, and their background.
void setupPage(QWidget *page);

struct Header
{
    QWidget *bar = nullptr;
    QKButton *backButton = nullptr; // null on a page without a way back
    QLabel *titleLabel = nullptr;
};
// The top line: the back button on the left (when `withBack`) and `title` centred.
Header makeHeader(QWidget *page, const QString &title, bool withBack);

// A page of the registration flow: named `objectName`, sized and coloured as the window's
// pages, titled `title`, with the header on top of a column layout. The caller adds the body
// to `layout` and wires the back button (when `withBack`).
struct Frame
{
    QVBoxLayout *layout = nullptr;
    Header header;
};
Frame setupFramedPage(BaseViewController *page, const QString &objectName, const QString &title, bool withBack);

// The red error text under a form; hidden at first.
QLabel *makeErrorLabel(QWidget *parent);

// The page stack of the window that shows `page`; null when it is in none.
AccountPageStack *enclosingStack(QWidget *page);

} // namespace register_pages
