/*
 * Builds what the HUD window shows: an alert with up to two buttons, a progress bar with an
 * optional cancel button, or a turning ring of dots with a message. A shared base supplies the
 * coloured container, hides the title bar's close button where the content does not keep it, and
 * closes the window through the HUD that owns it. An alert closes its window first and then runs
 * the chosen action, whereas the progress content runs its cancel action and leaves closing to
 * others. Contents are built before they have a window, so steps that need one wait for the show
 * event or check for it.
 */
#include "uikit/QKProgressHUDContentViewControllers.h"

#include "platform/core/Log.h"
#include "uikit/QKButton.h"
#include "uikit/QKColor.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"
#include "uikit/QKProgressBar.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <utility>
#include <numbers>

namespace {

// The content's starting sizes. The progress content grows beyond its own when it gets a cancel
// button.
constexpr QSize kAlertSize{400, 190};
constexpr QSize kProgressSize{380, 112};
constexpr QSize kLoadingSize{240, 150};
// A minimum for the alert's buttons, whose width follows their titles, but the exact size of the
// progress content's cancel button.
constexpr QSize kAlertButtonSize{88, 30};
constexpr int kIconSize = 36;
constexpr int kProgressBarHeight = 8;
constexpr qreal kButtonCornerRadius = 3.5;

QColor white(qreal alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

// White text at the given opacity, set through the palette. The size is in pixels, so it does not
// follow the font's point size.
QLabel *makeLabel(QWidget *parent, int pixelSize, qreal alpha, bool bold = false)
{
    auto *label = new QLabel(parent);
    // Callers' texts are shown as they stand, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, white(alpha));
    label->setPalette(palette);
    return label;
}

// A round badge with a white mark: "i" for a hint, "!" for a reminder.
QPixmap drawnBadge(const QColor &color, bool exclamation)
{
    QPixmap pixmap(kIconSize, kIconSize);
    // A new pixmap has undefined contents; without this the corners outside the circle could show
    // garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, kIconSize, kIconSize));
    painter.setBrush(Qt::white);
    // With a 36 pixel badge the centre is 18, so the 4 wide mark spans x 16 to 20. The "!" has its
    // stroke from y 8 to 22 and its dot from 24.5 to 28.5; the "i" has its dot from 8 to 12 and
    // its stroke from 14 to 28.
    const qreal c = kIconSize / 2.0;
    const qreal bar = 4;
    if (exclamation) {
        painter.drawRoundedRect(QRectF(c - bar / 2, 8, bar, 14), bar / 2, bar / 2);
        painter.drawEllipse(QRectF(c - bar / 2, 24.5, bar, bar));
    } else {
        painter.drawEllipse(QRectF(c - bar / 2, 8, bar, bar));
        painter.drawRoundedRect(QRectF(c - bar / 2, 14, bar, 14), bar / 2, bar / 2);
    }
    return pixmap;
}

// Null while the content has no window around it, since window() is then the content itself, and
// also when it stands in another kind of window.
QKProgressHUDWindowController *hudWindowOf(const QWidget *content)
{
    return qobject_cast<QKProgressHUDWindowController *>(content->window());
}

} // namespace

QPixmap qk::progressHUDImageNamed(const QString &name)
{
    const QPixmap image = QKKitSettings::imageNamed(name);
    if (!image.isNull())
        return image;
    if (name == QLatin1String("icon_hint"))
        return drawnBadge(qk::palette::accent(), false);
    if (name == QLatin1String("icon_remind"))
        return drawnBadge(qk::colorWithHexString(QStringLiteral("#F5A623")), true);
    return {};
}

QKProgressHUDContentViewController::QKProgressHUDContentViewController(bool keepsCloseButton, QWidget *parent)
    : QWidget(parent)
    , m_keepsCloseButton(keepsCloseButton)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_containerView = new QWidget(this);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    layout->addWidget(m_containerView);
    // The colour is read from the shared instance once, at construction. Set it before building
    // the content.
    qk::setQk_backgroundColor(m_containerView, QKProgressHUD::sharedInstance().backgroundColor());
}

