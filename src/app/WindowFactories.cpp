/*
 * Gives the process-wide window manager a callback for each window it is to create, then asks it
 * which kinds are left without one. The query has to come last, since an earlier one would also
 * report the kinds registered here.
 */
#include "app/WindowFactories.h"

#include "library/RecordFilesWindowController.h"
#include "platform/core/Log.h"
#include "recordui/controls/CountdownWindowController.h"
#include "recordui/settings/AppSettingsWindowController.h"

std::vector<PopWindowManager::WindowKind> registerWindowFactories()
{
    PopWindowManager &presenter = PopWindowManager::defaultManager();
    presenter.registerFactory(PopWindowManager::WindowKind::RecordFiles,
                              [] { return std::make_unique<RecordFilesWindowController>(); });
    presenter.registerFactory(PopWindowManager::WindowKind::AppSettings,
                              [] { return std::make_unique<AppSettingsWindowController>(); });
    // The countdown's factory takes an argument: each countdown gets its own completion callback,
    // moved on to the controller.
    presenter.registerCountdownFactory([](std::function<void()> completion) -> std::unique_ptr<QWidget> {
        return CountdownWindowController::showCountdownWindowWithCompetition(std::move(completion));
    });
    const std::vector<PopWindowManager::WindowKind> missing = presenter.kindsWithoutFactory();
    for (PopWindowManager::WindowKind kind : missing)
        LOG_ERROR(QStringLiteral("the window presenter cannot make the %1 window").arg(PopWindowManager::kindName(kind)));
    return missing;
}
