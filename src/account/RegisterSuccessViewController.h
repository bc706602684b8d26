#pragma once

#include "uikit/BaseViewController.h"

class QLabel;
class QVCommitButton;
struct Notification;

// The last page of a registration: the account exists and the log-in made with it has
// started. The page follows how that log-in ends (the user manager's log-in status): when it
// fails (the user record could not be fetched, so nobody is signed in) the reason shows in the
// error label. Its button closes the login window.
class RegisterSuccessViewController : public BaseViewController
{
    Q_OBJECT
public:
    explicit RegisterSuccessViewController(QWidget *parent = nullptr);

    void commitAction();
    // Shows `message` in the error label; an empty one hides it.
    void setErrorMessage(const QString &message);

    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *tipLabel() const { return m_tipLabel; }
    QLabel *errorInfoLabel() const { return m_errorInfoLabel; }
    QVCommitButton *commitButton() const { return m_commitButton; }

private:
    void loginStatusChanged(const Notification &notification);

    QLabel *m_titleLabel = nullptr;
    QLabel *m_tipLabel = nullptr;
    QLabel *m_errorInfoLabel = nullptr;
    QVCommitButton *m_commitButton = nullptr;
};