// Goes through the HUD and not straight to close(), so the veil is hidden and the present window
// released too. Content outside a HUD window falls back to the shared instance.
void QKProgressHUDContentViewController::closeWindow()
{
    QKProgressHUDWindowController *window = hudWindowOf(this);
    QKProgressHUD *hud = window ? window->hud() : &QKProgressHUD::sharedInstance();
    // A HUD that has moved on to another content is left alone.
    if (hud && (!window || hud->contentWindowController() == window))
        hud->dismissHUD();
}

void QKProgressHUDContentViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Done on showing because the constructor runs before the content is put into its window, when
    // there is no title bar to find.
    setupTitleBarButton();
}

void QKProgressHUDContentViewController::setupTitleBarButton()
{
    if (m_keepsCloseButton)
        return;
    auto *window = qobject_cast<QKDialogWindowController *>(this->window());
    if (!window || !window->titleBarView())
        return;
    QAbstractButton *close = window->titleBarView()->closeButton();
    // Disabled as well as hidden, so the button cannot be triggered while out of sight.
    close->setEnabled(false);
    close->hide();
}

QKProgressHUDAlertViewController::QKProgressHUDAlertViewController(const QString &alertTitle, const QString &message,
                                                                   quint64 alertType, const QString &cancelTitle,
                                                                   Action cancelAction, const QString &commitTitle,
                                                                   Action commitAction, QWidget *parent)
    : QKProgressHUDContentViewController(true, parent)
    , m_alertTitle(alertTitle)
    , m_message(message)
    , m_alertType(alertType)
    , m_cancelAction(std::move(cancelAction))
    , m_cancelTitle(cancelTitle)
    , m_commitAction(std::move(commitAction))
    , m_commitTitle(commitTitle)
{
    // The rows are the badge beside title and message, then the buttons. The body takes the spare
    // height, which keeps the buttons at the bottom, and the stretch under the texts keeps short
    // ones level with the badge.
    resize(kAlertSize);
    auto *layout = new QVBoxLayout(containerView());
    // The top is left to the title bar and its close control.
    layout->setContentsMargins(24, 36, 24, 20);
    layout->setSpacing(14);
    auto *body = new QHBoxLayout;
    body->setSpacing(14);
    m_iconImageView = new QLabel(containerView());
    m_iconImageView->setObjectName(QStringLiteral("iconImageView"));
    m_iconImageView->setFixedSize(kIconSize, kIconSize);
    body->addWidget(m_iconImageView, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_titleLabel = makeLabel(containerView(), 15, 1.0, true);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setWordWrap(true);
    m_messageLabel = makeLabel(containerView(), 13, 0.85);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setWordWrap(true);
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_messageLabel);
    texts->addStretch();
    body->addLayout(texts, 1);
    layout->addLayout(body, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    m_cancelButton = new QKButton(containerView());
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_commitButton = new QKButton(containerView());
    m_commitButton->setObjectName(QStringLiteral("commitButton"));
    for (QKButton *button : {m_cancelButton, m_commitButton}) {
        button->setFixedHeight(kAlertButtonSize.height());
        button->setMinimumWidth(kAlertButtonSize.width());
        buttons->addWidget(button);
    }
    qk::setDialogDefaultButton(m_commitButton);
    qk::setDialogCancelButton(m_cancelButton);
    layout->addLayout(buttons);
    connect(m_cancelButton, &QAbstractButton::clicked, this, &QKProgressHUDAlertViewController::clickCancel);
    connect(m_commitButton, &QAbstractButton::clicked, this, &QKProgressHUDAlertViewController::clickCommit);

    // The defaults go in before setupViews, which replaces them only where the caller gave a
    // non-null title. An empty, non-null title would blank the button.
    m_cancelButton->setTitle(ZXLocalizedString(QStringLiteral("取消")));
    m_commitButton->setTitle(ZXLocalizedString(QStringLiteral("确定")));
    setupViews();
}

QKProgressHUDAlertViewController::QKProgressHUDAlertViewController(const QString &alertTitle, const QString &message,
                                                                   quint64 alertType, Action cancelAction,
                                                                   Action commitAction, QWidget *parent)
    : QKProgressHUDAlertViewController(alertTitle, message, alertType, {}, std::move(cancelAction), {},
                                       std::move(commitAction), parent)
{
}

// Fills the widgets from the stored values, so they must exist already. Each button is as wide as
// its title plus 24, but at least 88: a title 50 wide gives 74 and so 88, one 100 wide gives 124.
void QKProgressHUDAlertViewController::setupViews()
{
    m_titleLabel->setText(m_alertTitle);
    // A long path has no spaces to wrap at: it may break after each of its separators.
    QString wrappable = m_message;
    // Adds an invisible zero-width space after each slash. The label's text thus differs from
    // m_message: "/a/b" has four characters there and six in the label. Compare or copy from
    // m_message.
    wrappable.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    m_messageLabel->setText(wrappable);
    if (!m_cancelTitle.isNull())
        m_cancelButton->setTitle(m_cancelTitle);
    // Having an action is what makes the cancel button appear; a cancel title alone does not.
    m_cancelButton->setVisible(bool(m_cancelAction));
    if (!m_commitTitle.isNull())
        m_commitButton->setTitle(m_commitTitle);
    m_commitButton->setVisible(true);
    // A button as wide as its title needs; the alert as tall as its texts need at its width
    // (the dialog window grows to the content's height for its width).
    for (QKButton *button : {m_cancelButton, m_commitButton})
        button->setMinimumWidth(std::max(kAlertButtonSize.width(), button->fontMetrics().horizontalAdvance(button->title()) + 24));
    // Types above AlertTypeError get neither a badge nor the button styles below.
    if (m_alertType > QKProgressHUD::AlertTypeError)
        return;
    // Only errors get the reminder badge; normal alerts and hints share the hint badge.
    m_iconImageView->setPixmap(
        qk::progressHUDImageNamed(m_alertType == QKProgressHUD::AlertTypeError ? QStringLiteral("icon_remind")
                                                                                : QStringLiteral("icon_hint")));
    commitStype(m_commitButton);
    closeStype(m_cancelButton);
}

void QKProgressHUDAlertViewController::commitStype(QKButton *button)
{
    button->setNormalColor(white(1.0));
    button->setHoverColor(Qt::black);
    button->setCornerNormalRadius(kButtonCornerRadius);
    button->setBackgroundNormalColor(qk::palette::accent());
    button->setBackgroundHoverColor(qk::palette::accentHover());
    button->setBackgroundHighlightColor(qk::palette::accentPressed());
    button->setHasBorder(false);
}

// Also styles the progress content's cancel button, so a change here shows in both places. The
// text turns black on hover because the background becomes solid white then.
void QKProgressHUDAlertViewController::closeStype(QKButton *button)
{
    button->setNormalColor(white(0.85));
    button->setHoverColor(Qt::black);
    button->setHighlightColor(white(0.85));
    button->setCornerNormalRadius(kButtonCornerRadius);
    button->setBackgroundNormalColor(white(0.25));
    button->setBackgroundHoverColor(white(1.0));
    button->setBackgroundHighlightColor(qk::palette::accent());
    button->setHasBorder(false);
}

void QKProgressHUDAlertViewController::clickCancel() { finishWith(m_cancelAction); }
void QKProgressHUDAlertViewController::clickCommit() { finishWith(m_commitAction); }

// Takes the action by value, so the running copy does not depend on the member that is cleared
// afterwards.
void QKProgressHUDAlertViewController::finishWith(Action action)
{
    // One answer per alert: a late second click must not close whatever the first one opened.
    if (m_answered)
        return;
    m_answered = true;
    // The window closes before the action runs, so an action that shows another HUD does not have
    // it closed by this alert.
    closeWindow();
    if (action)
        action();
    clearCompletionBlock();
}

// Releases whatever the two actions had captured.
void QKProgressHUDAlertViewController::clearCompletionBlock()
{
    m_cancelAction = nullptr;
    m_commitAction = nullptr;
}

QKProgressHUDProgressViewController::QKProgressHUDProgressViewController(const QString &message, QWidget *parent)
    : QKProgressHUDContentViewController(false, parent)
    , m_message(message)
{
    resize(kProgressSize);
    auto *layout = new QVBoxLayout(containerView());
    layout->setContentsMargins(24, 34, 24, 28);
    layout->setSpacing(14);
    m_titleLabel = makeLabel(containerView(), 13, 0.85);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setText(ZXLocalizedString(QStringLiteral("加载中...")));
    m_progressBar = new QKProgressBar(containerView());
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setFixedHeight(kProgressBarHeight);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_progressBar);
    layout->addStretch();
    m_cancelButton = new QKButton(containerView());
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFixedSize(kAlertButtonSize);
    m_cancelButton->setTitle(ZXLocalizedString(QStringLiteral("取消")));
    QKProgressHUDAlertViewController::closeStype(m_cancelButton);
    qk::setDialogCancelButton(m_cancelButton);
    // Hidden explicitly, because setCancelAction reads this state through isVisibleTo: a child not
    // yet hidden would count as shown and the height would not be adjusted.
    m_cancelButton->hide();
    layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
    connect(m_cancelButton, &QAbstractButton::clicked, this, &QKProgressHUDProgressViewController::clickCancel);

    m_titleLabel->setText(m_message);
    setupProgressBar(m_progressBar);
    // Must follow setupProgressBar, which sets the bar to 0.
    m_progressBar->setFloatValue(m_progress);
}

