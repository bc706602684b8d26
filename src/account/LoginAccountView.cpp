/*
 * Builds one form that serves for logging in or for registering, as chosen at construction. Both
 * purposes create the same widgets and differ in titles, in what is visible and in whether the
 * agreement must be ticked. One flag selects phone or email mode, and setupRegionView turns it
 * into icon, placeholder and positions. Text changes decide whether the commit button is enabled;
 * the button and the Return key both end in loginAction, which hands the typed values to a
 * callback. The form sends no request itself: its owner reports back through setErrorMessage and
 * shouldDisableInput.
 */
#include "account/LoginAccountView.h"

#include "account/ZXRequestService.h"
#include "account/ZXUserManager.h"
#include "uikit/QKColor.h"
#include "platform/core/LanguageBundle.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/QKPalette.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// Written with the plus sign because the country menu compares this text with the first word of
// its titles, such as "+86".
const QString LoginAccountView::kDefaultCountry = QStringLiteral("+86");

namespace {

constexpr int kLineHeight = LoginAccountView::kInputLineHeight;
constexpr int kRegionWidth = 64;
// The region's width of 64 plus the same gap of 10 that the email mode leaves at the left edge.
constexpr int kPhoneLeading = 74;
constexpr int kEmailLeading = 10;
constexpr int kIconButtonSide = 24;

QColor white(qreal alpha) { return qk::paletteColorWithHex(0xFFFFFF, alpha); }

// The framed box around the input lines, with a thin line between them.
class InputBoxView : public QWidget
{
public:
    InputBoxView(int lines, QWidget *parent)
        : QWidget(parent)
        , m_lines(lines)
    {
        // One extra pixel for each separator between lines: two lines need twice the line height
        // plus 1. layoutAccountLine counts on this when it places the second line.
        setFixedHeight(lines * kLineHeight + (lines - 1));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Moving the edges in by half a pixel puts the middle of the 1-pixel pen on pixel centres,
        // so the frame is sharp and not cut off at the widget's border.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.fillPath(path, qk::palette::windowBody());
        painter.setPen(QPen(qk::palette::inputBackground(), 1));
        painter.drawPath(path);
        for (int line = 1; line < m_lines; ++line) {
            const qreal y = line * (kLineHeight + 1) - 0.5;
            painter.drawLine(QPointF(0, y), QPointF(width(), y));
        }
    }

private:
    int m_lines;
};

} // namespace

void LoginAccountView::styleInputField(QKTextField *field)
{
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field->palette();
    // A transparent base lets the background painted by the surrounding box show through the
    // field.
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->setTextColor(white(0.85));
    field->setPlaceholderStringColor(white(0.6));
    QFont font = field->font();
    font.setPixelSize(13);
    field->setFont(font);
}

// At least one line is used, because zero lines would compute a height of -1.
QWidget *LoginAccountView::makeInputBox(int lines, QWidget *parent) { return new InputBoxView(qMax(1, lines), parent); }

namespace {

void styleField(QKTextField *field) { LoginAccountView::styleInputField(field); }

QKButton *iconButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QKButton(parent);
    button->setObjectName(objectName);
    button->setImagePosition(QKButton::ImageOnly);
    button->setFixedSize(kIconButtonSide, kIconButtonSide);
    // Without focus of its own the button leaves the text cursor in the field the user is typing
    // in.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Link buttons as wide as their titles, so no title is cut.
void fitToTitle(QKButton *button)
{
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->title()) + 2 * 12 + 8);
}

QString interfaceLanguage()
{
    // The attached bundle wins over the system's. With neither, the code is empty and
    // countryMenuTitles falls back to the "name" entries.
    if (auto bundle = LanguageBundle::attachedBundle())
        return bundle->languageCode();
    return LanguageBundle::systemBundle() ? LanguageBundle::systemBundle()->languageCode() : QString();
}

} // namespace

