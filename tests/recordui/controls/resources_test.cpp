// Every image and text the recording controls ask for exists, in both languages.

#include "controls_test_support.h"

#include "uikit/QKKitSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

TEST(RecordControlsResourcesTest, EveryImageTheControlsUseResolves)
{
    const QStringList names = {
        "common_icon_finish_n", "common_icon_finish_h", "common_icon_finish_c", "common_icon_suspend_n",
        "common_icon_suspend_h", "common_icon_suspend_c", "common_icon_play_n", "common_icon_play_h",
        "common_icon_play_c", "sep_line", "common_icon_time_normal", "common_icon_time_selected",
        "common_icon_camera", "common_icon_close", "common_icon_pull-down", "common_icon_pull-down_h",
        "count-down1", "count-down2", "count-down3", "count-down_ring", "count-down_bg"};
    // An expectation, not an assertion, so one missing image does not hide the others; the failure
    // prints its name.
    for (const QString &name : names)
        EXPECT_FALSE(QKKitSettings::imageNamed(name).isNull()) << name.toStdString();
}

TEST(RecordControlsResourcesTest, BothLanguagesHaveEveryText)
{
    QStringList keys;
    for (const char *language : {"en", "zh-Hans"}) {
        controls_test::LanguageScope scope(QString::fromLatin1(language));
        QFile table(QStringLiteral(":/lproj/en/tables/recordui-controls.json"));
        // Both passes read the keys from the English table, so a text that only the Chinese side
        // lacks is found in the second pass.
        ASSERT_TRUE(table.open(QIODevice::ReadOnly));
        keys = QJsonDocument::fromJson(table.readAll()).object().keys();
        ASSERT_FALSE(keys.isEmpty());
        for (const QString &key : keys) {
            const QString text = ZXLocalizedString(key);
            // A lookup that hands back its own key counts as a missing text.
            EXPECT_NE(text, key) << language << " " << key.toStdString();
            EXPECT_FALSE(text.isEmpty());
        }
    }
    // The loop alone would pass if Chinese lookups answered in English, since English text also
    // differs from its key. This title shows that the language really switches.
    controls_test::LanguageScope chinese(QStringLiteral("zh-Hans"));
    EXPECT_NE(ZXLocalizedString(QStringLiteral("timer_record_btn_title")), QStringLiteral("Timer"));
}
