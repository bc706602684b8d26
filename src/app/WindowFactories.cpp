#include "app/WindowFactories.h"

#include "shell/PopWindowManager.h"

void registerWindowFactories()
{
    [[maybe_unused]] PopWindowManager &presenter = PopWindowManager::defaultManager();
    // The recorded-files window, the settings window and the countdown register here as
    // their subsystems land, e.g.:
    //   presenter.registerFactory(PopWindowManager::WindowKind::AppSettings,
    //                             [] { return std::make_unique<AppSettingsWindowController>(); });
}
