/*
 * Draws the QR panel and moves it between loading, code, expired, error and logging-in states.
 * Picture, spinner and overlay are stacked in one square, and beneath them either the tip line or
 * the logging-in line shows. Each new request or address raises m_imageGeneration, so a picture
 * that arrives for an older one is dropped. A single-shot timer brings up the expired state.
 * Showing an address stops that timer, so setExpireTime has to be called after
 * showQRCodeImageWithUrl. Both refresh buttons end in refreshAction, which leaves the next step to
 * the owner's block.
 */
#include "account/LoginQRCodeView.h"

#include "account/RemoteImageLoader.h"
#include "account/ZXRequestService.h"
#include "platform/core/Log.h"
#include "uikit/QKImage.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Twelve steps of 80 ms make one turn of the wheel in 960 ms.
constexpr int kIndicatorStepMs = 80;
constexpr int kIndicatorSteps = 12;
constexpr int kOverlayButtonSide = 40;
// The timer counts milliseconds in an int; a validity beyond this is the same in practice.
constexpr qint64 kLongestExpirySeconds = 7 * 24 * 3600;

QColor textColor(qreal alpha)
{
    QColor colour(Qt::white);
    colour.setAlphaF(float(alpha));
    return colour;
}

QLabel *makeLabel(QWidget *parent, int pixelSize, qreal alpha)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // server texts are never markup
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, textColor(alpha));
    label->setPalette(palette);
    return label;
}

// A plain view painted in one colour.
class FilledView : public QWidget
{
public:
    FilledView(const QColor &colour, QWidget *parent)
        : QWidget(parent)
        , m_colour(colour)
    {
        // Mouse events pass through to the parent, so the shade does not take part in clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(path, m_colour);
    }

private:
    QColor m_colour;
};

} // namespace

// LoginProgressIndicator ---------------------------------------------------------------------

LoginProgressIndicator::LoginProgressIndicator(int diameter, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kIndicatorStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The step wraps from 11 to 0, which keeps it a valid spoke index for paintEvent.
        m_step = (m_step + 1) % kIndicatorSteps;
        update();
    });
}

void LoginProgressIndicator::startAnimation()
{
    // Starting a running QTimer would restart its interval, so repeated calls leave the current
    // rhythm alone.
    if (!m_timer.isActive())
        m_timer.start();
    update();
}

void LoginProgressIndicator::stopAnimation()
{
    // m_step is kept, so a later start goes on from the same spoke. The repaint switches the wheel
    // to its still look.
    m_timer.stop();
    update();
}

void LoginProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Spokes run from half the radius to 1 px inside the edge: a 32 px wheel gives 7.5 to 15, a 16
    // px wheel 3.5 to 7.
    const qreal outer = width() / 2.0 - 1;
    const qreal inner = outer * 0.5;
    for (int i = 0; i < kIndicatorSteps; ++i) {
        // Age counts how many steps ago the spoke was the leading one. With m_step 2, spoke 2 has
        // age 0 and full opacity, spoke 1 has age 1 and about 0.92, spoke 3 has age 11 and about
        // 0.08. Adding kIndicatorSteps keeps the left side from going negative, where % would give
        // a negative result. A still wheel paints all spokes at 0.5.
        const int age = (m_step - i + kIndicatorSteps) % kIndicatorSteps;
        QColor colour(0x99, 0x99, 0xA6);
        colour.setAlphaF(isAnimating() ? float(1.0 - age / qreal(kIndicatorSteps)) : 0.5f);
        painter.setPen(QPen(colour, qMax(1.5, width() / 12.0), Qt::SolidLine, Qt::RoundCap));
        // Save and restore keep the move and the turn of one spoke from adding up with those of
        // the next. Each spoke is 30 degrees further round.
        painter.save();
        painter.translate(centre);
        painter.rotate(i * 360.0 / kIndicatorSteps);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

// LoginQRCodeImageView -----------------------------------------------------------------------

LoginQRCodeImageView::LoginQRCodeImageView(QWidget *parent)
    : QWidget(parent)
{
}

void LoginQRCodeImageView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void LoginQRCodeImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, Qt::white);
    // Without an image the white card alone remains, which is what shows while a picture is
    // loading.
    if (m_image.isNull())
        return;
    // A 6 px margin stays white on each side: a 160 px card leaves 148. A 400x200 image is scaled
    // to 148x74 and centred, a 300x300 one to 148x148.
    const QRect inner = rect().adjusted(6, 6, -6, -6);
    QSize size = m_image.size();
    size.scale(inner.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(inner.center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image);
}

