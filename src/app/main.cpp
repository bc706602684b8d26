#include "platform/core/Log.h"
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

    // The main window gets its content from the recording interface later.
    QWidget mainWindow;
    mainWindow.setObjectName(QStringLiteral("MainWindow"));
    mainWindow.setWindowTitle(ZXLocalizedString(QStringLiteral("app_name")));
    mainWindow.resize(720, 480);
    mainWindow.show();

    const int status = app.exec();
    LOG_INFO(QStringLiteral("application exits with status %1").arg(status));
    return status;
}
