#include "app/MainWindow.h"

#include "shell/VersionUtil.h"
#include "uikit/QVWindowController.h"

std::unique_ptr<QWidget> createMainWindow()
{
    auto window = std::make_unique<QVWindowController>();
    window->setObjectName(QStringLiteral("MainWindow"));
    window->setWindowTitle(VersionUtil::displayName());
    window->resize(720, 480);
    return window;
}
