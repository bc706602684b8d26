#pragma once

#include <QString>

// Sizes of files and folders, and the size texts the interface shows for them.
// Stateless; safe on any thread (the recorder asks for its file's size while writing).
namespace qk {

// The size in bytes of the item at `path` (a symbolic link counts as itself, not its
// target); 0 when it cannot be read.
qint64 byteOfFileAtPath(const QString &path);
// The byte count as a file size text with decimal units and no spaces: "Zero KB" for 0,
// "1 byte" / "N bytes" below 1000, KB without decimals, MB with one, GB and above with
// two, trailing zero decimals dropped ("ZeroKB", "999bytes", "12KB", "1.2MB", "3.45GB").
QString fileSizeFromByte(qint64 bytes);
QString sizeOfFileAtPath(const QString &path);
// The total size of every entry below `path`, at every depth; unreadable entries count 0,
// an unreadable folder gives the text of 0 bytes.
QString sizeOfFolder(const QString &path);

} // namespace qk