// Sets, replaces or, when given an empty action, removes the cancel action, and shows the button
// to match.
void QKProgressHUDProgressViewController::setCancelAction(Action action)
{
    m_cancelAction = std::move(action);
    const bool cancellable = bool(m_cancelAction);
    // isVisibleTo answers for a content not yet on screen too, where isVisible would be false
    // throughout. If the button's state already fits, only the action is swapped and the size
    // stays.
    if (cancellable == m_cancelButton->isVisibleTo(this))
        return;
    m_cancelButton->setVisible(cancellable);
    // Room for the button under the bar.
    const int extra = kAlertButtonSize.height() + 14;
    const QSize size(kProgressSize.width(), kProgressSize.height() + (cancellable ? extra : 0));
    resize(size);
    // Before the content is in a window, window() is the content itself, which has just been
    // resized. Later the window around it has to follow, or the button would lack room.
    if (QWidget *top = window(); top != this && top->isWindow())
        top->resize(size);
}

// Runs for the button and for a window closed from outside. It does not close the window: whoever
// started the work dismisses the HUD when the work has stopped.
void QKProgressHUDProgressViewController::clickCancel()
{
    // One answer: the button goes at once, the action runs once.
    if (Action action = std::exchange(m_cancelAction, nullptr)) {
        // The button stays in view but disabled, which also keeps presentProgress from setting a
        // new action. This comes before the call, because the action may take this HUD down; no
        // member is used after it.
        m_cancelButton->setEnabled(false);
        action();
    }
}

