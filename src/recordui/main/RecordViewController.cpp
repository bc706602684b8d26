/*
 * Leads one recording from the press of the record button to the finished file. A start moves
 * through the stages in m_stage, and m_roadPreset names the attempt. The checks answer later, so
 * their callbacks compare the stage or the preset with what they were started for and drop out
 * when it differs. From the start on, the engine's signals drive the window: the first report of a
 * running session brings up the bar, and the finish report takes it down, brings the window back
 * and tells of failures.
 */
#include "recordui/main/RecordViewController.h"

#include "account/ZXUserManager.h"
#include "engine/AppSettings.h"
#include "engine/RecordManager.h"
#include "engine/RecordSession.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "recordui/main/PresetChoices.h"
#include "recordui/main/RecordEngineAdapter.h"
#include "recordui/main/RecordFailureText.h"
#include "shell/HotKeyNotifications.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"
#include "uikit/QKView.h"
#include "uikit/ZXLocalization.h"

namespace frames = recordui::frames;

namespace {
// Less room than this holds a few seconds of a screen recording at most.
constexpr qint64 kMinimumFreeSpace = 32LL * 1024 * 1024;

// Sizes of the title bar's right-hand group, laid out from the right edge. The button for more
// sits 17 from the edge, the support button 17 + 20 + 12 = 49.
constexpr int kTitleButton = 20;
constexpr int kTitleButtonGap = 12;
constexpr int kMoreRightInset = 17;

// Text for the log. The return after the switch answers for a value outside the enumeration.
const char *stageName(RecordViewController::RoadStage stage)
{
    switch (stage) {
    case RecordViewController::RoadStage::Idle: return "idle";
    case RecordViewController::RoadStage::Checking: return "checking";
    case RecordViewController::RoadStage::Selecting: return "selecting a region";
    case RecordViewController::RoadStage::Counting: return "counting down";
    case RecordViewController::RoadStage::Starting: return "starting";
    case RecordViewController::RoadStage::Recording: return "recording";
    }
    return "";
}
} // namespace

// A null engine is allowed: recordManager() makes the application's own one when it is first
// needed. The services are fixed here, so a later RecordServices::setShared() does not reach this
// window.
RecordViewController::RecordViewController(std::shared_ptr<RecordEngine> engine, QWidget *parent)
    : BaseViewController(parent)
    , m_engine(std::move(engine))
    , m_services(RecordServices::shared())
{
    // Set before the title label is made, because the label reads title() once.
    setTitle(ZXLocalizedString(QStringLiteral("app_name")));
    setFixedSize(frames::kWindowWidth, frames::kWindowHeight);

    m_titleBarView = new QWidget(this);
    m_titleBarView->setObjectName(QStringLiteral("titleBarView"));
    m_titleBarView->setGeometry(0, 0, frames::kWindowWidth, frames::kTitleBarHeight);
    qk::setQk_backgroundColor(m_titleBarView, qk::palette::titleBar());
    m_titleLabel = new QLabel(title(), m_titleBarView);
    QFont font = m_titleLabel->font();
    font.setPixelSize(13);
    m_titleLabel->setFont(font);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // The label covers the whole title bar, so without this it would take the mouse presses meant
    // for the bar beneath it.
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleLabel->setGeometry(m_titleBarView->rect());

    m_moreView = makeTitleButton(QStringLiteral("nav_menu_tooltip_more"), QStringLiteral("common_icon_more"), kMoreRightInset);
    connect(m_moreView, &QKButton::clicked, this, &RecordViewController::moreAction);
    m_contactView = makeTitleButton(QStringLiteral("nav_menu_tooltip_support"), QStringLiteral("common_icon_service"),
                                    kMoreRightInset + kTitleButton + kTitleButtonGap);
    connect(m_contactView, &QKButton::clicked, this, &RecordViewController::contactAction);
    setupUserView();

    m_contentView = new QWidget(this);
    m_contentView->setObjectName(QStringLiteral("contentView"));
    m_contentView->setGeometry(0, frames::kTitleBarHeight, frames::kWindowWidth, frames::kContentHeight);
    qk::setQk_backgroundColor(m_contentView, qk::palette::windowBody());
    m_mainView = new MainRecordView(m_contentView);
    m_mainView->setGeometry(m_contentView->rect());
    // All four mode buttons open the same page, and the block carries no argument that would tell
    // them apart.
    const std::function<void()> showPreset = weakly(&RecordViewController::showRecordPresetView);
    m_mainView->fullScreenBlock = showPreset;
    m_mainView->cropScreenBlock = showPreset;
    m_mainView->webcamBlock = showPreset;
    m_mainView->soundBlock = showPreset;

    // Comes last, since the handlers work on the views made above. It also asks for the engine, so
    // the engine exists from here on even when none was passed in.
    setupObserver();
}

