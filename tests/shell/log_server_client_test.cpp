// The support-server client over a scripted backend: what happens before installation,
// the request channel's reading of replies, and the record rules.
#include "shell/LogServerClient.h"
#include "shell/LogServerOutbox.h"
#include "shell/LogServerRecord.h"
#include "shell/LogserverManager.h"
#include "shell/base/JsonVariant.h"
#include "support/test_support.h"
#include "fake_log_server_backend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using testing_support::waitFor;

// A manager over a scripted backend. The manager owns the backend through its unique_ptr, and the
// raw pointer only lets a test script and inspect it. Members are initialised in the order they
// are declared, so backend has to stay above manager, whose initialiser takes the pointer.
struct Fixture
{
    FakeLogServerBackend *backend = new FakeLogServerBackend;
    // Five tries per request with a pause of 20 ms between them: short enough for a test, and the
    // figures that the retry test counts on.
    LogserverManager manager{std::unique_ptr<LogServerBackend>(backend), {5, std::chrono::milliseconds(20)}};
};

// What a request reported back. The success callback fills object and the error callback fills
// failure, so a test can tell the two ends apart; with done still false, neither has run.
struct Outcome
{
    bool done = false;
    bool onMainThread = false;
    std::optional<QVariantMap> object;
    QString failure;
};

// Sends one request and waits until either callback has run. The outcome is shared with both
// callbacks, so one that comes after the wait has given up still writes to live memory and not to
// a stack frame that is gone.
Outcome post(LogserverManager &manager, const QVariant &para = QVariantMap{{QStringLiteral("a"), 1}})
{
    auto outcome = std::make_shared<Outcome>();
    manager.postHttpData(
        QStringLiteral("/version/upgrade"), para,
        [outcome](const QVariantMap &object) {
            outcome->object = object;
            // The delivering thread can only be seen from inside the callback, so it is noted here
            // and checked by the caller later.
            outcome->onMainThread = QThread::currentThread() == qApp->thread();
            outcome->done = true;
        },
        [outcome](const QString &message) {
            outcome->failure = message;
            outcome->onMainThread = QThread::currentThread() == qApp->thread();
            outcome->done = true;
        });
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // an Outcome.
    EXPECT_TRUE(waitFor([&] { return outcome->done; }));
    return *outcome;
}

TEST(LogServerClient, BeforeInstallationRecordsAreDroppedAndRequestsFailAtOnce)
{
    Fixture f;
    // Starts as true, so that the check for false below also proves that the callback has set it.
    bool committed = true;
    bool answered = false;
    f.manager.serverLogRecord(4, QStringLiteral("0002"), QStringLiteral("0001"), QStringLiteral("software open"), {}, {},
                              [&](bool stored) { committed = stored; answered = true; });
    const Outcome outcome = post(f.manager);
    EXPECT_TRUE(waitFor([&] { return answered; }));
    EXPECT_FALSE(committed);
    EXPECT_TRUE(f.backend->records.isEmpty());
    // No try was counted, so the failure came from the client itself and not from a backend that
    // went unanswered.
    EXPECT_EQ(f.backend->tries, 0);
    EXPECT_EQ(outcome.failure, QStringLiteral("网络错误请重试"));
    EXPECT_EQ(f.manager.QEXMid(), QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));

    // A failed installation leaves the client inert as well.
    Fixture failed;
    // Has to be set before installLogServer, whose result of 0 reports the failed installation.
    failed.backend->installs = false;
    EXPECT_EQ(failed.manager.installLogServer(QStringLiteral("/nowhere")), 0);
    EXPECT_EQ(post(failed.manager).failure, QStringLiteral("网络错误请重试"));
    EXPECT_EQ(failed.backend->tries, 0);
}

