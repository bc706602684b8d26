/*
 * Builds the account page by hand-placed geometry and fills it from the user manager's record
 * through one method, setupViewsData. That method runs at the end of construction, on each
 * notification of fetched user information, and after a successful reload. A refresh shows the
 * indicator, waits, then asks through the lazily made view model; the reply either refills the
 * fields or shows an error and leaves them alone. Editing first requests a ticket and opens the
 * web page with or without it. Replies can come after the page is gone, so their callbacks do not
 * rely on it.
 */
#include "account/UserInfoViewController.h"

#include "account/HyperLinkManager.h"
#include "account/UserAvatarView.h"
#include "account/ZXUserManager.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "uikit/QKPalette.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKStringHelpers.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr int kRowLeft = 60;
constexpr int kRowLabelWidth = 120;
constexpr int kRowValueLeft = kRowLeft + kRowLabelWidth;
// 420 - 180 - 40 = 200 pixels, which leaves a 40-pixel margin on the right.
constexpr int kRowValueWidth = UserInfoViewController::kWidth - kRowValueLeft - 40;
constexpr int kRowHeight = 28;
constexpr int kFirstRowTop = 150;

void setTextColour(QLabel *label, const QColor &colour, int pixelSize)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
}

QString textOrEmpty(const std::optional<QString> &text) { return text.value_or(QString()); }

} // namespace

// The order matters: the title view creates the label that setTitle writes to and the container
// that setupViews uses as parent. The observer comes last, so a notification finds every field it
// fills already built.
UserInfoViewController::UserInfoViewController(QWidget *parent)
    : BaseViewController(parent)
{
    setObjectName(QStringLiteral("UserInfoViewController"));
    setFixedSize(kWidth, kHeight);
    setupCustomTitleView();
    setTitle(ZXLocalizedString(QStringLiteral("user_setting_nav_title")));
    setupViews();
    setupObserver();
}

UserInfoViewController::~UserInfoViewController() { removeObserver(); }

