#pragma once

#include "recordui/main/RecordViewController.h"
#include "uikit/BaseWindowController.h"

// The application's main window: a fixed frameless window whose content is the record
// view controller; the kit's close and minimise controls lie over its title bar.
class MainWindowController : public BaseWindowController
{
    Q_OBJECT
public:
    explicit MainWindowController(std::shared_ptr<RecordEngine> engine = nullptr, QWidget *parent = nullptr);

    RecordViewController *recordViewController() const { return m_controller; }

private:
    RecordViewController *m_controller = nullptr;
};
