#pragma once

#include "uikit/BaseWindowController.h"

// The base of the small tool windows: the dark frameless chrome with a transparent title
// bar. Return presses the window's default button and Escape its cancel button, when it
// has them (see qk::setDialogDefaultButton).
class QVAlertWindowController : public BaseWindowController
{
    Q_OBJECT
public:
    explicit QVAlertWindowController(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
