#pragma once

#include "uikit/QVTitledWindowController.h"

// The base of the windows with the main chrome: close and minimise controls, and a
// "#31313E" title bar showing the title over the "#22222D" body.
class QVNibWindowController : public QVTitledWindowController
{
    Q_OBJECT
public:
    explicit QVNibWindowController(QWidget *parent = nullptr) : QVTitledWindowController(Chrome::Main, parent) {}
};
