// The update check against the HTTPS test server, on the test display: which dialog the
// dialog queue shows for each answer, silent and on request; a forced update quits
// through the quit check however its dialog is left, and is never lost in the queue;
// download addresses that are not web pages are refused with an alert; the launch does
// not wait for the network; the new-version dialog as a person sees it.
#include "shell/AppDelegate.h"
#include "shell/LogserverManager.h"
#include "shell/ResourceConfigManager.h"
#include "shell/ShellLaunchServices.h"
#include "shell/SupportServerBackend.h"
#include "shell/UpdateControlModel.h"
#include "shell/UpdateWindows.h"
#include "shell/base/VersionUtil.h"
#include "support/online/test_certificates.h"
#include "support/test_support.h"
#include "support_server_test_support.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKAlertView.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace support_server;
using namespace std::chrono_literals;
using testing_support::waitFor;
using testing_support::online::TestCertificates;

namespace {

const QString kUpgradePath = QStringLiteral("/v1.1/version/upgrade");
const QString kDownload = QStringLiteral("https://download.example.org/movira-9.1.0.deb");

// The dialog of the queue that is on screen now (null when none is).
QWidget *dialogOnScreen()
{
    QKAlertView &view = QKAlertView::sharedView();
    QKDialogWindowController *window = view.contentWindowController();
    if (!window || window->isClosed() || !window->isVisible() || !view.item())
        return nullptr;
    return view.item()->controller();
}

template <typename Controller>
Controller *shown()
{
    return qobject_cast<Controller *>(dialogOnScreen());
}

bool queueIsIdle()
{
    return QKAlertController::sharedInstance().items().isEmpty() && !dialogOnScreen();
}

QKProgressHUDAlertViewController *alertOnScreen()
{
    QKProgressHUDWindowController *window = QKProgressHUD::sharedInstance().contentWindowController();
    if (!window || !window->isVisible())
        return nullptr;
    return qobject_cast<QKProgressHUDAlertViewController *>(window->contentViewController());
}

// The update answer as the support server sends it ("data" sealed).
Reply upgradeReply(int status, const QString &url = kDownload)
{
    const QVariantMap data{
        {QStringLiteral("status"), status},
        {QStringLiteral("version"), QStringLiteral("9.1.0")},
        {QStringLiteral("url"), url},
        {QStringLiteral("description"), QStringLiteral("Faster export.\nThe <b>recorder</b> starts sooner.")},
        {QStringLiteral("online_time"), QStringLiteral("2026-12-01")},
        {QStringLiteral("history"),
         QVariantList{QVariantMap{{QStringLiteral("version"), QStringLiteral("9.0.0")},
                                  {QStringLiteral("description"), QStringLiteral("Webcam preview.")},
                                  {QStringLiteral("online_time"), QStringLiteral("2026-10-01")}}}},
    };
    return Reply::json(R"({"code":0,"msg":"ok","data":")"
                       + sealedData(QStringLiteral("/version/upgrade"), JsonVariant::write(data)) + R"("})");
}

Reply noAnswer()
{
    return Reply::text("<html>maintenance</html>", 502);
}

// The "type" of an update request: 0 silent, 1 asked for by the user.
int typeOf(const Request &request)
{
    return JsonVariant::parseObject(request.body).value_or(QVariantMap()).value(QStringLiteral("type")).toInt();
}