QKProgressHUDProgressViewController::~QKProgressHUDProgressViewController()
{
    // In a destructor metaObject() resolves to this class, so the log names it even when the
    // object was of a subclass.
    LOG_INFO(QStringLiteral("%1 dealloc").arg(QString::fromLatin1(metaObject()->className())));
}

void QKProgressHUDProgressViewController::setupProgressBar(QKProgressBar *bar)
{
    // The bar's look is made flat: no border, one background colour given twice, and a fully
    // opaque tint that covers the fill's own gradient.
    bar->setBorderWidth(0);
    bar->setBorderColor(Qt::transparent);
    bar->setColorTintOpacity(1.0);
    bar->setColorTint(qk::colorWithHexString(QStringLiteral("177BE5")));
    const QColor background = qk::colorWithHexString(QStringLiteral("#404048"));
    bar->setBackgroundColors({background, background});
    // A new QKProgressBar starts at 1.0, which would show as finished.
    bar->setFloatValue(0);
}

// The bar clamps the value into 0 to 1, but m_progress keeps it as given: 1.5 draws a full bar
// while 1.5 is stored.
void QKProgressHUDProgressViewController::setProgress(double progress)
{
    m_progress = progress;
    m_progressBar->setFloatValue(progress);
}

// Sets the text as it is, so a null string clears the label. Keeping the old text on null is
// presentProgress's job.
void QKProgressHUDProgressViewController::setMessage(const QString &message)
{
    m_message = message;
    m_titleLabel->setText(message);
}