// The widgets are all created before any state is applied, because the set-up at the end touches
// both input lines, the commit button and the error label.
LoginAccountView::LoginAccountView(QWidget *parent, Purpose purpose)
    : BaseView(parent)
    , m_purpose(purpose)
{
    const bool registering = purpose == Purpose::Register;
    setObjectName(registering ? QStringLiteral("RegisterAccountView") : QStringLiteral("LoginAccountView"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 16, 30, 12);
    layout->setSpacing(10);

    m_inputView = new InputBoxView(2, this);
    m_inputView->setObjectName(QStringLiteral("inputView"));
    // The contents of the box have no layout; layoutAccountLine gives them their positions.
    m_accountBgView = new QWidget(m_inputView);
    m_passwordBgView = new QWidget(m_inputView);

    m_regionView = new QWidget(m_accountBgView);
    m_regionView->setObjectName(QStringLiteral("regionView"));
    m_regionTextField = new QKTextField(m_regionView);
    m_regionTextField->setObjectName(QStringLiteral("regionTextField"));
    styleField(m_regionTextField);
    m_regionTextField->setReadOnly(true);
    m_regionTextField->setFocusPolicy(Qt::NoFocus);
    m_regionTextField->setAttribute(Qt::WA_TransparentForMouseEvents); // neither editable nor selectable
    m_regionTextField->setText(kDefaultCountry);
    // Created after the text field and given the whole region as its area, the button lies on top,
    // so a click on the country code opens the menu as well as one on the arrow.
    m_regionSelectButton = new QKButton(m_regionView);
    m_regionSelectButton->setObjectName(QStringLiteral("regionSelectButton"));
    m_regionSelectButton->setImagePosition(QKButton::ImageRight);
    m_regionSelectButton->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_regionSelectButton->setFocusPolicy(Qt::NoFocus);
    m_regionSelectButton->setNormalImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_pull-down")));
    m_regionSelectButton->setHoverImage(QKKitSettings::imageNamed(QStringLiteral("common_icon_pull-down_h")));
    connect(m_regionSelectButton, &QKButton::clicked, this, &LoginAccountView::regionSelectAction);

    m_accountTextField = new QKTextField(m_accountBgView);
    m_accountTextField->setObjectName(QStringLiteral("accountTextField"));
    styleField(m_accountTextField);
    m_loginTypeButton = iconButton(m_accountBgView, QStringLiteral("loginTypeButton"));
    connect(m_loginTypeButton, &QKButton::clicked, this, &LoginAccountView::loginTypeChangeAction);

    m_passwordTextField = new QKTextField(m_passwordBgView);
    m_passwordTextField->setObjectName(QStringLiteral("passwordTextField"));
    styleField(m_passwordTextField);
    m_passwordTextField->setPlaceholderString(ZXLocalizedString(
        registering ? QStringLiteral("register_password_placeholder") : QStringLiteral("login_password_placeholder")));
    m_showPasswordButton = iconButton(m_passwordBgView, QStringLiteral("showPasswordButton"));
    connect(m_showPasswordButton, &QKButton::clicked, this, &LoginAccountView::showPasswordAction);
    layout->addWidget(m_inputView);

    auto *options = new QHBoxLayout();
    options->setContentsMargins(0, 0, 0, 0);
    m_autoLoginCheckBox = new QVCheckButton(this);
    m_autoLoginCheckBox->setObjectName(QStringLiteral("autoLoginCheckBox"));
    m_autoLoginCheckBox->setTitle(ZXLocalizedString(QStringLiteral("login_auto_login")));
    m_autoLoginCheckBox->setFocusPolicy(Qt::NoFocus);
    m_autoLoginCheckBox->setMinimumWidth(m_autoLoginCheckBox->fontMetrics().horizontalAdvance(m_autoLoginCheckBox->title()) + 48);
    m_forgotPasswordButton = new QVPlainButton(this);
    m_forgotPasswordButton->setObjectName(QStringLiteral("forgotPasswordButton"));
    m_forgotPasswordButton->setTitle(ZXLocalizedString(QStringLiteral("login_forgot_password")));
    m_forgotPasswordButton->setFocusPolicy(Qt::NoFocus);
    fitToTitle(m_forgotPasswordButton);
    connect(m_forgotPasswordButton, &QKButton::clicked, this, &LoginAccountView::forgotPasswordAction);
    options->addWidget(m_autoLoginCheckBox);
    options->addStretch(1);
    options->addWidget(m_forgotPasswordButton);
    // The buttons are children of the view and not of the layout, so deleting the layout leaves
    // them alive. Later code relies on that: the visibility calls below and loginAction use them
    // in both forms.
    if (registering)
        delete options; // its buttons stay hidden
    else
        layout->addLayout(options);

    auto *agreement = new QHBoxLayout();
    agreement->setContentsMargins(0, 0, 0, 0);
    agreement->setSpacing(0);
    m_protocolCheckBox = new QVCheckButton(this);
    m_protocolCheckBox->setObjectName(QStringLiteral("protocolCheckBox"));
    m_protocolCheckBox->setTitle(ZXLocalizedString(QStringLiteral("register_protocol_agree")));
    m_protocolCheckBox->setFocusPolicy(Qt::NoFocus);
    m_protocolCheckBox->setMinimumWidth(m_protocolCheckBox->fontMetrics().horizontalAdvance(m_protocolCheckBox->title()) + 48);
    // Ticking or clearing the agreement has to re-evaluate the commit button, as no text changes
    // at that moment.
    connect(m_protocolCheckBox, &QKButton::selectedChanged, this, &LoginAccountView::updateCommitButtonState);
    m_protocolButton = new QVPlainButton(this);
    m_protocolButton->setObjectName(QStringLiteral("protocolButton"));
    m_protocolButton->setTitle(ZXLocalizedString(QStringLiteral("register_protocol_link")));
    m_protocolButton->setFocusPolicy(Qt::NoFocus);
    fitToTitle(m_protocolButton);
    m_protocolButton->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_protocolButton, &QKButton::clicked, this, &LoginAccountView::protocolAction);
    agreement->addWidget(m_protocolCheckBox);
    agreement->addWidget(m_protocolButton);
    agreement->addStretch(1);
    // As with the options row, only the layout goes away; the two agreement widgets still exist in
    // the log-in form and are hidden further down.
    if (registering)
        layout->addLayout(agreement);
    else
        delete agreement; // its buttons stay hidden

    m_errorInfoLabel = new QLabel(this);
    m_errorInfoLabel->setTextFormat(Qt::PlainText); // server texts are never markup
    m_errorInfoLabel->setObjectName(QStringLiteral("errorInfoLabel"));
    m_errorInfoLabel->setWordWrap(true);
    QPalette errorPalette = m_errorInfoLabel->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xFF, 0x5A, 0x5A));
    m_errorInfoLabel->setPalette(errorPalette);
    QFont errorFont = m_errorInfoLabel->font();
    errorFont.setPixelSize(12);
    m_errorInfoLabel->setFont(errorFont);
    layout->addWidget(m_errorInfoLabel);

    m_loginButton = new QVCommitButton(this);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setTitle(ZXLocalizedString(registering ? QStringLiteral("register_action_regist")
                                                          : QStringLiteral("login_action_login")));
    m_loginButton->setFixedHeight(36);
    m_loginButton->setFocusPolicy(Qt::NoFocus);
    // The enabled state is tested again here, so a click signal that arrives while the button is
    // disabled starts nothing.
    connect(m_loginButton, &QKButton::clicked, this, [this] {
        if (m_loginButton->isEnabled())
            loginAction();
    });
    layout->addWidget(m_loginButton);

    m_registerButton = new QVPlainButton(this);
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    m_registerButton->setTitle(ZXLocalizedString(QStringLiteral("login_register")));
    m_registerButton->setFocusPolicy(Qt::NoFocus);
    fitToTitle(m_registerButton);
    connect(m_registerButton, &QKButton::clicked, this, &LoginAccountView::registerAction);
    layout->addWidget(m_registerButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Each form shows its own choices.
    m_autoLoginCheckBox->setVisible(!registering);
    m_forgotPasswordButton->setVisible(!registering);
    m_registerButton->setVisible(!registering);
    m_protocolCheckBox->setVisible(registering);
    m_protocolButton->setVisible(registering);

    // textChanged also fires for text set by the program, so an account filled in by
    // setupViewsWithLastLoginUser updates the commit button just like typing does.
    for (QKTextField *field : {m_accountTextField, m_passwordTextField}) {
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, &LoginAccountView::textDidChange);
    }

    // Phone mode, password hidden.
    m_isEmailLogin = false;
    m_showPassword = false;
    m_passwordTextField->setEchoMode(QLineEdit::Password);
    m_showPasswordImageName = QStringLiteral("login_eyes_close");
    m_showPasswordButton->setNormalImage(QKKitSettings::imageNamed(m_showPasswordImageName));
    // This also places the widgets for the first time, so it must follow the creation of both
    // input lines.
    setupRegionView();
    updateCommitButtonState();
    m_errorInfoLabel->hide();
}

