/*
 * Builds a fixed-size panel in its constructor: avatar, name and two buttons, filled from the user
 * record as it stands at that moment. Either button first closes the shared popover and then hands
 * over to the shared UserSettingControlModel, which opens the account window or asks for
 * confirmation. The log-out itself sits in the action passed to that confirmation, so a click
 * alone does not end the session.
 */
#include "account/UserInfoPopoverViewController.h"

#include "account/UserAvatarView.h"
#include "account/UserSettingControlModel.h"
#include "account/ZXUserManager.h"
#include "platform/core/Log.h"
#include "uikit/QKPalette.h"
#include "uikit/QKPopover.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

namespace {

// `parent` owns the button; the caller still has to name it and connect its click.
QVPlainButton *makeButton(const QString &key, int y, QWidget *parent)
{
    auto *button = new QVPlainButton(parent);
    button->setTitle(ZXLocalizedString(key));
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
    button->setGeometry(0, y, UserInfoPopoverViewController::kWidth, 26);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

UserInfoPopoverViewController::UserInfoPopoverViewController(QWidget *parent)
    : BaseViewController(parent)
{
    setObjectName(QStringLiteral("UserInfoPopoverViewController"));
    setFixedSize(kWidth, kHeight);
    qk::setQk_backgroundColor(this, qk::palette::titleBar());
    setupViews();
}

void UserInfoPopoverViewController::setupViews()
{
    m_avatarImageView = new UserAvatarView(kAvatarSide, kAvatarSide / 2.0, this);
    m_avatarImageView->setObjectName(QStringLiteral("avatarImageView"));
    // Rows are placed by hand: avatar from y 12 to 52, name 56 to 78, buttons 86 to 112 and 114 to
    // 140, leaving 10 of the 150 pixels free below.
    m_avatarImageView->move((kWidth - kAvatarSide) / 2, 12);

    m_accountLabel = new QLabel(this);
    // QLabel guesses by default whether a text is markup; a name has to be drawn as it was typed.
    m_accountLabel->setTextFormat(Qt::PlainText);
    m_accountLabel->setObjectName(QStringLiteral("accountLabel"));
    m_accountLabel->setGeometry(8, 56, kWidth - 16, 22);
    m_accountLabel->setAlignment(Qt::AlignCenter);
    QPalette palette = m_accountLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_accountLabel->setPalette(palette);
    QFont font = m_accountLabel->font();
    font.setPixelSize(13);
    m_accountLabel->setFont(font);

    m_userInfoButton = makeButton(QStringLiteral("user_popover_info"), 86, this);
    m_userInfoButton->setObjectName(QStringLiteral("userInfoButton"));
    connect(m_userInfoButton, &QKButton::clicked, this, &UserInfoPopoverViewController::userInfoAction);
    m_logoutButton = makeButton(QStringLiteral("user_popover_logout"), 114, this);
    m_logoutButton->setObjectName(QStringLiteral("logoutButton"));
    connect(m_logoutButton, &QKButton::clicked, this, &UserInfoPopoverViewController::logoutAction);

    // The record as it is now; later changes are not followed.
    const std::optional<UserInfoModel> model =
        ZXUserManager::hasSharedInstance() ? ZXUserManager::sharedInstance().userInfo() : std::nullopt;
    m_avatarImageView->setImageAddress(model ? model->avatar.value_or(QString()) : QString());
    const QString name = model ? model->name.value_or(QString()) : QString();
    // The cut is measured with the 13-pixel font and the 164-pixel width given to the label above,
    // so both must be set before this.
    m_accountLabel->setText(m_accountLabel->fontMetrics().elidedText(name, Qt::ElideMiddle, m_accountLabel->width()));
    m_accountLabel->setToolTip(name);
}

void UserInfoPopoverViewController::userInfoAction()
{
    LOG_INFO(QStringLiteral("click popover user info."));
    QKPopover::sharedPopover().close();
    UserSettingControlModel::sharedInstance().showUserInfoWindow();
}

void UserInfoPopoverViewController::logoutAction()
{
    LOG_INFO(QStringLiteral("click popover logout."));
    // After the close only shared objects are used and no member of this panel, so nothing here,
    // nor the later commit action, depends on the panel still existing.
    QKPopover::sharedPopover().close();
    UserSettingControlModel::sharedInstance().showLogoutAlertWithCommitBlock(
        [] { ZXUserManager::sharedInstance().userLogout(); }, {});
}
