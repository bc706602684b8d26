/*
 * Builds the loading and network error placeholders and registers a factory for each under its
 * class name. view() makes sure that the factory is registered and then loads through the
 * registry, while the constructors build the labels, the button and the layout directly. A click
 * on the retry button reaches the caller's block through refreshAction().
 */
#include "uikit/LoadingTipView.h"
#include "uikit/NetworkErrorView.h"

#include "uikit/QKKitSettings.h"
#include "uikit/QKLabel.h"
#include "uikit/QKNibRegistry.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QVBoxLayout>

namespace {

template<typename View>
void registerPlaceholderNib()
{
    const QString name = QString::fromLatin1(View::staticMetaObject.className());
    // An entry already under this name is kept, which makes repeated calls harmless and lets an
    // earlier registration stand.
    if (!QKNibRegistry::contains(name))
        QKNibRegistry::registerNib(name, [](QObject *) { return QList<QObject *>{new View}; });
}

// Present as soon as the library is linked in, for callers that load the views by name.
const bool registered = [] {
    registerPlaceholderNib<LoadingTipView>();
    registerPlaceholderNib<NetworkErrorView>();
    return true;
}();

QLabel *imageLabel(const QString &imageName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(QKKitSettings::imageNamed(imageName));
    return label;
}

QLabel *tipLabel(const QString &text, QWidget *parent)
{
    auto *label = new QKLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

LoadingTipView::LoadingTipView(QWidget *parent)
    : BaseView(parent)
{
    m_loadingImageView = imageLabel(QStringLiteral("common_loading"), this);
    m_loadingTipLabel = tipLabel(ZXLocalizedString(QStringLiteral("app_gloabl_loading")), this);
    auto *layout = new QVBoxLayout(this);
    // This stretch and the one at the end share the spare height, which keeps the image and text
    // together in the middle.
    layout->addStretch();
    layout->addWidget(m_loadingImageView);
    layout->addWidget(m_loadingTipLabel);
    layout->addStretch();
}

LoadingTipView *LoadingTipView::view()
{
    Q_UNUSED(registered);
    // Registers again in case view() is called before this file's static objects are set up.
    registerPlaceholderNib<LoadingTipView>();
    return loadFromNib<LoadingTipView>();
}

NetworkErrorView::NetworkErrorView(QWidget *parent)
    : BaseView(parent)
{
    m_errorImageView = imageLabel(QStringLiteral("common_network_error"), this);
    m_errorInfoLabel = tipLabel(ZXLocalizedString(QStringLiteral("app_gloabl_network_error")), this);
    m_refreshButton = new QVCommitButton(this);
    m_refreshButton->setTitle(ZXLocalizedString(QStringLiteral("app_gloabl_network_retry")));
    connect(m_refreshButton, &QAbstractButton::clicked, this, &NetworkErrorView::refreshAction);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_errorImageView);
    layout->addWidget(m_errorInfoLabel);
    // Centring the button leaves it at its own width; without the flag the layout would stretch it
    // across the view.
    layout->addWidget(m_refreshButton, 0, Qt::AlignHCenter);
    layout->addStretch();
}

NetworkErrorView *NetworkErrorView::view()
{
    Q_UNUSED(registered);
    registerPlaceholderNib<NetworkErrorView>();
    return loadFromNib<NetworkErrorView>();
}

void NetworkErrorView::refreshAction()
{
    // Calling an empty std::function throws, so a click with no block set must do nothing.
    if (m_refreshBlock)
        m_refreshBlock();
}
