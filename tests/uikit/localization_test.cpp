/*
 * Tests the path of a language choice: a code is folded onto a supported language, stored in the
 * user defaults and attached as the current bundle, which then decides texts, images and the info
 * dictionary. The defaults, the attached bundle and the main queue are shared by the whole
 * process, so the fixture resets them before a test starts. The change notification arrives
 * through the main queue, so tests that count posts must wait or drain first. The string tables
 * are also read straight from their JSON to compare the two languages. Placeholder filling is
 * tested at the end and needs none of this state.
 */
#include "platform/core/LanguageBundle.h"
#include "uikit/ZXLocalization.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

using testing_support::makeTempDir;
using testing_support::waitFor;

namespace {

// There is no TearDown: the language a test ends with stays attached until the next SetUp clears
// it.
class LocalizationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Never the user's own preferences: a private configuration folder, and the
        // standard defaults kept in memory.
        if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
            qputenv("XDG_CONFIG_HOME", makeTempDir(QStringLiteral("l10n-config")).toUtf8());
        // Memory-only mode has to come before the removal below, or the removal would act on the
        // persistent defaults.
        UserDefaults::setStandardPersistent(false);
        UserDefaults::standardUserDefaults().removeObjectForKey(ZXLocalization::UserLanguageKey);
        // An empty code detaches the bundle, so a test starts with nothing attached. The drain
        // comes last to let through anything these steps may have queued.
        LanguageBundle::setLanguage({});
        drainMainQueue();
    }

    // Lets every language-change post queued by an earlier test arrive before this one counts.
    static void drainMainQueue()
    {
        // The marker block joins the back of the queue, so once it has run, the posts queued
        // before it have been delivered.
        bool drained = false;
        DispatchQueue::main().async([&drained] { drained = true; });
        ASSERT_TRUE(waitFor([&drained] { return drained; }));
    }

    // Reads the raw stored choice. It can differ from the attached language, because setup()
    // attaches a language without storing it.
    static QString storedLanguage()
    {
        return UserDefaults::standardUserDefaults().stringForKey(ZXLocalization::UserLanguageKey);
    }

    // Gives a null string when nothing is attached, so comparing it with a language code fails
    // cleanly instead of dereferencing a null bundle.
    static QString attachedLanguage()
    {
        const auto bundle = LanguageBundle::attachedBundle();
        return bundle ? bundle->languageCode() : QString();
    }

    ZXLocalization localization;
};

QJsonObject stringTable(const QString &language)
{
    LanguageBundle::bundleWithLanguage(language); // registers the compiled-in resources
    QFile file(QStringLiteral(":/lproj/%1/Localizable.json").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Text that does not parse gives a null document, whose object is empty: the same result as a
    // file that cannot be opened. Callers therefore check for emptiness before trusting a
    // comparison.
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The subsystems' own tables of a language, by file name.
QMap<QString, QJsonObject> subsystemTables(const QString &language)
{
    LanguageBundle::bundleWithLanguage(language);
    QMap<QString, QJsonObject> tables;
    const QDir folder(QStringLiteral(":/lproj/%1/tables").arg(language));
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        // A table that cannot be opened is left out of the map, so it shows up as a difference in
        // file names between the languages. One that opens but does not parse is kept as an empty
        // object and shows up as a difference in keys.
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            tables.insert(name, QJsonDocument::fromJson(file.readAll()).object());
    }
    return tables;
}

} // namespace