// The view is created without a parent, so the caller has to give it one or delete it.
LoginAccountView *LoginAccountView::view() { return new LoginAccountView(); }

LoginAccountView *LoginAccountView::registerView() { return new LoginAccountView(nullptr, Purpose::Register); }

void LoginAccountView::resizeEvent(QResizeEvent *event)
{
    BaseView::resizeEvent(event);
    // Nothing else moves the contents of the box, so without this call the fields and icons would
    // keep their old widths and places after a resize.
    layoutAccountLine();
}

void LoginAccountView::layoutAccountLine()
{
    const int width = m_inputView->width();
    m_accountBgView->setGeometry(0, 0, width, kLineHeight);
    // The second line starts one pixel lower than the line height, leaving the separator's row
    // uncovered.
    m_passwordBgView->setGeometry(0, kLineHeight + 1, width, kLineHeight);
    m_regionView->setGeometry(0, 0, kRegionWidth, kLineHeight);
    // The code text runs from 10 to 50 of the region's 64 pixels (64 - 24 = 40 wide), which leaves
    // 14 at the right for the arrow.
    m_regionTextField->setGeometry(10, 0, kRegionWidth - 24, kLineHeight);
    m_regionSelectButton->setGeometry(0, 0, kRegionWidth, kLineHeight);
    // Both icons share this position at the right edge. For a box 300 wide it is 300 - 24 - 10 =
    // 266; the account field is then 266 - 6 - 74 = 186 wide in phone mode and 266 - 6 - 10 = 250
    // in email mode.
    const int buttonX = width - kIconButtonSide - 10;
    const int buttonY = (kLineHeight - kIconButtonSide) / 2;
    // The lower bound of 0 keeps a very narrow box from producing a negative width.
    m_accountTextField->setGeometry(m_accountLeading, 0, qMax(0, buttonX - 6 - m_accountLeading), kLineHeight);
    m_loginTypeButton->move(buttonX, buttonY);
    m_passwordTextField->setGeometry(kEmailLeading, 0, qMax(0, buttonX - 6 - kEmailLeading), kLineHeight);
    m_showPasswordButton->move(buttonX, buttonY);
}

