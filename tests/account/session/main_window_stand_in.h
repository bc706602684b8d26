#pragma once

// The main window that the account windows open over in the display tests: shown at a fixed
// place, filled with a colour of the test's own when one is given, and made the kit's default
// window.

#include "support/test_support.h"
#include "uikit/QKKitSettings.h"

#include <QColor>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace account_test {

// Null when the window did not appear on the display.
inline std::unique_ptr<QWidget> showMainWindowStandIn(const QColor &colour = QColor())
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Main window"));
    if (colour.isValid()) {
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, colour);
        window->setPalette(palette);
    }
    window->setGeometry(200, 150, 900, 640);
    window->show();
    QWidget *main = window.get();
    if (!testing_support::waitFor(
            [main] { return main->isVisible() && main->windowHandle() && main->windowHandle()->isExposed(); }))
        return nullptr;
    QKKitSettings::setDefaultWindowProvider([main]() -> QWidget * { return main; });
    return window;
}

} // namespace account_test
