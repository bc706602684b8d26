#pragma once

#include "recordui/main/MainWindowController.h"

#include <memory>

namespace recordui {
// The application's main window, the window every other one falls back on.
std::unique_ptr<MainWindowController> makeMainWindow();
} // namespace recordui
