// Reading the update answer: statuses, release notes and what a reply may not inject.
#include "shell/UpdateViewModel.h"
#include "shell/base/JsonVariant.h"

#include <gtest/gtest.h>

// Found by the list's comparison: in the namespace of ReleaseNote.
bool operator==(const ReleaseNote &a, const ReleaseNote &b)
{
    // The date takes part in the comparison, so two notes with the same version and text but
    // another date count as different.
    return a.version == b.version && a.description == b.description && a.date == b.date;
}

namespace {

// Runs a case through the JSON reader and then the update parser. Text that is not JSON is
// recorded as a failure but does not stop the test: an invalid QVariant goes on to the parser in
// its place.
std::optional<UpdateInfo> parse(const QByteArray &json)
{
    const auto value = JsonVariant::parse(json);
    EXPECT_TRUE(value) << json.toStdString();
    return UpdateViewModel::parseUpdateData(value.value_or(QVariant()));
}

// Writes the notes as [version|description|date] groups for a failure message. The three texts go
// into one arg() call, which fills the markers in a single pass, so a "%1" inside a note's text is
// not filled in again.
std::string show(const QList<ReleaseNote> &notes)
{
    QStringList parts;
    for (const ReleaseNote &note : notes)
        parts << QStringLiteral("[%1|%2|%3]").arg(note.version, note.description, note.date);
    return parts.join(QLatin1Char(' ')).toStdString();
}

TEST(UpdateViewModel, TheStatusDecidesTheAnswer)
{
    // When answered is false, the force and latest values of a row are not looked at: the loop
    // reads the flags only from an info that exists.
    struct Case { const char *json; bool answered; bool force; bool latest; };
    // Status 0 sets neither flag, 1 sets latest, and 2 sets both latest and force. Code and status
    // may come as numbers or as numeric strings, as in the row with "0" and "2". A status outside
    // these, a missing one, or a code that is missing or not 0 gives no answer. Status 0 needs no
    // version.
    const Case cases[] = {
        {R"({"code":0,"data":{"status":0}})", true, false, false},
        {R"({"code":0,"data":{"status":1,"version":"2.2.0"}})", true, false, true},
        {R"({"code":"0","data":{"status":"2","version":"3.0"}})", true, true, true},
        {R"({"code":0,"data":{"status":5}})", false, false, false},
        {R"({"code":0,"data":{}})", false, false, false},
        {R"({"code":0,"data":"still encrypted"})", false, false, false},
        {R"({"code":3,"data":{"status":1}})", false, false, false},
        {R"({"data":{"status":1}})", false, false, false},
        {R"([1,2])", false, false, false},
        // Wrong types in the members the dialog shows are no answer.
        {R"({"code":0,"data":{"status":1,"version":{"a":1}}})", false, false, false},
        {R"({"code":0,"data":{"status":1,"version":"2.2","url":["https://x"]}})", false, false, false},
        {R"({"code":0,"data":{"status":2,"version":"3","description":true}})", false, false, false},
        {R"({"code":0,"data":{"status":[1]}})", false, false, false},
        {R"({"code":{"a":0},"data":{"status":1}})", false, false, false},
    };
    for (const Case &c : cases) {
        const auto info = parse(c.json);
        // A mismatch here ends the whole test, so the rows after a failing one are not tried; the
        // flag checks below let the loop go on.
        ASSERT_EQ(info.has_value(), c.answered) << c.json;
        if (info) {
            EXPECT_EQ(info->bForce, c.force) << c.json;
            EXPECT_EQ(info->bLatest, c.latest) << c.json;
        }
    }
    // The url member of the reply arrives as pkgUrl, unchanged.
    const auto full = parse(R"({"code":0,"data":{"status":1,"version":"2.2.0","url":"https://example.org/m.deb"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version, QStringLiteral("2.2.0"));
    EXPECT_EQ(full->pkgUrl, QStringLiteral("https://example.org/m.deb"));
}

TEST(UpdateViewModel, ReleaseNotesListTheNewestVersionThenItsHistory)
{
    struct Case { const char *what; const char *json; QList<ReleaseNote> notes; };
    // The first note is built from the version, description and online_time of data itself; the
    // history entries follow in the order they were sent. The literals are raw, so \r\n reaches
    // the parser as JSON escapes and the carriage return is dropped: "one\r\ntwo" becomes
    // "one\ntwo". In the last row the array and the object leave their fields empty, while the
    // number 2 becomes the text "2".
    const Case cases[] = {
        {"history as an array",
         R"({"code":0,"data":{"status":1,"version":"2.2","description":"one\r\ntwo","online_time":"2026-12-01",
             "history":[{"version":"2.1","description":"a","online_time":"d1"},{"version":"2.0","description":"b","online_time":"d0"}]}})",
         {{"2.2", "one\ntwo", "2026-12-01"}, {"2.1", "a", "d1"}, {"2.0", "b", "d0"}}},
        {"history as one object",
         R"({"code":0,"data":{"status":1,"version":"2.2","history":{"version":"2.1","description":"a","online_time":"d1"}}})",
         {{"2.2", {}, {}}, {"2.1", "a", "d1"}}},
        {"members missing", R"({"code":0,"data":{"status":0}})", {ReleaseNote{}}},
        // Markup stays text: the dialog inserts it as plain text.
        {"server markup kept as text",
         R"({"code":0,"data":{"status":1,"version":"2<b>","description":"<a href=\"file:///etc/passwd\">x</a> & <script>","online_time":"<img src=x>"}})",
         {{"2<b>", R"(<a href="file:///etc/passwd">x</a> & <script>)", "<img src=x>"}}},
        {"an old entry of the wrong types shows nothing of them",
         R"({"code":0,"data":{"status":1,"version":"2.2","history":[{"version":[1],"description":{"a":1},"online_time":2}]}})",
         {{"2.2", {}, {}}, {{}, {}, "2"}}},
    };
    for (const Case &c : cases) {
        const auto info = parse(c.json);
        ASSERT_TRUE(info) << c.what;
        // The comparison is made inside EXPECT_TRUE with the operator above, and show() supplies
        // the readable form of what was parsed.
        EXPECT_TRUE(info->notes == c.notes) << c.what << ": " << show(info->notes);
    }
}

