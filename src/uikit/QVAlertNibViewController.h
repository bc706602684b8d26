#pragma once

#include "uikit/BaseViewController.h"

#include <QLabel>
#include <QVBoxLayout>

// The base of dialog contents shown through the dialog queue: a "#31313E" title bar with
// the controller's title over a "#22222D" body. Subclasses fill contentView().
class QVAlertNibViewController : public BaseViewController
{
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 32;

    explicit QVAlertNibViewController(QWidget *parent = nullptr);

    QWidget *containerView() const { return m_containerView; }
    QWidget *titleBarView() const { return m_titleBarView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QWidget *contentView() const { return m_contentView; }

    void setTitle(const QString &title) override;

private:
    QWidget *m_containerView = nullptr;
    QWidget *m_titleBarView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QWidget *m_contentView = nullptr;
};
