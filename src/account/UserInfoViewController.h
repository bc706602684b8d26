#pragma once

#include "account/UserSettingViewModel.h"
#include "uikit/BaseViewController.h"

#include <QLabel>

#include <chrono>
#include <memory>

class QKButton;
class QKProgressHUDLoadingImageView;
class QVCommitButton;
class QVPlainButton;
class UserAvatarView;

// The account information page: the avatar, the nick name, the bound e-mail address and
// phone number (masked, or "not bound"), and how the account was registered. It reloads
// the record on request and opens the account-editing web page, signed in through a
// one-time ticket. It follows every newly fetched user record.
class UserInfoViewController : public BaseViewController
{
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 380;
    static constexpr int kTitleBarHeight = 32;
    static constexpr int kAvatarSide = 86;
    // The reload waits this long before it asks, so the indicator is seen even when the
    // answer is immediate.
    static constexpr std::chrono::milliseconds kReloadDelay{300};

    explicit UserInfoViewController(QWidget *parent = nullptr);
    ~UserInfoViewController() override;

    void setTitle(const QString &title) override;

    void refreshAction();
    void editAction() { editUserInfo(); }
    void loadUserInfo();
    void editUserInfo();
    // Fills the fields from the user manager's current record.
    void setupViewsData();

    QWidget *containerView() const { return m_containerView; }
    QWidget *titleBarView() const { return m_titleBarView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    UserAvatarView *avatarImageView() const { return m_avatarImageView; }
    QLabel *nickNameLabel() const { return m_nickNameLabel; }
    QVPlainButton *emailButton() const { return m_emailButton; }
    QVPlainButton *phoneButton() const { return m_phoneButton; }
    QLabel *regTypeLabel() const { return m_regTypeLabel; }
    QVPlainButton *passwordButton() const { return m_passwordButton; }
    QKProgressHUDLoadingImageView *loadingIndicator() const { return m_loadingIndicator; }
    QVPlainButton *refreshButton() const { return m_refreshButton; }
    QVCommitButton *editInfoButton() const { return m_editInfoButton; }
    // Says why the last reload failed; empty otherwise.
    QLabel *errorLabel() const { return m_errorLabel; }

    // The masked e-mail address or phone number, or the "not bound" text when there is none.
    static QString emailText(const std::optional<QString> &email);
    static QString phoneText(const std::optional<QString> &phone);

private:
    void setupCustomTitleView();
    void setupViews();
    void setupObserver();
    void removeObserver();
    void stopLoadingIndicator();
    UserSettingViewModel &viewModel();
    QLabel *addRowLabel(const QString &key, int y);

    QWidget *m_containerView = nullptr;
    QWidget *m_titleBarView = nullptr;
    QLabel *m_titleLabel = nullptr;
    UserAvatarView *m_avatarImageView = nullptr;
    QLabel *m_nickNameLabel = nullptr;
    QVPlainButton *m_emailButton = nullptr;
    QVPlainButton *m_phoneButton = nullptr;
    QLabel *m_regTypeLabel = nullptr;
    QVPlainButton *m_passwordButton = nullptr;
    QKProgressHUDLoadingImageView *m_loadingIndicator = nullptr;
    QVPlainButton *m_refreshButton = nullptr;
    QVCommitButton *m_editInfoButton = nullptr;
    QLabel *m_errorLabel = nullptr;
    std::unique_ptr<UserSettingViewModel> m_viewModel;
};
