#pragma once

#include "uikit/BaseView.h"

#include <QImage>
#include <QTimer>

#include <functional>

class QLabel;
class QKButton;
class QVPlainButton;

// A small spinning wheel: shown while something loads.
class LoginProgressIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit LoginProgressIndicator(int diameter, QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    int m_step = 0;
};

// The picture of the code: a white rounded card with the image fitted into it.
class LoginQRCodeImageView : public QWidget
{
    Q_OBJECT
public:
    explicit LoginQRCodeImageView(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    QImage image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};

// The QR tab's panel of the login window: the code to scan with WeChat (with the WeChat
// logo drawn into its centre), its validity count-down and expired overlay, errors over
// the code, the logging-in line, and a refresh that the owner turns into a new code. It
// does no network work of its own beyond loading the code's picture: the owner says what
// to show.
class LoginQRCodeView : public BaseView
{
    Q_OBJECT
public:
    static constexpr int kCodeSide = 160;

    explicit LoginQRCodeView(QWidget *parent = nullptr);
    static LoginQRCodeView *view();

    // A code request starts: the spinner over an empty card. A pending expiry is cancelled.
    void showQRCodeIndicatorView();
    // A code request ended: the picture at `url` (loaded off the main thread, with the logo
    // composited), or for a null address or a picture that does not load the not-loaded
    // state. A pending expiry of the old code is cancelled.
    void showQRCodeImageWithUrl(const QString &url);
    // The shown code's validity; 1 s or more schedules the expired state that much later,
    // replacing a pending one; 0 or less only cancels.
    void setExpireTime(qint64 seconds);
    qint64 expireTime() const { return m_expireTime; }
    bool hasPendingExpiry() const { return m_expiry.isActive(); }
    // A log-in status failure: the overlay over the code and the message in the tip line.
    void setErrorMessage(const QString &message);
    // No valid code to show (a new panel for a code that expired or never came): the card
    // under the expired overlay with its refresh, and the tip line's refresh.
    void showRefreshView();
    // Tokens arrived: the logging-in line instead of the tip line.
    void showLoginLoadingView();

    void setRefreshBlock(std::function<void()> block) { m_refreshBlock = std::move(block); }
    void refreshAction();

    // The parts, for the owner and tests.
    LoginQRCodeImageView *qrCodeImageView() const { return m_qrCodeImageView; }
    LoginProgressIndicator *qrCodeIndicator() const { return m_qrCodeIndicator; }
    QWidget *qrCodeExpiredTipView() const { return m_qrCodeExpiredTipView; }
    QKButton *qrCodeExpiredTipButton() const { return m_qrCodeExpiredTipButton; }
    QLabel *qrCodeScanTipLabel() const { return m_qrCodeScanTipLabel; }
    QWidget *qrCodeTipView() const { return m_qrCodeTipView; }
    QLabel *qrCodeTipLabel() const { return m_qrCodeTipLabel; }
    QVPlainButton *qrCodeTipButton() const { return m_qrCodeTipButton; }
    QWidget *loginTipView() const { return m_loginTipView; }
    LoginProgressIndicator *loginIndicator() const { return m_loginIndicator; }
    // The name of the image the overlay's button shows ("login_erm_refresh", ...).
    QString expiredTipImageName() const { return m_expiredTipImageName; }
    // The address of the code being shown or loaded (empty without one).
    QString imageUrl() const { return m_imageUrl; }

    // The code's picture with `logo` drawn over its centre at the logo's own size.
    static QImage compositeWithLogo(const QImage &code, const QImage &logo);

signals:
    // The picture of the shown code arrived and is shown (tests and the owner may wait for it).
    void codeImageShown();
    // The picture of the shown code did not come or was refused: the not-loaded state shows.
    void codeImageFailed();

private:
    void showQRCodeExpiredView();
    void showErrorView(const QString &text);
    void setTipLine(const QString &textKey, const QString &buttonKey);
    void setOverlayImage(const QString &name);

    LoginQRCodeImageView *m_qrCodeImageView = nullptr;
    LoginProgressIndicator *m_qrCodeIndicator = nullptr;
    QWidget *m_qrCodeExpiredTipView = nullptr;
    QWidget *m_qrCodeExpiredTipBgView = nullptr;
    QKButton *m_qrCodeExpiredTipButton = nullptr;
    QLabel *m_qrCodeScanTipLabel = nullptr;
    QWidget *m_qrCodeTipView = nullptr;
    QLabel *m_qrCodeTipLabel = nullptr;
    QVPlainButton *m_qrCodeTipButton = nullptr;
    QWidget *m_loginTipView = nullptr;
    LoginProgressIndicator *m_loginIndicator = nullptr;
    QLabel *m_loginTipLabel = nullptr;
    qint64 m_expireTime = 0;
    QTimer m_expiry;
    QString m_expiredTipImageName;
    QString m_imageUrl;
    quint64 m_imageGeneration = 0;
    std::function<void()> m_refreshBlock;
};