TEST(LogServerClient, RepliesAreReadAsTheChannelSays)
{
    struct Case
    {
        const char *what;
        // Taken one per try. An empty optional is a try that got no answer.
        QList<std::optional<QByteArray>> replies;
        bool signedPath;
        // Compared as text, so the keys stand in alphabetical order, the order in which a
        // QVariantMap keeps them.
        std::optional<QByteArray> expectedObject; // compact JSON of the object; none: failure
    };
    // In this script a sealed text is "enc:" followed by its plain text, and a valid sign is "ok:"
    // followed by the data as it was sent. So "enc:[1,2]" under code 0 turns into the array [1,2],
    // while code 3 keeps its "enc:{}" as a string.
    const Case cases[] = {
        {"code 0: data decrypted in place", {R"({"code":0,"data":"enc:{\"v\":\"2.1\"}","x":7})"}, false,
         R"({"code":0,"data":{"v":"2.1"},"x":7})"},
        {"code as text", {R"({"code":"0","data":"enc:[1,2]"})"}, false, R"({"code":"0","data":[1,2]})"},
        {"code 3: unchanged", {R"({"code":3,"data":"enc:{}"})"}, false, R"({"code":3,"data":"enc:{}"})"},
        // A successful answer's data is sealed: what is not is refused, never used as it came.
        {"data that does not decrypt: refused", {R"({"code":0,"data":"garbage"})"}, false, std::nullopt},
        {"data left plain as an object: refused", {R"({"code":0,"data":{"status":1,"url":"https://x/m.deb"}})"}, false,
         std::nullopt},
        {"decrypted text not JSON: refused", {R"({"code":0,"data":"enc:not json"})"}, false, std::nullopt},
        {"no data member: unchanged", {R"({"code":0})"}, false, R"({"code":0})"},
        {"not JSON", {QByteArray("<html>busy</html>")}, false, std::nullopt},
        {"a JSON array", {QByteArray("[1]")}, false, std::nullopt},
        {"a signed path without a valid sign", {R"({"code":0,"data":"enc:{}","sign":"bad"})"}, true, std::nullopt},
        {"a signed path with a valid sign", {R"({"code":0,"data":"enc:{}","sign":"ok:enc:{}"})"}, true,
         R"({"code":0,"data":{},"sign":"ok:enc:{}"})"},
    };
    for (const Case &c : cases) {
        Fixture f;
        // Without the installation each request would fail at once with the same message, and the
        // refusal cases would pass without a reply being read.
        f.manager.installLogServer(testing_support::makeTempDir());
        f.backend->replies = c.replies;
        f.backend->signedPath = c.signedPath;
        const Outcome outcome = post(f.manager);
        EXPECT_TRUE(outcome.onMainThread) << c.what;
        if (c.expectedObject) {
            // Stops the test here on a failure, since the next line dereferences the optional.
            ASSERT_TRUE(outcome.object) << c.what << ": " << outcome.failure.toStdString();
            EXPECT_EQ(JsonVariant::write(*outcome.object), *c.expectedObject) << c.what;
        } else {
            EXPECT_EQ(outcome.failure, QStringLiteral("网络错误请重试")) << c.what;
        }
    }
}

TEST(LogServerClient, FourMissedTriesThenAReplyAndFiveMissedTries)
{
    Fixture f;
    f.manager.installLogServer(testing_support::makeTempDir());
    // The third entry is an empty reply, which counts as a missed try just like no reply, so the
    // answer arrives on the fifth and last try. Its code 1 still reaches the caller as an object.
    f.backend->replies = {std::nullopt, std::nullopt, QByteArray(), std::nullopt, R"({"code":1})"};
    QElapsedTimer clock;
    clock.start();
    const Outcome late = post(f.manager);
    ASSERT_TRUE(late.object);
    EXPECT_EQ(late.object->value(QStringLiteral("code")).toInt(), 1);
    EXPECT_EQ(f.backend->tries, 5);
    // Only a lower bound of 80 ms is checked, as a busy machine may take longer.
    EXPECT_GE(clock.elapsed(), 4 * 20) << "four pauses before the fifth try";

    // The first request has used up the scripted replies, so all five tries of the next one are
    // missed.
    f.backend->tries = 0;
    EXPECT_EQ(post(f.manager).failure, QStringLiteral("网络错误请重试"));
    EXPECT_EQ(f.backend->tries, 5);
}

TEST(LogServerClient, AnEmptyRequestIsNotSent)
{
    Fixture f;
    f.manager.installLogServer(testing_support::makeTempDir());
    bool done = false;
    // A value other than empty, so that the empty result below must have come from the callback.
    QByteArray result = "unset";
    f.manager.client().post(QStringLiteral("/x"), QByteArray(), [&](const QByteArray &r) { result = r; done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(f.backend->tries, 0);
}

TEST(LogRecord, FieldsFollowTheRecordRules)
{
    const QString folder = testing_support::makeTempDir();
    const QString file = QDir(folder).filePath(QStringLiteral("a.log"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    out.close();
    const QString missing = QDir(folder).filePath(QStringLiteral("gone.log"));
    using File = LogRecordField::File;
    struct Case
    {
        const char *what;
        LogRecord record;
        QList<LogRecordField> fields;
    };
    // Numbers are held as qint64, texts as UTF-8 bytes and files as paths. The kind decides where
    // a version goes: field 2 for install kind 1, field 3 for kind 3, nowhere for kind 2. In the
    // event of kind 1, the missing path, the folder and the empty path fall out, while the file
    // given twice yields two fields 55.
    const Case cases[] = {
        {"install kind 1", LogRecord::install(1, QStringLiteral("2.1.10.3"), {}), {{1, qint64(1)}, {2, QByteArray("2.1.10.3")}}},
        {"install kind 3", LogRecord::install(3, QStringLiteral("2.0"), QStringLiteral("u")),
         {{1, qint64(3)}, {3, QByteArray("2.0")}, {4, QByteArray("u")}}},
        {"install kind 2: no version", LogRecord::install(2, QStringLiteral("2.0"), {}), {{1, qint64(2)}}},
        {"operation, empty texts left out", LogRecord::operation(QStringLiteral("op"), {}, QStringLiteral("消息")),
         {{10, QByteArray("op")}, {12, QStringLiteral("消息").toUtf8()}}},
        {"event kind 4: no files",
         LogRecord::event(4, QStringLiteral("0002"), QStringLiteral("0001"), QStringLiteral("software open"), {}, {file}),
         {{50, qint64(4)}, {51, QByteArray("0002")}, {52, QByteArray("0001")}, {53, QByteArray("software open")}}},
        {"event kind 1: only existing regular files, in order",
         LogRecord::event(1, QStringLiteral("0001"), {}, {}, QStringLiteral("e"), {file, missing, folder, {}, file}),
         {{50, qint64(1)}, {51, QByteArray("0001")}, {54, QByteArray("e")}, {55, File{file}}, {55, File{file}}}},
        {"event kind 2 keeps files", LogRecord::event(2, {}, {}, {}, {}, {file}), {{50, qint64(2)}, {55, File{file}}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.record.fields, c.fields) << c.what;
}

TEST(LogRecord, TheEncodedRecordCarriesFileContentsUnderTheirBaseNames)
{
    const QString folder = testing_support::makeTempDir();
    const QString path = QDir(folder).filePath(QStringLiteral("crash-1.txt"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("signal: 11\n");
    out.close();
    LogRecord record = LogRecord::event(1, QStringLiteral("0001"), QStringLiteral("0001"), QStringLiteral("software crash"),
                                        {}, {path});
    // Added by hand, because event() would have dropped a path that does not exist. It stands for
    // a file that disappears after the record was built but before it is encoded.
    record.fields.append({55, LogRecordField::File{QDir(folder).filePath(QStringLiteral("vanished"))}});
    const auto object = JsonVariant::parseObject(
        encodeLogRecord(record, {QStringLiteral("56785206"), QStringLiteral("mac_app"), QStringLiteral("MID"), 5, 9}));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->value(QStringLiteral("type")).toInt(), 4);
    EXPECT_EQ(object->value(QStringLiteral("app_id")).toString(), QStringLiteral("56785206"));
    EXPECT_EQ(object->value(QStringLiteral("seq")).toInt(), 9);
    const QVariantList fields = object->value(QStringLiteral("fields")).toList();
    // The five are 50, 51, 52 and 53 plus one file under 55; the empty text for 54 was never
    // added.
    ASSERT_EQ(fields.size(), 5) << "the file that vanished is left out";
    const QVariantMap file = fields.last().toMap().value(QStringLiteral("file")).toMap();
    EXPECT_EQ(file.value(QStringLiteral("name")).toString(), QStringLiteral("crash-1.txt"));
    EXPECT_EQ(QByteArray::fromBase64(file.value(QStringLiteral("content_b64")).toByteArray()), QByteArray("signal: 11\n"));
    // The size counts the bytes of the file itself, "signal: 11" and its newline, and not the
    // longer base64 text.
    EXPECT_EQ(file.value(QStringLiteral("size")).toInt(), 11);
    EXPECT_FALSE(encodeLogRecord(record, {}).contains(folder.toUtf8())) << "no local path on the wire";
}

TEST(LogServerOutbox, TheOldestRecordsGiveWayWhenTheOutboxIsFull)
{
    const QString folder = QDir(testing_support::makeTempDir()).filePath(QStringLiteral("outbox"));
    OnlineConfig config;
    config.supportBase = QStringLiteral("ftp://nowhere"); // nothing is sent
    // Room for three records. The byte limit of 1 MiB is far out of reach, so the count alone
    // decides what is dropped.
    LogServerOutbox outbox(folder, config, QStringLiteral("MID"), {3, qint64(1) << 20});
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(outbox.commit(LogRecord::operation(QString::number(i), {}, {})));
    const QStringList pending = outbox.pendingFiles();
    ASSERT_EQ(pending.size(), 3);
    QFile first(QDir(folder).filePath(pending.first()));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // Five commits numbered 0 to 4 leave 2, 3 and 4, and the pending list starts with the oldest.
    // Field 10 carries the number as text.
    EXPECT_TRUE(first.readAll().contains(R"({"n":10,"s":"2"})")) << "records 0 and 1 were dropped";

    // The reverse case: a count of 100 is never reached, and 400 bytes cannot hold five records
    // whose texts alone take 500. The separate folder keeps the first outbox's records out of the
    // count.
    LogServerOutbox bySize(folder + QStringLiteral("2"), config, QStringLiteral("MID"), {100, 400});
    for (int i = 0; i < 5; ++i)
        bySize.commit(LogRecord::operation(QString(100, QLatin1Char('x')), {}, {}));
    EXPECT_LT(bySize.pendingFiles().size(), 5);
    EXPECT_GE(bySize.pendingFiles().size(), 1);
}

} // namespace