TEST_F(LocalizationTest, KeysLookUpTheirTextInTheChosenLanguage)
{
    struct Case
    {
        const char *language;
        QString key;
        QString text;
    };
    // A key without a text comes back unchanged, in either language. The zh-Hans row for 取消 has a
    // text equal to its key, so it cannot tell a hit from a miss; the row that turns "%lu min %lu
    // sec" into "%lu分%lu秒" can.
    const Case cases[] = {
        {"en", QStringLiteral("取消"), QStringLiteral("Cancel")},
        {"en", QStringLiteral("确定"), QStringLiteral("OK")},
        {"en", QStringLiteral("%lu min %lu sec"), QStringLiteral("%lu min %lu sec")},
        {"en", QStringLiteral("app_name"), QStringLiteral("Movira")},
        {"zh-Hans", QStringLiteral("取消"), QStringLiteral("取消")},
        {"zh-Hans", QStringLiteral("%lu min %lu sec"), QStringLiteral("%lu分%lu秒")},
        {"zh-Hans", QStringLiteral("app_gloabl_network_retry"), QStringLiteral("重试")},
        {"en", QStringLiteral("no_such_key"), QStringLiteral("no_such_key")},
        {"zh-Hans", QStringLiteral("没有这个键"), QStringLiteral("没有这个键")},
    };
    for (const Case &c : cases) {
        localization.setUserLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(localization.localizedStringForKey(c.key), c.text) << c.language << " " << c.key.toStdString();
        // The free function takes no localization object, yet must follow the language just set
        // through one, because both depend on the shared attached bundle.
        EXPECT_EQ(ZXLocalizedString(c.key), c.text) << c.language << " " << c.key.toStdString();
    }
}

TEST_F(LocalizationTest, BothTablesHaveTheSameKeys)
{
    const QJsonObject english = stringTable(QStringLiteral("en"));
    const QJsonObject chinese = stringTable(QStringLiteral("zh-Hans"));
    ASSERT_FALSE(english.isEmpty());
    // QJsonObject returns its keys sorted, so the two files may list their entries in different
    // orders and still compare equal.
    EXPECT_EQ(english.keys(), chinese.keys());
    for (const QJsonObject &table : {english, chinese}) {
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            EXPECT_TRUE(it.value().isString() && !it.value().toString().isEmpty()) << it.key().toStdString();
    }
}

TEST_F(LocalizationTest, EverySubsystemTableExistsInBothLanguagesWithKeysOfItsOwn)
{
    const QMap<QString, QJsonObject> english = subsystemTables(QStringLiteral("en"));
    const QMap<QString, QJsonObject> chinese = subsystemTables(QStringLiteral("zh-Hans"));
    EXPECT_EQ(english.keys(), chinese.keys());
    // Starts with the main table's keys and grows with those of each subsystem table, so a clash
    // is caught both with the main table and between two subsystems. English keys are enough,
    // since the key lists of the two languages are compared as well.
    QSet<QString> seen;
    for (const QString &key : stringTable(QStringLiteral("en")).keys())
        seen.insert(key);
    for (auto table = english.constBegin(); table != english.constEnd(); ++table) {
        // A table missing in Chinese gives an empty object here, so the loop reports its keys as
        // failures and goes on to the next table.
        const QJsonObject other = chinese.value(table.key());
        EXPECT_EQ(table.value().keys(), other.keys()) << table.key().toStdString();
        for (auto it = table.value().constBegin(); it != table.value().constEnd(); ++it) {
            // A key defined twice would make one table's text depend on the order of reading.
            EXPECT_FALSE(seen.contains(it.key())) << table.key().toStdString() << ": " << it.key().toStdString();
            seen.insert(it.key());
            EXPECT_TRUE(it.value().isString() && !it.value().toString().isEmpty()) << it.key().toStdString();
            EXPECT_TRUE(other.value(it.key()).isString() && !other.value(it.key()).toString().isEmpty())
                << it.key().toStdString();
        }
        // Every text of the table reaches the lookup of its language.
        localization.setUserLanguage(QStringLiteral("zh-Hans"));
        // A missed lookup returns the key itself, so a table that was not loaded fails here
        // wherever its text differs from its key.
        for (auto it = other.constBegin(); it != other.constEnd(); ++it)
            EXPECT_EQ(ZXLocalizedString(it.key()), it.value().toString()) << it.key().toStdString();
    }
}

TEST_F(LocalizationTest, ImagesAreFoundByNameWithoutTheirSuffix)
{
    // The application's own icon is an SVG file; the code asks for it by its bare name.
    const QImage icon = qk::mainImage(QStringLiteral("movira"));
    ASSERT_FALSE(icon.isNull());
    // An image can load and still show nothing. The centre pixel must have some opacity, whatever
    // its colour.
    EXPECT_GT(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 0);
}

