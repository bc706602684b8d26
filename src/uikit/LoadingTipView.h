#pragma once

#include "uikit/BaseView.h"

#include <QLabel>

// The placeholder shown while content loads: an image over the localized "loading" text.
class LoadingTipView : public BaseView
{
    Q_OBJECT
public:
    explicit LoadingTipView(QWidget *parent = nullptr);

    // A new view from the interface-file registry, under the class's own name.
    static LoadingTipView *view();

    QLabel *loadingImageView() const { return m_loadingImageView; }
    QLabel *loadingTipLabel() const { return m_loadingTipLabel; }

private:
    QLabel *m_loadingImageView = nullptr;
    QLabel *m_loadingTipLabel = nullptr;
};
