#pragma once

#include "recordui/main/PresetPanel.h"

#include <QLabel>
#include <QPointer>

#include <functional>

// The preset panel of the full-screen, region and webcam modes: quality, frame rate,
// webcam preview on / off with a camera menu, system sound and microphone.
class ScreenPresetView : public PresetPanel
{
    Q_OBJECT
public:
    explicit ScreenPresetView(QWidget *parent = nullptr);

    std::function<void(bool)> enableWebcamBlock;

    QKButton *quantityButton() const { return m_quantityButton; }
    QKButton *framerateButton() const { return m_framerateButton; }
    QKButton *webcamButton() const { return m_webcamButton; }
    QKButton *webcamSelectButton() const { return m_webcamSelectButton; }
    QLabel *webcamStateImageView() const { return m_webcamStateImageView; }
    PresetComboBox *quantityMenu() const { return m_quantityMenu; }
    PresetComboBox *framerateMenu() const { return m_framerateMenu; }
    PresetComboBox *webcamMenu() const { return m_webcamMenu; }

    // The last camera menu; null once it has gone.
    QKMenu *cameraMenu() const { return m_cameraMenu; }
    void webcamSelectAction();
    // A choice in the camera menu: the camera of that id, when it is still there.
    void chooseCamera(const QString &cameraId);

private:
    void webcamMenuAction(int index);

    QKButton *m_quantityButton = nullptr;
    QKButton *m_framerateButton = nullptr;
    QKButton *m_webcamButton = nullptr;
    QKButton *m_webcamSelectButton = nullptr;
    QLabel *m_webcamStateImageView = nullptr;
    PresetComboBox *m_quantityMenu = nullptr;
    PresetComboBox *m_framerateMenu = nullptr;
    PresetComboBox *m_webcamMenu = nullptr;
    QPointer<QKMenu> m_cameraMenu;
};
