#include "recordui/main/MainWindowController.h"

#include "recordui/main/PresetChoices.h"

MainWindowController::MainWindowController(std::shared_ptr<RecordEngine> engine, QWidget *parent)
    : BaseWindowController(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    m_controller = new RecordViewController(std::move(engine));
    setContentViewController(m_controller);
    applyChrome(Chrome::Main, false);
    setFixedSize(recordui::frames::kWindowWidth, recordui::frames::kWindowHeight);
}