// LoginQRCodeView ----------------------------------------------------------------------------

LoginQRCodeView::LoginQRCodeView(QWidget *parent)
    : BaseView(parent)
{
    setObjectName(QStringLiteral("LoginQRCodeView"));
    // Each start gives at most one expiry; setExpireTime has to be called again for the next code.
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &LoginQRCodeView::showQRCodeExpiredView);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    m_qrCodeScanTipLabel = makeLabel(this, 13, 0.85);
    m_qrCodeScanTipLabel->setObjectName(QStringLiteral("qrCodeScanTipLabel"));
    m_qrCodeScanTipLabel->setAlignment(Qt::AlignCenter);
    m_qrCodeScanTipLabel->setText(ZXLocalizedString(QStringLiteral("login_qrcode_scan_tip")));
    layout->addWidget(m_qrCodeScanTipLabel);

    // The code, its spinner and the overlay share one square.
    auto *codeArea = new QWidget(this);
    codeArea->setFixedSize(kCodeSide, kCodeSide);
    // Siblings stack in order of creation, so the picture must come first, then the spinner, then
    // the overlay, which has to cover the code.
    m_qrCodeImageView = new LoginQRCodeImageView(codeArea);
    m_qrCodeImageView->setObjectName(QStringLiteral("qrCodeImageView"));
    m_qrCodeImageView->setGeometry(0, 0, kCodeSide, kCodeSide);
    m_qrCodeIndicator = new LoginProgressIndicator(32, codeArea);
    m_qrCodeIndicator->setObjectName(QStringLiteral("qrCodeIndicator"));
    m_qrCodeIndicator->move((kCodeSide - 32) / 2, (kCodeSide - 32) / 2);
    m_qrCodeExpiredTipView = new QWidget(codeArea);
    m_qrCodeExpiredTipView->setObjectName(QStringLiteral("qrCodeExpiredTipView"));
    m_qrCodeExpiredTipView->setGeometry(0, 0, kCodeSide, kCodeSide);
    QColor shade(Qt::black);
    shade.setAlphaF(0.6f);
    m_qrCodeExpiredTipBgView = new FilledView(shade, m_qrCodeExpiredTipView);
    m_qrCodeExpiredTipBgView->setGeometry(0, 0, kCodeSide, kCodeSide);
    // Created after the shade so that it lies above it and is painted undimmed.
    m_qrCodeExpiredTipButton = new QKButton(m_qrCodeExpiredTipView);
    m_qrCodeExpiredTipButton->setObjectName(QStringLiteral("qrCodeExpiredTipButton"));
    m_qrCodeExpiredTipButton->setImagePosition(QKButton::ImageOnly);
    m_qrCodeExpiredTipButton->setGeometry((kCodeSide - kOverlayButtonSide) / 2, (kCodeSide - kOverlayButtonSide) / 2,
                                          kOverlayButtonSide, kOverlayButtonSide);
    connect(m_qrCodeExpiredTipButton, &QKButton::clicked, this, &LoginQRCodeView::refreshAction);
    layout->addWidget(codeArea, 0, Qt::AlignHCenter);

    m_qrCodeTipView = new QWidget(this);
    m_qrCodeTipView->setObjectName(QStringLiteral("qrCodeTipView"));
    auto *tipLayout = new QHBoxLayout(m_qrCodeTipView);
    tipLayout->setContentsMargins(0, 0, 0, 0);
    tipLayout->setSpacing(4);
    m_qrCodeTipLabel = makeLabel(m_qrCodeTipView, 12, 0.6);
    m_qrCodeTipLabel->setObjectName(QStringLiteral("qrCodeTipLabel"));
    m_qrCodeTipButton = new QVPlainButton(m_qrCodeTipView);
    m_qrCodeTipButton->setObjectName(QStringLiteral("qrCodeTipButton"));
    QFont tipFont = m_qrCodeTipButton->font();
    tipFont.setPixelSize(12);
    m_qrCodeTipButton->setFont(tipFont);
    m_qrCodeTipButton->setNormalColor(qk::palette::accent());
    connect(m_qrCodeTipButton, &QKButton::clicked, this, &LoginQRCodeView::refreshAction);
    tipLayout->addStretch(1);
    tipLayout->addWidget(m_qrCodeTipLabel);
    tipLayout->addWidget(m_qrCodeTipButton);
    tipLayout->addStretch(1);
    layout->addWidget(m_qrCodeTipView);

    // A hidden widget takes no room in the layout, so this line and the tip line can take each
    // other's place without a gap.
    m_loginTipView = new QWidget(this);
    m_loginTipView->setObjectName(QStringLiteral("loginTipView"));
    auto *loginLayout = new QHBoxLayout(m_loginTipView);
    loginLayout->setContentsMargins(0, 0, 0, 0);
    loginLayout->setSpacing(6);
    m_loginIndicator = new LoginProgressIndicator(16, m_loginTipView);
    m_loginIndicator->setObjectName(QStringLiteral("loginIndicator"));
    m_loginTipLabel = makeLabel(m_loginTipView, 12, 0.85);
    m_loginTipLabel->setText(ZXLocalizedString(QStringLiteral("login_qrcode_logging_in")));
    loginLayout->addStretch(1);
    loginLayout->addWidget(m_loginIndicator);
    loginLayout->addWidget(m_loginTipLabel);
    loginLayout->addStretch(1);
    layout->addWidget(m_loginTipView);
    layout->addStretch(1);

    // The initial look: no code yet, a still spinner, no overlay, the tip line without text.
    m_qrCodeImageView->hide();
    m_qrCodeIndicator->show();
    m_qrCodeExpiredTipView->hide();
    m_qrCodeTipView->show();
    m_loginTipView->hide();
}

