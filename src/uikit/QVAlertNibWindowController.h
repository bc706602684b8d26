#pragma once

#include "uikit/QVTitledWindowController.h"

// The base of the About, settings and recorded-files windows: only a close control, and a
// "#31313E" title bar showing the title over the "#22222D" body. Escape closes them.
class QVAlertNibWindowController : public QVTitledWindowController
{
    Q_OBJECT
public:
    explicit QVAlertNibWindowController(QWidget *parent = nullptr) : QVTitledWindowController(Chrome::Alert, parent)
    {
        setClosesOnEscape(true);
    }
};