class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::setStandardPersistent(false);
        ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
        ASSERT_TRUE(certificates.isValid()) << qPrintable(certificates.errorString());
        ASSERT_TRUE(server.start());
        configure(server, certificates.caPemPath());
        // Room for a slow handshake on a loaded machine.
        UserDefaults::standardUserDefaults().setObject(20000, OnlineConfig::kTransferTimeoutMsKey);
        server.setHandler(QStringLiteral("/v1.1/record"), recordReply);
        // Answers by the request's type; a held type waits until the test lets it go.
        server.setHandler(kUpgradePath, [this](const Request &request) {
            const int type = typeOf(request) == 1 ? 1 : 0;
            for (int i = 0; held[type] && i < 2000; ++i)
                std::this_thread::sleep_for(5ms); // the hold's poll step
            std::lock_guard lock(mutex);
            return replies[type];
        });
        manager = std::make_unique<LogserverManager>(std::make_unique<SupportServerBackend>(), LogServerClient::Timings{1, 10ms});
        manager->installLogServer(folder);
        model = std::make_unique<UpdateControlModel>(manager->client());
        model->setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        QObject::connect(model.get(), &UpdateControlModel::checkFinished, [this](bool) { ++finished; });
    }

    void TearDown() override
    {
        held[0] = held[1] = false;
        QKProgressHUD::dismiss();
    }

    void answer(int type, const Reply &reply)
    {
        std::lock_guard lock(mutex);
        replies[type] = reply;
    }
    void answerBoth(const Reply &reply)
    {
        answer(0, reply);
        answer(1, reply);
    }

    // Runs a check to its end: its dialog, if any, is queued by then.
    void check(bool background)
    {
        const int before = finished;
        model->startCheckingUpdateInBackound(background);
        ASSERT_TRUE(waitFor([&] { return finished > before; }, 20s)) << "the check did not end";
    }

    TestCertificates certificates;
    HttpsTestServer server{certificates.server()};
    QString folder = testing_support::makeTempDir();
    // Made once the settings point at the server.
    std::unique_ptr<LogserverManager> manager;
    std::unique_ptr<UpdateControlModel> model;
    std::mutex mutex;
    Reply replies[2] = {noAnswer(), noAnswer()};
    std::atomic<bool> held[2] = {false, false};
    QList<QUrl> opened;
    int finished = 0;
};

} // namespace

