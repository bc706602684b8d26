#pragma once

#include "uikit/QKWindowEventReporter.h"

#include <QWidget>

// The base of the application's view controllers: the controller is its own view. Each
// time it comes on screen and each time it leaves, it reports its class name to the
// analytics hook of QKKitSettings.
class BaseViewController : public QWidget
{
    Q_OBJECT
public:
    explicit BaseViewController(QWidget *parent = nullptr);
    ~BaseViewController() override;

    QString title() const { return windowTitle(); }
    virtual void setTitle(const QString &title);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QKWindowEventReporter m_reporter;
};
