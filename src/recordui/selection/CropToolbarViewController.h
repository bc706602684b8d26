#pragma once

#include "uikit/BaseViewController.h"

class QKButton;

// The two-button toolbar of a selected region: start (commit) and cancel. Dark chrome
// ("#22222D", corner radius 4); the overlay places it inside the region near its lower
// edge and fades it in.
class CropToolbarViewController : public BaseViewController
{
    Q_OBJECT
public:
    explicit CropToolbarViewController(QWidget *parent = nullptr);

    QKButton *startButton() const { return m_startButton; }
    QKButton *cancelButton() const { return m_cancelButton; }

    void startAction();
    void cancelAction();

signals:
    void cropToolbarDidSelectCommit(CropToolbarViewController *toolbar);
    void cropToolbarDidSelectCancel(CropToolbarViewController *toolbar);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QKButton *m_cancelButton = nullptr;
    QKButton *m_startButton = nullptr;
};