// setStage() tells the services something only when a start was still under way; a window that
// closes while idle or recording sends nothing.
RecordViewController::~RecordViewController()
{
    // A road that goes with the window no longer holds the application's start back.
    setStage(RoadStage::Idle);
}

// The fallback wraps the process's one RecordManager, so what it reports can also come from a
// recording this window did not start.
RecordEngine &RecordViewController::recordManager()
{
    if (!m_engine)
        m_engine = std::make_shared<RecordManagerEngine>(RecordManager::sharedInstance());
    return *m_engine;
}

// `right` is the distance from the window's right edge to the button's right edge: with 17, the
// button starts 37 before the edge. The image name is completed with _n for the normal and _h for
// the hover picture.
QVPlainButton *RecordViewController::makeTitleButton(const QString &tooltipKey, const QString &image, int right)
{
    auto *button = new QVPlainButton(m_titleBarView);
    button->setImagePosition(QKButton::ImageOnly);
    button->setToolTip(ZXLocalizedString(tooltipKey));
    button->setNormalImage(QKKitSettings::imageNamed(image + QStringLiteral("_n")));
    button->setHoverImage(QKKitSettings::imageNamed(image + QStringLiteral("_h")));
    button->setCursor(Qt::PointingHandCursor);
    button->setGeometry(frames::kWindowWidth - right - kTitleButton, (frames::kTitleBarHeight - kTitleButton) / 2,
                        kTitleButton, kTitleButton);
    return button;
}

void RecordViewController::setupUserView()
{
    // Rebuilt whole on every change of the log-in status: a new view each time.
    delete m_loginView.data();
    // Both pointers clear themselves on deletion, so the view that is not rebuilt below stays
    // null. Deleting a null pointer does nothing, which covers the first call.
    delete m_userInfoView.data();
    // Third place from the right: 17 + 2 * (20 + 12) = 81. The log-in button and the user view
    // share it.
    const int right = kMoreRightInset + 2 * (kTitleButton + kTitleButtonGap);
    if (UserInfoTitleView::isUserLogin()) {
        const std::optional<UserInfoModel> &model = ZXUserManager::sharedInstance().userInfo();
        m_userInfoView = new UserInfoTitleView(model.value_or(UserInfoModel()), m_titleBarView);
        // The view's width varies, so its left edge is worked out from it and the right edge stays
        // put.
        m_userInfoView->move(frames::kWindowWidth - right - m_userInfoView->width(),
                             (frames::kTitleBarHeight - UserInfoTitleView::kHeight) / 2);
        connect(m_userInfoView, &UserInfoTitleView::userInfoClicked, this, &RecordViewController::userInfoAction);
        // A child made after its parent is on screen stays hidden until it is shown, and this also
        // runs after later log-ins and log-outs.
        m_userInfoView->show();
        return;
    }
    m_loginView = makeTitleButton(QStringLiteral("nav_menu_tooltip_login"), QStringLiteral("common_icon_mine"), right);
    connect(m_loginView, &QKButton::clicked, this, &RecordViewController::loginAction);
    m_loginView->show();
}

