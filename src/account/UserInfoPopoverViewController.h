#pragma once

#include "uikit/BaseViewController.h"

#include <QLabel>

class QVPlainButton;
class UserAvatarView;

// The small panel under the user view of a title bar: the avatar, the user's name, and
// two buttons, one to the account information window and one that logs out after a
// confirmation. It reads the user record once, when it is built.
class UserInfoPopoverViewController : public BaseViewController
{
    Q_OBJECT
public:
    static constexpr int kWidth = 180;
    static constexpr int kHeight = 150;
    static constexpr int kAvatarSide = 40;

    explicit UserInfoPopoverViewController(QWidget *parent = nullptr);

    void userInfoAction();
    void logoutAction();

    UserAvatarView *avatarImageView() const { return m_avatarImageView; }
    QLabel *accountLabel() const { return m_accountLabel; }
    QVPlainButton *userInfoButton() const { return m_userInfoButton; }
    QVPlainButton *logoutButton() const { return m_logoutButton; }

private:
    void setupViews();

    UserAvatarView *m_avatarImageView = nullptr;
    QLabel *m_accountLabel = nullptr;
    QVPlainButton *m_userInfoButton = nullptr;
    QVPlainButton *m_logoutButton = nullptr;
};
