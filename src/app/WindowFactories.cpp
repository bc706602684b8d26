#include "app/WindowFactories.h"

#include "library/RecordFilesWindowController.h"
#include "recordui/settings/AppSettingsWindowController.h"
#include "shell/PopWindowManager.h"

void registerWindowFactories()
{
    PopWindowManager &presenter = PopWindowManager::defaultManager();
    presenter.registerFactory(PopWindowManager::WindowKind::RecordFiles,
                              [] { return std::make_unique<RecordFilesWindowController>(); });
    presenter.registerFactory(PopWindowManager::WindowKind::AppSettings,
                              [] { return std::make_unique<AppSettingsWindowController>(); });
}
