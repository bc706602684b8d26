#include "shell/UpdateControlModel.h"

#include "platform/core/Log.h"
#include "shell/AppDelegate.h"
#include "shell/LogserverManager.h"
#include "shell/UpdateWindows.h"
#include "shell/UrlOpener.h"
#include "uikit/QKAlertController.h"

#include <QPointer>

UpdateControlModel &UpdateControlModel::sharedInstance()
{
    static UpdateControlModel *instance = new UpdateControlModel(LogserverManager::sharedInstance().client());
    return *instance;
}

UpdateControlModel::UpdateControlModel(LogServerClient &client, QObject *parent)
    : QObject(parent), m_viewModel(std::make_unique<UpdateViewModel>(client))
{
}

UpdateControlModel::~UpdateControlModel() = default;

void UpdateControlModel::startCheckingUpdateInBackound(bool background)
{
    if (!background) {
        auto *checking = new CheckingUpdateViewController;
        connect(checking, &UpdateDialogViewController::closeAction, this, &UpdateControlModel::dismissAlertItem);
        setItem(QKAlertItem::initWithController(checking));
    }
    m_viewModel->getNetUpdateInfoWithIsAutoUpdate(background, [self = QPointer(this), background](std::optional<UpdateInfo> info) {
        if (!self)
            return;
        if (!background)
            self->dismissAlertItem();
        if (info && (info->bForce || info->bLatest))
            self->showNewVersionWindowWithInfo(*info);
        else if (background)
            return;
        else if (info)
            self->showNoUpdateWindow();
        else
            self->showUpdateErrorWindow();
    });
}

void UpdateControlModel::setItem(const QKAlertItemPtr &item)
{
    if (m_item)
        QKAlertController::removeAlertItem(m_item);
    m_item = item;
    if (item)
        QKAlertController::addAlertItem(item);
}

void UpdateControlModel::dismissAlertItem()
{
    if (const QKAlertItemPtr item = m_item)
        QKAlertController::removeAlertItem(item);
}

void UpdateControlModel::showNoUpdateWindow()
{
    auto *latest = new LatestVersionViewController;
    connect(latest, &UpdateDialogViewController::closeAction, this, &UpdateControlModel::dismissAlertItem);
    setItem(QKAlertItem::initWithController(latest));
}

void UpdateControlModel::showUpdateErrorWindow()
{
    auto *error = new CheckUpdateErrorViewController;
    connect(error, &UpdateDialogViewController::closeAction, this, &UpdateControlModel::dismissAlertItem);
    connect(error, &CheckUpdateErrorViewController::refreshAction, this, [this] { startCheckingUpdateInBackound(false); });
    setItem(QKAlertItem::initWithController(error));
}

void UpdateControlModel::showNewVersionWindowWithInfo(const UpdateInfo &info)
{
    if (m_newVersionShown)
        return;
    m_newVersionShown = true;
    auto *controller = new NewVersionViewController(info);
    const bool forced = info.bForce;
    // Leaving the dialog of a forced update ends the application: the close block runs
    // however the dialog goes.
    connect(controller, &NewVersionViewController::updateAction, this, [this, address = info.pkgUrl] {
        if (!address.isEmpty())
            openUrl(address);
        dismissAlertItem();
    });
    connect(controller, &NewVersionViewController::closeAction, this, &UpdateControlModel::dismissAlertItem);
    connect(controller, &NewVersionViewController::linkActivated, this, [this](const QUrl &url) { openUrl(url.toString()); });
    setItem(QKAlertItem::initWithController(controller, [self = QPointer(this), forced](qint64) {
        if (!self)
            return;
        self->m_newVersionShown = false;
        if (forced)
            self->terminate();
    }));
}

void UpdateControlModel::terminate()
{
    if (m_terminate) {
        m_terminate();
        return;
    }
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->requestQuit();
}

void UpdateControlModel::openUrl(const QString &address)
{
    const QUrl url(address);
    if (!UrlOpener::isAllowed(url)) {
        LOG_WARN(QStringLiteral("the download address is not an http or https address: it is not opened"));
        return;
    }
    if (m_openUrl)
        m_openUrl(url);
    else
        UrlOpener().open(url);
}