TEST_F(LocalizationTest, InfoDictionaryFollowsTheChosenLanguage)
{
    const QString name = QStringLiteral("CFBundleDisplayName");
    localization.setUserLanguage(QStringLiteral("zh-Hans"));
    EXPECT_EQ(LanguageBundle::mainLocalizedInfoDictionary().value(name).toString(), QStringLiteral("Movira 录屏"));
    localization.setUserLanguage(QStringLiteral("en"));
    EXPECT_EQ(LanguageBundle::mainLocalizedInfoDictionary().value(name).toString(), QStringLiteral("Movira"));
    // Detaches the bundle directly instead of going through the user language; the info dictionary
    // must then be the system bundle's.
    LanguageBundle::setLanguage({});
    EXPECT_EQ(LanguageBundle::mainLocalizedInfoDictionary(), LanguageBundle::systemBundle()->localizedInfoDictionary());
}

TEST_F(LocalizationTest, NothingAttachedFollowsTheSystemLanguage)
{
    LanguageBundle::setLanguage({});
    ASSERT_EQ(LanguageBundle::attachedBundle(), nullptr);
    const auto system = LanguageBundle::systemBundle();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(localization.localizedStringForKey(QStringLiteral("取消")),
              system->localizedStringForKey(QStringLiteral("取消")));
    EXPECT_EQ(localization.localizedStringForKey(QStringLiteral("missing_key")), QStringLiteral("missing_key"));

    // A language without a folder replaces the attachment with nothing.
    LanguageBundle::setLanguage(QStringLiteral("zh-Hans"));
    // zh-Hans is attached first so that there is something to lose: if an unknown code were
    // ignored, the old bundle would still be there and the null check would fail.
    LanguageBundle::setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(LanguageBundle::attachedBundle(), nullptr);
    // Joined to the resource folder as a path, this code would lead to the real English folder. It
    // must still attach nothing, so a code is not accepted just because it resolves to an existing
    // folder.
    LanguageBundle::setLanguage(QStringLiteral("../lproj/en"));
    EXPECT_EQ(LanguageBundle::attachedBundle(), nullptr);
}

TEST_F(LocalizationTest, FoldsAnyCodeOntoASupportedLanguage)
{
    // Codes starting with zh fold to zh-Hans, Traditional ones included, and en-GB folds to en by
    // its prefix. French, the empty code and upper-case EN match no prefix and take the fallback,
    // which is also en with the default list, so these rows cannot tell the two ways apart.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("en-GB"), QStringLiteral("en")},
        {QStringLiteral("zh-Hant-TW"), QStringLiteral("zh-Hans")},
        {QStringLiteral("zh-HK"), QStringLiteral("zh-Hans")},
        {QStringLiteral("zh"), QStringLiteral("zh-Hans")},
        {QStringLiteral("fr-FR"), QStringLiteral("en")},
        {QStringLiteral("EN"), QStringLiteral("en")},
        {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hans")},
        {QStringLiteral("en"), QStringLiteral("en")},
        {QString(), QStringLiteral("en")},
    };
    for (const auto &[code, folded] : cases)
        EXPECT_EQ(localization.fixedLanguage(code), folded) << code.toStdString();

    // The fallback is the list's first entry; the prefix rules keep their literal codes.
    localization.setSupportedLanguages({QStringLiteral("zh-Hans"), QStringLiteral("en")});
    // With zh-Hans first in the list the two ways differ: EN misses the case-sensitive prefix and
    // takes the fallback, while en-US still matches and gives en.
    EXPECT_EQ(localization.fixedLanguage(QStringLiteral("EN")), QStringLiteral("zh-Hans"));
    EXPECT_EQ(localization.fixedLanguage(QStringLiteral("en-US")), QStringLiteral("en"));
}

TEST_F(LocalizationTest, SetupWithChineseStoresAndAppliesSimplifiedChinese)
{
    // The code is folded before it is stored, so the defaults hold zh-Hans and not the "zh" passed
    // in.
    localization.setupWithLanguage(QStringLiteral("zh"));
    EXPECT_EQ(storedLanguage(), QStringLiteral("zh-Hans"));
    EXPECT_EQ(attachedLanguage(), QStringLiteral("zh-Hans"));
    EXPECT_EQ(localization.currentLanguage(), QStringLiteral("zh-Hans"));
    EXPECT_EQ(localization.currentLanguageString(), QStringLiteral("简体中文"));
    EXPECT_EQ(localization.localizedStringForKey(QStringLiteral("%lu s")), QStringLiteral("%lu秒"));
}

