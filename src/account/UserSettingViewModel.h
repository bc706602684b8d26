#pragma once

#include <QString>
#include <QVariant>

#include <functional>

// What the account information page asks of the user centre: the user record again, and
// a one-time ticket for the account-editing web page. Each block runs once, on the main
// thread; a failure gets the reply's "message".
class UserSettingViewModel
{
public:
    using Success = std::function<void(const QVariant &object)>;
    using TicketSuccess = std::function<void(const QString &ticket)>;
    using Failure = std::function<void(const QString &message)>;

    // Fetches and stores the record through the user manager, which tells every observer.
    void loadUserInfo(Success success, Failure failure);
    // A reply without a ticket counts as a failure: there is nothing to hand the web page.
    void loadUserTicket(TicketSuccess success, Failure failure);
};
