#pragma once

#include <QWidget>

#include <memory>

// The application's main window. The shell keeps it as the application delegate's
// window: the default window of sheets and HUDs and the one a reopen brings back.
std::unique_ptr<QWidget> createMainWindow();