LoginQRCodeView *LoginQRCodeView::view() { return new LoginQRCodeView(); }

// Raising the generation makes a download still under way fail its check when it ends, so an old
// code cannot appear after the reset. The tip and logging-in lines are left as they are.
void LoginQRCodeView::showQRCodeIndicatorView()
{
    m_expiry.stop();
    ++m_imageGeneration;
    m_imageUrl.clear();
    m_qrCodeImageView->hide();
    m_qrCodeImageView->setImage({});
    m_qrCodeIndicator->show();
    m_qrCodeIndicator->startAnimation();
    m_qrCodeExpiredTipView->hide();
}

void LoginQRCodeView::showQRCodeImageWithUrl(const QString &url)
{
    m_expiry.stop();
    // The lambda below keeps this number, while m_imageGeneration moves on with later calls.
    const quint64 generation = ++m_imageGeneration;
    m_imageUrl = url;
    m_qrCodeImageView->setImage({});
    m_qrCodeImageView->show();
    // The spinner goes as soon as the address is known, not when the picture arrives; until then
    // the card is blank.
    m_qrCodeIndicator->stopAnimation();
    m_qrCodeIndicator->hide();
    m_qrCodeExpiredTipView->hide();
    // This branch sets the not-loaded state directly and emits no codeImageFailed; that signal
    // belongs to a load that was tried.
    if (url.isNull()) {
        m_qrCodeImageView->setImage(QKKitSettings::imageNamed(QStringLiteral("login_erm_refresh_failure")).toImage());
        setTipLine(QStringLiteral("login_qrcode_image_notloaded"), QStringLiteral("login_qrcode_image_notloaded_refresh"));
        return;
    }
    setTipLine(QStringLiteral("login_qrcode_scan_noresponse"), QStringLiteral("login_qrcode_scan_noresponse_refresh"));
    RemoteImageLoader::sharedInstance().loadImage(QUrl(url), this, [this, generation](const QImage &image) {
        // For example, a load started as generation 4 is ignored once a second address has made it
        // 5. Expiry and setErrorMessage do not raise the number, so a picture arriving after them
        // is still put into the card under the overlay.
        if (generation != m_imageGeneration)
            return; // a newer code replaced this one
        if (image.isNull()) {
            // No picture came, or one too large to show: the not-loaded state and its refresh.
            m_qrCodeImageView->setImage(QKKitSettings::imageNamed(QStringLiteral("login_erm_refresh_failure")).toImage());
            setTipLine(QStringLiteral("login_qrcode_image_notloaded"), QStringLiteral("login_qrcode_image_notloaded_refresh"));
            emit codeImageFailed();
            return;
        }
        const QImage logo = QKKitSettings::imageNamed(QStringLiteral("wechat")).toImage();
        m_qrCodeImageView->setImage(compositeWithLogo(image, logo));
        emit codeImageShown();
    });
}

