/*
 * Looks up localized texts and fills their printf-like placeholders from a list of variants. The
 * formatter makes one pass over the text and never rescans what it inserted, so a percent sign
 * inside an argument stays literal.
 */
#include "platform/core/LocalizedString.h"

#include "platform/core/LanguageBundle.h"

QString localizedString(const QString &key)
{
    return LanguageBundle::mainLocalizedStringForKey(key);
}

namespace {

bool isLengthModifier(QChar c)
{
    return c == QLatin1Char('l') || c == QLatin1Char('h') || c == QLatin1Char('q') || c == QLatin1Char('z');
}

} // namespace

QString formatLocalizedString(const QString &text, const QVariantList &args)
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
        // isDigit() also accepts digits of other scripts, for which subtracting '0' would give
        // nonsense, hence the ASCII test. The bound is checked before each step, so width cannot
        // exceed 9999.
        while (j < size && text.at(j).isDigit() && text.at(j).unicode() < 128 && width < 1000) {
            width = width * 10 + (text.at(j).unicode() - '0');
            ++j;
        }
        // Length modifiers change nothing, as integers are converted through 64 bits anyway.
        while (j < size && isLengthModifier(text.at(j)))
            ++j;
        const QChar conversion = j < size ? text.at(j) : QChar();
        const bool isInteger = conversion == QLatin1Char('d') || conversion == QLatin1Char('i')
                               || conversion == QLatin1Char('u');
        const bool isObject = conversion == QLatin1Char('@') || conversion == QLatin1Char('s');
        // No argument is used up here: "%x %d" with the single argument 5 gives "%x 5".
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
        // Width is a minimum; longer values are not cut.
        if (value.size() < width) {
            const QChar fill = (zeroPad && isInteger) ? QLatin1Char('0') : QLatin1Char(' ');
            const bool negative = value.startsWith(QLatin1Char('-'));
            // The sign goes before the zeros: -42 under %05d becomes "-" plus "42" padded to four
            // digits, "-0042".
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