TEST_F(UpdateCheckTest, EachAnswerShowsItsDialogSilentlyOrOnRequest)
{
    int terminations = 0;
    model->setTerminateHandler([&] { ++terminations; });
    enum class Shows { Nothing, Latest, Error, Optional, Forced };
    struct Case
    {
        const char *what;
        bool background;
        Reply reply;
        Shows shows;
    };
    const Case cases[] = {
        {"silent, status 0", true, upgradeReply(0), Shows::Nothing},
        {"silent, status 1", true, upgradeReply(1), Shows::Optional},
        {"silent, status 2", true, upgradeReply(2), Shows::Forced},
        {"silent, status 5", true, upgradeReply(5), Shows::Nothing},
        {"silent, no answer", true, noAnswer(), Shows::Nothing},
        {"asked, status 0", false, upgradeReply(0), Shows::Latest},
        {"asked, status 1", false, upgradeReply(1), Shows::Optional},
        {"asked, status 2", false, upgradeReply(2), Shows::Forced},
        {"asked, status 5", false, upgradeReply(5), Shows::Error},
        {"asked, no answer", false, noAnswer(), Shows::Error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        answerBoth(c.reply);
        const int type = c.background ? 0 : 1;
        held[type] = true;
        const int before = finished;
        model->startCheckingUpdateInBackound(c.background);
        ASSERT_TRUE(server.waitForRequests(1, 10s, kUpgradePath));
        // While the request runs, a check on request shows the checking dialog; the
        // silent one shows nothing.
        if (c.background) {
            EXPECT_EQ(dialogOnScreen(), nullptr);
        } else {
            EXPECT_TRUE(waitFor([] { return shown<CheckingUpdateViewController>() != nullptr; }));
        }
        held[type] = false;
        ASSERT_TRUE(waitFor([&] { return finished > before; }, 20s));

        const QList<Request> requests = server.requests(kUpgradePath);
        ASSERT_EQ(requests.size(), 1);
        const auto body = JsonVariant::parseObject(requests.first().body);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->value(QStringLiteral("version")).toString(), VersionUtil::fullVersion());
        EXPECT_EQ(typeOf(requests.first()), type);
        EXPECT_TRUE(signatureValid(requests.first()));

        switch (c.shows) {
        case Shows::Nothing:
            EXPECT_TRUE(queueIsIdle());
            break;
        case Shows::Latest: {
            LatestVersionViewController *latest = nullptr;
            ASSERT_TRUE(waitFor([&] { return (latest = shown<LatestVersionViewController>()) != nullptr; }));
            EXPECT_EQ(QKAlertController::sharedInstance().items().size(), 1) << "the checking dialog is gone";
            EXPECT_TRUE(latest->versionLabel()->text().contains(VersionUtil::fullVersion()));
            latest->findChild<QVCommitButton *>()->click();
            break;
        }
        case Shows::Error: {
            ASSERT_TRUE(waitFor([] { return shown<CheckUpdateErrorViewController>() != nullptr; }));
            EXPECT_EQ(QKAlertController::sharedInstance().items().size(), 1);
            shown<CheckUpdateErrorViewController>()->findChild<QVCloseButton *>()->click();
            break;
        }
        case Shows::Optional:
        case Shows::Forced: {
            const bool forced = c.shows == Shows::Forced;
            NewVersionViewController *dialog = nullptr;
            ASSERT_TRUE(waitFor([&] { return (dialog = shown<NewVersionViewController>()) != nullptr; }));
            EXPECT_EQ(QKAlertController::sharedInstance().items().size(), 1);
            EXPECT_TRUE(model->isNewVerWindowShow());
            EXPECT_EQ(dialog->updateInfo().version, QStringLiteral("9.1.0"));
            EXPECT_EQ(dialog->updateInfo().bForce, forced);
            EXPECT_EQ(dialog->forceUpdateTipLabel()->isVisible(), forced);
            EXPECT_EQ(dialog->nextTimeButton()->title(),
                      ZXLocalizedString(forced ? QStringLiteral("app_update_close_software") : QStringLiteral("app_update_next_time")));
            // The notes: the newest version first, its two lines as two, then the history;
            // the server's markup shows as text.
            const QString notes = dialog->historyWebView()->toPlainText();
            EXPECT_LT(notes.indexOf(QStringLiteral("v9.1.0")), notes.indexOf(QStringLiteral("v9.0.0"))) << notes.toStdString();
            EXPECT_TRUE(notes.contains(QStringLiteral("Faster export.\nThe <b>recorder</b> starts sooner."))) << notes.toStdString();
            EXPECT_TRUE(notes.contains(QStringLiteral("Webcam preview.")));

            // Update opens the address and closes the dialog; a forced one quits.
            opened.clear();
            dialog->updateButton()->click();
            EXPECT_EQ(opened, QList<QUrl>{QUrl(kDownload)});
            ASSERT_TRUE(waitFor(queueIsIdle));
            EXPECT_FALSE(model->isNewVerWindowShow());
            EXPECT_EQ(terminations, forced ? 1 : 0);
            terminations = 0;
            break;
        }
        }
        ASSERT_TRUE(waitFor(queueIsIdle)) << "the dialog did not close";
        EXPECT_EQ(terminations, 0);
    }
}

TEST_F(UpdateCheckTest, TheErrorDialogsRefreshChecksAgain)
{
    answer(1, noAnswer());
    check(false);
    CheckUpdateErrorViewController *error = nullptr;
    ASSERT_TRUE(waitFor([&] { return (error = shown<CheckUpdateErrorViewController>()) != nullptr; }));
    EXPECT_EQ(server.requestCount(kUpgradePath), 1);

    // The server is back: refresh asks again, with the checking dialog, and the answer shows.
    answer(1, upgradeReply(0));
    held[1] = true;
    const int before = finished;
    error->refreshButton()->click();
    ASSERT_TRUE(waitFor([] { return shown<CheckingUpdateViewController>() != nullptr; }));
    EXPECT_EQ(QKAlertController::sharedInstance().items().size(), 1) << "the error dialog is gone";
    held[1] = false;
    ASSERT_TRUE(waitFor([&] { return finished > before; }, 20s));
    ASSERT_TRUE(waitFor([] { return shown<LatestVersionViewController>() != nullptr; }));
    const QList<Request> requests = server.requests(kUpgradePath);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(typeOf(requests.last()), 1);

    // Still down: refresh shows the error dialog again.
    shown<LatestVersionViewController>()->findChild<QVCommitButton *>()->click();
    ASSERT_TRUE(waitFor(queueIsIdle));
    answer(1, noAnswer());
    check(false);
    ASSERT_TRUE(waitFor([&] { return (error = shown<CheckUpdateErrorViewController>()) != nullptr; }));
    const int again = finished;
    error->refreshButton()->click();
    ASSERT_TRUE(waitFor([&] { return finished > again; }, 20s));
    ASSERT_TRUE(waitFor([] { return shown<CheckUpdateErrorViewController>() != nullptr; }));
    EXPECT_EQ(server.requestCount(kUpgradePath), 4);
}

