#include "shell/UpdateControlModel.h"

#include "engine/RecordManager.h"
#include "platform/core/Log.h"
#include "shell/AppDelegate.h"
#include "shell/LogserverManager.h"
#include "shell/UpdateWindows.h"
#include "shell/UrlOpener.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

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
    if (!background)
        queue(new CheckingUpdateViewController);
    m_viewModel->getNetUpdateInfoWithIsAutoUpdate(
        background, [self = QPointer(this), background](std::optional<UpdateInfo> info) {
            if (!self)
                return;
            if (!background)
                self->dismissAlertItem();
            // The silent check shows nothing but a new version.
            if (info && (info->bForce || info->bLatest))
                self->showNewVersionWindowWithInfo(*info);
            else if (!background && info)
                self->showNoUpdateWindow();
            else if (!background)
                self->showUpdateErrorWindow();
            emit self->checkFinished(background);
        });
}

template <typename Controller>
QKAlertItemPtr UpdateControlModel::queue(Controller *controller, QKAlertItem::CloseBlock closeBlock)
{
    const QKAlertItemPtr item = QKAlertItem::initWithController(controller, std::move(closeBlock));
    // Each dialog ends its own item, whether or not it is still the current one.
    connect(controller, &Controller::closeAction, this, [weak = std::weak_ptr(item)] {
        if (const QKAlertItemPtr own = weak.lock())
            QKAlertController::removeAlertItem(own);
    });
    setItem(item);
    return item;
}

void UpdateControlModel::setItem(const QKAlertItemPtr &item)
{
    removeItem(m_item);
    m_item = item;
    if (item)
        QKAlertController::addAlertItem(item);
}

bool UpdateControlModel::isForcedNewVersionItem(const QKAlertItemPtr &item) const
{
    return item && m_newVersionForced && item == m_newVersionItem.lock();
}

void UpdateControlModel::removeItem(const QKAlertItemPtr &item)
{
    if (!item || isForcedNewVersionItem(item))
        return;
    // A new-version dialog dropped before it was shown runs no close block: the next
    // answer with a new version may show its dialog again.
    if (item == m_newVersionItem.lock() && item->state() != QKAlertItem::Active) {
        m_newVersionShown = false;
        m_newVersionItem.reset();
    }
    QKAlertController::removeAlertItem(item);
}

void UpdateControlModel::dismissAlertItem()
{
    removeItem(m_item);
}

void UpdateControlModel::showNoUpdateWindow()
{
    queue(new LatestVersionViewController);
}

void UpdateControlModel::showUpdateErrorWindow()
{
    auto *error = new CheckUpdateErrorViewController;
    connect(error, &CheckUpdateErrorViewController::refreshAction, this, [this] { startCheckingUpdateInBackound(false); });
    queue(error);
}

void UpdateControlModel::showNewVersionWindowWithInfo(const UpdateInfo &info)
{
    if (m_newVersionShown)
        return;
    m_newVersionShown = true;
    m_newVersionForced = info.bForce;
    auto *controller = new NewVersionViewController(info);
    connect(controller, &NewVersionViewController::linkActivated, this, &UpdateControlModel::openLink);
    // Leaving the dialog of a forced update ends the application: the close block runs
    // however the dialog goes.
    const QKAlertItemPtr item = queue(controller, [self = QPointer(this), forced = info.bForce, info](qint64) {
        if (!self)
            return;
        self->m_newVersionShown = false;
        self->m_newVersionItem.reset();
        if (forced)
            self->terminate(info);
    });
    m_newVersionItem = item;
    connect(controller, &NewVersionViewController::updateAction, this, [this, info, weak = std::weak_ptr(item)] {
        const bool opened = openDownload(info);
        // A forced update whose address could not be opened keeps its dialog: the user
        // reads the alert and can still quit from it.
        if (!opened && info.bForce)
            return;
        if (const QKAlertItemPtr own = weak.lock())
            QKAlertController::removeAlertItem(own);
    });
}

void UpdateControlModel::terminate(const UpdateInfo &forced)
{
    if (m_terminate) {
        m_terminate();
        return;
    }
    AppDelegate *delegate = AppDelegate::sharedDelegate();
    if (!delegate) {
        LOG_ERROR(QStringLiteral("%1: no application delegate to quit through").arg(QLatin1String(__func__)));
        return;
    }
    // A forced update is never skipped: a user who keeps the running recording instead of
    // quitting gets the update's dialog again once the recording has ended.
    delegate->requestQuit([self = QPointer(this), forced, weakDelegate = QPointer(delegate)] {
        if (self && weakDelegate)
            self->holdUntilRecordingEnds(forced, weakDelegate);
    });
}

void UpdateControlModel::holdUntilRecordingEnds(const UpdateInfo &forced, AppDelegate *delegate)
{
    LOG_INFO(QStringLiteral("%1: the forced update waits for the recording to end").arg(QLatin1String(__func__)));
    m_heldForced = forced;
    m_heldBy = delegate;
    disconnect(m_heldConnection);
    // Queued: the recording's own state has settled when the check runs.
    m_heldConnection = connect(delegate, &AppDelegate::recordingActivityChanged, this,
                               &UpdateControlModel::showHeldForcedUpdate, Qt::QueuedConnection);
    disconnect(m_heldFinishConnection);
    if (const std::shared_ptr<RecordManager> manager = delegate ? delegate->recordManager() : nullptr)
        m_heldFinishConnection = connect(manager.get(), &RecordManager::recordingFinished, this,
                                         &UpdateControlModel::showHeldForcedUpdate, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &UpdateControlModel::showHeldForcedUpdate, Qt::QueuedConnection);
}

void UpdateControlModel::showHeldForcedUpdate()
{
    if (!m_heldForced || (m_heldBy && m_heldBy->isRecordingOrStarting()))
        return;
    const UpdateInfo forced = *m_heldForced;
    m_heldForced.reset();
    disconnect(m_heldConnection);
    disconnect(m_heldFinishConnection);
    showNewVersionWindowWithInfo(forced);
}

bool UpdateControlModel::openDownload(const UpdateInfo &info)
{
    const QUrl url(info.pkgUrl, QUrl::StrictMode);
    // The package comes over https only: a plain-http address could be changed on its way.
    if (!UrlOpener::isAllowed(url) || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        LOG_WARN(QStringLiteral("the download address is not an https address: it is not opened"));
        QKProgressHUD::showErrorAlertWithTitle(
            ZXLocalizedString(QStringLiteral("app_update_download_refused_title")),
            qk::formatLocalized(ZXLocalizedString(QStringLiteral("app_update_download_refused_desc")), {info.version}),
            {});
        return false;
    }
    return UrlOpener(m_openUrl).open(url);
}

void UpdateControlModel::openLink(const QUrl &url)
{
    // Refusals and failures are logged and shown by the opener itself.
    UrlOpener(m_openUrl).open(url);
}
