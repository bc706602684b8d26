/*
 * Shows the log-in page: a row of tabs above a container that holds one panel at a time, either a
 * QR code or an account form. The first showing runs viewDidLoad, which fills the tabs, shows the
 * panel of the selected one and requests a QR code. Both panels hand user actions back through
 * blocks, and requests go through one view model owned by the page. The outcome of a log-in
 * arrives separately, as user manager notifications, which are observed only between showEvent and
 * hideEvent. Answers can arrive after a panel or the page is gone, so they go through guarded
 * pointers.
 */
#include "account/LoginViewController.h"

#include "account/AccountPageStack.h"
#include "account/HyperLinkManager.h"
#include "account/LoginAccountView.h"
#include "account/LoginControlModel.h"
#include "account/LoginQRCodeView.h"
#include "account/LoginViewModel.h"
#include "account/RegisterPageParts.h"
#include "account/RegisterViewController.h"
#include "account/ZXUserManager.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/LanguageBundle.h"
#include "uikit/QKPalette.h"
#include "uikit/QKSegmentedControl.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Besides fixing the initial size, this width is the one growToFitContent measures wrapped text
// against, so the two uses must agree.
constexpr int kPageWidth = 380;
constexpr int kPageHeight = 430;

// An attached bundle wins over the system one. With neither, the result is empty, which
// viewDidLoad treats like any language other than Chinese: no WeChat tab.
QString interfaceLanguage()
{
    if (auto bundle = LanguageBundle::attachedBundle())
        return bundle->languageCode();
    return LanguageBundle::systemBundle() ? LanguageBundle::systemBundle()->languageCode() : QString();
}

QColor white(qreal alpha)
{
    QColor colour(Qt::white);
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace

// Builds the frame only: the texts, tabs and panels come in viewDidLoad, so setSelectedIndex and
// setCallback can still be called between construction and the first showing.
LoginViewController::LoginViewController(QWidget *parent)
    : BaseViewController(parent)
{
    setObjectName(QStringLiteral("LoginViewController"));
    // The width is fixed; the height grows when a panel needs more (a long error text).
    setFixedSize(kPageWidth, kPageHeight);
    // A child widget does not paint its Window colour unless this is set, so the palette below
    // depends on it.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, qk::palette::titleBar());
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 24, 0, 0);
    layout->setSpacing(8);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, white(0.9));
    m_titleLabel->setPalette(titlePalette);
    layout->addWidget(m_titleLabel);

    m_segmentedControl = new QKSegmentedControl(this);
    m_segmentedControl->setObjectName(QStringLiteral("segmentedControl"));
    m_segmentedControl->setFixedHeight(36);
    m_segmentedControl->setAutoFillBackground(true);
    QPalette tabPalette = m_segmentedControl->palette();
    tabPalette.setColor(QPalette::Window, qk::palette::titleBar());
    m_segmentedControl->setPalette(tabPalette);
    layout->addWidget(m_segmentedControl);

    // The container for the panels. Its stretch of 1 gives it all the height that the title and
    // the tabs leave over, and showPanel relies on its layout being a QVBoxLayout.
    m_loginRootView = new QWidget(this);
    m_loginRootView->setObjectName(QStringLiteral("loginRootView"));
    auto *rootLayout = new QVBoxLayout(m_loginRootView);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_loginRootView, 1);
}