// What the server sends is cut to what the dialog shows, with an ellipsis.
TEST(UpdateViewModel, ServerTextsAreBounded)
{
    // The word takes about 2 MiB, and 20000 history entries refer to it. That works because
    // QString shares its data until a copy is changed; separate copies would need about 39 GiB.
    const QString longWord(1024 * 1024, QLatin1Char('x'));
    QVariantList history;
    // The version of an entry is its index, so the last version kept tells which end of the list
    // was cut.
    for (int i = 0; i < 20000; ++i)
        history.append(QVariantMap{{QStringLiteral("version"), QString::number(i)}, {QStringLiteral("description"), longWord}});
    const QVariantMap data{{QStringLiteral("status"), 1},
                           {QStringLiteral("version"), QString(10000, QLatin1Char('9'))},
                           {QStringLiteral("description"), longWord},
                           {QStringLiteral("online_time"), longWord},
                           {QStringLiteral("history"), history}};
    // The map goes straight to the parser, without a detour through JSON text.
    const auto info = UpdateViewModel::parseUpdateData(QVariantMap{{QStringLiteral("code"), 0}, {QStringLiteral("data"), data}});
    ASSERT_TRUE(info);
    const QChar ellipsis(0x2026);
    // The ellipsis counts towards the limit: one character fewer than the maximum is kept, and the
    // ellipsis takes the last place.
    EXPECT_EQ(info->version, QString(UpdateViewModel::kMaxVersionChars - 1, QLatin1Char('9')) + ellipsis);
    // The note made from data itself is not counted against the history limit, hence the 1.
    // Stopping here on a wrong size also keeps first() and last() below from being called on an
    // empty list.
    ASSERT_EQ(info->notes.size(), 1 + UpdateViewModel::kMaxHistoryEntries);
    EXPECT_EQ(info->notes.first().version, info->version);
    EXPECT_EQ(info->notes.last().version, QString::number(UpdateViewModel::kMaxHistoryEntries - 1)) << "the newest entries first";
    for (const ReleaseNote &note : info->notes) {
        // The size is exactly the maximum because the cut text and its ellipsis fill it together.
        // This holds for the newest note and for the history alike.
        EXPECT_EQ(note.description.size(), UpdateViewModel::kMaxDescriptionChars);
        EXPECT_TRUE(note.description.endsWith(ellipsis));
    }
    EXPECT_EQ(info->notes.first().date.size(), UpdateViewModel::kMaxDateChars);

    // Lines are bounded too: each is a block of the notes.
    const auto lines = UpdateViewModel::parseOneVersionString({{QStringLiteral("description"), QStringLiteral("a\n").repeated(500)}});
    // With a limit of three lines, for example, the result would be "a\na\na" and the ellipsis:
    // the last line kept loses its line break and gets the mark. The 500 lines have to stay above
    // the limit for this to be a cut at all.
    EXPECT_EQ(lines.description, QStringLiteral("a\n").repeated(UpdateViewModel::kMaxDescriptionLines - 1) + QStringLiteral("a") + ellipsis);
    // Exactly the permitted number of lines, with no break after the last one, comes back without
    // an ellipsis.
    const QString fits = QStringLiteral("a\n").repeated(UpdateViewModel::kMaxDescriptionLines - 1) + QStringLiteral("a");
    EXPECT_EQ(UpdateViewModel::parseOneVersionString({{QStringLiteral("description"), fits}}).description, fits);

    struct Case { QString text; qsizetype max; QString expected; };
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character in two UTF-16 units
    // The limit counts UTF-16 units. "abcd" with a limit of 3 keeps two units and the ellipsis.
    // The third text has five units; keeping two would split the pair in half, so just "a" stays
    // and the result is one unit shorter than the limit.
    const Case cases[] = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abcd"), 3, QStringLiteral("ab") + ellipsis},
        {QStringLiteral("a") + pair + QStringLiteral("bc"), 3, QStringLiteral("a") + ellipsis},
        {QString(), 3, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateViewModel::bounded(c.text, c.max), c.expected) << c.text.toStdString();
}

} // namespace