// However a forced update's dialog is left, the application delegate's quit check runs;
// with a recording start under way it asks first, as any quit does.
TEST_F(UpdateCheckTest, LeavingAForcedUpdateQuitsThroughTheQuitCheck)
{
    enum class Leave { Update, CloseSoftware, CloseWindow };
    for (const Leave leave : {Leave::Update, Leave::CloseSoftware, Leave::CloseWindow}) {
        SCOPED_TRACE(int(leave));
        AppDelegate delegate;
        delegate.setRecordManagerProvider([] { return std::shared_ptr<RecordManager>(); });
        std::optional<int> quitStatus;
        delegate.setQuitHandler([&](int status) { quitStatus = status; });
        answer(0, upgradeReply(2));
        check(true);
        NewVersionViewController *dialog = nullptr;
        ASSERT_TRUE(waitFor([&] { return (dialog = shown<NewVersionViewController>()) != nullptr; }));
        switch (leave) {
        case Leave::Update: dialog->updateButton()->click(); break;
        case Leave::CloseSoftware: dialog->nextTimeButton()->click(); break;
        case Leave::CloseWindow: QKAlertView::sharedView().contentWindowController()->close(); break;
        }
        ASSERT_TRUE(waitFor([&] { return quitStatus.has_value(); })) << "the application did not quit";
        EXPECT_EQ(*quitStatus, 0);
        EXPECT_TRUE(waitFor(queueIsIdle));
    }

    AppDelegate delegate;
    delegate.setRecordManagerProvider([] { return std::shared_ptr<RecordManager>(); });
    std::optional<int> quitStatus;
    delegate.setQuitHandler([&](int status) { quitStatus = status; });
    delegate.setRecordingStartInProgress(true);
    check(true);
    ASSERT_TRUE(waitFor([] { return shown<NewVersionViewController>() != nullptr; }));
    shown<NewVersionViewController>()->nextTimeButton()->click();
    QKProgressHUDAlertViewController *question = nullptr;
    ASSERT_TRUE(waitFor([&] { return (question = alertOnScreen()) != nullptr; })) << "the quit check did not ask";
    EXPECT_EQ(question->alertTitle(), ZXLocalizedString(QStringLiteral("exit_alert_title")));
    EXPECT_FALSE(quitStatus);
    question->clickCommit();
    ASSERT_TRUE(waitFor([&] { return quitStatus.has_value(); }));
    EXPECT_EQ(*quitStatus, 0);
}

