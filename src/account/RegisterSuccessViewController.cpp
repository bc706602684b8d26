#include "account/RegisterSuccessViewController.h"

#include "account/LoginControlModel.h"
#include "account/RegisterPageParts.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QLabel>
#include <QVBoxLayout>

RegisterSuccessViewController::RegisterSuccessViewController(QWidget *parent)
    : BaseViewController(parent)
{
    setObjectName(QStringLiteral("RegisterSuccessViewController"));
    register_pages::setupPage(this);
    const QString title = ZXLocalizedString(QStringLiteral("register_regist_nav_title"));
    setTitle(title);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const register_pages::Header header = register_pages::makeHeader(this, title, false);
    m_titleLabel = header.titleLabel;
    layout->addWidget(header.bar);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(30, 40, 30, 40);
    bodyLayout->setSpacing(24);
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
    bodyLayout->addStretch(1);
    bodyLayout->addWidget(m_tipLabel);

    m_commitButton = new QVCommitButton(body);
    m_commitButton->setObjectName(QStringLiteral("commitButton"));
    m_commitButton->setTitle(ZXLocalizedString(QStringLiteral("register_regist_success_commit")));
    m_commitButton->setFixedHeight(36);
    m_commitButton->setFocusPolicy(Qt::NoFocus);
    connect(m_commitButton, &QKButton::clicked, this, &RegisterSuccessViewController::commitAction);
    bodyLayout->addWidget(m_commitButton);
    bodyLayout->addStretch(2);
}

void RegisterSuccessViewController::commitAction()
{
    // Closes the whole login window.
    LoginControlModel::sharedInstance().dismissAlertItem();
}
