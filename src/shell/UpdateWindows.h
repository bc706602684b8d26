#pragma once

#include "shell/UpdateViewModel.h"
#include "uikit/QVAlertNibViewController.h"

class QLabel;
class QTextBrowser;
class QVCloseButton;
class QVCommitButton;

// The dialogs of the update check, shown through the dialog queue. Each has the title
// "app_update_nav_title" and names the running version.
class UpdateDialogViewController : public QVAlertNibViewController
{
    Q_OBJECT
public:
    QLabel *versionLabel() const { return m_versionLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }

signals:
    void closeAction();

protected:
    UpdateDialogViewController(const QString &messageKey, QWidget *parent);
    // A row of buttons at the bottom, right-aligned.
    class QHBoxLayout *buttonRow() const { return m_buttons; }

private:
    QLabel *m_messageLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    class QHBoxLayout *m_buttons = nullptr;
};

// While a check asked for by the user runs.
class CheckingUpdateViewController : public UpdateDialogViewController
{
    Q_OBJECT
public:
    explicit CheckingUpdateViewController(QWidget *parent = nullptr);
};

// No newer version.
class LatestVersionViewController : public UpdateDialogViewController
{
    Q_OBJECT
public:
    explicit LatestVersionViewController(QWidget *parent = nullptr);
};

// The check failed; refresh checks again.
class CheckUpdateErrorViewController : public UpdateDialogViewController
{
    Q_OBJECT
public:
    explicit CheckUpdateErrorViewController(QWidget *parent = nullptr);
    QVCommitButton *refreshButton() const { return m_refresh; }

signals:
    void refreshAction();

private:
    QVCommitButton *m_refresh = nullptr;
};

// A newer version: its release notes and the download button. A forced update shows a
// tip and its second button closes the application.
class NewVersionViewController : public QVAlertNibViewController
{
    Q_OBJECT
public:
    explicit NewVersionViewController(const UpdateInfo &info, QWidget *parent = nullptr);

    const UpdateInfo &updateInfo() const { return m_info; }
    QTextBrowser *historyWebView() const { return m_history; }
    QLabel *forceUpdateTipLabel() const { return m_forceTip; }
    QVCommitButton *updateButton() const { return m_update; }
    QVCloseButton *nextTimeButton() const { return m_nextTime; }

signals:
    void updateAction();
    void closeAction();
    // A link in the notes was clicked (links are not followed by the view itself).
    void linkActivated(const QUrl &url);

private:
    UpdateInfo m_info;
    QTextBrowser *m_history = nullptr;
    QLabel *m_forceTip = nullptr;
    QVCommitButton *m_update = nullptr;
    QVCloseButton *m_nextTime = nullptr;
};
