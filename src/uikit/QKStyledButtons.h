#pragma once

#include "uikit/QKButton.h"

// The kit's styled buttons: each only presets the per-state look of QKButton.

// The confirming button of a dialog: accent background.
class QVCommitButton : public QKButton
{
    Q_OBJECT
public:
    explicit QVCommitButton(QWidget *parent = nullptr);
};

// The secondary button beside a commit button.
class QVCloseButton : public QKButton
{
    Q_OBJECT
public:
    explicit QVCloseButton(QWidget *parent = nullptr);
};

// A text link: light text that turns accent under the pointer.
class QVPlainButton : public QKButton
{
    Q_OBJECT
public:
    explicit QVPlainButton(QWidget *parent = nullptr);
};

// A text button with a thin border.
class QVBorderedPlainButton : public QKButton
{
    Q_OBJECT
public:
    explicit QVBorderedPlainButton(QWidget *parent = nullptr);
};

// A choice among several: selectable, with the radio images left of the title. It does
// not unselect its siblings.
class QKRadioButton : public QKButton
{
    Q_OBJECT
public:
    explicit QKRadioButton(QWidget *parent = nullptr);
};

// A check box: selectable, with the check images left of the title.
class QKCheckButton : public QKButton
{
    Q_OBJECT
public:
    explicit QKCheckButton(QWidget *parent = nullptr);
};

// The same check box, used for the log-in and agreement choices.
class QVCheckButton : public QKButton
{
    Q_OBJECT
public:
    explicit QVCheckButton(QWidget *parent = nullptr);
};

namespace qk {
// The image of that name from the kit settings; where the application carries none, a
// small stand-in drawn by the kit for the radio and check images.
QPixmap buttonImageNamed(const QString &name);
} // namespace qk
