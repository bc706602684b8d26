/*
 * Queues the login page as a modal window and runs the visitor log-in under a loading overlay.
 * Both login entries meet in showLogin, which takes a page from the installed factory or builds a
 * LoginViewController, then passes it to the slot. The slot wraps the page in a page stack and
 * puts it in the queue in place of its previous item. The visitor path opens no window and reports
 * through its callback.
 */
#include "account/LoginControlModel.h"

#include "account/AccountPageStack.h"
#include "account/LoginViewController.h"
#include "account/ZXUserManager.h"
#include "platform/core/Log.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKProgressHUD.h"

namespace {

// A function-local static is built on first use, so a factory can be installed before
// sharedInstance has ever been called.
LoginControlModel::LoginPageFactory &loginPageFactory()
{
    static LoginControlModel::LoginPageFactory factory;
    return factory;
}

} // namespace

void AccountWindowSlot::open(QWidget *rootPage)
{
    // setItem goes first: it takes the old window out of the queue before the new one is added.
    setItem(QKAlertItem::initWithController(new AccountPageStack(rootPage)));
    QKAlertController::addAlertItem(m_item);
}

void AccountWindowSlot::setItem(const QKAlertItemPtr &item)
{
    if (m_item)
        QKAlertController::removeAlertItem(m_item);
    m_item = item;
}

void AccountWindowSlot::dismissAlertItem()
{
    // m_item stays set after the removal, so item() still returns it until the next setItem.
    if (m_item)
        QKAlertController::removeAlertItem(m_item);
}

LoginControlModel &LoginControlModel::sharedInstance()
{
    static LoginControlModel instance;
    return instance;
}

void LoginControlModel::setLoginPageFactory(LoginPageFactory factory)
{
    loginPageFactory() = std::move(factory);
}

void LoginControlModel::showUserLoginWithCallback(Callback callback)
{
    showLogin(std::move(callback), 0);
}

void LoginControlModel::showAccountLoginWithCallback(Callback callback)
{
    showLogin(std::move(callback), 1);
}

void LoginControlModel::showLogin(Callback callback, int selectedIndex)
{
    const LoginPageFactory &factory = loginPageFactory();
    if (factory) {
        m_slot.open(factory(std::move(callback), selectedIndex));
        return;
    }
    auto *page = new LoginViewController();
    page->setCallback(std::move(callback));
    page->setSelectedIndex(selectedIndex);
    m_slot.open(page);
}

void LoginControlModel::showVisitorLoginWithCallback(Callback callback)
{
    QKProgressHUD::showLoading();
    ZXUserManager &manager = ZXUserManager::sharedInstance();
    if (!manager.getUserId().isEmpty() && !manager.getAccessToken().isEmpty()) {
        QKProgressHUD::dismiss();
        if (callback)
            callback(true, QVariant());
        return;
    }
    // The lambda holds its own copy of the callback, which may run after this method has returned.
    // A failure is logged and then still handed on.
    manager.requestVisitorLoginWithFinishedBlock([callback](bool ok, const QVariant &object) {
        QKProgressHUD::dismiss();
        if (!ok) {
            const QVariantMap failure = object.toMap();
            LOG_ERROR(QStringLiteral("visitor login error:%1 %2")
                          .arg(failure.value(QStringLiteral("code")).toString(),
                               failure.value(QStringLiteral("message")).toString()));
        }
        if (callback)
            callback(ok, object);
    });
}
