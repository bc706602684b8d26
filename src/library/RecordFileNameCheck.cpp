/*
 * Judges a typed name for a recording without changing any file. The checks run from the text
 * alone to the file system, and the first one that fails decides the verdict; renameRefusalText()
 * then turns the verdict into the sentence for the user.
 */
#include "library/RecordFileNameCheck.h"

#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString withExtension(const QString &baseName, const QString &suffix)
{
    return suffix.isEmpty() ? baseName : baseName + QLatin1Char('.') + suffix;
}

} // namespace

RenameCheck checkRecordFileRename(const QString &typed, const QString &currentPath)
{
    RenameCheck check;
    check.baseName = typed.trimmed();
    const QFileInfo current(currentPath);
    // suffix() is what follows the last dot: for "talk.v2.mp4", typing "talk" gives "talk.mp4". A
    // file without an extension gets none.
    check.fileName = withExtension(check.baseName, current.suffix());

    if (check.baseName.isEmpty()) {
        check.verdict = RenameVerdict::Empty;
        return check;
    }
    // Tested ahead of the leading dot check below, which would also match these two and report
    // them as hidden names.
    if (check.baseName == QLatin1String(".") || check.baseName == QLatin1String("..")) {
        check.verdict = RenameVerdict::DotName;
        return check;
    }
    for (const QChar c : check.baseName) {
        if (c == QLatin1Char('/')) {
            check.verdict = RenameVerdict::Separator;
            return check;
        }
        if (c.unicode() == 0 || c.category() == QChar::Other_Control) {
            check.verdict = RenameVerdict::ControlCharacter;
            return check;
        }
    }
    if (check.baseName.startsWith(QLatin1Char('.'))) {
        check.verdict = RenameVerdict::HiddenName;
        return check;
    }
    // The limit counts encoded bytes, not characters: in UTF-8, 90 characters of three bytes plus
    // ".mp4" make 274 and are refused.
    if (QFile::encodeName(check.fileName).size() > kMaxFileNameBytes) {
        check.verdict = RenameVerdict::TooLong;
        return check;
    }
    // exists() follows symbolic links and is false for a dangling one, so the link itself is asked
    // about as well.
    if (currentPath.isEmpty() || (!current.exists() && !current.isSymLink())) {
        check.verdict = RenameVerdict::FileMissing;
        return check;
    }
    // Must come before the look at the target, where the recording's own file would count as a
    // name already taken.
    if (check.fileName == current.fileName()) {
        check.verdict = RenameVerdict::Unchanged;
        return check;
    }
    const QFileInfo target(QDir(current.absolutePath()).filePath(check.fileName));
    // A dangling link occupies the name too, although exists() denies it.
    check.verdict = (target.exists() || target.isSymLink()) ? RenameVerdict::Taken : RenameVerdict::Valid;
    return check;
}

QString renameRefusalText(RenameVerdict verdict)
{
    switch (verdict) {
    case RenameVerdict::Valid:
    case RenameVerdict::Unchanged:
        return QString();
    case RenameVerdict::Empty:
        return ZXLocalizedString(QStringLiteral("record_files_rename_error_empty"));
    case RenameVerdict::DotName:
        return ZXLocalizedString(QStringLiteral("record_files_rename_error_dots"));
    case RenameVerdict::HiddenName:
        return ZXLocalizedString(QStringLiteral("record_files_rename_error_hidden"));
    case RenameVerdict::Separator:
        return ZXLocalizedString(QStringLiteral("record_files_rename_error_separator"));
    case RenameVerdict::ControlCharacter:
        return ZXLocalizedString(QStringLiteral("record_files_rename_error_control"));
    case RenameVerdict::TooLong:
        return ZXLocalizedString(QStringLiteral("record_files_rename_error_too_long"));
    case RenameVerdict::Taken:
        return ZXLocalizedString(QStringLiteral("record_files_rename_error_taken"));
    case RenameVerdict::FileMissing:
        return ZXLocalizedString(QStringLiteral("record_files_error_file_missing"));
    }
    // Reached just by a value outside the enumeration; the switch has no default, so compilers can
    // warn about an unhandled verdict.
    return QString();
}