void RecordViewController::setupObserver()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // The connections name `this` as the receiver, so Qt drops them when the window goes, even if
    // the engine is shared and lives on.
    RecordEngine *engine = &recordManager();
    connect(engine, &RecordEngine::finished, this, &RecordViewController::handleRecordingFinished);
    connect(engine, &RecordEngine::progressUpdated, this, &RecordViewController::updateRecordingStateInfo);
    connect(engine, &RecordEngine::fileProcessingUpdated, this, &RecordViewController::handleFileProcessing);
    // The state is read at the moment of the press. During a countdown there is no session yet, so
    // the press goes to startRecordAction(), which takes it as a stop.
    center.addObserver(QLatin1String(hotkeys::kNotificationHotkeyStartOrStopRecordAction), this, [this](const Notification &) {
        if (recordManager().sessionState() == 0)
            startRecordAction();
        else
            stopRecordingAction();
    });
    // The state decides between the two actions; with 0 neither branch fits and the key does
    // nothing.
    center.addObserver(QLatin1String(hotkeys::kNotificationHotkeyPauseOrResumeRecordAction), this, [this](const Notification &) {
        const qint64 state = recordManager().sessionState();
        if (state == 2)
            resumeRecordingAction();
        else if (state == 1)
            pauseRecordingAction();
    });
    // The application quits: a start not yet handed to the engine starts nothing.
    center.addObserver(QLatin1String(hotkeys::kNotificationCancelRecordingStart), this,
                       [this](const Notification &) { cancelStart("the application quits"); });
    center.addObserver(ZXUserManager::kNotificationUserLoginStatusChanged, this,
                       [this](const Notification &) { setupUserView(); });
    // A recording of type 2 ends together with its webcam window. In the other types the window
    // can be closed while the recording runs on, and without a session the type is -1, so nothing
    // happens.
    center.addObserver(QLatin1String(recordcontrols::kNotificationWebcamWindowClosed), this, [this](const Notification &) {
        if (recordManager().sessionRecordType() == 2)
            stopRecordingAction();
    });
}

// ---- The road ----

std::shared_ptr<RecordPreset> RecordViewController::presetFromSettings()
{
    // The settings are read once, at the start. The checks that follow work on the preset, so its
    // destination stays the one that was checked even if the user changes the setting meanwhile.
    AppSettings &settings = AppSettings::sharedSettings();
    std::shared_ptr<RecordPreset> preset = RecordPreset::defaultPreset();
    preset->setRecordType(settings.recordType());
    // Type 3 takes its file type from the audio setting; the other types share the general one.
    preset->setFileType(settings.recordType() == 3 ? settings.audioFileType() : settings.fileType());
    preset->setQuantity(settings.quantity());
    preset->setFramerate(settings.framerate());
    preset->setDestination(settings.outputFilePath());
    preset->setShowCursor(settings.showCursor());
    preset->setHighlightClicks(settings.highlightClicks());
    preset->setWebcamId(settings.webcamId());
    preset->setEnableRecordSound(settings.enableRecordSound());
    preset->setEnableRecordMicrophone(settings.enableRecordMicrophone());
    return preset;
}

void RecordViewController::startRecordAction()
{
    LOG_INFO(QStringLiteral("click start record."));
    // The same press during the countdown is a stop: nothing starts, the window comes back.
    if (m_stage == RoadStage::Counting) {
        cancelStart("stopped during the countdown");
        // countDownAndStart() hid the window, so it has to be brought back here. Nothing is done
        // when this widget is its own window or when the window is already visible.
        if (QWidget *window = this->window(); window && window != this && !window->isVisible()) {
            window->show();
            window->raise();
            window->activateWindow();
        }
        return;
    }
    // One road at a time: a start while another is under way (a permission answer, the
    // region selection, a starting capture) changes nothing.
    if (m_stage != RoadStage::Idle || recordManager().isRecording()) {
        // The stage goes into the log, since the user sees no reaction to the press.
        LOG_INFO(QStringLiteral("recording not finished yet. (%1)").arg(QString::fromLatin1(stageName(m_stage))));
        return;
    }
    startRecord();
}

void RecordViewController::setStage(RoadStage stage)
{
    // The application ignores its start/stop hot key and asks before quitting while a
    // start is under way; a running recording is its own state there.
    const auto starting = [](RoadStage s) { return s != RoadStage::Idle && s != RoadStage::Recording; };
    // Compared before and after, so the services hear of a change and not of each step. Idle to
    // Checking sends true, Checking to Counting sends nothing, Starting to Recording sends false.
    const bool wasStarting = starting(m_stage);
    m_stage = stage;
    if (starting(stage) != wasStarting)
        m_services->setRecordingStartInProgress(!wasStarting);
}

// Letting the preset go is what makes late answers harmless: their callbacks compare it with their
// own and find it different.
void RecordViewController::endRoad(const char *reason)
{
    LOG_INFO(QStringLiteral("record road ends: %1").arg(QString::fromLatin1(reason)));
    setStage(RoadStage::Idle);
    m_roadPreset.reset();
}

