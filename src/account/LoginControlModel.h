#pragma once

#include "uikit/QKAlertItem.h"

#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

// One account window of a control model in the dialog queue: opening a new one first
// removes the one it opened before (closing it when on screen), so each control model has
// at most one window open or waiting.
class AccountWindowSlot
{
public:
    // Queues a modal window whose page stack has `rootPage` as its root.
    void open(QWidget *rootPage);
    void setItem(const QKAlertItemPtr &item);
    QKAlertItemPtr item() const { return m_item; }
    // Removes the current item from the queue: on screen it closes, waiting it leaves.
    void dismissAlertItem();

private:
    QKAlertItemPtr m_item;
};

// Opens the login window for the rest of the application, runs the device (visitor)
// log-in behind a loading overlay, and closes the login window again.
class LoginControlModel
{
public:
    // success, and the log-in's message (or the failure dictionary).
    using Callback = std::function<void(bool success, const QVariant &message)>;
    // Makes the login window's root page for a callback and the tab to select.
    using LoginPageFactory = std::function<QWidget *(Callback callback, int selectedIndex)>;

    static LoginControlModel &sharedInstance();
    // Replaces the login window's page (tests); an empty factory restores the login page.
    static void setLoginPageFactory(LoginPageFactory factory);

    void showUserLoginWithCallback(Callback callback);
    // The account tab (index 1).
    void showAccountLoginWithCallback(Callback callback);
    // With a signed-in user that has a token: YES at once, with no message and no request.
    // Otherwise the device log-in: YES and its token dictionary, or NO and the failure
    // dictionary (also logged). No alert here.
    void showVisitorLoginWithCallback(Callback callback);
    void dismissAlertItem() { m_slot.dismissAlertItem(); }

    QKAlertItemPtr item() const { return m_slot.item(); }

private:
    void showLogin(Callback callback, int selectedIndex);

    AccountWindowSlot m_slot;
};
