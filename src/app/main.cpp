#include "engine/ConfigManager.h"
#include "platform/core/Log.h"
#include "recordui/main/RecordingInterface.h"
#include "sysaudio/VAExitCleanup.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    // Before any thread exists, so that every later thread inherits the blocked signals.
    VAExitCleanup::blockTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Movira"));
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    // Every start shows the interface in Simplified Chinese, before any window exists.
    ZXLocalization::standardLocalization().setupWithLanguage(QStringLiteral("zh"));

    // The configuration folder, the settings and the list of recordings.
    ConfigManager::sharedInstance().loadConfiguration();

    const std::unique_ptr<MainWindowController> mainWindow = recordui::makeMainWindow();
    mainWindow->showWindow();

    const int status = app.exec();
    LOG_INFO(QStringLiteral("application exits with status %1").arg(status));
    return status;
}
