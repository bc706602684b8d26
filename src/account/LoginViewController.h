#pragma once

#include "uikit/BaseViewController.h"

#include <QPointer>
#include <QVariant>

#include <functional>

class QLabel;
class QKSegmentedControl;
#include "account/LoginAccountView.h"
#include "account/LoginQRCodeView.h"
class LoginViewModel;
struct Notification;

// The login window's root page: a WeChat QR tab (in a Chinese interface) and an account
// tab, the panel of the chosen tab, and the reactions to the user manager's log-in
// notifications while the page is on screen. Each opening requests a QR code. When a log-in
// succeeds, the window closes and the opener's callback learns of it.
//
// The account panel is built anew each time its tab is chosen; the QR panel is kept while
// its code is valid. A QR tab chosen after its code expired or failed gets a new panel that
// offers the refresh (choosing a tab never requests a code by itself). Polling for a QR
// log-in ends when the window closes.
class LoginViewController : public BaseViewController
{
    Q_OBJECT
public:
    // success (a user id and an access token exist), and the log-in's message.
    using Callback = std::function<void(bool success, const QVariant &message)>;

    explicit LoginViewController(QWidget *parent = nullptr);
    ~LoginViewController() override;

    Callback callback() const { return m_callback; }
    void setCallback(Callback callback) { m_callback = std::move(callback); }
    // The tab to select when the page is built (0 the first tab, 1 the account tab).
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index) { m_selectedIndex = index; }

    // Builds the page (once; showing it the first time does it too).
    void viewDidLoad();
    // Shows the panel of tab `index`; an index past the end does nothing.
    void segmentedControlItemSelectedAtIndex(int index);
    void requestQRCodeWithAnimation();
    void refreshQRCodeAction() { requestQRCodeWithAnimation(); }
    // Pushes a new registration page over this page.
    void registerAction();

    QLabel *titleLabel() const { return m_titleLabel; }
    QKSegmentedControl *segmentedControl() const { return m_segmentedControl; }
    QWidget *loginRootView() const { return m_loginRootView; }
    // The panels; null when not built. The one in the container is currentPanel().
    LoginQRCodeView *qrCodeView() const { return m_qrCodeView; }
    LoginAccountView *accountView() const { return m_accountView; }
    QWidget *currentPanel() const { return m_currentPanel; }
    LoginViewModel *viewModel();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void viewDidAppear();
    void viewDidDisappear();
    LoginQRCodeView *ensureQRCodeView();
    void showPanel(QWidget *panel);
    void growToFitContent();
    void accountLogin(const QString &account, const QString &password, const QString &country, bool autoLogin);
    void handleDidGetUserToken(const Notification &notification);
    void loginStatusChanged(const Notification &notification);
    void openForgotPassword();

    QLabel *m_titleLabel = nullptr;
    QKSegmentedControl *m_segmentedControl = nullptr;
    QWidget *m_loginRootView = nullptr;
    QPointer<LoginQRCodeView> m_qrCodeView;
    QPointer<LoginAccountView> m_accountView;
    QPointer<QWidget> m_currentPanel;
    LoginViewModel *m_viewModel = nullptr;
    int m_selectedIndex = 0;
    Callback m_callback;
    bool m_loaded = false;
    bool m_observing = false;
    bool m_qrCodeDiscarded = false; // a QR panel without a valid code was let go
};
