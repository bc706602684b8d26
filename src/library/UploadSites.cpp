/*
 * Keeps the upload sites in one ordered table, from which the menu's keys are picked by language
 * and the pages are looked up by key. A chosen title is turned back into its key by localizing the
 * same list again.
 */
#include "library/UploadSites.h"

#include "uikit/ZXLocalization.h"

namespace UploadSites {

namespace {

struct Site
{
    const char *key;
    const char *page;
};

// Creator log-in and upload pages of the sites; a log-in page returns to the upload page.
constexpr Site kSites[] = {
    {"抖音", "https://creator.douyin.com/"},
    {"bilibili", "https://member.bilibili.com/platform/upload/video/frame"},
    {"腾讯视频", "https://v.qq.com/u/upload.html"},
    {"优酷视频", "https://account.youku.com/login.htm?callback=https%3A%2F%2Fmp.youku.com%2Fnew%2Fupload"},
    {"西瓜视频", "https://mp.toutiao.com/auth/page/login"},
    {"Youtube", "https://www.youtube.com/"},
};
// Splits the table by position: indexes 0 to 4 are the Chinese sites and index 5 is the one for
// other languages. A new Chinese site must go before index 5 and raise this count.
constexpr int kChineseSiteCount = 5;

} // namespace

QList<QString> keysForLanguage(const QString &language)
{
    QList<QString> keys;
    // The prefix match is case-sensitive: "zh-Hans" matches, "ZH" does not.
    if (language.startsWith(QLatin1String("zh"))) {
        for (int i = 0; i < kChineseSiteCount; ++i)
            keys << QString::fromUtf8(kSites[i].key);
    } else {
        keys << QString::fromUtf8(kSites[kChineseSiteCount].key);
    }
    keys << kUserDefinedKey;
    return keys;
}

QUrl uploadPageForKey(const QString &key)
{
    for (const Site &site : kSites) {
        if (key == QString::fromUtf8(site.key))
            return QUrl(QString::fromLatin1(site.page));
    }
    return QUrl();
}

QString keyForTitle(const QString &title, const QString &language)
{
    for (const QString &key : keysForLanguage(language)) {
        if (ZXLocalizedString(key) == title)
            return key;
    }
    return QString();
}

} // namespace UploadSites
