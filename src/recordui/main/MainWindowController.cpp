#include "recordui/main/MainWindowController.h"

#include "uikit/QKTitleBarView.h"

#include "recordui/main/PresetChoices.h"

MainWindowController::MainWindowController(std::shared_ptr<RecordEngine> engine, QWidget *parent)
    : BaseWindowController(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    m_controller = new RecordViewController(std::move(engine));
    setContentViewController(m_controller);
    applyChrome(Chrome::Main, false);
    setFixedSize(recordui::frames::kWindowWidth, recordui::frames::kWindowHeight);
    // The kit's controls lie over the record view's own title bar: only their holder takes
    // the mouse, so the more, contact, log-in and user buttons beneath receive their clicks
    // (a press on the bar's background still moves the window).
    if (QKTitleBarView *bar = titleBarView(); bar && bar->closeButton() && bar->closeButton()->parentWidget() != bar)
        bar->setMask(QRegion(bar->closeButton()->parentWidget()->geometry()));
}