// Applies m_isEmailLogin to the account line; code that changes the flag has to call this
// afterwards. The leading is set before layoutAccountLine runs, because that method reads it.
void LoginAccountView::setupRegionView()
{
    m_loginTypeImageName = m_isEmailLogin ? QStringLiteral("login_icon_email") : QStringLiteral("login_icon_phone");
    m_loginTypeButton->setNormalImage(QKKitSettings::imageNamed(m_loginTypeImageName));
    m_regionView->setVisible(!m_isEmailLogin);
    m_accountLeading = m_isEmailLogin ? kEmailLeading : kPhoneLeading;
    m_accountTextField->setPlaceholderString(ZXLocalizedString(
        m_isEmailLogin ? QStringLiteral("login_accout_placeholder_email") : QStringLiteral("login_accout_placeholder_phone")));
    layoutAccountLine();
}

void LoginAccountView::setupViewsWithLastLoginUser(const QString &lastLoginUser, bool autoLogin)
{
    // A null string means there is no remembered user and leaves the mode as it is. An empty but
    // non-null one counts as a value: it splits into one empty part and selects email mode.
    if (!lastLoginUser.isNull()) {
        const QStringList parts = lastLoginUser.split(QLatin1Char(','));
        // The comma tells the two kinds apart: "+86,5551234" gives phone mode with region "+86"
        // and account "5551234", while text without a comma is taken whole as the account in email
        // mode. With more than two parts only the first and the last are used.
        if (parts.size() < 2) {
            m_isEmailLogin = true;
            m_accountTextField->setText(parts.value(0));
        } else {
            m_isEmailLogin = false;
            m_regionTextField->setText(parts.first());
            m_accountTextField->setText(parts.last());
        }
        setupRegionView();
    }
    m_autoLoginCheckBox->setSelected(autoLogin);
}

