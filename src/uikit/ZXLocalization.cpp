#include "uikit/ZXLocalization.h"

#include "uikit/LanguageBundle.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"

#include <QLocale>

const QString ZXLocalization::LanguageDidChangedNotification = QStringLiteral("ZXLocalizationLanguageDidChanged");
const QString ZXLocalization::UserLanguageKey = QStringLiteral("UserLanguageKey");

namespace {
const QString kEnglish = QStringLiteral("en");
const QString kSimplifiedChinese = QStringLiteral("zh-Hans");
} // namespace

ZXLocalization::ZXLocalization()
    : m_supportedLanguages{kEnglish, kSimplifiedChinese},
      m_supportedLanguageStrings{QStringLiteral("English"), QStringLiteral("简体中文")}
{
}

ZXLocalization &ZXLocalization::standardLocalization()
{
    static ZXLocalization instance;
    return instance;
}

void ZXLocalization::setup()
{
    setLanguage(currentLanguage());
}

void ZXLocalization::setupWithSystemLanguage()
{
    setupWithLanguage(systemLanguage());
}

void ZXLocalization::setupWithLanguage(const QString &language)
{
    setUserLanguage(language.isEmpty() ? currentLanguage() : fixedLanguage(language));
}

void ZXLocalization::setUserLanguage(const QString &language)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (!language.isEmpty()) {
        const QString folded = fixedLanguage(language);
        setLanguage(folded);
        defaults.setObject(folded, UserLanguageKey);
    } else {
        setLanguage(fixedLanguage(systemLanguage()));
        defaults.removeObjectForKey(UserLanguageKey);
    }
    defaults.synchronize();
}

QString ZXLocalization::localizedStringForKey(const QString &key) const
{
    return LanguageBundle::mainLocalizedStringForKey(key);
}

QImage ZXLocalization::localizedImageForKey(const QString &name) const
{
    QImage image;
    if (std::shared_ptr<const LanguageBundle> attached = LanguageBundle::attachedBundle())
        image = attached->imageForResource(name);
    if (image.isNull())
        image = LanguageBundle::mainImageForResource(name);
    return image;
}

QString ZXLocalization::currentLanguage() const
{
    QString language = UserDefaults::standardUserDefaults().stringForKey(UserLanguageKey);
    if (language.isEmpty())
        language = systemLanguage();
    return fixedLanguage(language);
}

QString ZXLocalization::currentLanguageString() const
{
    const qsizetype index = m_supportedLanguages.indexOf(currentLanguage());
    if (index < 0 || index >= m_supportedLanguageStrings.size())
        return {};
    return m_supportedLanguageStrings.at(index);
}

QString ZXLocalization::systemLanguage() const
{
    return QLocale::system().uiLanguages().value(0);
}

QString ZXLocalization::fixedLanguage(const QString &language) const
{
    if (!language.isNull() && m_supportedLanguages.contains(language))
        return language;
    if (language.startsWith(kEnglish))
        return kEnglish;
    if (language.startsWith(QStringLiteral("zh")))
        return kSimplifiedChinese;
    return m_supportedLanguages.value(0);
}

void ZXLocalization::setLanguage(const QString &language)
{
    LanguageBundle::setLanguage(language);
    DispatchQueue::main().async(
        [] { NotificationCenter::defaultCenter().post(ZXLocalization::LanguageDidChangedNotification); });
}

QString ZXLocalizedString(const QString &key)
{
    return ZXLocalization::standardLocalization().localizedStringForKey(key);
}

namespace qk {

namespace {

bool isLengthModifier(QChar c)
{
    return c == QLatin1Char('l') || c == QLatin1Char('h') || c == QLatin1Char('q') || c == QLatin1Char('z');
}

} // namespace

QString formatLocalized(const QString &text, const QVariantList &args)
{
    QString result;
    result.reserve(text.size() + 16);
    qsizetype nextArg = 0;
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            result.append(c);
            ++i;
            continue;
        }
        if (i + 1 < size && text.at(i + 1) == QLatin1Char('%')) {
            result.append(QLatin1Char('%'));
            i += 2;
            continue;
        }
        // %[0][width][length]conversion
        qsizetype j = i + 1;
        bool zeroPad = false;
        if (j < size && text.at(j) == QLatin1Char('0')) {
            zeroPad = true;
            ++j;
        }
        int width = 0;
        while (j < size && text.at(j).isDigit() && text.at(j).unicode() < 128 && width < 1000) {
            width = width * 10 + (text.at(j).unicode() - '0');
            ++j;
        }
        while (j < size && isLengthModifier(text.at(j)))
            ++j;
        const QChar conversion = j < size ? text.at(j) : QChar();
        const bool isInteger = conversion == QLatin1Char('d') || conversion == QLatin1Char('i')
                               || conversion == QLatin1Char('u');
        const bool isObject = conversion == QLatin1Char('@') || conversion == QLatin1Char('s');
        if ((!isInteger && !isObject) || nextArg >= args.size()) {
            // Unknown or unfilled: keep the placeholder's text as written.
            result.append(text.mid(i, (j < size ? j + 1 : j) - i));
            i = j < size ? j + 1 : j;
            continue;
        }
        const QVariant &arg = args.at(nextArg++);
        QString value;
        if (conversion == QLatin1Char('u'))
            value = QString::number(arg.toULongLong());
        else if (isInteger)
            value = QString::number(arg.toLongLong());
        else
            value = arg.toString();
        if (value.size() < width) {
            const QChar fill = (zeroPad && isInteger) ? QLatin1Char('0') : QLatin1Char(' ');
            const bool negative = value.startsWith(QLatin1Char('-'));
            if (fill == QLatin1Char('0') && negative)
                value = QLatin1Char('-') + value.mid(1).rightJustified(width - 1, fill);
            else
                value = value.rightJustified(width, fill);
        }
        result.append(value);
        i = j + 1;
    }
    return result;
}

} // namespace qk
