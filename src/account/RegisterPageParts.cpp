/*
 * Builds the common frame of the registration pages and finds the stack around a page.
 * setupFramedPage ties the pieces together: it sizes and colours the page through setupPage, then
 * puts the bar from makeHeader at the top of a new column layout. The structs handed back hold
 * plain pointers; the widgets belong to their Qt parents and go with the page. Error labels and
 * the stack lookup are separate calls that a page makes when it needs them.
 */
#include "account/RegisterPageParts.h"

#include "account/AccountPageStack.h"
#include "uikit/BaseViewController.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"

#include <QLabel>
#include <QVBoxLayout>

namespace register_pages {

namespace {

constexpr int kPageWidth = 380;
constexpr int kPageHeight = 430;
constexpr int kHeaderHeight = 56;
constexpr int kBackSide = 28;

} // namespace

void setupPage(QWidget *page)
{
    page->setFixedSize(kPageWidth, kPageHeight);
    // A child widget paints its Window colour only with this flag; without it the palette set
    // below would not show.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, qk::palette::titleBar());
    page->setPalette(palette);
}

Header makeHeader(QWidget *page, const QString &title, bool withBack)
{
    Header header;
    header.bar = new QWidget(page);
    header.bar->setObjectName(QStringLiteral("headerBar"));
    header.bar->setFixedHeight(kHeaderHeight);
    header.titleLabel = new QLabel(title, header.bar);
    header.titleLabel->setObjectName(QStringLiteral("titleLabel"));
    header.titleLabel->setAlignment(Qt::AlignCenter);
    QFont font = header.titleLabel->font();
    font.setPixelSize(18);
    font.setBold(true);
    header.titleLabel->setFont(font);
    QPalette palette = header.titleLabel->palette();
    QColor light(Qt::white);
    light.setAlphaF(0.9f);
    palette.setColor(QPalette::WindowText, light);
    header.titleLabel->setPalette(palette);
    // The bar has no layout, so its children are placed by hand. The title leaves 28 + 24 = 52
    // pixels free on both sides and is 380 - 104 = 276 wide, which keeps it centred on the page
    // with or without a back button.
    header.titleLabel->setGeometry(kBackSide + 24, 0, kPageWidth - 2 * (kBackSide + 24), kHeaderHeight);
    if (withBack) {
        header.backButton = new QKButton(header.bar);
        header.backButton->setObjectName(QStringLiteral("backButton"));
        header.backButton->setImagePosition(QKButton::ImageOnly);
        header.backButton->setNormalImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_back_n")));
        header.backButton->setHoverImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_back_h")));
        // A click on the button leaves the keyboard focus where it is, for instance in a text
        // field.
        header.backButton->setFocusPolicy(Qt::NoFocus);
        // Top edge at (56 - 28) / 2 + 4 = 18, four pixels below the exact middle. The right edge
        // at 16 + 28 = 44 stays clear of the title, which starts at 52.
        header.backButton->setGeometry(16, (kHeaderHeight - kBackSide) / 2 + 4, kBackSide, kBackSide);
    }
    return header;
}

Frame setupFramedPage(BaseViewController *page, const QString &objectName, const QString &title, bool withBack)
{
    page->setObjectName(objectName);
    setupPage(page);
    page->setTitle(title);
    Frame frame;
    // The page must not have a layout yet: Qt does not install a second one on the same widget.
    frame.layout = new QVBoxLayout(page);
    frame.layout->setContentsMargins(0, 0, 0, 0);
    frame.layout->setSpacing(0);
    frame.header = makeHeader(page, title, withBack);
    frame.layout->addWidget(frame.header.bar);
    return frame;
}

QLabel *makeErrorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // server texts are never markup
    label->setObjectName(QStringLiteral("errorInfoLabel"));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFF, 0x5A, 0x5A));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    // An explicit hide survives the showing of the parent, and a hidden label takes no room in a
    // layout. Whoever sets a text has to show the label as well.
    label->hide();
    return label;
}

AccountPageStack *enclosingStack(QWidget *page)
{
    // The search starts at the parent, so a stack passed in is not its own answer, and the nearest
    // one wins. The result follows the current parents: a page not yet placed in a stack gets
    // null.
    for (QWidget *up = page ? page->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto *stack = qobject_cast<AccountPageStack *>(up))
            return stack;
    }
    return nullptr;
}

} // namespace register_pages
