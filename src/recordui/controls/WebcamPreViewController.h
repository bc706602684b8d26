#pragma once

#include "recordui/controls/WebcamSource.h"
#include "uikit/BaseViewController.h"
#include "uikit/QVAlertWindowController.h"

#include <QPointer>

#include <functional>
#include <memory>

#include "recordui/controls/CameraPreviewWidget.h"
class QKTrackView;
class QLabel;
struct Notification;

// The content of the webcam preview window: the camera's picture, aspect-fit on the dark
// ground, under a title bar that shows only while the pointer is over the window (it
// hides 1 s after opening). It starts its source when it comes on screen and stops it
// when it leaves; while on screen it follows "NotificationVideoDeviceChanged".
class WebcamPreViewController : public BaseViewController
{
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 22;
    static constexpr int kTitleBarHideDelayMs = 1000;

    // `backend` answers device look-ups for the device-change notice.
    WebcamPreViewController(std::unique_ptr<WebcamSource> source, std::shared_ptr<WebcamBackend> backend,
                            QWidget *parent = nullptr);
    ~WebcamPreViewController() override;

    void setTitle(const QString &title) override;
    // Hides or shows the title bar and the window's close button together.
    void setTitleBarHidden(bool hidden);
    bool isTitleBarHidden() const;

    // Shows another picture widget (a recording's) in place of the current one.
    void changePreviewLayer(CameraPreviewWidget *preview);
    // Switches the source to the camera of the notice's "uniqueID"; an id that is not
    // connected (any more) changes nothing.
    void deviceChanged(const Notification &notice);
    // Points the preview at another camera.
    void switchToDevice(const WebcamDevice &device);

    WebcamSource *capture() const { return m_capture.get(); }
    CameraPreviewWidget *previewLayer() const { return m_previewLayer; }
    QKTrackView *containerView() const { return m_containerView; }
    QWidget *titleBarView() const { return m_titleBarView; }
    QLabel *titleLabel() const { return m_titleLabel; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setupPreviewLayer();
    void placePreview();

    std::unique_ptr<WebcamSource> m_capture;
    std::shared_ptr<WebcamBackend> m_backend;
    QKTrackView *m_containerView = nullptr;
    QWidget *m_titleBarView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QPointer<CameraPreviewWidget> m_previewLayer;
    quint64 m_deviceObserver = 0;
};

// The small floating window of the webcam preview: 320 x 180, 20 from the right and the
// bottom of the primary screen's available area, above ordinary windows, movable by its
// background. Its close button and every other close ask `shouldClose` first.
class WebcamWindowCntroller : public QVAlertWindowController
{
    Q_OBJECT
public:
    static constexpr QSize kSize{320, 180};
    static constexpr int kMargin = 20;

    explicit WebcamWindowCntroller(QWidget *parent = nullptr);

    // Where the window goes within `availableArea` (logical coordinates, y down).
    static QRect frameInArea(const QRect &availableArea);

    void setShouldCloseHandler(std::function<bool()> handler) { m_shouldClose = std::move(handler); }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    std::function<bool()> m_shouldClose;
};
