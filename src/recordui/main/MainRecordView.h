#pragma once

#include "uikit/BaseView.h"
#include "uikit/QKButton.h"

#include <array>
#include <functional>

// The start page of the main window: one large button per recording mode. A press
// stores the mode in AppSettings, then calls the mode's block.
class MainRecordView : public BaseView
{
    Q_OBJECT
public:
    explicit MainRecordView(QWidget *parent = nullptr);

    std::function<void()> fullScreenBlock;
    std::function<void()> cropScreenBlock;
    std::function<void()> webcamBlock;
    std::function<void()> soundBlock;

    QKButton *fullScreenRecordButton() const { return m_buttons[0]; }
    QKButton *cropScreenRecordButton() const { return m_buttons[1]; }
    QKButton *webcamRecordButton() const { return m_buttons[2]; }
    QKButton *soundRecordButton() const { return m_buttons[3]; }
    // The button of a record type (0 to 3).
    QKButton *modeButton(int recordType) const { return m_buttons.at(std::size_t(recordType)); }

    // The localized images of the four buttons, normal and under the mouse.
    static QStringList imageNames();

private:
    void modeAction(int recordType);

    std::array<QKButton *, 4> m_buttons{};
};