QImage LoginQRCodeView::compositeWithLogo(const QImage &code, const QImage &logo)
{
    // A missing logo, or a composite that comes back null, falls back to the plain code, so the
    // user still has something to scan.
    if (logo.isNull())
        return code;
    const QImage composite = qk::addIcon(qk::bitmapImageRepresentation(code), logo);
    return composite.isNull() ? code : composite;
}

void LoginQRCodeView::setExpireTime(qint64 seconds)
{
    // The full value is kept for expireTime(), while the timer gets at most seven days. That is
    // 604,800,000 ms, within a 32-bit int; 30 days would be 2,592,000,000 ms and exceed it.
    m_expireTime = seconds;
    m_expiry.stop();
    if (seconds >= 1)
        m_expiry.start(std::chrono::seconds(qMin<qint64>(seconds, kLongestExpirySeconds)));
}

// Reached from the timer and from showRefreshView. The image is not cleared here, so after a
// time-out the old code stays visible through the shade.
void LoginQRCodeView::showQRCodeExpiredView()
{
    m_qrCodeImageView->show();
    m_qrCodeIndicator->stopAnimation();
    m_qrCodeIndicator->hide();
    setOverlayImage(QStringLiteral("login_erm_refresh"));
    m_qrCodeExpiredTipView->show();
    showErrorView(ZXLocalizedString(QStringLiteral("login_qrcode_image_invalid")));
}

void LoginQRCodeView::showRefreshView()
{
    // Timer, pending load and picture are dropped first, so the overlay lies over an empty card
    // and nothing of the old code comes back later.
    m_expiry.stop();
    ++m_imageGeneration;
    m_imageUrl.clear();
    m_qrCodeImageView->setImage({});
    showQRCodeExpiredView();
}

// The count-down is not stopped here, so an expiry that falls due later replaces this message and
// the overlay's image.
void LoginQRCodeView::setErrorMessage(const QString &message)
{
    m_qrCodeImageView->show();
    m_qrCodeIndicator->stopAnimation();
    m_qrCodeIndicator->hide();
    setOverlayImage(QStringLiteral("login_erm_refresh_failure"));
    m_qrCodeExpiredTipView->show();
    showErrorView(message);
}

// Shared by expiry and errors. It ends the logging-in line and brings the tip line back, the
// reverse of showLoginLoadingView, then puts the text into the localized error sentence.
void LoginQRCodeView::showErrorView(const QString &text)
{
    m_loginIndicator->stopAnimation();
    m_loginTipView->hide();
    m_qrCodeTipView->show();
    m_qrCodeTipLabel->setText(
        qk::formatLocalized(ZXLocalizedString(QStringLiteral("login_qrcode_image_error")), {ZXRequestService::shownText(text)}));
    m_qrCodeTipButton->setTitle(ZXLocalizedString(QStringLiteral("login_qrcode_image_error_refresh")));
}

// Only the lines below the code change; the picture and any overlay stay as they were.
void LoginQRCodeView::showLoginLoadingView()
{
    m_qrCodeTipView->hide();
    m_loginTipView->show();
    m_loginIndicator->startAnimation();
}

void LoginQRCodeView::refreshAction()
{
    // Without a block from the owner, a click on either refresh button does nothing.
    if (m_refreshBlock)
        m_refreshBlock();
}

void LoginQRCodeView::setTipLine(const QString &textKey, const QString &buttonKey)
{
    m_qrCodeTipLabel->setText(ZXLocalizedString(textKey));
    m_qrCodeTipButton->setTitle(ZXLocalizedString(buttonKey));
}

void LoginQRCodeView::setOverlayImage(const QString &name)
{
    // The name is stored beside the image so that expiredTipImageName() can tell the expired
    // overlay from the failure one.
    m_expiredTipImageName = name;
    m_qrCodeExpiredTipButton->setNormalImage(QKKitSettings::imageNamed(name));
}
