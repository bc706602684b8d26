/*
 * Builds the fixed-size About window in one pass and opens a web page for a click on a connected
 * button. The constructor creates the widgets through small helpers, lays them out, connects the
 * clicks and lastly has setupViews fill in the texts. A click runs an action that asks AboutLinks
 * for an address and hands it to the kit. AboutLinks looks in one shared set of installed
 * functions first and falls back to a built-in address, so links must be installed before the
 * window is built if the address written on its website button is to match the page it opens.
 */
#include "shell/AboutWindowController.h"

#include "shell/base/VersionUtil.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKLabel.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kLogoSize = 72;

// Takes an opacity from 0 (clear) to 1 (solid); values outside that range do not give a valid
// colour.
QColor white(qreal alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

QKLabel *makeLabel(int pixelSize, bool bold, const QColor &colour, QWidget *parent)
{
    auto *label = new QKLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setTextColor(colour);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Takes a localization key, not a finished title. The title and font must be set before the size
// hint is read, because the minimum width is fixed from it once: a hint of 60 gives 64. A later
// change of title or font leaves that minimum as it was.
QVPlainButton *makeButton(const QString &titleKey, QWidget *parent)
{
    auto *button = new QVPlainButton(parent);
    button->setTitle(ZXLocalizedString(titleKey));
    QFont font = button->font();
    font.setPixelSize(12);
    button->setFont(font);
    button->setMinimumHeight(22);
    // A little room beyond the hint: the kit's hint can round a text's width down by a pixel.
    button->setMinimumWidth(button->sizeHint().width() + 4);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A plain frame does not fill itself with its palette's window colour when it is a child, hence
// the automatic background fill; without it the 1 by 12 line would not show.
QFrame *makeSeparator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedSize(1, 12);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, white(0.3));
    line->setPalette(palette);
    return line;
}

void openLink(const QString &address)
{
    QKKitSettings::openUrl(QUrl(address));
}

} // namespace

namespace {
// The set is created on first use, so it is ready even when called during static initialization.
// It is returned by reference because install overwrites it in place.
AboutLinks &installedLinks()
{
    static AboutLinks links;
    return links;
}
// The installed function is called on each request, so its answer may change while the program
// runs. Only a missing function selects the fallback: one that returns an empty string has that
// string passed on.
QString linkOr(const std::function<QString()> &installed, const char *fallback)
{
    return installed ? installed() : QString::fromLatin1(fallback);
}
} // namespace

// Replaces the whole set, not single links: a function left empty here returns its link to the
// built-in address, even if an earlier call had supplied one.
void AboutLinks::install(AboutLinks links) { installedLinks() = std::move(links); }
QString AboutLinks::homePageUrl() { return linkOr(installedLinks().homePage, "https://www.tolvane.com/movira"); }
QString AboutLinks::weChatUrl() { return linkOr(installedLinks().weChat, "https://www.tolvane.com/weixin"); }
QString AboutLinks::weiBoUrl() { return linkOr(installedLinks().weiBo, "https://www.tolvane.com/weibo"); }
QString AboutLinks::licenseAgreementUrl()
{
    return linkOr(installedLinks().licenseAgreement, "https://www.tolvane.com/license-agreement");
}

