// Reading the update answer: statuses, release notes and what a reply may not inject.
#include "shell/UpdateViewModel.h"
#include "shell/base/JsonVariant.h"

#include <gtest/gtest.h>

namespace {

std::optional<UpdateInfo> parse(const QByteArray &json)
{
    const auto value = JsonVariant::parse(json);
    EXPECT_TRUE(value) << json.toStdString();
    return UpdateViewModel::parseUpdateData(value.value_or(QVariant()));
}

QString block(const QString &version, const QString &description, const QString &date)
{
    return QStringLiteral("<div style=\"color:rgba(255,255,255,0.85);font-size:13px\">v") + version
           + QStringLiteral("</div><div style=\"color:rgba(255,255,255,0.85);font-size:11px;margin-top:10px\">") + description
           + QStringLiteral("</div><div style=\"color:rgba(255,255,255,0.85);font-size:11px;margin-top:10px\">") + date
           + QStringLiteral("</div>");
}

TEST(UpdateViewModel, TheStatusDecidesTheAnswer)
{
    struct Case { const char *json; bool answered; bool force; bool latest; };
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
        ASSERT_EQ(info.has_value(), c.answered) << c.json;
        if (info) {
            EXPECT_EQ(info->bForce, c.force) << c.json;
            EXPECT_EQ(info->bLatest, c.latest) << c.json;
        }
    }
    const auto full = parse(R"({"code":0,"data":{"status":1,"version":"2.2.0","url":"https://example.org/m.deb"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version, QStringLiteral("2.2.0"));
    EXPECT_EQ(full->pkgUrl, QStringLiteral("https://example.org/m.deb"));
}

TEST(UpdateViewModel, ReleaseNotesListTheNewestVersionThenItsHistory)
{
    struct Case { const char *what; const char *json; QString html; };
    const Case cases[] = {
        {"history as an array",
         R"({"code":0,"data":{"status":1,"version":"2.2","description":"one\ntwo","online_time":"2026-12-01",
             "history":[{"version":"2.1","description":"a","online_time":"d1"},{"version":"2.0","description":"b","online_time":"d0"}]}})",
         QStringLiteral("<div>") + block(QStringLiteral("2.2"), QStringLiteral("one<br>two"), QStringLiteral("2026-12-01"))
             + block(QStringLiteral("2.1"), QStringLiteral("a"), QStringLiteral("d1"))
             + block(QStringLiteral("2.0"), QStringLiteral("b"), QStringLiteral("d0")) + QStringLiteral("</div>")},
        {"history as one object",
         R"({"code":0,"data":{"status":1,"version":"2.2","history":{"version":"2.1","description":"a","online_time":"d1"}}})",
         QStringLiteral("<div>") + block(QStringLiteral("2.2"), {}, {}) + block(QStringLiteral("2.1"), QStringLiteral("a"), QStringLiteral("d1"))
             + QStringLiteral("</div>")},
        {"members missing", R"({"code":0,"data":{"status":0}})", QStringLiteral("<div>") + block({}, {}, {}) + QStringLiteral("</div>")},
        {"server text escaped",
         R"({"code":0,"data":{"status":1,"version":"2<b>","description":"<a href=\"file:///etc/passwd\">x</a> & <script>","online_time":"<img src=x>"}})",
         QStringLiteral("<div>")
             + block(QStringLiteral("2&lt;b&gt;"),
                     QStringLiteral("&lt;a href=&quot;file:///etc/passwd&quot;&gt;x&lt;/a&gt; &amp; &lt;script&gt;"),
                     QStringLiteral("&lt;img src=x&gt;"))
             + QStringLiteral("</div>")},
    };
    for (const Case &c : cases) {
        const auto info = parse(c.json);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->updateInfo, c.html) << c.what;
    }
}

} // namespace
