#pragma once

#include "uikit/BaseWindowController.h"

// What the windows with a "#31313E" title bar over the "#22222D" body share: the
// title, shown in the bar and given to the window system.
class QVTitledWindowController : public BaseWindowController
{
    Q_OBJECT
public:
    using BaseWindowController::containerView;
    QLabel *titleLabel() const { return titleBarView()->titleLabel(); }
    QString title() const { return m_title; }
    void setTitle(const QString &title);

protected:
    QVTitledWindowController(Chrome chrome, QWidget *parent);

private:
    QString m_title;
};