// A download address that is not an https web page is never opened: the user is told, an
// optional update's dialog closes, a forced update's dialog stays (and still quits when
// left).
TEST_F(UpdateCheckTest, ADownloadAddressThatIsNotAWebPageIsRefusedAndShown)
{
    int terminations = 0;
    model->setTerminateHandler([&] { ++terminations; });
    const char *addresses[] = {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share/movira.deb", "",
                               "http://download.example.org/movira-9.1.0.deb"};
    for (const bool forced : {false, true}) {
        for (const char *address : addresses) {
            SCOPED_TRACE(std::string(address) + (forced ? " forced" : " optional"));
            answer(0, upgradeReply(forced ? 2 : 1, QString::fromLatin1(address)));
            opened.clear();
            check(true);
            NewVersionViewController *dialog = nullptr;
            ASSERT_TRUE(waitFor([&] { return (dialog = shown<NewVersionViewController>()) != nullptr; }));
            dialog->updateButton()->click();
            QKProgressHUDAlertViewController *alert = nullptr;
            ASSERT_TRUE(waitFor([&] { return (alert = alertOnScreen()) != nullptr; })) << "the refusal was not shown";
            EXPECT_EQ(alert->alertTitle(), ZXLocalizedString(QStringLiteral("app_update_download_refused_title")));
            EXPECT_TRUE(alert->message().contains(QStringLiteral("9.1.0"))) << alert->message().toStdString();
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(terminations, 0);
            alert->clickCommit();
            ASSERT_TRUE(waitFor([] { return alertOnScreen() == nullptr; }));
            if (forced) {
                ASSERT_EQ(shown<NewVersionViewController>(), dialog) << "the forced update's dialog went";
                dialog->nextTimeButton()->click();
                ASSERT_TRUE(waitFor([&] { return terminations == 1; }));
                terminations = 0;
            }
            ASSERT_TRUE(waitFor(queueIsIdle));
            EXPECT_FALSE(model->isNewVerWindowShow());
        }
    }
}

// A forced update's dialog that waits in the queue, or is on screen, is never taken away
// by another update dialog: it shows in its turn and leaving it quits. An optional one
// dropped unseen does not block the next.
TEST_F(UpdateCheckTest, AForcedUpdateIsNeverLostInTheQueue)
{
    int terminations = 0;
    model->setTerminateHandler([&] { ++terminations; });

    // Another dialog is on screen; the forced update's dialog waits behind it.
    auto *other = new LatestVersionViewController;
    const QKAlertItemPtr otherItem = QKAlertItem::initWithController(other);
    QKAlertController::addAlertItem(otherItem);
    ASSERT_TRUE(waitFor([&] { return dialogOnScreen() == other; }));
    answer(0, upgradeReply(2));
    check(true);
    ASSERT_EQ(QKAlertController::sharedInstance().items().size(), 2);

    // A check on request replaces the current update dialog, and dismissing takes its own.
    answer(1, upgradeReply(0));
    check(false);
    model->dismissAlertItem();
    // Nothing took the waiting forced update out.
    QList<QKAlertItemPtr> items = QKAlertController::sharedInstance().items();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items.at(1)->controller()->metaObject(), &NewVersionViewController::staticMetaObject);
    EXPECT_EQ(terminations, 0);

    // In its turn it shows; leaving it quits.
    QKAlertController::removeAlertItem(otherItem);
    NewVersionViewController *forced = nullptr;
    ASSERT_TRUE(waitFor([&] { return (forced = shown<NewVersionViewController>()) != nullptr; }));
    EXPECT_TRUE(forced->updateInfo().bForce);
    // On screen, another check on request does not take it away either: its own
    // dialogs wait behind it.
    check(false);
    EXPECT_EQ(shown<NewVersionViewController>(), forced);
    EXPECT_EQ(terminations, 0);
    forced->nextTimeButton()->click();
    ASSERT_TRUE(waitFor([&] { return terminations == 1; }));
    // The latest-version dialog of that check comes next.
    ASSERT_TRUE(waitFor([] { return shown<LatestVersionViewController>() != nullptr; }));
    shown<LatestVersionViewController>()->findChild<QVCommitButton *>()->click();
    ASSERT_TRUE(waitFor(queueIsIdle));

    // An optional update dropped before it was shown: the next answer shows its dialog.
    auto *blocker = new LatestVersionViewController;
    const QKAlertItemPtr blockerItem = QKAlertItem::initWithController(blocker);
    QKAlertController::addAlertItem(blockerItem);
    ASSERT_TRUE(waitFor([&] { return dialogOnScreen() == blocker; }));
    answer(0, upgradeReply(1));
    check(true);
    ASSERT_TRUE(model->isNewVerWindowShow());
    model->dismissAlertItem();
    EXPECT_FALSE(model->isNewVerWindowShow());
    EXPECT_EQ(QKAlertController::sharedInstance().items().size(), 1);
    QKAlertController::removeAlertItem(blockerItem);
    ASSERT_TRUE(waitFor(queueIsIdle));
    check(true);
    ASSERT_TRUE(waitFor([] { return shown<NewVersionViewController>() != nullptr; }));
    shown<NewVersionViewController>()->nextTimeButton()->click();
    ASSERT_TRUE(waitFor(queueIsIdle));
    EXPECT_EQ(terminations, 1);
}

