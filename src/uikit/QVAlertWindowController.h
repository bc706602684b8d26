#pragma once

#include "uikit/BaseWindowController.h"

// The base of the small tool windows: the dark frameless chrome with a transparent title bar.
class QVAlertWindowController : public BaseWindowController
{
    Q_OBJECT
public:
    explicit QVAlertWindowController(QWidget *parent = nullptr);
};