TEST_F(LocalizationTest, SetupWithoutACodeKeepsTheStoredChoice)
{
    localization.setUserLanguage(QStringLiteral("en-AU"));
    EXPECT_EQ(storedLanguage(), QStringLiteral("en"));
    // A null code here means "no new choice" and leaves the stored one alone. Passing an empty
    // code to setUserLanguage() instead removes it.
    localization.setupWithLanguage(QString());
    EXPECT_EQ(storedLanguage(), QStringLiteral("en"));
    EXPECT_EQ(attachedLanguage(), QStringLiteral("en"));
    EXPECT_EQ(localization.currentLanguageString(), QStringLiteral("English"));
}

TEST_F(LocalizationTest, EmptyUserLanguageRemovesTheChoiceAndFollowsTheSystem)
{
    localization.setUserLanguage(QStringLiteral("zh-Hans"));
    ASSERT_TRUE(UserDefaults::standardUserDefaults().containsKey(ZXLocalization::UserLanguageKey));

    localization.setUserLanguage(QString());
    EXPECT_FALSE(UserDefaults::standardUserDefaults().containsKey(ZXLocalization::UserLanguageKey));
    // The expected value is worked out from the machine's own language, so the test holds on any
    // system. Removing the choice attaches this folded language; it does not leave the bundle
    // detached.
    const QString systemFolded = localization.fixedLanguage(localization.systemLanguage());
    EXPECT_EQ(attachedLanguage(), systemFolded);
    EXPECT_EQ(localization.currentLanguage(), systemFolded);
}

TEST_F(LocalizationTest, SetupAppliesTheCurrentLanguageWithoutWritingDefaults)
{
    // The choice is written straight into the defaults, which attaches nothing, so the bundle seen
    // below can only come from setup().
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("zh-Hans"), ZXLocalization::UserLanguageKey);
    localization.setup();
    EXPECT_EQ(attachedLanguage(), QStringLiteral("zh-Hans"));
    EXPECT_EQ(storedLanguage(), QStringLiteral("zh-Hans"));

    // Without a stored choice the system language is attached but not written back. Storing it
    // would turn a default into a user choice and pin the language.
    UserDefaults::standardUserDefaults().removeObjectForKey(ZXLocalization::UserLanguageKey);
    localization.setup();
    EXPECT_EQ(attachedLanguage(), localization.fixedLanguage(localization.systemLanguage()));
    EXPECT_FALSE(UserDefaults::standardUserDefaults().containsKey(ZXLocalization::UserLanguageKey));
}

TEST_F(LocalizationTest, DisplayNameIsNullForALanguageOutsideTheList)
{
    localization.setSupportedLanguages({QStringLiteral("en")});
    localization.setSupportedLanguageStrings({QStringLiteral("English")});
    // Stored directly, so that the lookup meets a language its list does not contain. The result
    // must be null, not merely empty, which lets a caller tell "no such language" from a blank
    // name.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("zh-Hans"), ZXLocalization::UserLanguageKey);
    EXPECT_TRUE(localization.currentLanguageString().isNull());
}