void LoginAccountView::setErrorMessage(const QString &message)
{
    // Plain text, cut to what the form has room for: the message may be the server's.
    m_errorInfoLabel->setText(ZXRequestService::shownText(message.isNull() ? QString() : message));
    // The message stays until the text of either field changes or loginAction runs; both hide it.
    m_errorInfoLabel->show();
}

void LoginAccountView::shouldDisableInput(bool disable)
{
    // Editing ends first, so no field keeps typing into a disabled form.
    if (QWidget *focused = window() ? window()->focusWidget() : nullptr)
        focused->clearFocus();
    m_accountTextField->setEnabled(!disable);
    m_passwordTextField->setEnabled(!disable);
    // This also blocks the Return key, since eventFilter asks the button whether it is enabled
    // before it commits.
    m_loginButton->setEnabled(!disable);
}

void LoginAccountView::updateCommitButtonState()
{
    // In the log-in form the agreement box is hidden, so its state is left out of the condition.
    const bool agreed = m_purpose != Purpose::Register || m_protocolCheckBox->isSelected();
    // Only emptiness is tested; the form does not check what an account or password looks like.
    m_loginButton->setEnabled(!m_accountTextField->text().isEmpty() && !m_passwordTextField->text().isEmpty() && agreed);
}

void LoginAccountView::textDidChange()
{
    m_errorInfoLabel->hide();
    updateCommitButtonState();
}

// Expects a list of maps with "code", "country" and "name"; a variant that is not a list gives no
// titles. An entry with code "86" and name "China" becomes "+86 China", while a language starting
// with "zh" takes the "country" text instead. The single space after the code matters:
// regionSelectAction cuts the title there.
QStringList LoginAccountView::countryMenuTitles(const QVariant &countryCodes, const QString &language)
{
    const bool chinese = language.startsWith(QStringLiteral("zh"));
    QStringList titles;
    for (const QVariant &entry : countryCodes.toList()) {
        const QVariantMap country = entry.toMap();
        titles << QStringLiteral("+%1 %2").arg(
            country.value(QStringLiteral("code")).toString(),
            country.value(chinese ? QStringLiteral("country") : QStringLiteral("name")).toString());
    }
    return titles;
}