// First part of the road: the screen permission and the system-sound device. Both come before the
// region selection, so that the user does not draw a region for a recording that cannot start.
void RecordViewController::startRecord()
{
    LOG_INFO(QStringLiteral("record controller start record."));
    setStage(RoadStage::Checking);
    std::shared_ptr<RecordPreset> preset = presetFromSettings();
    const quint64 type = preset->recordType();
    // Types 0 and 1 record the screen and need its permission; the others skip the question.
    if ((type == 0 || type == 1) && !m_services->canRecordScreen()) {
        m_services->showNoScreenAuthAlert();
        endRoad("the screen cannot be recorded");
        return;
    }
    if (!preset->enableRecordSound()) {
        selectRegionAndStart(preset);
        return;
    }
    // Asking for the virtual device may wait for the sound server: the answer comes back later.
    m_roadPreset = preset;
    // The callback keeps a QPointer to the window, which may be closed before the sound server
    // answers.
    m_services->checkVAAudioDevice([self = QPointer<RecordViewController>(this), preset](bool present) {
        // Three reasons to ignore the answer: the window is gone, the road has ended or moved on,
        // or another attempt has begun with a different preset.
        if (!self || self->m_stage != RoadStage::Checking || self->m_roadPreset != preset)
            return;
        // The alert is asked for while the road is still open; endRoad() then frees the window for
        // a new try.
        if (!present) {
            self->m_services->showVADeviceNotFoundErrorMessage();
            self->endRoad("the system-sound device is missing");
            return;
        }
        self->selectRegionAndStart(preset);
    });
}

void RecordViewController::selectRegionAndStart(const std::shared_ptr<RecordPreset> &preset)
{
    // Type 1 is the one that records a region; the others go straight on to the remaining checks.
    if (preset->recordType() != 1) {
        startRecordWithPreset(preset);
        return;
    }
    setStage(RoadStage::Selecting);
    m_services->startCropScreen([self = QPointer<RecordViewController>(this), preset](bool committed, const RecordRegion &region) {
        // cancelStart() ends the road before it closes the selector, so the selector's own report
        // of the cancellation arrives at a different stage and is dropped here.
        if (!self || self->m_stage != RoadStage::Selecting)
            return;
        if (!committed) {
            self->endRoad("the region selection was cancelled");
            return;
        }
        preset->setCropRect(region.rect);
        // A screen id or scale factor of 0 means that the selector did not supply it, and the
        // preset keeps the value it had.
        if (region.screenId != 0)
            preset->setScreenId(region.screenId);
        if (region.scaleFactor > 0)
            preset->setScaleFactor(region.scaleFactor);
        self->startRecordWithPreset(preset);
    });
}

// Common end of the access and sound-setting checks. The alert is passed as a pointer to a virtual
// member function, so the call reaches the override of a replaced RecordServices.
void RecordViewController::failCheck(const QString &logLine, void (RecordServices::*alert)())
{
    LOG_INFO(logLine);
    LOG_INFO(QStringLiteral("record controller resets record with preset."));
    // Reset before the alert, so that a webcam preview does not stay open beside it.
    resetRecording();
    ((*m_services).*alert)();
    endRoad("a check before the start failed");
}

