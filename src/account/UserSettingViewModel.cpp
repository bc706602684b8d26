/*
 * Turns the (ok, object) replies of the user manager and the user centre into separate success and
 * failure callbacks. The callbacks are moved into the pending request and no `this` is captured,
 * so a reply does not need the view model to be alive. Either callback may be empty.
 */
#include "account/UserSettingViewModel.h"

#include "account/UserCenterService.h"
#include "account/ZXUserManager.h"

#include <QVariantMap>

namespace {

// An object that is no map, or has no "message", gives an empty text; the caller chooses the
// wording then.
QString messageOf(const QVariant &object) { return object.toMap().value(QStringLiteral("message")).toString(); }

} // namespace

void UserSettingViewModel::loadUserInfo(Success success, Failure failure)
{
    ZXUserManager::sharedInstance().requestUserInfoWithFinishedBlock(
        [success = std::move(success), failure = std::move(failure)](bool ok, const QVariant &object) {
            if (ok) {
                if (success)
                    success(object);
            } else if (failure) {
                failure(messageOf(object));
            }
        });
}

void UserSettingViewModel::loadUserTicket(TicketSuccess success, Failure failure)
{
    UserCenterService::requestUserTicket(
        [success = std::move(success), failure = std::move(failure)](bool ok, const QVariant &object) {
            // A successful reply without a ticket counts as a failure, so `success` gets a
            // non-empty ticket.
            const QString ticket = ok ? object.toMap().value(QStringLiteral("ticket")).toString() : QString();
            if (!ticket.isEmpty()) {
                if (success)
                    success(ticket);
            } else if (failure) {
                failure(messageOf(object));
            }
        });
}