// A check on request that ends while a forced update's dialog (from the launch check) is
// on screen does not take that dialog away: its result waits behind it.
TEST_F(UpdateCheckTest, ACheckOnRequestEndingLaterLeavesAForcedUpdateShown)
{
    int terminations = 0;
    model->setTerminateHandler([&] { ++terminations; });
    // The request asked for is answered (with no usable answer) only a while later.
    Reply late = noAnswer();
    late.delay = 4s;
    answer(1, late);
    const int before = finished;
    model->startCheckingUpdateInBackound(false);
    ASSERT_TRUE(server.waitForRequests(1, 10s, kUpgradePath));
    ASSERT_TRUE(waitFor([] { return shown<CheckingUpdateViewController>() != nullptr; }));
    answer(0, upgradeReply(2));
    check(true);
    NewVersionViewController *forced = nullptr;
    ASSERT_TRUE(waitFor([&] { return (forced = shown<NewVersionViewController>()) != nullptr; }));
    ASSERT_EQ(finished, before + 1) << "the check on request ended first";
    ASSERT_TRUE(waitFor([&] { return finished > before + 1; }, 30s));
    EXPECT_EQ(shown<NewVersionViewController>(), forced);
    EXPECT_EQ(terminations, 0);
    // The failed check's error dialog waits behind it.
    forced->nextTimeButton()->click();
    ASSERT_TRUE(waitFor([&] { return terminations == 1; }));
    ASSERT_TRUE(waitFor([] { return shown<CheckUpdateErrorViewController>() != nullptr; }));
}

// The launch starts both network steps and goes on: a server that never answers holds
// nothing up, and nothing is shown or kept meanwhile.
TEST_F(UpdateCheckTest, TheLaunchStepsDoNotWaitForTheNetwork)
{
    Reply hang;
    hang.hang = true;
    server.setReply(kUpgradePath, hang);
    server.setReply(QStringLiteral("/v1.1/config/index"), hang);
    AppDelegate delegate;
    ShellLaunchServices services(delegate);
    services.installLogServer(folder);
    services.startCheckingUpdateInBackground();
    services.setupResourceConfiguration();
    // Both steps have returned; their requests go out and stay unanswered.
    ASSERT_TRUE(server.waitForRequests(1, 10s, kUpgradePath));
    ASSERT_TRUE(server.waitForRequests(1, 10s, QStringLiteral("/v1.1/config/index")));
    EXPECT_TRUE(queueIsIdle());
    EXPECT_FALSE(ResourceConfigManager::sharedInstance().configData());
    EXPECT_TRUE(ResourceConfigManager::sharedInstance().isGetReady());
}

