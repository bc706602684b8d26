#pragma once

#include "shell/UpdateViewModel.h"
#include "uikit/QKAlertItem.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class LogServerClient;

// The update check: silent at launch, or asked for by the user with a "checking" dialog
// and a result dialog. A newer version shows its notes and a download button; leaving a
// forced update's dialog in any way quits the application through the quit check.
// Main thread only; the request itself does not block it.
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
    void dismissAlertItem();

    bool isNewVerWindowShow() const { return m_newVersionShown; }
    QKAlertItemPtr item() const { return m_item; }

    // How the application is asked to quit (default: the application delegate's quit
    // check) and how a download address is opened (default: the shell's http/https opener).
    void setTerminateHandler(std::function<void()> handler) { m_terminate = std::move(handler); }
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_openUrl = std::move(opener); }

private:
    void setItem(const QKAlertItemPtr &item);
    void terminate();
    void openUrl(const QString &address);

    std::unique_ptr<UpdateViewModel> m_viewModel;
    QKAlertItemPtr m_item;
    bool m_newVersionShown = false;
    std::function<void()> m_terminate;
    std::function<bool(const QUrl &)> m_openUrl;
};
