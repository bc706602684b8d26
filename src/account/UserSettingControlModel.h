#pragma once

#include "account/LoginControlModel.h"

#include <QObject>

#include <functional>

// Opens the account information window, asks before logging out, and shows the alerts that
// tell the user why a session ended. The alerts stand on the main window. When the user is
// no longer signed in, the account window closes.
class UserSettingControlModel : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<void()>;
    // Makes the account information window's root page (default: a new UserInfoViewController).
    using PageFactory = std::function<QWidget *()>;

    static UserSettingControlModel &sharedInstance();
    static void setUserInfoPageFactory(PageFactory factory);

    void showUserInfoWindow();
    // Two buttons: cancel runs `cancel`, commit runs `commit` (either may be empty).
    void showLogoutAlertWithCommitBlock(Action commit, Action cancel);
    void showPasswordChangedAlert();
    void showLogoffAlert();
    void showTokenExpiredAlert();
    void dismissAlertItem() { m_slot.dismissAlertItem(); }

    QKAlertItemPtr item() const { return m_slot.item(); }

private:
    UserSettingControlModel();
    ~UserSettingControlModel() override;
    void loginStatusChanged();
    static void showInformationAlert(const char *titleKey, const char *messageKey);

    AccountWindowSlot m_slot;
};
