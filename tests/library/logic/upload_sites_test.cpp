/*
 * Checks the data behind the upload menu: the site keys a language gets, the page a key opens, and
 * the way back from a shown title to its key. The key links the three steps, so the tests walk the
 * same key lists the menu is built from.
 */
#include "library/UploadSites.h"
#include "library/library_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(UploadSitesTest, TheMenuFollowsTheInterfaceLanguage)
{
    // The lists are compared in order, with the user-defined entry last.
    EXPECT_EQ(UploadSites::keysForLanguage(QStringLiteral("en")),
              (QList<QString>{QStringLiteral("Youtube"), QStringLiteral("record_files_upload_userdefine")}));
    const QList<QString> chinese{QStringLiteral("抖音"), QStringLiteral("bilibili"), QStringLiteral("腾讯视频"),
                                 QStringLiteral("优酷视频"), QStringLiteral("西瓜视频"),
                                 QStringLiteral("record_files_upload_userdefine")};
    EXPECT_EQ(UploadSites::keysForLanguage(QStringLiteral("zh-Hans")), chinese);
    EXPECT_EQ(UploadSites::keysForLanguage(QStringLiteral("zh")), chinese);
    // With no language given, the menu is as short as the English one.
    EXPECT_EQ(UploadSites::keysForLanguage(QString()).size(), 2);
}

TEST(UploadSitesTest, EverySiteHasASecureUploadPage)
{
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        for (const QString &key : UploadSites::keysForLanguage(language)) {
            const QUrl page = UploadSites::uploadPageForKey(key);
            // The user-defined entry has no page of its own, so an empty address is right here and
            // the checks for a real page are skipped.
            if (key == UploadSites::kUserDefinedKey) {
                EXPECT_TRUE(page.isEmpty());
                continue;
            }
            EXPECT_TRUE(page.isValid()) << key.toStdString();
            EXPECT_EQ(page.scheme(), QStringLiteral("https")) << key.toStdString();
            EXPECT_FALSE(page.host().isEmpty()) << key.toStdString();
        }
    }
    EXPECT_TRUE(UploadSites::uploadPageForKey(QStringLiteral("unknown")).isEmpty());
}

TEST(UploadSitesTest, AChosenTitleLeadsBackToItsKey)
{
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        // Made anew for each language, before the titles are looked up, so that the titles and the
        // language passed to keyForTitle agree.
        library_testing::LibraryTestHome home(language);
        for (const QString &key : UploadSites::keysForLanguage(language))
            EXPECT_EQ(UploadSites::keyForTitle(ZXLocalizedString(key), language), key) << key.toStdString();
        // A title that is not in the menu gives an empty key instead of some default site.
        EXPECT_TRUE(UploadSites::keyForTitle(QStringLiteral("no such site"), language).isEmpty());
    }
    // The user-defined item is localized, not shown as its key.
    EXPECT_NE(ZXLocalizedString(UploadSites::kUserDefinedKey), UploadSites::kUserDefinedKey);
}

} // namespace
