/*
 * Creates the main window and registers it as the default window through a guarded pointer, which
 * reads null once the window is destroyed.
 */
#include "recordui/main/RecordingInterface.h"

#include "uikit/QKKitSettings.h"

#include <QPointer>
#include <QWidget>

namespace recordui {

std::unique_ptr<MainWindowController> makeMainWindow()
{
    auto window = std::make_unique<MainWindowController>();
    QPointer<QWidget> main(window.get());
    QKKitSettings::setDefaultWindowProvider([main]() -> QWidget * { return main; });
    return window;
}

} // namespace recordui
