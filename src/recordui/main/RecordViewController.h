#pragma once

#include "account/UserInfoTitleView.h"
#include "recordui/main/MainRecordView.h"
#include "recordui/main/PresetControls.h"
#include "recordui/main/RecordPresetView.h"
#include "recordui/main/RecordServices.h"
#include "uikit/BaseViewController.h"
#include "uikit/QKStyledButtons.h"

#include <QLabel>
#include <QPointer>

#include <memory>
#include <optional>

// The content of the main window: a title bar (name, log-in, contact and more
// buttons), the mode buttons, the record preset page and, while a recording runs, the
// recording bar. It drives the road of a recording: the preset from the settings, the
// checks in their order, the region selection, hiding the window, the countdown, the
// start, pause, resume and stop, and the end with the window back.
class RecordViewController : public BaseViewController
{
    Q_OBJECT
public:
    // Where a road stands. Idle: no road; Checking: checks before the start (permission
    // answers may be pending); Selecting: the region selection is open; Counting: the
    // window is hidden and the countdown runs; Starting: the engine was asked to start
    // and has not reported a recording yet; Recording: the session reports recording or paused.
    enum class RoadStage { Idle, Checking, Selecting, Counting, Starting, Recording };

    // `engine`: null for the process's recording manager.
    explicit RecordViewController(std::shared_ptr<RecordEngine> engine = nullptr, QWidget *parent = nullptr);
    ~RecordViewController() override;

    RecordEngine &recordManager();
    RoadStage roadStage() const { return m_stage; }

    // The preset of a start, filled from the settings.
    static std::shared_ptr<RecordPreset> presetFromSettings();

    // The road.
    void startRecordAction();
    void startRecord();
    void startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset);
    void showRecordingStateViewWithPreset(const RecordPreset &preset);
    void pauseRecordingAction();
    void resumeRecordingAction();
    void stopRecordingAction();
    void stopRecording();
    void resetRecording();
    void webcamSwitchAction(bool on);
    void updateRecordingState(qint64 state);
    void updateRecordingStateInfo(const RecordingProgress &progress);
    void updateDockBadgeWithRecordingState(qint64 state, const QString &duration);

    // Title bar and window actions.
    void moreAction();
    void contactAction();
    void loginAction();
    // Opens the user popover under `sender` while a user is signed in.
    void userInfoAction(QWidget *sender);
    void showVideoListAction();
    void showSettingsAction();
    void showTimerSettingsAction();
    void showRecordPresetView();
    void setupUserView();

    QWidget *titleBarView() const { return m_titleBarView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QWidget *contentView() const { return m_contentView; }
    MainRecordView *mainView() const { return m_mainView; }
    RecordPresetView *presetView() const { return m_presetView; }
    RecordingBar *recordingView() const { return m_recordingView; }
    QVPlainButton *moreView() const { return m_moreView; }
    QVPlainButton *contactView() const { return m_contactView; }
    // The log-in button while nobody is signed in, else null.
    QVPlainButton *loginView() const { return m_loginView; }
    // The signed-in user's avatar and name, else null.
    UserInfoTitleView *userInfoView() const { return m_userInfoView; }
    QKMenu *moreMenu() const { return m_moreMenu; }
    // The last badge text set; empty when none.
    QString badgeLabel() const { return m_badgeLabel; }

    // The more menu's items in order; each opens what its key names.
    static QStringList moreMenuKeys();

private:
    void setupObserver();
    // The windows that follow the end of a recording, in this order: the recording's own
    // windows go (webcam preview, region selection), the main window comes back, the
    // recorded-files window opens for a recording that was kept and listed, and what the
    // user must be told (the failure, or what was lost) comes in front of them.
    void handleRecordingFinished(const RecordingOutcome &outcome);
    // A recording's file processed: when the microphone could not be mixed in, the
    // recorded-files window comes forward (even when closed meanwhile) to tell it. A
    // failed recording whose kept part was being processed is told now, in front of the
    // list, naming the files that are left.
    void handleFileProcessing(const FileProcessingState &state);
    void showFailure(const RecordingOutcome &outcome);
    // Moves the road on; tells the application when a start begins or is no longer under way.
    void setStage(RoadStage stage);
    void endRoad(const char *reason);
    void failCheck(const QString &logLine, void (RecordServices::*alert)());
    void runStartBlock(const std::shared_ptr<RecordPreset> &preset);
    // The window goes, then the countdown (when wanted), then the start.
    void countDownAndStart(const std::shared_ptr<RecordPreset> &preset);
    // Ends a start not yet handed to the engine (checks, region selection, countdown):
    // nothing starts. False when there is none.
    bool cancelStart(const char *reason);
    // The road after the device checks of startRecord(): the region, then the start.
    void selectRegionAndStart(const std::shared_ptr<RecordPreset> &preset);
    QVPlainButton *makeTitleButton(const QString &tooltipKey, const QString &image, int right);
    // A block that calls `method` while the controller lives, and does nothing after.
    template<typename... Args>
    std::function<void(Args...)> weakly(void (RecordViewController::*method)(Args...))
    {
        return [self = QPointer<RecordViewController>(this), method](Args... args) {
            if (self)
                (self.data()->*method)(args...);
        };
    }

    std::shared_ptr<RecordEngine> m_engine;
    std::shared_ptr<RecordServices> m_services;
    RoadStage m_stage = RoadStage::Idle;
    std::shared_ptr<RecordPreset> m_roadPreset;
    QString m_badgeLabel;
    // A failed recording told once its kept part is processed, and that file.
    std::optional<RecordingOutcome> m_failureAfterProcessing;
    QString m_failureProcessedFile;
    // The last file whose processing finished (it may finish before its recording's end is told).
    QString m_lastProcessedFile;

    QWidget *m_titleBarView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QWidget *m_contentView = nullptr;
    MainRecordView *m_mainView = nullptr;
    QPointer<RecordPresetView> m_presetView;
    QPointer<RecordingBar> m_recordingView;
    QVPlainButton *m_moreView = nullptr;
    QVPlainButton *m_contactView = nullptr;
    QPointer<QVPlainButton> m_loginView;
    QPointer<UserInfoTitleView> m_userInfoView;
    QPointer<QKMenu> m_moreMenu;
};
