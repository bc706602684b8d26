/*
 * Builds the preset columns of the screen recording panel and writes what the user picks to the
 * shared AppSettings. Quantity and frame rate picks are stored directly, while the webcam switch
 * also runs enableWebcamBlock and updates the badge over its icon. The pull-down button lists the
 * cameras present, and a pick goes by device id to chooseCamera, which stores it and then posts a
 * notification. In the other direction, a notification that the webcam window closed turns the
 * switch and badge to off.
 */
#include "recordui/main/ScreenPresetView.h"

#include "engine/AppSettings.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

namespace frames = recordui::frames;

namespace {
constexpr int kColumnGap = 28;
// The values are column positions. WebcamColumn goes to both addColumn and panelBadge, so the
// badge is placed by the same position as the webcam icon.
enum Place { QuantityColumn = 0, FramerateColumn, WebcamColumn, SoundColumn, MicrophoneColumn };
} // namespace

ScreenPresetView::ScreenPresetView(QWidget *parent)
    : PresetPanel(frames::kScreenPanelWidth, kColumnGap, parent)
{
    AppSettings &settings = AppSettings::sharedSettings();
    const Column quantity = addColumn(QuantityColumn, QStringLiteral("common_icon_clarity"),
                                      QStringLiteral("record_preset_tooltip_quantity"),
                                      AppSettings::availableQuantityTypeStr(), recordui::quantityIndex(settings.quantity()));
    m_quantityButton = quantity.icon;
    m_quantityMenu = quantity.menu;
    const Column framerate = addColumn(FramerateColumn, QStringLiteral("common_icon_frame-rate"),
                                       QStringLiteral("record_preset_tooltip_framerate"),
                                       AppSettings::availableVideoFrameRateStr(),
                                       recordui::framerateIndex(settings.framerate()));
    m_framerateButton = framerate.icon;
    m_framerateMenu = framerate.menu;
    // The switch starts from whether the camera window is showing, not from the stored
    // enablewebcam setting.
    const bool webcamShowing = services()->isCameraWindowShowing();
    const Column webcam = addColumn(WebcamColumn, QStringLiteral("common_icon_camera"),
                                    QStringLiteral("record_preset_tooltip_camera"), presetSwitchItems(),
                                    recordui::switchIndex(webcamShowing));
    m_webcamButton = webcam.icon;
    m_webcamMenu = webcam.menu;
    m_webcamStateImageView = new QLabel(this);
    m_webcamStateImageView->setScaledContents(true);
    m_webcamStateImageView->setPixmap(QKKitSettings::imageNamed(QStringLiteral("common_icon_close")));
    m_webcamStateImageView->setGeometry(frames::panelBadge(WebcamColumn, kColumnGap));
    // The badge marks the off state, so its visibility is the inverse of the switch here and in
    // both later updates.
    m_webcamStateImageView->setVisible(!webcamShowing);
    m_webcamSelectButton = recordui::makeImageButton(this, QStringLiteral("common_icon_pull-down"),
                                                     QStringLiteral("common_icon_pull-down_h"));
    m_webcamSelectButton->setGeometry(frames::cameraMenuButton());
    addSoundColumns(SoundColumn, MicrophoneColumn);

    connect(m_quantityMenu, &PresetComboBox::activated, this, [](int index) {
        // The index counts entries of availableQuantityTypeStr(), which filled the menu, so both
        // lists must keep the same order. With three values, an index of -1 or 3 stores nothing.
        const QList<qint64> values = AppSettings::availableQuantityType();
        if (index >= 0 && index < values.size())
            AppSettings::sharedSettings().setQuantity(values.at(index));
    });
    connect(m_framerateMenu, &PresetComboBox::activated, this, [](int index) {
        // The entry's text is parsed to a number: "30" is stored as 30.0. Text that isn't a plain
        // number would become 0, so units belong only in the list that fills the menu.
        const QStringList rates = AppSettings::availableVideoFrameRate();
        if (index >= 0 && index < rates.size())
            AppSettings::sharedSettings().setFramerate(rates.at(index).toFloat());
    });
    connect(m_webcamMenu, &PresetComboBox::activated, this, &ScreenPresetView::webcamMenuAction);
    connect(m_webcamSelectButton, &QKButton::clicked, this, &ScreenPresetView::webcamSelectAction);
    NotificationCenter::defaultCenter().addObserver(QLatin1String(recordcontrols::kNotificationWebcamWindowClosed), this,
                                                    [this](const Notification &) {
                                                        // Only the controls change here; neither
                                                        // enableWebcamBlock nor the stored setting is
                                                        // touched directly.
                                                        m_webcamMenu->setCurrentIndex(recordui::switchIndex(false));
                                                        m_webcamStateImageView->show();
                                                    });
}

void ScreenPresetView::webcamMenuAction(int index)
{
    const bool on = recordui::switchOn(index);
    // The block is optional and runs before the setting is written, so code in it that reads
    // enablewebcam still gets the previous value.
    if (enableWebcamBlock)
        enableWebcamBlock(on);
    AppSettings::sharedSettings().setEnablewebcam(on);
    m_webcamStateImageView->setVisible(!on);
}

void ScreenPresetView::webcamSelectAction()
{
    const QList<RecordServices::Camera> cameras = services()->availableCameras();
    const QString current = AppSettings::sharedSettings().webcamId();
    QStringList titles;
    QStringList ids;
    // Stays -1 when no listed camera has the stored id.
    int checked = -1;
    for (const RecordServices::Camera &camera : cameras) {
        // Read before the append, the size is this camera's own index: for the third camera it is
        // 2.
        if (camera.id == current)
            checked = int(ids.size());
        titles.append(camera.name);
        ids.append(camera.id);
    }
    // The menu remembers the ids it was made with: a choice names a device, not a title.
    m_cameraMenu = popKitMenu(QKSystemMenu::Camera, titles, checked, false,
                                        [self = QPointer<ScreenPresetView>(this), ids](int index) {
                                            // The guarded pointer covers a choice that arrives
                                            // after the view is destroyed.
                                            if (self && index < ids.size())
                                                self->chooseCamera(ids.at(index));
                                        },
                                        m_webcamSelectButton,
                                        ZXLocalizedString(QStringLiteral("record_camera_none_found")));
}

void ScreenPresetView::chooseCamera(const QString &cameraId)
{
    AppSettings &settings = AppSettings::sharedSettings();
    const QList<RecordServices::Camera> cameras = services()->availableCameras();
    // The cameras are listed afresh because one may have been unplugged while the menu was open.
    const auto camera = std::find_if(cameras.begin(), cameras.end(),
                                     [&cameraId](const RecordServices::Camera &c) { return c.id == cameraId; });
    if (camera == cameras.end()) {
        LOG_WARN(QStringLiteral("%1: the chosen camera is gone; the camera stays as it was").arg(QString::fromLatin1(__func__)));
        return;
    }
    // Picking the current camera again writes nothing and posts no notification.
    if (camera->id == settings.webcamId())
        return;
    // Id and name are stored together before the post, so observers that read the settings find
    // the new camera.
    settings.setWebcamId(camera->id);
    settings.setWebcamName(camera->name);
    // The queued block needs its own copy, since the local list that `camera` points into is gone
    // once this method returns.
    const QString id = camera->id;
    DispatchQueue::main().async([id] {
        NotificationCenter::defaultCenter().post(QLatin1String(recordcontrols::kNotificationVideoDeviceChanged), nullptr,
                                                 {{QStringLiteral("uniqueID"), id}});
    });
}
