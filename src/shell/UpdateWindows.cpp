#include "shell/UpdateWindows.h"

#include "shell/VersionUtil.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

QString text(const char *key)
{
    return ZXLocalizedString(QLatin1String(key));
}

QLabel *makeLabel(const QString &content, int pixelSize, const char *color, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(QLatin1String(color)).arg(pixelSize));
    return label;
}

template <typename Button>
Button *makeButton(const char *key, QWidget *parent)
{
    auto *button = new Button(parent);
    button->setTitle(text(key));
    button->setFixedSize(96, 28);
    return button;
}

} // namespace

UpdateDialogViewController::UpdateDialogViewController(const QString &messageKey, QWidget *parent)
    : QVAlertNibViewController(parent)
{
    setTitle(text("app_update_nav_title"));
    setFixedSize(380, 200);
    auto *layout = new QVBoxLayout(contentView());
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    m_messageLabel = makeLabel(ZXLocalizedString(messageKey), 14, "#FFFFFF", contentView());
    m_versionLabel = makeLabel(qk::formatLocalized(text("app_update_current_version"), {VersionUtil::fullVersion()}), 12,
                               "rgba(255,255,255,0.6)", contentView());
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_versionLabel);
    layout->addStretch(1);
    m_buttons = new QHBoxLayout;
    m_buttons->addStretch(1);
    layout->addLayout(m_buttons);
}

CheckingUpdateViewController::CheckingUpdateViewController(QWidget *parent)
    : UpdateDialogViewController(QStringLiteral("app_update_checking"), parent)
{
    auto *close = makeButton<QVCloseButton>("app_update_cancel", contentView());
    buttonRow()->addWidget(close);
    connect(close, &QKButton::clicked, this, &UpdateDialogViewController::closeAction);
}

LatestVersionViewController::LatestVersionViewController(QWidget *parent)
    : UpdateDialogViewController(QStringLiteral("app_update_latest"), parent)
{
    auto *close = makeButton<QVCommitButton>("app_update_ok", contentView());
    buttonRow()->addWidget(close);
    connect(close, &QKButton::clicked, this, &UpdateDialogViewController::closeAction);
}

CheckUpdateErrorViewController::CheckUpdateErrorViewController(QWidget *parent)
    : UpdateDialogViewController(QStringLiteral("app_update_error"), parent)
{
    auto *close = makeButton<QVCloseButton>("app_update_cancel", contentView());
    m_refresh = makeButton<QVCommitButton>("app_update_refresh", contentView());
    buttonRow()->addWidget(close);
    buttonRow()->addWidget(m_refresh);
    connect(close, &QKButton::clicked, this, &UpdateDialogViewController::closeAction);
    connect(m_refresh, &QKButton::clicked, this, &CheckUpdateErrorViewController::refreshAction);
}

NewVersionViewController::NewVersionViewController(const UpdateInfo &info, QWidget *parent)
    : QVAlertNibViewController(parent), m_info(info)
{
    setTitle(text("app_update_nav_title"));
    setFixedSize(480, 400);
    auto *layout = new QVBoxLayout(contentView());
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(makeLabel(qk::formatLocalized(text("app_update_new_version"), {info.version}), 15, "#FFFFFF", contentView()));

    m_history = new QTextBrowser(contentView());
    m_history->setObjectName(QStringLiteral("historyWebView"));
    // No scripts, no navigation: links go to the shell's opener.
    m_history->setOpenLinks(false);
    m_history->setOpenExternalLinks(false);
    m_history->setStyleSheet(QStringLiteral("QTextBrowser#historyWebView { background: #31313E; border: 1px solid "
                                            "rgba(255,255,255,0.1); border-radius: 4px; padding: 8px; }"));
    m_history->setHtml(info.updateInfo);
    connect(m_history, &QTextBrowser::anchorClicked, this, &NewVersionViewController::linkActivated);
    layout->addWidget(m_history, 1);

    m_forceTip = makeLabel(text("app_update_force_tip"), 12, "#FF6B6B", contentView());
    m_forceTip->setVisible(info.bForce);
    layout->addWidget(m_forceTip);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_nextTime = makeButton<QVCloseButton>(info.bForce ? "app_update_close_software" : "app_update_next_time", contentView());
    m_update = makeButton<QVCommitButton>("app_update_now", contentView());
    buttons->addWidget(m_nextTime);
    buttons->addWidget(m_update);
    layout->addLayout(buttons);
    connect(m_update, &QKButton::clicked, this, &NewVersionViewController::updateAction);
    connect(m_nextTime, &QKButton::clicked, this, &NewVersionViewController::closeAction);
}