// Second part of the road. The lambdas are written in the reverse of the order they run in: webcam
// access for type 2, the sound setting, microphone access, a writable folder, free space, then
// countDownAndStart(). Each one calls the next when it succeeds; a failure resets the engine,
// shows one alert and ends the road, so the user gets a single reason.
void RecordViewController::startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset)
{
    // Coming from a region selection, the stage goes back to Checking, which the folder and space
    // callbacks below expect to find.
    setStage(RoadStage::Checking);
    m_roadPreset = preset;
    const QPointer<RecordViewController> self(this);
    const auto soundAccess = [self, preset] {
        if (!self)
            return;
        const auto afterAccess = [self, preset](bool granted) {
            // Access questions may stay on screen for as long as the user likes. Closing the
            // window or cancelling the start meanwhile makes the answer worthless.
            if (!self || self->m_roadPreset != preset)
                return;
            if (!granted) {
                self->failCheck(QStringLiteral("sound access permission denied."),
                                &RecordServices::showNotAllowedToAccessMicrophoneErrorMessage);
                return;
            }
            // A folder that cannot be written, or a disk that is full, fails the recording at
            // once: it is told before anything starts.
            const auto freeSpace = [self, preset] {
                // `self` is used unchecked here because the folder callback has just checked it
                // and calls this directly.
                self->m_services->checkFreeSpace(preset->destination(), [self, preset](std::optional<qint64> bytes) {
                    if (!self || self->m_roadPreset != preset || self->m_stage != RoadStage::Checking)
                        return;
                    // The limit is 32 * 1024 * 1024 = 33,554,432 bytes. One byte less stops the
                    // start, exactly that amount goes on, and so does an unknown amount.
                    if (bytes && *bytes < kMinimumFreeSpace) {
                        LOG_WARN(QStringLiteral("only %1 bytes are free for %2: the recording does not start")
                                     .arg(*bytes)
                                     .arg(preset->destination()));
                        self->resetRecording();
                        self->m_services->showNotEnoughSpaceAlert(preset->destination(), *bytes);
                        self->endRoad("the recordings folder's disk is full");
                        return;
                    }
                    self->countDownAndStart(preset);
                });
            };
            // The folder comes before the free space: a folder that cannot be written is reported
            // as such, however much room its disk has.
            self->m_services->checkFolderWritable(preset->destination(), [self, preset, freeSpace](bool writable) {
                if (!self || self->m_roadPreset != preset || self->m_stage != RoadStage::Checking)
                    return;
                if (!writable) {
                    LOG_WARN(QStringLiteral("%1 cannot be written: the recording does not start").arg(preset->destination()));
                    self->resetRecording();
                    self->m_services->showFolderNotWritableAlert(preset->destination());
                    self->endRoad("the recordings folder cannot be written");
                    return;
                }
                freeSpace();
            });
        };
        // System sound needs the microphone permission just as the microphone does. With both off
        // the question is skipped and counts as granted.
        if (preset->enableRecordSound() || preset->enableRecordMicrophone())
            self->m_services->requestMicrophoneAccess(afterAccess);
        else
            afterAccess(true);
    };
    const auto soundSetting = [self, preset, soundAccess](RecordServices::WebcamAccess webcam) {
        if (!self || self->m_roadPreset != preset)
            return;
        if (webcam == RecordServices::WebcamAccess::NoCamera) {
            self->failCheck(QStringLiteral("no camera is connected."), &RecordServices::showNoCameraErrorMessage);
            return;
        }
        if (webcam == RecordServices::WebcamAccess::Denied) {
            self->failCheck(QStringLiteral("webcam device access permission denied."),
                            &RecordServices::showNotAllowedToAccessWebcamErrorMessage);
            return;
        }
        // A type 3 recording with both sources off would have nothing to record. Other types may
        // run without sound, so they pass.
        if (preset->recordType() == 3 && !preset->enableRecordSound() && !preset->enableRecordMicrophone()) {
            self->failCheck(QStringLiteral("sound setting state error."), &RecordServices::showNotEnableSoundRecordErrorMessage);
            return;
        }
        soundAccess();
    };
    // The other types enter with Granted, so all of them share the same chain from the sound
    // setting on.
    if (preset->recordType() == 2)
        m_services->requestWebcamAccess(preset->webcamId(), soundSetting);
    else
        soundSetting(RecordServices::WebcamAccess::Granted);
}

void RecordViewController::countDownAndStart(const std::shared_ptr<RecordPreset> &preset)
{
    // Every check passed: the window goes, then the countdown, then the start.
    setStage(RoadStage::Counting);
    if (QWidget *window = this->window())
        window->hide();
    // Without a countdown the start follows in the same call, but the stage still passes through
    // Counting.
    if (!AppSettings::sharedSettings().showCountDown()) {
        runStartBlock(preset);
        return;
    }
    // cancelStart() may have ended this attempt while the numbers ran, so the preset and the stage
    // are compared once more before the engine is started.
    m_services->showCountdown([self = QPointer<RecordViewController>(this), preset] {
        if (self && self->m_roadPreset == preset && self->m_stage == RoadStage::Counting)
            self->runStartBlock(preset);
    });
}

// Returns whether there was a start to cancel. From Starting on the engine has the preset, and the
// recording is ended through stopRecording() instead.
bool RecordViewController::cancelStart(const char *reason)
{
    // Kept in a local, since endRoad() sets m_stage to Idle and the lines below still need to know
    // which piece is open.
    const RoadStage stage = m_stage;
    if (stage != RoadStage::Checking && stage != RoadStage::Selecting && stage != RoadStage::Counting)
        return false;
    // The road ends first: what the cancelled pieces still report finds no road.
    endRoad(reason);
    if (stage == RoadStage::Selecting)
        m_services->cancelCropScreen();
    // In the Checking stage there is no piece to close: the pending answer arrives later and is
    // ignored.
    if (stage == RoadStage::Counting)
        m_services->cancelCountdown();
    return true;
}

