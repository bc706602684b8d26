// The support-server client against the HTTPS test server: signed requests, encrypted
// replies, refusal of an untrusted server, the request channel's answers, records with
// their fields (also after the server was down and across a restart), and the crash
// reports of a process that crashed.
#include "shell/CrashCapture.h"
#include "shell/LogServerLaunchRecords.h"
#include "shell/LogserverManager.h"
#include "shell/SupportServerBackend.h"
#include "support/online/test_certificates.h"
#include "support/test_support.h"
#include "support_server_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; it hands the child of the crash test the
// environment of this process.
extern char **environ;

using namespace support_server;
using namespace std::chrono_literals;
using testing_support::waitFor;
using testing_support::online::TestCertificates;

namespace {

// What one post came to. A success fills only the object, a failure only the two texts; with done
// still false, no answer came in time.
struct Outcome
{
    bool done = false;
    std::optional<QVariantMap> object;
    QString failure;
    QString cause; // the real error behind the failure's message
};

// Gives each test its own HTTPS server, a configuration that points to it and a fresh folder. The
// folder holds what outlasts a manager, such as the outbox, so a second manager on the same folder
// stands for a restart of the application.
class SupportServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.isValid()) << qPrintable(certificates.errorString());
        ASSERT_TRUE(server.start());
        configure(server, certificates.caPemPath());
        // Records are accepted by default; a test that needs them refused replaces this handler.
        server.setHandler(QStringLiteral("/v1.1/record"), recordReply);
    }

    // Five tries with pauses of 100 ms keep the retry tests short; the expected request counts and
    // the 400 ms lower bound below rest on these two values.
    std::unique_ptr<LogserverManager> makeManager(const QString &folder)
    {
        auto manager = std::make_unique<LogserverManager>(std::make_unique<SupportServerBackend>(),
                                                          LogServerClient::Timings{5, 100ms});
        manager->installLogServer(folder);
        return manager;
    }

    // Turns the asynchronous call into a blocking one by running the event loop until one of the
    // callbacks has come.
    Outcome post(LogserverManager &manager, const QString &path, const QVariant &para = QVariantMap{})
    {
        // Shared with both callbacks, so an answer that comes after the wait has given up still
        // writes to a living object.
        auto outcome = std::make_shared<Outcome>();
        manager.postHttpData(
            path, para,
            [outcome](const QVariantMap &object) {
                outcome->object = object;
                outcome->done = true;
            },
            [outcome](const LogserverManager::Failure &failed) {
                outcome->failure = failed.message;
                outcome->cause = failed.cause;
                outcome->done = true;
            });
        // An ASSERT would not compile in a function that returns a value; after a timeout the
        // caller gets an outcome with done false.
        EXPECT_TRUE(waitFor([&] { return outcome->done; }, 20s));
        return *outcome;
    }

    // Declared before the server because the server's initializer uses it.
    TestCertificates certificates;
    HttpsTestServer server{certificates.server()};
    QString folder = testing_support::makeTempDir();
};

TEST_F(SupportServerTest, ASignedPostArrivesAndItsEncryptedDataIsRead)
{
    // Only the data is sealed; code and msg stay plain. The sealing is done for the path without
    // the /v1.1 prefix, the same path that the caller passes to post().
    server.setReply(QStringLiteral("/v1.1/version/upgrade"),
                    Reply::json(R"({"code":0,"msg":"ok","data":")"
                                + sealedData(QStringLiteral("/version/upgrade"), R"({"version":"2.1.10","status":1})")
                                + R"("})"));
    auto manager = makeManager(folder);
    const Outcome outcome = post(*manager, QStringLiteral("/version/upgrade"),
                                 QVariantMap{{QStringLiteral("channel"), QStringLiteral("Website")}});
    // Guards the dereferences below and prints the failure if there is no object.
    ASSERT_TRUE(outcome.object) << outcome.failure.toStdString();
    EXPECT_EQ(outcome.object->value(QStringLiteral("msg")).toString(), QStringLiteral("ok"));
    // The sealed string has been replaced by the decoded object, so the caller reads a map and
    // never sees the encrypted form.
    const QVariantMap data = outcome.object->value(QStringLiteral("data")).toMap();
    EXPECT_EQ(data.value(QStringLiteral("version")).toString(), QStringLiteral("2.1.10"));
    EXPECT_EQ(data.value(QStringLiteral("status")).toInt(), 1);

    const QList<Request> requests = server.requests(QStringLiteral("/v1.1/version/upgrade"));
    ASSERT_EQ(requests.size(), 1);
    const Request &request = requests.first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    // Compared byte for byte: the parameters go out as compact JSON.
    EXPECT_EQ(request.body, QByteArray(R"({"channel":"Website"})"));
    EXPECT_TRUE(request.header("Content-Type").startsWith("application/json"));
    EXPECT_EQ(request.header("X-App-Id"), QByteArray("56785206"));
    EXPECT_EQ(request.header("X-Mid"), manager->QEXMid().toLatin1());
    EXPECT_TRUE(signatureValid(request));
    // Only the body changes and the headers with the signature stay, so the failing check shows
    // that the signature covers the body.
    Request tampered = request;
    tampered.body = R"({"channel":"Other"})";
    EXPECT_FALSE(signatureValid(tampered)) << "the server-side check refuses a changed body";
}

