#pragma once

#include "shell/UpdateViewModel.h"
#include "uikit/QKAlertItem.h"

#include <QObject>
#include <QUrl>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AppDelegate;
class LogServerClient;

// The update check: silent at launch, or asked for by the user with a "checking" dialog
// and a result dialog. A newer version shows its notes and a download button; leaving a
// forced update's dialog in any way quits the application through the quit check.
// Main thread only; the request itself does not block it.
//
// A forced update's dialog is never taken away by another update dialog: whether it is
// on screen or still waits in the dialog queue, it stays until the user leaves it, which
// quits. Other update dialogs replace each other as they come. A forced update left
// during a recording asks the quit question; when the user keeps recording instead, the
// forced update's dialog comes back as soon as the recording (or its start) has ended.
class UpdateControlModel : public QObject
{
    Q_OBJECT
public:
    static UpdateControlModel &sharedInstance();
    explicit UpdateControlModel(LogServerClient &client, QObject *parent = nullptr);
    ~UpdateControlModel() override;

    void startCheckingUpdateInBackound(bool background);

    void showNewVersionWindowWithInfo(const UpdateInfo &info);
    void showNoUpdateWindow();
    void showUpdateErrorWindow();
    // Removes the current update dialog (a forced update's dialog stays).
    void dismissAlertItem();

    bool isNewVerWindowShow() const { return m_newVersionShown; }
    QKAlertItemPtr item() const { return m_item; }

    // How the application is asked to quit (default: the application delegate's quit
    // check) and how a web address is opened (default: the shell's http/https opener).
    // A download address that is not https, and a link that is not http or https, never
    // reaches the opener.
    void setTerminateHandler(std::function<void()> handler) { m_terminate = std::move(handler); }
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_openUrl = std::move(opener); }

signals:
    // A check's answer (or its absence) has been handled: its dialog, if any, is queued.
    void checkFinished(bool background);

private:
    // `controller` in a new item that becomes the current one; its closeAction ends it.
    template <typename Controller>
    QKAlertItemPtr queue(Controller *controller, QKAlertItem::CloseBlock closeBlock = {});
    void setItem(const QKAlertItemPtr &item);
    // Takes `item` out of the queue, unless it is a forced update's dialog.
    void removeItem(const QKAlertItemPtr &item);
    bool isForcedNewVersionItem(const QKAlertItemPtr &item) const;
    // Quits through the quit check for the forced update `forced`.
    void terminate(const UpdateInfo &forced);
    // The quit was declined during a recording: `forced` waits for the recording to end.
    void holdUntilRecordingEnds(const UpdateInfo &forced, AppDelegate *delegate);
    void showHeldForcedUpdate();
    // Opens the download address; a refused or missing address is logged and shown.
    bool openDownload(const UpdateInfo &info);
    void openLink(const QUrl &url);

    std::unique_ptr<UpdateViewModel> m_viewModel;
    QKAlertItemPtr m_item;
    bool m_newVersionShown = false;
    std::weak_ptr<QKAlertItem> m_newVersionItem;
    bool m_newVersionForced = false;
    std::function<void()> m_terminate;
    std::optional<UpdateInfo> m_heldForced;
    QPointer<AppDelegate> m_heldBy;
    QMetaObject::Connection m_heldConnection;
    QMetaObject::Connection m_heldFinishConnection;
    std::function<bool(const QUrl &)> m_openUrl;
};