void RecordViewController::runStartBlock(const std::shared_ptr<RecordPreset> &preset)
{
    LOG_INFO(QStringLiteral("record controller start record with preset."));
    // Asked again because the checks and the countdown take time, and a session may have begun
    // elsewhere since startRecordAction() looked.
    if (recordManager().isRecording()) {
        endRoad("another recording runs");
        return;
    }
    // The bar and the tray follow the session's first report of a recording, not this call.
    setStage(RoadStage::Starting);
    // Called after the stage is set, so a progress report that arrives during this very call
    // already finds Starting.
    recordManager().startRecordWithPreset(preset);
}

void RecordViewController::showRecordingStateViewWithPreset(const RecordPreset &preset)
{
    // An earlier bar is hidden at once but deleted from the event loop, since one of its own
    // button handlers may still be running.
    if (m_recordingView) {
        m_recordingView->hide();
        m_recordingView->deleteLater();
        m_recordingView = nullptr;
    }
    const quint64 type = preset.recordType();
    // The two flags are whether the bar offers the webcam and whether it can be closed: types 0
    // and 1 give true and true, type 2 false and false, type 3 false and true.
    RecordingBar *bar = m_services->makeRecordingBar(type == 0 || type == 1, type != 2, m_contentView);
    // A service may return no bar; the recording then runs without one, and the other methods
    // check m_recordingView before using it.
    if (!bar)
        return;
    bar->enableWebcamBlock = weakly(&RecordViewController::webcamSwitchAction);
    bar->pauseBlock = weakly(&RecordViewController::pauseRecordingAction);
    bar->resumeBlock = weakly(&RecordViewController::resumeRecordingAction);
    bar->stopBlock = weakly(&RecordViewController::stopRecordingAction);
    bar->timerBlock = weakly(&RecordViewController::showTimerSettingsAction);
    bar->setGeometry(m_contentView->rect());
    bar->show();
    bar->raise();
    m_recordingView = bar;
}

// The bar, badge and tray switch to paused before the engine is asked, so the click shows at once.
void RecordViewController::pauseRecordingAction()
{
    LOG_INFO(QStringLiteral("click pause record."));
    updateRecordingState(2);
    recordManager().pauseRecording();
}

void RecordViewController::resumeRecordingAction()
{
    LOG_INFO(QStringLiteral("click resume record."));
    // The badge keeps its paused text for now: no duration is known here, and the next progress
    // report brings one.
    updateRecordingState(1);
    recordManager().resumeRecording();
}

void RecordViewController::stopRecordingAction()
{
    LOG_INFO(QStringLiteral("click stop record."));
    stopRecording();
}

// Asks the engine to finish and leaves the stage alone. The bar and the road go when the finished
// signal arrives in handleRecordingFinished().
void RecordViewController::stopRecording()
{
    recordManager().finishRecording();
}

void RecordViewController::resetRecording()
{
    recordManager().resetRecording();
}

void RecordViewController::webcamSwitchAction(bool on)
{
    if (on) {
        LOG_INFO(QStringLiteral("open webcam."));
        // The camera id is read from the settings at this moment, not from the preset, so a choice
        // made during the recording counts.
        recordManager().showCameraWindowWithCameraId(AppSettings::sharedSettings().webcamId());
    } else {
        LOG_INFO(QStringLiteral("close webcam."));
        recordManager().closeCameraWindow();
    }
}

// Puts one state on the badge, the bar and the tray. At 0 the bar also goes for good: hidden now,
// deleted later, because the call may come from within the bar's own click.
void RecordViewController::updateRecordingState(qint64 state)
{
    updateDockBadgeWithRecordingState(state, QString());
    if (m_recordingView) {
        m_recordingView->updateState(state);
        if (state == 0) {
            m_recordingView->hide();
            m_recordingView->deleteLater();
            m_recordingView = nullptr;
        }
    }
    m_services->updateRecordingState(state);
}