TEST_F(SupportServerTest, AnUntrustedServerIsRefusedAndGetsNothing)
{
    HttpsTestServer untrusted(certificates.untrustedServer());
    ASSERT_TRUE(untrusted.start());
    // Replaces the configuration from SetUp but keeps the same CA file, so the refusal is due to
    // the certificate this server presents.
    configure(untrusted, certificates.caPemPath());
    // Both routes would answer if a request came through, so the zero count below means that none
    // was sent.
    untrusted.setReply(QStringLiteral("/v1.1/version/upgrade"), Reply::json(R"({"code":3})"));
    untrusted.setHandler(QStringLiteral("/v1.1/record"), recordReply);
    auto manager = makeManager(folder);
    // Committed before the post, so both ways of sending meet the refusing connection.
    manager->serverLogRecord(4, QStringLiteral("0002"), QStringLiteral("0001"), QStringLiteral("software open"), {}, {});
    const Outcome outcome = post(*manager, QStringLiteral("/version/upgrade"));
    EXPECT_EQ(outcome.failure, QStringLiteral("网络错误请重试"));
    EXPECT_TRUE(outcome.cause.contains(QStringLiteral("SSL"), Qt::CaseInsensitive)) << outcome.cause.toStdString();
    // Asked without a path, so the count is not limited to the route of the post.
    EXPECT_EQ(untrusted.requestCount(), 0);
    // The outbox keeps one file for each waiting record, and a refused connection must not cost
    // the record.
    EXPECT_EQ(QDir(folder + QStringLiteral("/outbox")).entryList(QDir::Files).size(), 1) << "the record waits";
}