QKProgressHUDLoadingImageView::QKProgressHUDLoadingImageView(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    // One loop counts from 0 to kDotCount in kTurnMs and repeats without end, so the integer value
    // moves the bright dot on at even intervals.
    m_animation->setStartValue(0);
    m_animation->setEndValue(kDotCount);
    m_animation->setDuration(kTurnMs);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The end value kDotCount wraps to step 0, where the next loop starts too, so the seam
        // between loops causes no extra repaint.
        const int step = value.toInt() % kDotCount;
        if (step != m_step) {
            m_step = step;
            update();
        }
    });
}

bool QKProgressHUDLoadingImageView::animates() const { return m_animation->state() == QAbstractAnimation::Running; }

// Asking for the present state changes nothing, so a running turn is not restarted. After
// stopping, the ring stays drawn at its last step.
void QKProgressHUDLoadingImageView::setAnimates(bool animates)
{
    if (animates && !this->animates())
        m_animation->start();
    else if (!animates)
        m_animation->stop();
}

void QKProgressHUDLoadingImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal side = std::min(width(), height());
    const QPointF centre = QRectF(rect()).center();
    // With a side of 70 a dot is 10 across and the ring's radius is 35 - 5 = 30, so the outer edge
    // of the dots just touches the square.
    const qreal dot = side / 7;
    const qreal radius = side / 2 - dot / 2;
    for (int i = 0; i < kDotCount; ++i) {
        // The dot at the current step is brightest; those behind it fade.
        const int behind = (m_step - i + kDotCount) % kDotCount;
        // The current dot is fully white. The fade is spread over the ring, so even the last dot
        // stays above an opacity of 0.2.
        painter.setBrush(white(1.0 - 0.8 * behind / kDotCount));
        // Subtracting a quarter turn puts dot 0 at the top. As y grows downwards, rising indices
        // run clockwise, and so does the bright dot.
        const qreal angle = 2 * std::numbers::pi * i / kDotCount - std::numbers::pi / 2;
        const QPointF at(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        painter.drawEllipse(at, dot / 2, dot / 2);
    }
}

QKProgressHUDLoadingViewController::QKProgressHUDLoadingViewController(const QString &message, QWidget *parent)
    : QKProgressHUDContentViewController(false, parent)
    , m_message(message)
{
    resize(kLoadingSize);
    auto *layout = new QVBoxLayout(containerView());
    layout->setContentsMargins(20, 30, 20, 22);
    layout->setSpacing(14);
    m_loadingImageView = new QKProgressHUDLoadingImageView(containerView());
    m_loadingImageView->setObjectName(QStringLiteral("loadingImageView"));
    m_loadingImageView->setFixedSize(m_loadingImageView->sizeHint());
    // The ring turns from construction on, so showing the content needs no further call.
    m_loadingImageView->setAnimates(true);
    m_messageLabel = makeLabel(containerView(), 13, 0.85);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setText(ZXLocalizedString(QStringLiteral("加载中...")));
    layout->addWidget(m_loadingImageView, 0, Qt::AlignHCenter);
    layout->addWidget(m_messageLabel);
    layout->addStretch();
    // A null message leaves the localized text set above; an empty, non-null one shows the ring
    // without text.
    if (!m_message.isNull())
        m_messageLabel->setText(m_message);
}

QKProgressHUDLoadingViewController::~QKProgressHUDLoadingViewController()
{
    LOG_INFO(QStringLiteral("%1 dealloc").arg(QString::fromLatin1(metaObject()->className())));
}
