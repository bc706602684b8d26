#pragma once

#include <QString>

// What a name typed into the rename dialog would do to a recording's file.
enum class RenameVerdict {
    Valid,            // the file can take the name
    Unchanged,        // the file already has it: nothing to do
    Empty,            // nothing but white space
    DotName,          // "." or ".."
    HiddenName,       // begins with ".": the file would be hidden
    Separator,        // holds "/"
    ControlCharacter, // holds NUL or another control character
    TooLong,          // more than 255 bytes with the extension
    Taken,            // another item of the folder has the name
    FileMissing,      // the recording's file is gone
};

struct RenameCheck
{
    RenameVerdict verdict = RenameVerdict::Empty;
    QString baseName; // the typed text, trimmed
    QString fileName; // baseName with the old extension
};

// Longest file name (in bytes of the file system's encoding) that Linux file systems take.
inline constexpr int kMaxFileNameBytes = 255;

// Checks `typed` as the new base name of the file at `currentPath` (which keeps its
// extension and its folder) before anything is touched.
RenameCheck checkRecordFileRename(const QString &typed, const QString &currentPath);

// The localized reason shown in the dialog; empty for Valid and Unchanged.
QString renameRefusalText(RenameVerdict verdict);