TEST_F(SupportServerTest, TheRequestChannelAnswersAsScripted)
{
    // One scripted answer with the number of requests it should cost. A code means that the caller
    // gets the object; none means the failure message, with the given text in its cause.
    struct Case
    {
        const char *what;
        Reply reply;
        int requests;
        std::optional<QByteArray> code; // the reply's "code"; none: the failure message
        std::chrono::milliseconds atLeast{0};
        const char *cause = ""; // for a failure: what its cause says
    };
    // An answer that arrives but is not JSON is final after one request, while an empty reply or a
    // dropped connection is tried again, five times in all. Four drops leave the fifth try to
    // succeed after four pauses of 100 ms, hence at least 400 ms. Five drops use up every try, so
    // the code 7 behind them is never reached. With code 3 the data is handed over as it came.
    const Case cases[] = {
        {"code 3: unchanged", Reply::json(R"({"code":3,"data":"c2VhbGVk"})"), 1, "3"},
        {"not JSON", Reply::text("<html>maintenance</html>"), 1, std::nullopt, 0ms, "the answer could not be read"},
        {"empty", Reply::json(""), 5, std::nullopt, 0ms, "no answer after 5 tries (the last: empty reply)"},
        {"four dropped connections, then a reply", [] {
             Reply reply = Reply::json(R"({"code":7})");
             reply.dropFirst = 4;
             return reply;
         }(), 5, "7", 400ms},
        {"five dropped connections", [] {
             Reply reply = Reply::json(R"({"code":7})");
             reply.dropFirst = 5;
             return reply;
         }(), 5, std::nullopt, 0ms, "no answer after 5 tries (the last: "},
    };
    auto manager = makeManager(folder);
    int index = 0;
    for (const Case &c : cases) {
        // A new path for each case, so its request count starts at zero.
        const QString path = QStringLiteral("/case%1").arg(++index);
        server.setReply(QStringLiteral("/v1.1") + path, c.reply);
        QElapsedTimer clock;
        // Started before the post so that the pauses between the tries are measured.
        clock.start();
        const Outcome outcome = post(*manager, path);
        if (c.code) {
            ASSERT_TRUE(outcome.object) << c.what;
            EXPECT_EQ(outcome.object->value(QStringLiteral("code")).toByteArray(), *c.code) << c.what;
            // The data must still be the string that was sent, neither decoded nor dropped.
            if (*c.code == "3") {
                EXPECT_EQ(outcome.object->value(QStringLiteral("data")).toString(), QStringLiteral("c2VhbGVk")) << c.what;
            }
        } else {
            EXPECT_EQ(outcome.failure, QStringLiteral("网络错误请重试")) << c.what;
            EXPECT_TRUE(outcome.cause.contains(QLatin1String(c.cause))) << c.what << ": " << outcome.cause.toStdString();
            // The cause has to name the concrete last error and not merely say that nothing came.
            EXPECT_FALSE(outcome.cause.contains(QStringLiteral("no reply"))) << c.what << ": " << outcome.cause.toStdString();
        }
        // Dropped connections count as requests too, which is why four drops and one reply make
        // five.
        EXPECT_EQ(server.requestCount(QStringLiteral("/v1.1") + path), c.requests) << c.what;
        // A lower bound only, so a slow machine cannot fail it; cases without a time of their own
        // have zero and pass.
        EXPECT_GE(clock.elapsed(), c.atLeast.count()) << c.what;
    }
}

TEST_F(SupportServerTest, TheMachineIdentityIsStableAndDiffersPerApplication)
{
    // The manager is a temporary that ends with this statement, so the next one on the folder has
    // to arrive at the identity anew.
    const QString first = makeManager(folder)->QEXMid();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(makeManager(folder)->QEXMid(), first);
    EXPECT_TRUE(makeManager(folder)->isQEXMidValid());
    // Must be set before the next manager is made; the folder stays the same, so the application
    // id alone accounts for the different identity.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("12345678"), OnlineConfig::kAppIdKey);
    EXPECT_NE(makeManager(folder)->QEXMid(), first);
}