void RecordViewController::updateRecordingStateInfo(const RecordingProgress &progress)
{
    const QString &duration = progress.duration;
    const QString &size = progress.size;
    const qint64 state = progress.state;
    // True once for each recording. The first report with state 1 moves the stage to Recording,
    // builds the bar and tells the tray; the reports after it find another stage and update just
    // the figures. A report of 0 while starting does not count as a beginning.
    if (m_stage == RoadStage::Starting && state != 0 && m_roadPreset) {
        // The session reports its first recording state: now the bar and the tray follow.
        setStage(RoadStage::Recording);
        showRecordingStateViewWithPreset(*m_roadPreset);
        m_services->updateRecordingState(state);
    }
    // Runs after the block above, so a new bar gets its duration and size from the same report
    // that created it.
    if (m_recordingView)
        m_recordingView->updateDuration(duration, size);
    updateDockBadgeWithRecordingState(state, duration);
    m_services->updateRecordingStateInfo(progress);
}

// State 2 gives the paused text, state 1 the duration, such as "00:05", and any other state an
// empty label, which removes the badge.
void RecordViewController::updateDockBadgeWithRecordingState(qint64 state, const QString &duration)
{
    QString label;
    if (state == 2) {
        label = ZXLocalizedString(QStringLiteral("dock_badge_paused"));
    } else if (state == 1) {
        // Without a duration the former label stays, rather than the badge vanishing for a moment.
        if (duration.isEmpty())
            return;
        label = duration;
    }
    m_badgeLabel = label;
    m_services->setBadgeLabel(label);
}

// Closes the road, brings the window back and decides when a failure is told: at once, or after
// the kept file has been processed.
void RecordViewController::handleRecordingFinished(const RecordingOutcome &outcome)
{
    if (outcome.error)
        LOG_ERROR(QStringLiteral("handle recording finished with error:%1").arg(outcome.error->description()));
    // Read before the road is closed. When the finish belongs to a recording this window did not
    // start, the window's own stage and preset are left as they are.
    const bool wasOurs = m_stage == RoadStage::Starting || m_stage == RoadStage::Recording;
    updateRecordingState(0);
    if (wasOurs)
        endRoad(outcome.error ? "the recording failed" : "the recording finished");
    // Runs after success and failure alike, so that a webcam preview does not outlast the
    // recording.
    resetRecording();
    // The window was hidden for the countdown. When this widget is its own window, this step is
    // skipped.
    if (QWidget *window = this->window(); window && window != this) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    // The list opens first, so that what the finish tells (losses) comes in front of it.
    if (!outcome.error)
        recordManager().showRecordFilesWindow();
    // A failed recording whose part that plays is listed and being processed (its
    // microphone mixed in): told once that is done, in front of the list, naming what is left.
    const QString processed =
        outcome.error ? outcome.error->userInfo().value(RecordSession::kProcessedFileKey).toString() : QString();
    // The processing runs apart from the finish and may even have ended before it is heard of.
    if (!processed.isEmpty() && !outcome.keptFiles().isEmpty() && processed != m_lastProcessedFile) {
        // The failure waits here until handleFileProcessing() hears that this very file is done;
        // telling it now would name a file that is still changing.
        m_failureAfterProcessing = outcome;
        m_failureProcessedFile = processed;
        return;
    }
    // Here the processing was over before the finish arrived, so the list can open and the failure
    // follows at once.
    if (!processed.isEmpty() && !outcome.keptFiles().isEmpty())
        recordManager().showRecordFilesWindow();
    showFailure(outcome);
}

// Tells the outcome in an alert. With an error and kept files, the files are first probed for
// playing, and the alert comes when that answer does.
void RecordViewController::showFailure(const RecordingOutcome &outcome)
{
    // A kept file is named only when it plays: a file that does not is no saved recording.
    const QStringList kept = outcome.keptFiles();
    if (!outcome.error || kept.isEmpty()) {
        const recordui::FailureText failure = recordui::failureText(outcome);
        // An empty title means that there is nothing to tell, as after a recording without losses.
        if (!failure.title.isEmpty())
            m_services->showRecordingFailedAlert(failure.title, failure.message);
        return;
    }
    // The callback holds the services and not this window, so the alert still comes when the
    // window closes during the probe.
    const std::shared_ptr<RecordServices> services = m_services;
    m_services->checkPlayableFiles(kept, [services, outcome](const QStringList &playable) {
        // The text is made from the files that play. If none does, the failure is told without
        // naming a saved recording.
        const recordui::FailureText failure = recordui::failureText(outcome.withKeptFiles(playable));
        services->showRecordingFailedAlert(failure.title, failure.message);
    });
}

