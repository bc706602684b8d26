#pragma once

#include <QWidget>

class QVPlainButton;
class UserAvatarView;
class UserInfoModel;

// The signed-in user in a window's title bar: the avatar (22 x 22, a circle), the name cut
// in the middle to at most 80 pixels, and over both one button that opens the user
// popover. Built from the record as it is; a title bar makes a new one on each change of
// the log-in status.
class UserInfoTitleView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 24;
    static constexpr int kAvatarSide = 22;
    static constexpr int kNameGap = 4;
    static constexpr int kMaxNameWidth = 80;

    explicit UserInfoTitleView(const UserInfoModel &model, QWidget *parent = nullptr);

    UserAvatarView *avatarImageView() const { return m_avatarImageView; }
    QVPlainButton *nameButton() const { return m_nameButton; }
    QVPlainButton *hitButton() const { return m_hitButton; }

    // Whether a user is signed in now (a process without a user manager has none).
    static bool isUserLogin();
    // Shows a new user popover under `sender`, when a user is signed in.
    static void showUserInfoPopover(QWidget *sender);

signals:
    // The hit button was clicked; `sender` is the button.
    void userInfoClicked(QWidget *sender);

private:
    UserAvatarView *m_avatarImageView = nullptr;
    QVPlainButton *m_nameButton = nullptr;
    QVPlainButton *m_hitButton = nullptr;
};