// Creates the parent folders as well. The file is closed on return, so its content is complete for
// whoever reads it next. A failed ASSERT leaves only this helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST_F(SupportServerTest, RecordsReachTheServerWithTheirFields)
{
    // Lies inside the test's folder, so the search for local paths at the end has something it
    // could find.
    const QString attached = folder + QStringLiteral("/export/notes.log");
    writeFile(attached, "attached text");
    auto manager = makeManager(folder);
    manager->serverLogInstall(1, QStringLiteral("2.1.10.3"), {});
    LogServerLaunchRecords::sendLaunchInfo(*manager);
    manager->serverLogOperate(QStringLiteral("export"), QStringLiteral("E1"), {});
    // The second file does not exist: it is left out, and the record still goes with the first
    // one.
    manager->serverLogRecord(2, QStringLiteral("0003"), QStringLiteral("0001"), QStringLiteral("with file"), {},
                             {attached, folder + QStringLiteral("/missing.log")});
    // The same existing file, but with kind 4 instead of 2: the record below arrives without an
    // attachment field.
    manager->serverLogRecord(4, QStringLiteral("0003"), QStringLiteral("0002"), QStringLiteral("kind 4"), {}, {attached});
    LogServerLaunchRecords::sendCloseRecord(*manager);
    // The checks below go by position, so they also require that the records arrive in the order
    // in which they were committed.
    ASSERT_TRUE(waitFor([&] { return records(server).size() == 6; }, 20s)) << records(server).size();
    const QList<QVariantMap> got = records(server);
    const QString mid = manager->QEXMid();
    for (const QVariantMap &record : got) {
        EXPECT_EQ(record.value(QStringLiteral("app_id")).toString(), QStringLiteral("56785206"));
        EXPECT_EQ(record.value(QStringLiteral("app_info")).toString(), QStringLiteral("mac_app"));
        EXPECT_EQ(record.value(QStringLiteral("mid")).toString(), mid);
    }
    EXPECT_EQ(got[0].value(QStringLiteral("type")).toInt(), 1);
    EXPECT_EQ(fieldTexts(got[0]), (QStringList{QStringLiteral("1=1"), QStringLiteral("2=2.1.10.3")}));
    const QStringList launch = fieldTexts(got[1]);
    ASSERT_EQ(launch.size(), 5);
    // The fifth field ends with the language and region of the machine, so it is checked
    // separately and only up to "lang:".
    EXPECT_EQ(launch.mid(0, 4), (QStringList{QStringLiteral("50=4"), QStringLiteral("51=0002"), QStringLiteral("52=0001"),
                                             QStringLiteral("53=software open")}));
    EXPECT_TRUE(launch[4].startsWith(QStringLiteral("54={apiname:127.0.0.1,apihost:127.0.0.1,lang:"))) << launch[4].toStdString();
    EXPECT_EQ(got[2].value(QStringLiteral("type")).toInt(), 2);
    EXPECT_EQ(fieldTexts(got[2]), (QStringList{QStringLiteral("10=export"), QStringLiteral("11=E1")}));
    // An attachment travels as its bare file name, a colon and the content: notes.log:attached
    // text. The missing file has left no field behind.
    EXPECT_EQ(fieldTexts(got[3]), (QStringList{QStringLiteral("50=2"), QStringLiteral("51=0003"), QStringLiteral("52=0001"),
                                               QStringLiteral("53=with file"), QStringLiteral("55=notes.log:attached text")}));
    EXPECT_EQ(fieldTexts(got[4]), (QStringList{QStringLiteral("50=4"), QStringLiteral("51=0003"), QStringLiteral("52=0002"),
                                               QStringLiteral("53=kind 4")}));
    EXPECT_EQ(fieldTexts(got[5]), (QStringList{QStringLiteral("50=4"), QStringLiteral("51=0002"), QStringLiteral("52=0002"),
                                               QStringLiteral("53=software close")}));
    for (const Request &request : server.requests(QStringLiteral("/v1.1/record")))
        EXPECT_FALSE(request.body.contains(folder.toUtf8())) << "no local path on the wire";
    // The server sees a record before the client has its answer and removes the file, so the empty
    // outbox has to be waited for.
    EXPECT_TRUE(waitFor([&] { return QDir(folder + QStringLiteral("/outbox")).isEmpty(); }));
}

