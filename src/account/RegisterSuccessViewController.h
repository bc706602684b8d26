#pragma once

#include "uikit/BaseViewController.h"

class QLabel;
class QVCommitButton;

// The last page of a registration: the account exists and the log-in made with it has
// started (the user manager reports how it ends). Its button closes the login window.
class RegisterSuccessViewController : public BaseViewController
{
    Q_OBJECT
public:
    explicit RegisterSuccessViewController(QWidget *parent = nullptr);

    void commitAction();

    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *tipLabel() const { return m_tipLabel; }
    QVCommitButton *commitButton() const { return m_commitButton; }

private:
    QLabel *m_titleLabel = nullptr;
    QLabel *m_tipLabel = nullptr;
    QVCommitButton *m_commitButton = nullptr;
};
