#pragma once

#include "uikit/BaseView.h"

#include <QLabel>

#include <functional>

class QVCommitButton;

// The placeholder shown when content could not be fetched: an image, the localized
// error text and a retry button that runs refreshBlock.
class NetworkErrorView : public BaseView
{
    Q_OBJECT
public:
    using RefreshBlock = std::function<void()>;

    explicit NetworkErrorView(QWidget *parent = nullptr);

    // A new view from the interface-file registry, under the class's own name.
    static NetworkErrorView *view();

    QLabel *errorImageView() const { return m_errorImageView; }
    QLabel *errorInfoLabel() const { return m_errorInfoLabel; }
    QVCommitButton *refreshButton() const { return m_refreshButton; }

    void setRefreshBlock(RefreshBlock block) { m_refreshBlock = std::move(block); }
    void refreshAction();

private:
    QLabel *m_errorImageView = nullptr;
    QLabel *m_errorInfoLabel = nullptr;
    QVCommitButton *m_refreshButton = nullptr;
    RefreshBlock m_refreshBlock;
};