LoginViewController::~LoginViewController()
{
    // The observers capture this page as a plain pointer, so none may stay registered once it is
    // destroyed.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Created at first use and parented to the page, so Qt deletes it with the page. hideEvent reads
// m_viewModel directly to avoid creating one just to stop it.
LoginViewModel *LoginViewController::viewModel()
{
    if (!m_viewModel)
        m_viewModel = new LoginViewModel(this);
    return m_viewModel;
}

void LoginViewController::viewDidLoad()
{
    // showEvent calls this at every showing. Without the flag, coming back from a pushed page
    // would connect the tabs twice and request another code.
    if (m_loaded)
        return;
    m_loaded = true;
    // The page title is a name, not a text the window shows.
    setTitle(QStringLiteral("login_nav_title"));
    m_titleLabel->setText(ZXLocalizedString(QStringLiteral("app_name")));

    // In a Chinese interface index 0 is WeChat and index 1 the account tab; elsewhere the account
    // tab stands alone at index 0.
    QStringList titles;
    if (interfaceLanguage().startsWith(QStringLiteral("zh")))
        titles << ZXLocalizedString(QStringLiteral("login_type_segment_wechat"));
    titles << ZXLocalizedString(QStringLiteral("login_type_segment_others"));
    m_segmentedControl->setTrackerStyle(0);
    m_segmentedControl->setPermutationWay(1);
    QFont font = m_segmentedControl->font();
    font.setPixelSize(13);
    m_segmentedControl->setItemTitleFont(font);
    m_segmentedControl->setSelectedItemTitleColor(white(1.0));
    m_segmentedControl->setUnSelectedItemTitleColor(white(0.6));
    m_segmentedControl->setTrackerHeight(1);
    m_segmentedControl->setDividingLineColor(Qt::transparent);
    m_segmentedControl->setItemPadding(25);
    // Connected before setItems, because the selection made there has to reach this handler for
    // the first panel to appear.
    connect(m_segmentedControl, &QKSegmentedControl::itemSelectedAtIndex, this,
            [this](QKSegmentedControl *, int index) { segmentedControlItemSelectedAtIndex(index); });
    // Selecting the items shows the panel of the selected one. With one tab, any index
    // selects it: asked for the account log-in, an English interface shows its only tab.
    m_segmentedControl->setItems(titles, m_selectedIndex);

    // Comes after the first panel is in place. It runs with the account tab selected too; the QR
    // panel then receives its code while hidden.
    requestQRCodeWithAnimation();
}

void LoginViewController::segmentedControlItemSelectedAtIndex(int index)
{
    if (index < 0 || index >= m_segmentedControl->count())
        return;
    // The tab is recognised by its title, not its index, since index 0 is WeChat in one interface
    // and the account form in another.
    if (m_segmentedControl->titleForItemAtIndex(index) == ZXLocalizedString(QStringLiteral("login_type_segment_wechat"))) {
        // Must be read before ensureQRCodeView, which fills m_qrCodeView. At the first choice
        // nothing has been discarded, so this is false; after showPanel has dropped an outdated
        // panel it is true, and the new panel offers a refresh.
        const bool replacing = !m_qrCodeView && m_qrCodeDiscarded;
        LoginQRCodeView *panel = ensureQRCodeView();
        if (replacing)
            panel->showRefreshView(); // never a still spinner without a way on
        showPanel(panel);
        return;
    }
    LoginAccountView *account = LoginAccountView::view();
    m_accountView = account;
    account->setupViewsWithLastLoginUser(
        ZXUserManager::hasSharedInstance() ? ZXUserManager::sharedInstance().getLastLoginUser() : QString(), false);
    // The panel keeps these blocks, so they hold a guarded pointer and do nothing if the page is
    // gone when they are called.
    QPointer<LoginViewController> self(this);
    account->setLoginBlock([self](const QString &user, const QString &password, const QString &country, bool autoLogin) {
        if (self)
            self->accountLogin(user, password, country, autoLogin);
    });
    account->setRegisterBlock([self] {
        if (self)
            self->registerAction();
    });
    account->setForgotPasswordBlock([self] {
        if (self)
            self->openForgotPassword();
    });
    showPanel(account);
}

// Returns the current QR panel or makes a hidden one. The code request and the tab handler both
// come through here, so they work on the same panel whichever runs first.
LoginQRCodeView *LoginViewController::ensureQRCodeView()
{
    if (!m_qrCodeView) {
        LoginQRCodeView *panel = LoginQRCodeView::view();
        // Parented now, though it joins the layout only in showPanel: the container owns it even
        // if its tab is never chosen.
        panel->setParent(m_loginRootView);
        panel->hide();
        QPointer<LoginViewController> self(this);
        panel->setRefreshBlock([self] {
            if (self)
                self->refreshQRCodeAction();
        });
        m_qrCodeView = panel;
    }
    return m_qrCodeView;
}

// Swaps the panel in the container. The old one leaves the layout before the new one enters, so
// the layout holds one panel at most; choosing the panel already shown changes nothing.
void LoginViewController::showPanel(QWidget *panel)
{
    auto *layout = static_cast<QVBoxLayout *>(m_loginRootView->layout());
    QWidget *previous = m_currentPanel;
    if (previous == panel)
        return;
    if (previous) {
        layout->removeWidget(previous);
        previous->hide();
        if (previous == m_accountView) {
            previous->deleteLater(); // the account panel is built anew for each choice
        } else if (previous == m_qrCodeView && !m_qrCodeView->hasPendingExpiry()) {
            previous->deleteLater(); // its code is no longer valid: the next choice starts afresh
            // deleteLater leaves the guarded pointer set until the event loop runs. Clearing it
            // now keeps ensureQRCodeView from handing out a panel that is about to be deleted.
            m_qrCodeView = nullptr;
            m_qrCodeDiscarded = true;
        }
    }
    m_currentPanel = panel;
    panel->setParent(m_loginRootView);
    layout->addWidget(panel);
    // Needed for both kinds of panel: the QR panel was created hidden, and Qt hides a widget when
    // its parent changes.
    panel->show();
}

// Puts the QR panel in its waiting state, then asks the view model for a code. The refresh block
// of the panel ends up here as well.
void LoginViewController::requestQRCodeWithAnimation()
{
    ensureQRCodeView()->showQRCodeIndicatorView();
    QPointer<LoginViewController> self(this);
    viewModel()->loadWeChatQRCode(
        [self](const QVariantMap &result) {
            if (!self)
                return;
            // The panel is looked up again, not captured: showPanel may have discarded the earlier
            // one while the request was running.
            LoginQRCodeView *panel = self->ensureQRCodeView();
            panel->showQRCodeImageWithUrl(result.value(QStringLiteral("url")).toString());
            // A missing or unreadable "expire" becomes 0, the same value the failure branch
            // passes.
            panel->setExpireTime(result.value(QStringLiteral("expire")).toLongLong());
        },
        [self](const QString &) {
            if (!self)
                return;
            LoginQRCodeView *panel = self->ensureQRCodeView();
            // An empty url and an expiry of 0 stand for a failed load. The message is not shown
            // here; the view model has already logged it.
            panel->showQRCodeImageWithUrl(QString());
            panel->setExpireTime(0);
        });
}

// Locks the account form, sends the log-in and unlocks the form if the request fails. When the
// request succeeds the form stays locked until loginStatusChanged reports the end of the log-in.
void LoginViewController::accountLogin(const QString &account, const QString &password, const QString &country,
                                       bool autoLogin)
{
    // A copy, not the member: choosing the tab again points m_accountView at a new panel, and a
    // late answer must not put its error there.
    QPointer<LoginAccountView> panel = m_accountView;
    if (panel) {
        panel->loginButton()->setTitle(ZXLocalizedString(QStringLiteral("login_action_login_committing")));
        panel->shouldDisableInput(true);
    }
    // These keys are the ones LoginViewModel::loginWithParams reads; a misspelt one would silently
    // arrive as an empty text or false.
    const QVariantMap params{{QStringLiteral("account"), account},
                             {QStringLiteral("password"), password},
                             {QStringLiteral("country"), country},
                             {QStringLiteral("autologin"), autoLogin}};
    viewModel()->loginWithParams(
        params, [](const QVariantMap &) { /* the outcome arrives as the log-in status notification */ },
        [panel](const QString &message) {
            if (!panel)
                return;
            panel->loginButton()->setTitle(ZXLocalizedString(QStringLiteral("login_action_login")));
            panel->setErrorMessage(message);
            panel->shouldDisableInput(false);
        });
}

// Works only inside a page stack. Without one the page stays as it is and a warning is logged.
void LoginViewController::registerAction()
{
    AccountPageStack *stack = register_pages::enclosingStack(this);
    if (!stack) {
        LOG_WARN(QStringLiteral("%1: the login page is not in a page stack").arg(QLatin1String(__func__)));
        return;
    }
    stack->pushPage(new RegisterViewController());
}

// An error text appears only when the link could not be opened and an account panel exists to show
// it.
void LoginViewController::openForgotPassword()
{
    if (HyperLinkManager::openURLWithUrlString(HyperLinkManager::forgotPasswordUrl()))
        return;
    if (m_accountView)
        m_accountView->setErrorMessage(ZXLocalizedString(QStringLiteral("login_forgot_password_open_failed")));
}

bool LoginViewController::event(QEvent *event)
{
    // Qt sends this event when a layout becomes invalid, for example when a label gets a longer
    // text, so the page can follow its content without the panels knowing about it.
    if (event->type() == QEvent::LayoutRequest)
        growToFitContent();
    return BaseViewController::event(event);
}

void LoginViewController::growToFitContent()
{
    // The layout has just taken the new sizes of its parts. The page never shrinks while it
    // lives: the window does not jump as an error comes and goes.
    QLayout *pageLayout = layout();
    if (!pageLayout)
        return;
    // Wrapped text needs more height at a given width, so plain size hints are not enough. If 460
    // is needed at width 380, the page grows from 430 to 460; when the need drops back to 430, it
    // stays at 460.
    const int needed = pageLayout->hasHeightForWidth() ? pageLayout->totalHeightForWidth(kPageWidth)
                                                       : pageLayout->totalSizeHint().height();
    if (needed > height())
        setFixedHeight(needed);
}

void LoginViewController::showEvent(QShowEvent *event)
{
    BaseViewController::showEvent(event);
    // Loading comes before observing, so the panels and tabs exist by the time a notification can
    // be handled.
    viewDidLoad();
    viewDidAppear();
}

// Observing ends at every hide, but polling ends only when the whole window is hidden. Under a
// pushed page the window is still visible and the poll goes on.
void LoginViewController::hideEvent(QHideEvent *event)
{
    BaseViewController::hideEvent(event);
    viewDidDisappear();
    // The window closed (not a page pushed over this one): no QR log-in can finish here.
    if (!window()->isVisible() && m_viewModel && m_viewModel->isPolling())
        m_viewModel->stopPolling();
}

void LoginViewController::viewDidAppear()
{
    // Keeps registering and removing in pairs: a repeated showing must not add a second set of
    // observers.
    if (m_observing)
        return;
    m_observing = true;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(ZXUserManager::kNotificationUserManagerDidGetUserToken, this,
                       [this](const Notification &n) { handleDidGetUserToken(n); });
    center.addObserver(ZXUserManager::kNotificationUserLoginStatusChanged, this,
                       [this](const Notification &n) { loginStatusChanged(n); });
}

void LoginViewController::viewDidDisappear()
{
    if (!m_observing)
        return;
    // Reset so that the next showing registers again.
    m_observing = false;
    NotificationCenter::defaultCenter().removeObserver(this);
}

void LoginViewController::handleDidGetUserToken(const Notification &)
{
    // The token may come from an account log-in as well; then the account form keeps its own busy
    // state and the QR panel is left alone.
    if (m_qrCodeView && m_currentPanel == m_qrCodeView)
        m_qrCodeView->showLoginLoadingView();
}

// Ends a log-in attempt. Success closes the window and informs the opener; failure puts the
// message on the panel on screen and lets the user try again.
void LoginViewController::loginStatusChanged(const Notification &notification)
{
    if (!notification.userInfo.contains(QStringLiteral("success")))
        return; // a log-out, not the end of a log-in attempt
    const QString message = notification.userInfo.value(QStringLiteral("message")).toString();
    if (notification.userInfo.value(QStringLiteral("success")).toBool()) {
        const Callback callback = m_callback; // closing the window may delete this page
        // After this call only locals and the shared user manager are used, because the members
        // may be gone. Keep it that way when adding steps.
        LoginControlModel::sharedInstance().dismissAlertItem();
        if (callback) {
            ZXUserManager &manager = ZXUserManager::sharedInstance();
            // The opener is told what the user manager really holds, not what the notification
            // claims: "success" with an empty access token still gives false.
            callback(!manager.getUserId().isEmpty() && !manager.getAccessToken().isEmpty(), message);
        }
        return;
    }
    // Undoes the busy title and the lock set in accountLogin. The check against m_currentPanel
    // keeps the message off a panel that is not on screen.
    if (m_accountView && m_currentPanel == m_accountView) {
        m_accountView->setErrorMessage(message);
        m_accountView->loginButton()->setTitle(ZXLocalizedString(QStringLiteral("login_action_login")));
        m_accountView->shouldDisableInput(false);
    } else if (m_qrCodeView && m_currentPanel == m_qrCodeView) {
        m_qrCodeView->setErrorMessage(message);
    }
}