void RecordViewController::handleFileProcessing(const FileProcessingState &state)
{
    // Reports in the middle of the processing are passed over; what follows needs a file that is
    // done.
    if (!state.finished)
        return;
    const bool failureWaits = m_failureAfterProcessing && state.file == m_failureProcessedFile;
    // Remembered for the opposite order of events: if the processing ends first,
    // handleRecordingFinished() finds the same name here and does not wait for a signal that has
    // already come.
    m_lastProcessedFile = state.file;
    // A processing error opens the list even when no failure is waiting. A success with nothing
    // waiting leaves the windows as they are.
    if (state.error || failureWaits)
        recordManager().showRecordFilesWindow();
    if (failureWaits) {
        // Copied out before the reset, which would destroy the outcome that showFailure() still
        // has to read.
        const RecordingOutcome outcome = *m_failureAfterProcessing;
        m_failureAfterProcessing.reset();
        m_failureProcessedFile.clear();
        showFailure(outcome);
    }
}

// ---- Title bar and window actions ----

QStringList RecordViewController::moreMenuKeys()
{
    // The order is a contract with moreAction(), which acts on the position of the chosen entry.
    // An entry added or moved here needs the same change in the switch there.
    return {QStringLiteral("nav_more_menu_website"), QStringLiteral("nav_more_menu_tutorial"),
            QStringLiteral("nav_more_menu_support"), QStringLiteral("nav_more_menu_update"),
            QStringLiteral("nav_more_menu_about")};
}

void RecordViewController::moreAction()
{
    LOG_INFO(QStringLiteral("click more."));
    QStringList titles;
    for (const QString &key : moreMenuKeys())
        titles.append(ZXLocalizedString(key));
    // The menu's callback holds the services and not the window, so a choice still works if the
    // window goes while the menu is open.
    const std::shared_ptr<RecordServices> services = m_services;
    m_moreMenu = popKitMenu(QKSystemMenu::More, titles, -1, true,
                                      [services](int index) {
                                          // The index is the position in moreMenuKeys(): 0 is the
                                          // website, 4 is the about window. Anything outside that
                                          // range does nothing.
                                          switch (index) {
                                          case 0: services->homePageAction(); break;
                                          case 1: services->helpAction(); break;
                                          case 2: services->contactAction(); break;
                                          case 3: services->checkUpdateAction(); break;
                                          case 4: services->aboutAction(); break;
                                          default: break;
                                          }
                                      },
                                      m_moreView);
}

void RecordViewController::contactAction()
{
    LOG_INFO(QStringLiteral("click contact."));
    m_services->contactAction();
}

void RecordViewController::loginAction()
{
    LOG_INFO(QStringLiteral("click login."));
    m_services->showUserLogin();
}

void RecordViewController::userInfoAction(QWidget *sender)
{
    LOG_INFO(QStringLiteral("click user info."));
    // The popover is shown for the view that was clicked, which setupUserView() replaces at each
    // change of log-in.
    UserInfoTitleView::showUserInfoPopover(sender);
}

void RecordViewController::showVideoListAction()
{
    LOG_INFO(QStringLiteral("show video list."));
    recordManager().showRecordFilesWindow();
}

void RecordViewController::showSettingsAction()
{
    LOG_INFO(QStringLiteral("click settings."));
    recordManager().showAppSettingsWindow();
}

void RecordViewController::showTimerSettingsAction()
{
    LOG_INFO(QStringLiteral("click timer settings."));
    m_services->showTimerSettings();
}

void RecordViewController::showRecordPresetView()
{
    // The content view owns the page. All blocks are assigned before it is shown, so a click
    // cannot meet an empty one.
    auto *view = new RecordPresetView(m_contentView);
    view->enableWebcamBlock = weakly(&RecordViewController::webcamSwitchAction);
    view->recordBlock = weakly(&RecordViewController::startRecordAction);
    view->videoListBlock = weakly(&RecordViewController::showVideoListAction);
    view->settingsBlock = weakly(&RecordViewController::showSettingsAction);
    view->timerBlock = weakly(&RecordViewController::showTimerSettingsAction);
    view->setGeometry(m_contentView->rect());
    view->show();
    view->raise();
    // A recording bar stays on top of everything in the content area.
    if (m_recordingView)
        m_recordingView->raise();
    m_presetView = view;
}