TEST_F(SupportServerTest, ARecordCommittedWhileTheServerIsDownArrivesLaterAlsoAfterARestart)
{
    // Takes the place of the accepting handler from SetUp, so every record sent from here on is
    // refused with status 503.
    server.setReply(QStringLiteral("/v1.1/record"), Reply::json(R"({"code":500})", 503));
    {
        auto manager = makeManager(folder);
        manager->serverLogRecord(4, QStringLiteral("0002"), QStringLiteral("0001"), QStringLiteral("while down"), {}, {});
        // Only one record has been committed so far, so a second request can only be a repeated
        // try.
        ASSERT_TRUE(server.waitForRequests(2, 10s, QStringLiteral("/v1.1/record"))) << "it tries again after a pause";
        // Quit: the record that could not go stays.
        LogServerLaunchRecords::sendCloseRecord(*manager);
        // Closed and destroyed before the folder is looked at, so nothing is still sending or
        // writing there.
        manager->close();
    }
    // The record from the time the server was down and the close record, both still unsent.
    EXPECT_EQ(QDir(folder + QStringLiteral("/outbox")).entryList(QDir::Files).size(), 2);

    server.setHandler(QStringLiteral("/v1.1/record"), recordReply);
    // Drops the refused tries; otherwise they would be counted among the records that arrive after
    // the restart.
    server.clearRequests();
    // Nothing new is committed to this manager, so whatever arrives was read back from the outbox.
    auto restarted = makeManager(folder);
    ASSERT_TRUE(waitFor([&] { return records(server).size() == 2; }, 20s));
    // The older record goes first. value(3) yields an empty string when fields are lacking, so a
    // malformed record fails the comparison instead of reading past the end.
    EXPECT_EQ(fieldTexts(records(server)[0]).value(3), QStringLiteral("53=while down"));
    EXPECT_EQ(fieldTexts(records(server)[1]).value(3), QStringLiteral("53=software close"));
    EXPECT_TRUE(waitFor([&] { return QDir(folder + QStringLiteral("/outbox")).isEmpty(); }));

    // Back up while the application runs: the pause ends and the record goes.
    server.setReply(QStringLiteral("/v1.1/record"), Reply::json(R"({"code":1})"));
    // The counts below must start from zero, without the two records that have just arrived.
    server.clearRequests();
    restarted->serverLogRecord(4, QStringLiteral("0002"), QStringLiteral("0001"), QStringLiteral("refused once"), {}, {});
    // The first try has to meet the refusing reply before the handler changes; otherwise the
    // record could be accepted at once and never be sent twice.
    ASSERT_TRUE(server.waitForRequests(1, 10s, QStringLiteral("/v1.1/record")));
    server.setHandler(QStringLiteral("/v1.1/record"), recordReply);
    // Counts each arrival of this record, refused or accepted: one refused try and the accepted
    // one make two.
    const auto tries = [&] {
        int count = 0;
        for (const QVariantMap &record : records(server))
            count += fieldTexts(record).value(3) == QStringLiteral("53=refused once");
        return count;
    };
    ASSERT_TRUE(waitFor([&] { return tries() >= 2; }, 20s)) << "sent again after the refusal";
    EXPECT_TRUE(waitFor([&] { return QDir(folder + QStringLiteral("/outbox")).isEmpty(); }));
}

TEST_F(SupportServerTest, TheCrashOfAProcessIsReportedAtTheNextStart)
{
    // Stands for the log the crashed process had been writing; it is expected back as an
    // attachment of the crash record.
    writeFile(folder + QStringLiteral("/Logs/movira.log"), "last words\n");
    const QByteArray program = MOVIRA_CRASH_CHILD;
    // argv points into these two byte arrays, so they must outlive the spawn call.
    const QByteArray argument = QFile::encodeName(folder);
    // posix_spawn takes pointers to non-const characters but does not change them; the list has to
    // end with a null pointer.
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(argument.constData()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so it can be polled under a time limit
    // and a hanging child cannot block the test.
    ASSERT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s)) << "the crashing process hung";
    // The child must end by the signal itself: a capture that finished with an ordinary exit would
    // hide the crash from the parent process.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);

    const QString crash = CrashCapture::crashFolder(folder);
    // Sorted by name, so that the first entry is the crash text and the other one the log. The
    // names are read now because the folder is removed after the report.
    QStringList files = QDir(crash).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    QFile crashFile(crash + QLatin1Char('/') + files.first());
    ASSERT_TRUE(crashFile.open(QIODevice::ReadOnly));
    // Read before the report is sent, as the file goes away with its folder.
    const QByteArray crashText = crashFile.readAll();

    auto manager = makeManager(folder);
    LogServerLaunchRecords::sendCrashReports(*manager, folder);
    ASSERT_TRUE(waitFor([&] { return records(server).size() == 1; }, 20s));
    // The removal follows the server's answer, so it can come slightly later than the arrival of
    // the record.
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(crash); })) << "the folder goes once the record is stored";
    const QStringList fields = fieldTexts(records(server).first());
    // Four describing fields and one for each of the two attached files.
    ASSERT_EQ(fields.size(), 6) << fields.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(fields.mid(0, 4), (QStringList{QStringLiteral("50=1"), QStringLiteral("51=0001"), QStringLiteral("52=0001"),
                                             QStringLiteral("53=software crash")}));
    QStringList attached = fields.mid(4);
    // Makes the check independent of the order of attachment; the common prefix 55= leaves the
    // names to decide, as in the sorted file list above.
    attached.sort();
    EXPECT_EQ(attached[0], QStringLiteral("55=") + files.first() + QLatin1Char(':') + QString::fromUtf8(crashText));
    EXPECT_EQ(attached[1], QStringLiteral("55=movira.log:last words\n"));
}

} // namespace
