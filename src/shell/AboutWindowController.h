/*
 * Declares the About window and the source of its link addresses. The window keeps plain pointers
 * to the widgets its constructor builds, and its public actions each fetch an address from the
 * static functions when called, so nothing about a link is stored in the window.
 */
#pragma once

#include "uikit/QVAlertNibWindowController.h"

#include <QString>

class QKLabel;
class QLabel;
class QVPlainButton;

// The maker's pages that the About window links to.
struct AboutLinks
{
    // Each of these works out its address at the time of the call; callers should not assume two
    // calls agree.
    static QString homePageUrl();
    static QString weChatUrl();
    static QString weiBoUrl();
    static QString licenseAgreementUrl();
};

// The About window: the application's logo, localized name, version and copyright, and
// buttons to the maker's pages, opened through the kit's URL hook.
class AboutWindowController : public QVAlertNibWindowController
{
    Q_OBJECT
public:
    // Applied as a fixed size, so longer translations must fit within it.
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 360;

    explicit AboutWindowController(QWidget *parent = nullptr);

    // The accessors lend the widgets without giving up ownership; the pointers are valid only as
    // long as the window's content lives.
    QLabel *logeImageView() const { return m_logeImageView; }
    QKLabel *nameLabel() const { return m_nameLabel; }
    QKLabel *versionLabel() const { return m_versionLabel; }
    QKLabel *copyrightLabel() const { return m_copyrightLabel; }
    QVPlainButton *homePageButton() const { return m_homePageButton; }
    QVPlainButton *wechatPageButton() const { return m_wechatPageButton; }
    QVPlainButton *weiboPageButton() const { return m_weiboPageButton; }
    QVPlainButton *legalNoticesButton() const { return m_legalNoticesButton; }
    QVPlainButton *userAgreementButton() const { return m_userAgreementButton; }
    QVPlainButton *websiteUrlButton() const { return m_websiteUrlButton; }

    // Can be called directly, with the same effect as a click.
    void homePageAction();
    void wechatPageAction();
    void weiboPageAction();
    void userAgreementAction();
    void websiteUrlAction();

private:
    // Runs once, at the end of construction.
    void setupViews();

    // Set in the constructor and owned by the content widget through Qt's parent relation, so they
    // are not deleted here.
    QLabel *m_logeImageView = nullptr;
    QKLabel *m_nameLabel = nullptr;
    QKLabel *m_versionLabel = nullptr;
    QKLabel *m_copyrightLabel = nullptr;
    QVPlainButton *m_homePageButton = nullptr;
    QVPlainButton *m_wechatPageButton = nullptr;
    QVPlainButton *m_weiboPageButton = nullptr;
    QVPlainButton *m_legalNoticesButton = nullptr;
    QVPlainButton *m_userAgreementButton = nullptr;
    QVPlainButton *m_websiteUrlButton = nullptr;
};
