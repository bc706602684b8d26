/*
 * Lays out avatar and name once from the given record and fixes the view's size to fit them. A
 * click on the covering button only emits a signal carrying that button; showing the popover is a
 * separate static step that takes the button as its anchor and checks the log-in status again.
 */
#include "account/UserInfoTitleView.h"

#include "account/UserAvatarView.h"
#include "account/UserInfoModel.h"
#include "account/UserInfoPopoverViewController.h"
#include "account/ZXUserManager.h"
#include "uikit/QKPopover.h"
#include "uikit/QKStyledButtons.h"

UserInfoTitleView::UserInfoTitleView(const UserInfoModel &model, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("userInfoView"));
    m_avatarImageView = new UserAvatarView(kAvatarSide, kAvatarSide / 2.0, this);
    m_avatarImageView->setObjectName(QStringLiteral("avatarImageView"));
    m_avatarImageView->setImageAddress(model.avatar.value_or(QString()));

    m_nameButton = new QVPlainButton(this);
    m_nameButton->setObjectName(QStringLiteral("nameButton"));
    QFont font = m_nameButton->font();
    font.setPixelSize(13);
    m_nameButton->setFont(font);
    m_nameButton->setTitle(model.nickNameString());
    m_nameButton->setLineBreakMode(Qt::ElideMiddle);
    m_nameButton->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The hint depends on the font and title set above. A hint of 50 gives a view 26 + 50 = 76
    // wide; one of 130 is capped at 80, giving 106.
    const int nameWidth = std::min(m_nameButton->sizeHint().width(), kMaxNameWidth);

    const int left = kAvatarSide + kNameGap;
    setFixedSize(left + nameWidth, kHeight);
    m_avatarImageView->move(0, (kHeight - kAvatarSide) / 2);
    m_nameButton->setGeometry(left, 0, nameWidth, kHeight);

    // One button over the whole view takes every click.
    m_hitButton = new QVPlainButton(this);
    m_hitButton->setObjectName(QStringLiteral("hitButton"));
    // rect() covers the whole view only because setFixedSize has already run.
    m_hitButton->setGeometry(rect());
    m_hitButton->setCursor(Qt::PointingHandCursor);
    m_hitButton->raise();
    connect(m_hitButton, &QKButton::clicked, this, [this] { emit userInfoClicked(m_hitButton); });
}

bool UserInfoTitleView::isUserLogin()
{
    return ZXUserManager::hasSharedInstance() && ZXUserManager::sharedInstance().isUserLogin();
}

void UserInfoTitleView::showUserInfoPopover(QWidget *sender)
{
    // Checked before the panel is created, so a refused call allocates nothing.
    if (!sender || !isUserLogin())
        return;
    QKPopover::sharedPopover().showContentView(new UserInfoPopoverViewController, QRectF(sender->rect()), sender, 3);
}