AboutWindowController::AboutWindowController(QWidget *parent) : QVAlertNibWindowController(parent)
{
    setObjectName(QStringLiteral("AboutWindowController"));
    setFixedSize(kWidth, kHeight);

    // Parent of every widget and separator below; it is filled completely before being handed to
    // the window.
    auto *content = new QWidget;
    m_logeImageView = new QLabel(content);
    m_logeImageView->setFixedSize(kLogoSize, kLogoSize);
    // Scaled to the screen's physical pixels so the logo stays sharp: at a ratio of 2 the target
    // is 144 by 144, which the label then draws into its 72 by 72 square. The ratio is read once,
    // at construction.
    m_logeImageView->setPixmap(QKKitSettings::imageNamed(QStringLiteral("movira"))
                                   .scaled(kLogoSize * devicePixelRatio(), kLogoSize * devicePixelRatio(),
                                           Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Fits the enlarged pixmap back into the label. It fills the square regardless of proportions,
    // so an image that is not square would be stretched.
    m_logeImageView->setScaledContents(true);
    m_nameLabel = makeLabel(20, true, Qt::white, content);
    m_versionLabel = makeLabel(13, false, white(0.7), content);
    m_copyrightLabel = makeLabel(12, false, white(0.5), content);
    m_homePageButton = makeButton(QStringLiteral("about_home_page"), content);
    m_wechatPageButton = makeButton(QStringLiteral("about_wechat_page"), content);
    m_weiboPageButton = makeButton(QStringLiteral("about_weibo_page"), content);
    m_legalNoticesButton = makeButton(QStringLiteral("about_legal_notices"), content);
    m_userAgreementButton = makeButton(QStringLiteral("about_user_agreement"), content);
    // Built by hand because its title is an address set in setupViews, not a localized text known
    // here.
    m_websiteUrlButton = new QVPlainButton(content);
    m_websiteUrlButton->setCursor(Qt::PointingHandCursor);
    m_websiteUrlButton->setNormalColor(QColor(QStringLiteral("#009BF5")));
    m_websiteUrlButton->setHoverColor(QColor(QStringLiteral("#4CBEFF")));
    m_websiteUrlButton->setMinimumHeight(22);

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(8);
    layout->addWidget(m_logeImageView, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(m_nameLabel);
    layout->addWidget(m_versionLabel);
    layout->addStretch();
    auto *pages = new QHBoxLayout;
    pages->setSpacing(12);
    // Paired with the stretch at the end of the row, this centres the buttons whatever the length
    // of their translated titles.
    pages->addStretch();
    pages->addWidget(m_homePageButton);
    pages->addWidget(makeSeparator(content));
    pages->addWidget(m_wechatPageButton);
    pages->addWidget(makeSeparator(content));
    pages->addWidget(m_weiboPageButton);
    pages->addStretch();
    layout->addLayout(pages);
    auto *legal = new QHBoxLayout;
    legal->setSpacing(12);
    legal->addStretch();
    legal->addWidget(m_legalNoticesButton);
    legal->addWidget(m_userAgreementButton);
    legal->addStretch();
    layout->addLayout(legal);
    layout->addWidget(m_websiteUrlButton, 0, Qt::AlignHCenter);
    layout->addWidget(m_copyrightLabel);
    setContentViewController(content);

    connect(m_homePageButton, &QAbstractButton::clicked, this, &AboutWindowController::homePageAction);
    connect(m_wechatPageButton, &QAbstractButton::clicked, this, &AboutWindowController::wechatPageAction);
    connect(m_weiboPageButton, &QAbstractButton::clicked, this, &AboutWindowController::weiboPageAction);
    connect(m_userAgreementButton, &QAbstractButton::clicked, this, &AboutWindowController::userAgreementAction);
    connect(m_websiteUrlButton, &QAbstractButton::clicked, this, &AboutWindowController::websiteUrlAction);

    setTitle(ZXLocalizedString(QStringLiteral("about_nav_title")));
    // Must come after the widgets exist, since it writes to them without null checks.
    setupViews();
}

void AboutWindowController::setupViews()
{
    m_nameLabel->setText(VersionUtil::displayName());
    m_versionLabel->setText(
        qk::formatLocalized(ZXLocalizedString(QStringLiteral("about_current_version")), {VersionUtil::fullVersion()}));
    m_copyrightLabel->setText(VersionUtil::copyright());
    m_websiteUrlButton->setTitle(QUrl(AboutLinks::homePageUrl()).host() + QUrl(AboutLinks::homePageUrl()).path());
}

void AboutWindowController::homePageAction() { openLink(AboutLinks::homePageUrl()); }
void AboutWindowController::wechatPageAction() { openLink(AboutLinks::weChatUrl()); }
void AboutWindowController::weiboPageAction() { openLink(AboutLinks::weiBoUrl()); }
void AboutWindowController::userAgreementAction() { openLink(AboutLinks::licenseAgreementUrl()); }
void AboutWindowController::websiteUrlAction() { openLink(AboutLinks::homePageUrl()); }