void UserInfoViewController::setTitle(const QString &title)
{
    BaseViewController::setTitle(title);
    // The label is null until setupCustomTitleView has run; a title set earlier reaches the base
    // class only.
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

void UserInfoViewController::setupCustomTitleView()
{
    m_containerView = new QWidget(this);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    // Children of the container count y from below the title bar: its height is 380 - 32 = 348,
    // and row positions such as kFirstRowTop are relative to it.
    m_containerView->setGeometry(0, kTitleBarHeight, kWidth, kHeight - kTitleBarHeight);
    qk::setQk_backgroundColor(m_containerView, qk::palette::windowBody());

    m_titleBarView = new QWidget(this);
    m_titleBarView->setObjectName(QStringLiteral("titleBarView"));
    m_titleBarView->setGeometry(0, 0, kWidth, kTitleBarHeight);
    qk::setQk_backgroundColor(m_titleBarView, qk::palette::titleBar());
    m_titleLabel = new QLabel(m_titleBarView);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setGeometry(m_titleBarView->rect());
    // The label covers the whole title bar, so without this it would be the target of mouse events
    // meant for the bar beneath.
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColour(m_titleLabel, Qt::white, 13);
}

// The container owns the label. `y` is in the container's coordinates, and the caption is not
// touched again after this.
QLabel *UserInfoViewController::addRowLabel(const QString &key, int y)
{
    auto *label = new QLabel(ZXLocalizedString(key), m_containerView);
    label->setGeometry(kRowLeft, y, kRowLabelWidth, kRowHeight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColour(label, QColor::fromRgbF(1, 1, 1, 0.6f), 13);
    return label;
}

void UserInfoViewController::setupViews()
{
    m_avatarImageView = new UserAvatarView(kAvatarSide, kAvatarSide / 2.0, m_containerView);
    m_avatarImageView->setObjectName(QStringLiteral("avatarImageView"));
    m_avatarImageView->move((kWidth - kAvatarSide) / 2, 20);

    m_nickNameLabel = new QLabel(m_containerView);
    // The name comes from the user's record; plain text stops QLabel from guessing that it is
    // markup.
    m_nickNameLabel->setTextFormat(Qt::PlainText);
    m_nickNameLabel->setObjectName(QStringLiteral("nickNameLabel"));
    m_nickNameLabel->setGeometry(20, 114, kWidth - 40, 24);
    m_nickNameLabel->setAlignment(Qt::AlignCenter);
    setTextColour(m_nickNameLabel, Qt::white, 15);

    // `row` counts from 0 at kFirstRowTop: row 3 starts at 150 + 3 * 28 = 234. Row 2, the
    // registration type, is a label built separately below.
    const auto valueButton = [this](const char *name, int row) {
        auto *button = new QVPlainButton(m_containerView);
        button->setObjectName(QString::fromLatin1(name));
        button->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        button->setLineBreakMode(Qt::ElideMiddle);
        button->setGeometry(kRowValueLeft, kFirstRowTop + row * kRowHeight, kRowValueWidth, kRowHeight);
        QFont font = button->font();
        font.setPixelSize(13);
        button->setFont(font);
        return button;
    };
    addRowLabel(QStringLiteral("user_setting_info_email"), kFirstRowTop);
    m_emailButton = valueButton("emailButton", 0);
    addRowLabel(QStringLiteral("user_setting_info_phone"), kFirstRowTop + kRowHeight);
    m_phoneButton = valueButton("phoneButton", 1);
    addRowLabel(QStringLiteral("user_setting_info_regtype"), kFirstRowTop + 2 * kRowHeight);
    m_regTypeLabel = new QLabel(m_containerView);
    m_regTypeLabel->setTextFormat(Qt::PlainText);
    m_regTypeLabel->setObjectName(QStringLiteral("regTypeLabel"));
    m_regTypeLabel->setGeometry(kRowValueLeft, kFirstRowTop + 2 * kRowHeight, kRowValueWidth, kRowHeight);
    setTextColour(m_regTypeLabel, QColor::fromRgbF(1, 1, 1, 0.85f), 13);
    m_regTypeLabel->setIndent(8); // level with the titles of the buttons above, which keep 8 pixels clear
    addRowLabel(QStringLiteral("user_setting_info_password"), kFirstRowTop + 3 * kRowHeight);
    m_passwordButton = valueButton("passwordButton", 3);
    // A fixed text, not derived from the record; setupViewsData leaves it alone.
    m_passwordButton->setTitle(QStringLiteral("******"));

    // The top of the button line, 28 pixels clear of the container's lower edge: 380 - 32 - 28 -
    // 32 = 288. The error line above it starts at 288 - 26 = 262, exactly where the password row
    // ends, so a taller row or a fifth one would run into it.
    const int bottom = kHeight - kTitleBarHeight - 28 - 32;
    m_refreshButton = new QVPlainButton(m_containerView);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setTitle(ZXLocalizedString(QStringLiteral("user_setting_info_refresh")));
    m_refreshButton->setGeometry(kRowLeft, bottom, 90, 32);
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    connect(m_refreshButton, &QKButton::clicked, this, &UserInfoViewController::refreshAction);

    m_loadingIndicator = new QKProgressHUDLoadingImageView(m_containerView);
    m_loadingIndicator->setObjectName(QStringLiteral("loadingIndicator"));
    // Four pixels right of the 90-pixel refresh button, and 6 down to centre 20 pixels in its
    // height of 32.
    m_loadingIndicator->setGeometry(kRowLeft + 94, bottom + 6, 20, 20);
    m_loadingIndicator->hide();

    m_editInfoButton = new QVCommitButton(m_containerView);
    m_editInfoButton->setObjectName(QStringLiteral("editInfoButton"));
    m_editInfoButton->setTitle(ZXLocalizedString(QStringLiteral("user_setting_info_edit")));
    m_editInfoButton->setGeometry(kWidth - 40 - 140, bottom, 140, 32);
    connect(m_editInfoButton, &QKButton::clicked, this, &UserInfoViewController::editAction);

    m_errorLabel = new QLabel(m_containerView);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setGeometry(kRowLeft, bottom - 26, kWidth - 2 * kRowLeft, 22);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    setTextColour(m_errorLabel, QColor(QStringLiteral("#FF5A5A")), 12);

    // Has to stay last: it writes to the avatar, the labels and the buttons created above without
    // checking them for null.
    setupViewsData();
}

// An absent address and an empty one are treated alike, so the masking helper is called with a
// non-empty text only.
QString UserInfoViewController::emailText(const std::optional<QString> &email)
{
    if (!email || email->isEmpty())
        return ZXLocalizedString(QStringLiteral("user_setting_info_unbind"));
    return qk::mosaicWithTypeOfEmail(*email);
}

QString UserInfoViewController::phoneText(const std::optional<QString> &phone)
{
    if (!phone || phone->isEmpty())
        return ZXLocalizedString(QStringLiteral("user_setting_info_unbind"));
    return qk::mosaicWithTypeOfPhoneNum(*phone);
}

void UserInfoViewController::setupViewsData()
{
    const std::optional<UserInfoModel> model =
        ZXUserManager::hasSharedInstance() ? ZXUserManager::sharedInstance().userInfo() : std::nullopt;
    // The address is set again in two cases: it differs from the one shown, or the placeholder is
    // up with no load running. The second gives a picture that failed to arrive another try on the
    // next refresh, while a load in progress is not restarted. An absent avatar counts as an empty
    // address.
    const QString avatar = model ? textOrEmpty(model->avatar) : QString();
    // A record fetched again with the same picture keeps the picture on screen.
    if (avatar != m_avatarImageView->imageAddress() || (m_avatarImageView->showsPlaceholder() && !m_avatarImageView->isLoading()))
        m_avatarImageView->setImageAddress(avatar);
    // A name longer than the line is cut in the middle; the whole one is the tip.
    const QString name = model ? textOrEmpty(model->name) : QString();
    m_nickNameLabel->setText(m_nickNameLabel->fontMetrics().elidedText(name, Qt::ElideMiddle, m_nickNameLabel->width()));
    m_nickNameLabel->setToolTip(name);
    // No record and a record without an address both end in the "not bound" text.
    m_emailButton->setTitle(emailText(model ? model->email : std::nullopt));
    m_phoneButton->setTitle(phoneText(model ? model->phone : std::nullopt));
    m_regTypeLabel->setText(model ? model->regTypeString() : QString());
}

// The callback holds a plain `this`, so the registration must not outlive the page; the destructor
// removes it.
void UserInfoViewController::setupObserver()
{
    NotificationCenter::defaultCenter().addObserver(ZXUserManager::kNotificationUserManagerDidGetUserInfo, this,
                                                    [this](const Notification &) { setupViewsData(); });
}

void UserInfoViewController::removeObserver() { NotificationCenter::defaultCenter().removeObserver(this); }

// Made on first use, then kept as long as the page; a page that is only looked at creates none.
UserSettingViewModel &UserInfoViewController::viewModel()
{
    if (!m_viewModel)
        m_viewModel = std::make_unique<UserSettingViewModel>();
    return *m_viewModel;
}

// Clears the last error and starts the indicator at once, but the request itself goes out after
// kReloadDelay. With `this` as the timer's context, Qt drops the call if the page is destroyed
// during the wait.
void UserInfoViewController::refreshAction()
{
    LOG_INFO(QStringLiteral("click refresh user info."));
    m_errorLabel->clear();
    m_loadingIndicator->show();
    m_loadingIndicator->setAnimates(true);
    // A precise timer never fires early: the indicator stays at least the whole delay.
    QTimer::singleShot(kReloadDelay, Qt::PreciseTimer, this, &UserInfoViewController::loadUserInfo);
}

void UserInfoViewController::stopLoadingIndicator()
{
    m_loadingIndicator->setAnimates(false);
    m_loadingIndicator->hide();
}

void UserInfoViewController::loadUserInfo()
{
    // Becomes null when the page is destroyed, so a late reply returns without touching its
    // widgets. Both callbacks have to test it before anything else.
    const QPointer<UserInfoViewController> self(this);
    viewModel().loadUserInfo(
        [self](const QVariant &) {
            if (!self)
                return;
            // Fills the fields from the manager's record, not from the reply. Should the
            // notification have filled them already, this repeats the same values.
            self->setupViewsData();
            self->stopLoadingIndicator();
        },
        [self](const QString &message) {
            // The fields keep what they showed; the user is told the reload failed.
            if (!self)
                return;
            self->stopLoadingIndicator();
            // A reply without a message still has to show something, hence the localized fallback.
            // The text stays until the next refreshAction clears it.
            self->m_errorLabel->setText(message.isEmpty() ? ZXLocalizedString(QStringLiteral("user_setting_info_refresh_failed"))
                                                          : message);
        });
}

// The link is fetched once and copied into both callbacks, which use nothing of the page: the
// browser can still be opened if the page is closed before the ticket arrives.
void UserInfoViewController::editUserInfo()
{
    LOG_INFO(QStringLiteral("click edit user info."));
    const QString link = HyperLinkManager::editUserInfoUrl();
    // The ticket is one value of the query, percent-encoded; the link is never logged.
    viewModel().loadUserTicket(
        [link](const QString &ticket) {
            HyperLinkManager::openURLWithUrlString(HyperLinkManager::appendingQueryItem(link, QStringLiteral("ticket"), ticket));
        },
        [link](const QString &) {
            // Without a ticket the page asks the user to log in.
            HyperLinkManager::openURLWithUrlString(link);
        });
}