TEST_F(LocalizationTest, SwitchingLanguagePostsTheNotificationOnceLaterOnTheMainThread)
{
    QObject context;
    int posts = 0;
    bool onMainThread = false;
    NotificationCenter::defaultCenter().addObserver(ZXLocalization::LanguageDidChangedNotification, &context,
                                                    [&](const Notification &notification) {
                                                        ++posts;
                                                        onMainThread = QThread::currentThread()
                                                                       == QCoreApplication::instance()->thread();
                                                        // The post carries neither a sender nor details, so
                                                        // an observer has to ask for the new language
                                                        // itself.
                                                        EXPECT_EQ(notification.object, nullptr);
                                                        EXPECT_TRUE(notification.userInfo.isEmpty());
                                                    });

    localization.setupWithLanguage(QStringLiteral("zh"));
    EXPECT_EQ(posts, 0); // not before the call returns
    EXPECT_EQ(attachedLanguage(), QStringLiteral("zh-Hans")); // while the switch itself is immediate
    ASSERT_TRUE(waitFor([&] { return posts > 0; }));
    // The wait above ends at the first post. Draining gives a duplicate the chance to arrive, so
    // that the count of 1 proves there was just one.
    drainMainQueue();
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(onMainThread);

    // On a Chinese system this folds to zh-Hans again, the language already attached, and a second
    // post is still expected.
    localization.setUserLanguage(QString());
    drainMainQueue();
    EXPECT_EQ(posts, 2);
}

TEST_F(LocalizationTest, LocalizedImagesFallBackToTheCommonImages)
{
    // The colour tells which copy was loaded: green for the Chinese one, blue for the English one,
    // red for the common image.
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255);

    localization.setUserLanguage(QStringLiteral("zh-Hans"));
    QImage image = localization.localizedImageForKey(QStringLiteral("test_both.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(0, 0), green);
    image = localization.localizedImageForKey(QStringLiteral("test_common_only.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(0, 0), red);
    // A name found in neither place, or an empty name, gives a null image, so callers must be
    // ready for one.
    EXPECT_TRUE(localization.localizedImageForKey(QStringLiteral("test_missing.png")).isNull());
    EXPECT_TRUE(localization.localizedImageForKey(QString()).isNull());

    localization.setUserLanguage(QStringLiteral("en"));
    image = localization.localizedImageForKey(QStringLiteral("test_both.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(0, 0), blue);

    // With no bundle attached there is no language folder to try first, and the common image must
    // still be found.
    LanguageBundle::setLanguage({});
    EXPECT_FALSE(localization.localizedImageForKey(QStringLiteral("test_common_only.png")).isNull());
}

// The text is filled in one pass from left to right. A placeholder with no argument left stays as
// written.
TEST(LocalizedFormat, FillsPlaceholdersInOrderAndNeverReadsBeyondTheArguments)
{
    struct Case
    {
        QString text;
        QVariantList args;
        QString expected;
    };
    // Unknown forms such as %n and %x are copied and use up no argument, so "v" still reaches the
    // %@ after them; a dangling % or %l is copied too. The minus sign counts towards the width: -3
    // with %04d gives -003. The long numbers exceed 32 bits, and the unsigned one exceeds the
    // signed 64-bit range as well. An argument that itself contains %@ is inserted as it is and
    // not scanned again.
    const Case cases[] = {
        {QStringLiteral("%lu hour %lu min %lu sec"), {1, 2, 5}, QStringLiteral("1 hour 2 min 5 sec")},
        {QStringLiteral("%lu小时%lu分%lu秒"), {1, 0, 0}, QStringLiteral("1小时0分0秒")},
        {QStringLiteral("%@ and %@"), {QStringLiteral("a")}, QStringLiteral("a and %@")},
        {QStringLiteral("%s%d%ld"), {}, QStringLiteral("%s%d%ld")},
        {QStringLiteral("100%%"), {}, QStringLiteral("100%")},
        {QStringLiteral("%02lu:%03d"), {5, 7}, QStringLiteral("05:007")},
        {QStringLiteral("%d"), {-3}, QStringLiteral("-3")},
        {QStringLiteral("%04d"), {-3}, QStringLiteral("-003")},
        {QStringLiteral("%n%x %@"), {QStringLiteral("v")}, QStringLiteral("%n%x v")},
        {QStringLiteral("%lld %llu"), {Q_INT64_C(-9000000000), Q_UINT64_C(18000000000000000000)},
         QStringLiteral("-9000000000 18000000000000000000")},
        {QStringLiteral("end %"), {1}, QStringLiteral("end %")},
        {QStringLiteral("%l"), {1}, QStringLiteral("%l")},
        {QStringLiteral("%@"), {QStringLiteral("%@ %d")}, QStringLiteral("%@ %d")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qk::formatLocalized(c.text, c.args), c.expected) << c.text.toStdString();
}
