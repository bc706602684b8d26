#pragma once

#include "uikit/BaseWindowController.h"

// The base of the main window's controller: the dark frameless chrome with a transparent title bar.
class QVWindowController : public BaseWindowController
{
    Q_OBJECT
public:
    explicit QVWindowController(QWidget *parent = nullptr);
};
