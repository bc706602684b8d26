/*
 * Connects the account window and the session alerts to the log-in status through one process-wide
 * object. Its constructor starts listening for status changes, so the window is followed from the
 * first sharedInstance call on. Pages go into a single slot, which is also what a lost session
 * dismisses; the alerts go to QKProgressHUD instead and are not held here.
 */
#include "account/UserSettingControlModel.h"

#include "account/UserInfoViewController.h"
#include "account/ZXUserManager.h"
#include "platform/core/NotificationCenter.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

namespace {

// A function-local static is built on first use, so a factory can be set before the shared object
// exists.
UserSettingControlModel::PageFactory &userInfoPageFactory()
{
    static UserSettingControlModel::PageFactory factory;
    return factory;
}

} // namespace

UserSettingControlModel &UserSettingControlModel::sharedInstance()
{
    static UserSettingControlModel *instance = new UserSettingControlModel(); // lives as long as the process
    return *instance;
}

UserSettingControlModel::UserSettingControlModel()
{
    NotificationCenter::defaultCenter().addObserver(ZXUserManager::kNotificationUserLoginStatusChanged, this,
                                                    [this](const Notification &) { loginStatusChanged(); });
}

UserSettingControlModel::~UserSettingControlModel()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Takes effect at the next showUserInfoWindow; an empty factory brings back the default page.
void UserSettingControlModel::setUserInfoPageFactory(PageFactory factory)
{
    userInfoPageFactory() = std::move(factory);
}

void UserSettingControlModel::showUserInfoWindow()
{
    const PageFactory &factory = userInfoPageFactory();
    m_slot.open(factory ? factory() : new UserInfoViewController());
}

void UserSettingControlModel::showLogoutAlertWithCommitBlock(Action commit, Action cancel)
{
    // The cancel button is there whether or not the caller has something to do on cancel.
    QKProgressHUD::showAlertWithTitle(
        ZXLocalizedString(QStringLiteral("user_setting_logout_alert_title")),
        ZXLocalizedString(QStringLiteral("user_setting_logout_alert_desc")), QKProgressHUD::AlertTypeHint,
        [cancel] {
            if (cancel)
                cancel();
        },
        [commit] {
            // An empty commit is allowed and does nothing, just like an empty cancel.
            if (commit)
                commit();
        },
        nullptr);
}

// Neither answer triggers work: the cancel action is an empty function and the commit action a
// lambda without a body, where the logout alert passes a callable for both.
void UserSettingControlModel::showInformationAlert(const char *titleKey, const char *messageKey)
{
    QKProgressHUD::showAlertWithTitle(ZXLocalizedString(QString::fromLatin1(titleKey)),
                                      ZXLocalizedString(QString::fromLatin1(messageKey)), QKProgressHUD::AlertTypeNormal,
                                      QKProgressHUD::Action(), [] {}, nullptr);
}

void UserSettingControlModel::showPasswordChangedAlert()
{
    showInformationAlert("user_setting_logout_password_alert_title", "user_setting_logout_password_alert_desc");
}

void UserSettingControlModel::showLogoffAlert()
{
    showInformationAlert("user_setting_logout_logoff_alert_title", "user_setting_logout_logoff_alert_desc");
}

void UserSettingControlModel::showTokenExpiredAlert()
{
    showInformationAlert("user_setting_logout_token_alert_title", "user_setting_logout_token_alert_desc");
}

void UserSettingControlModel::loginStatusChanged()
{
    ZXUserManager &manager = ZXUserManager::sharedInstance();
    // One missing value is enough: a user id without an access token still closes the window. With
    // both present, the window stays open.
    if (manager.getUserId().isEmpty() || manager.getAccessToken().isEmpty())
        dismissAlertItem();
}
