/*
 * Shows that the registration went through and reports how the log-in that follows it ends. The
 * constructor builds the page and subscribes to the login status notification; loginStatusChanged
 * then turns each notification into an error text or clears it through setErrorMessage. The commit
 * button is independent of that result and closes the login window by way of LoginControlModel.
 */
#include "account/RegisterSuccessViewController.h"

#include "account/LoginControlModel.h"
#include "account/RegisterPageParts.h"
#include "account/ZXUserManager.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QLabel>
#include <QVBoxLayout>

RegisterSuccessViewController::RegisterSuccessViewController(QWidget *parent)
    : BaseViewController(parent)
{
    // Made without a back button, so frame.header.backButton is null here and must not be wired.
    const register_pages::Frame frame =
        register_pages::setupFramedPage(this, QStringLiteral("RegisterSuccessViewController"),
                                        ZXLocalizedString(QStringLiteral("register_regist_nav_title")), false);
    QVBoxLayout *layout = frame.layout;
    m_titleLabel = frame.header.titleLabel;

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(30, 40, 30, 40);
    bodyLayout->setSpacing(24);
    // The stretch gives the body all the height the header leaves: 430 - 56 = 374 pixels.
    layout->addWidget(body, 1);

    m_tipLabel = new QLabel(ZXLocalizedString(QStringLiteral("register_regist_success_tip")), body);
    m_tipLabel->setObjectName(QStringLiteral("tipLabel"));
    m_tipLabel->setWordWrap(true);
    m_tipLabel->setAlignment(Qt::AlignCenter);
    QPalette palette = m_tipLabel->palette();
    QColor colour(Qt::white);
    colour.setAlphaF(0.85f);
    palette.setColor(QPalette::WindowText, colour);
    m_tipLabel->setPalette(palette);
    QFont font = m_tipLabel->font();
    font.setPixelSize(14);
    m_tipLabel->setFont(font);
    // With the stretch of 2 at the end, spare height is split one part above and two below, so the
    // content sits above the middle: of 90 spare pixels, 30 go above and 60 below.
    bodyLayout->addStretch(1);
    bodyLayout->addWidget(m_tipLabel);

    // Starts hidden and takes no room between tip and button until setErrorMessage gets a text.
    m_errorInfoLabel = register_pages::makeErrorLabel(body);
    m_errorInfoLabel->setAlignment(Qt::AlignCenter);
    bodyLayout->addWidget(m_errorInfoLabel);

    m_commitButton = new QVCommitButton(body);
    m_commitButton->setObjectName(QStringLiteral("commitButton"));
    m_commitButton->setTitle(ZXLocalizedString(QStringLiteral("register_regist_success_commit")));
    m_commitButton->setFixedHeight(36);
    m_commitButton->setFocusPolicy(Qt::NoFocus);
    connect(m_commitButton, &QKButton::clicked, this, &RegisterSuccessViewController::commitAction);
    bodyLayout->addWidget(m_commitButton);
    bodyLayout->addStretch(2);

    // The page is made as the registration's log-in starts, so it hears how that log-in ends.
    NotificationCenter::defaultCenter().addObserver(ZXUserManager::kNotificationUserLoginStatusChanged, this,
                                                    [this](const Notification &n) { loginStatusChanged(n); });
}

// An empty message hides the label, so clearing an error and showing one take the same way.
void RegisterSuccessViewController::setErrorMessage(const QString &message)
{
    m_errorInfoLabel->setText(message);
    m_errorInfoLabel->setVisible(!message.isEmpty());
}

// Tells three cases apart by userInfo: no "success" key is ignored, true clears the error, false
// shows one. Testing for the key first matters, because a missing value would read as false and a
// log-out would look like a failed log-in.
void RegisterSuccessViewController::loginStatusChanged(const Notification &notification)
{
    if (!notification.userInfo.contains(QStringLiteral("success")))
        return; // a log-out, not the end of a log-in attempt
    if (notification.userInfo.value(QStringLiteral("success")).toBool()) {
        // Removes the text of an earlier failed attempt; the page itself stays open until the
        // button is pressed.
        setErrorMessage(QString());
        return;
    }
    // A missing "message" reads as an empty string and so gets the general text below; otherwise
    // setErrorMessage would hide the label and the failure would go unseen.
    QString message = notification.userInfo.value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = ZXLocalizedString(QStringLiteral("user_manager_get_userinfo_error"));
    LOG_WARN(QStringLiteral("%1: the log-in after the registration failed: %2").arg(QLatin1String(__func__), message));
    setErrorMessage(message);
}

// Does not look at the log-in's state, so the button works the same while it runs, after it
// succeeds and after it fails.
void RegisterSuccessViewController::commitAction()
{
    // Closes the whole login window.
    LoginControlModel::sharedInstance().dismissAlertItem();
}