namespace {

QImage screenshotOf(QWidget *window)
{
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

bool near(const QColor &a, const QColor &b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int count(const QImage &image, const QRect &area, const std::function<bool(const QColor &)> &test)
{
    int n = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            n += test(image.pixelColor(x, y));
    return n;
}

QRect areaIn(QWidget *window, QWidget *child)
{
    return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

void saveForReview(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("MOVIRA_SCREENSHOT_DIR", testing_support::makeTempDir());
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name));
}

} // namespace

TEST_F(UpdateCheckTest, TheNewVersionDialogAsAPersonSeesIt)
{
    int terminations = 0;
    model->setTerminateHandler([&] { ++terminations; });
    const QColor titleBar(QStringLiteral("#31313E"));
    const QColor body(QStringLiteral("#22222D"));
    const QColor accent(QStringLiteral("#009BF5"));
    const QColor tip(QStringLiteral("#FF6B6B"));
    for (const char *language : {"en", "zh-Hans"}) {
        ZXLocalization::standardLocalization().setLanguage(QString::fromLatin1(language));
        for (const bool forced : {false, true}) {
            const QString name = QStringLiteral("update-new-version-%1-%2.png")
                                     .arg(QString::fromLatin1(language), forced ? QStringLiteral("forced") : QStringLiteral("optional"));
            SCOPED_TRACE(name.toStdString());
            answer(0, upgradeReply(forced ? 2 : 1));
            check(true);
            NewVersionViewController *dialog = nullptr;
            ASSERT_TRUE(waitFor([&] { return (dialog = shown<NewVersionViewController>()) != nullptr; }));
            QWidget *window = dialog->window();
            // Away from the middle of the display, where other window tests open theirs.
            const QPoint place(1400, 60);
            window->move(place);
            ASSERT_TRUE(waitFor([&] { return window->pos() == place; }));

            const QRect notes = areaIn(window, dialog->historyWebView());
            const QRect update = areaIn(window, dialog->updateButton());
            const QRect tipArea = areaIn(window, dialog->forceUpdateTipLabel());
            const QRect later = areaIn(window, dialog->nextTimeButton());
            QImage shot;
            // Until the window is on the display (the server draws after our paint).
            waitFor([&] {
                window->raise();
                shot = screenshotOf(window);
                return near(shot.pixelColor(6, 6), titleBar) && near(shot.pixelColor(6, shot.height() - 6), body)
                       && near(shot.pixelColor(update.center()), accent, 30);
            });
            saveForReview(shot, name);
            EXPECT_TRUE(near(shot.pixelColor(6, 6), titleBar)) << shot.pixelColor(6, 6).name().toStdString();
            EXPECT_TRUE(near(shot.pixelColor(6, shot.height() - 6), body));
            // The notes' frame: its own background, text drawn in it (both versions).
            const QPoint inNotes = notes.bottomRight() - QPoint(12, 12);
            EXPECT_TRUE(near(shot.pixelColor(inNotes), titleBar)) << shot.pixelColor(inNotes).name().toStdString();
            EXPECT_GT(count(shot, notes.adjusted(6, 6, -6, -6), [&](const QColor &c) { return c.lightness() > 150; }), 150)
                << "the release notes are not drawn";
            // The update button in the accent colour with its title.
            EXPECT_GT(count(shot, update, [&](const QColor &c) { return near(c, accent, 30); }), update.width() * update.height() / 2);
            EXPECT_GT(count(shot, update, [&](const QColor &c) { return c.lightness() > 200; }), 15) << "no title";
            EXPECT_GT(count(shot, later, [&](const QColor &c) { return c.lightness() > 150; }), 15) << "no title";
            // The forced-update tip in red, only when forced.
            // (Below the title bars, whose controls may be red.)
            const int red = count(shot, shot.rect().adjusted(0, 40, 0, 0), [&](const QColor &c) { return near(c, tip, 40); });
            if (forced) {
                EXPECT_GT(count(shot, tipArea, [&](const QColor &c) { return near(c, tip, 40); }), 30) << "no tip";
            } else {
                EXPECT_EQ(red, 0) << "a tip is shown for an optional update";
            }
            EXPECT_EQ(dialog->nextTimeButton()->title(),
                      ZXLocalizedString(forced ? QStringLiteral("app_update_close_software") : QStringLiteral("app_update_next_time")));

            dialog->nextTimeButton()->click();
            ASSERT_TRUE(waitFor(queueIsIdle));
            EXPECT_EQ(terminations, forced ? 1 : 0);
            terminations = 0;
        }
    }
}