void LoginAccountView::regionSelectAction()
{
    // Without a user manager the codes are an invalid variant and the menu gets no entries.
    const QVariant codes =
        ZXUserManager::hasSharedInstance() ? ZXUserManager::sharedInstance().getCountryCodes() : QVariant();
    QKMenu *menu = QKMenu::createSystemMenu(QKSystemMenu::CountryCodes);
    QList<QKMenuItemPtr> items;
    const QString current = m_regionTextField->text();
    // The part before the first space is the code, so "+86 China" is compared as "+86". Countries
    // that share a code all match the current region, because the field keeps the code and not the
    // country.
    for (const QString &title : countryMenuTitles(codes, interfaceLanguage()))
        items << QKMenuItem::newItemWithTitle(title, title.section(QLatin1Char(' '), 0, 0) == current);
    menu->setItems(items);
    // The callback is held by the menu and may run after the form is gone; the guarded pointer is
    // null then and the choice is ignored.
    QPointer<LoginAccountView> self(this);
    menu->setSelctItemBlock([self](const QKMenuItemPtr &item) {
        if (self && item)
            self->m_regionTextField->setText(item->title.section(QLatin1Char(' '), 0, 0));
    });
    m_regionMenu = menu;
    menu->popFromView(m_regionSelectButton);
}

void LoginAccountView::loginTypeChangeAction()
{
    m_isEmailLogin = !m_isEmailLogin;
    setupRegionView();
    // Clearing a filled field emits textChanged, which also hides an old error and disables the
    // commit button.
    if (m_purpose == Purpose::LogIn)
        m_accountTextField->clear(); // the registration form keeps the typed account
}

void LoginAccountView::showPasswordAction()
{
    m_showPassword = !m_showPassword;
    m_showPasswordImageName = m_showPassword ? QStringLiteral("login_eyes_open") : QStringLiteral("login_eyes_close");
    m_showPasswordButton->setNormalImage(QKKitSettings::imageNamed(m_showPasswordImageName));
    // The echo mode changes only what is drawn; text() returns the typed password in both modes.
    m_passwordTextField->setEchoMode(m_showPassword ? QLineEdit::Normal : QLineEdit::Password);
}

// Serves both purposes: the registration form's commit button ends here too and uses the same
// callback. The third argument is the region text, such as "+86", only in phone mode. The
// automatic log-in choice is passed in either form, although registration hides its check box.
void LoginAccountView::loginAction()
{
    m_errorInfoLabel->hide();
    if (m_loginBlock)
        m_loginBlock(m_accountTextField->text(), m_passwordTextField->text(),
                     m_isEmailLogin ? QString(QLatin1String("")) : m_regionTextField->text(),
                     m_autoLoginCheckBox->isSelected());
}

void LoginAccountView::registerAction()
{
    // Without a callback the click has no effect; the two handlers below follow the same rule.
    if (m_registerBlock)
        m_registerBlock();
}

void LoginAccountView::forgotPasswordAction()
{
    if (m_forgotPasswordBlock)
        m_forgotPasswordBlock();
}

void LoginAccountView::protocolAction()
{
    if (m_protocolBlock)
        m_protocolBlock();
}

// Steers the keyboard between the two fields: Return or Tab in the account field moves to the
// password, Tab in the password field moves back, and Return there commits.
bool LoginAccountView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || (watched != m_accountTextField && watched != m_passwordTextField))
        return BaseView::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Shift+Tab arrives in Qt as Key_Backtab, so it is not caught here and goes to the field as
    // usual.
    const bool isTab = key == Qt::Key_Tab;
    // Returning false passes the key on to the field, which is what keeps ordinary typing working.
    if (!isReturn && !isTab)
        return false;
    if (watched == m_accountTextField) {
        m_passwordTextField->setFocus(Qt::TabFocusReason);
    } else if (isTab) {
        m_accountTextField->setFocus(Qt::TabFocusReason);
    } else if (m_loginButton->isEnabled()) {
        loginAction();
    }
    // The key is consumed even when Return found the commit button disabled, so it does not travel
    // on to the field or its parents.
    return true;
}
