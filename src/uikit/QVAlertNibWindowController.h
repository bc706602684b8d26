#pragma once

#include "uikit/BaseWindowController.h"

// The base of the About, settings and recorded-files windows: only a close control, and a "#31313E" title bar showing the title over the "#22222D"
// body.
class QVAlertNibWindowController : public BaseWindowController
{
    Q_OBJECT
public:
    explicit QVAlertNibWindowController(QWidget *parent = nullptr);

    using BaseWindowController::containerView;
    QLabel *titleLabel() const { return titleBarView()->titleLabel(); }
    QString title() const { return m_title; }
    void setTitle(const QString &title);

private:
    QString m_title;
};
