/*
 * Runs the two file dialogs modally and turns their outcome into a single URL. Both choosers set
 * up a QFileDialog on the stack and pass it to runDialog, which blocks in exec() until the user is
 * done.
 */
#include "uikit/QKOpenPanel.h"

#include "uikit/ZXLocalization.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace {

QString documentPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QUrl runDialog(QFileDialog &dialog)
{
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return QUrl();
    return dialog.selectedUrls().first();
}

// The dialog's name filter: "*.mp4 *.mov"; empty for an empty list.
QString nameFilterForExtensions(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions) {
        if (extension.isEmpty())
            continue;
        // The leading dot is added where it is missing, so "mp4" and ".mp4" both give "*.mp4".
        patterns << QStringLiteral("*") + (extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension);
    }
    return patterns.join(QLatin1Char(' '));
}

} // namespace

QUrl QKOpenPanel::chooseDirectory(const QString &startPath)
{
    QFileDialog dialog;
    dialog.setLabelText(QFileDialog::Accept, ZXLocalizedString(QStringLiteral("选择文件夹"))); // localized text: key "选择文件夹"
    // An empty path would become an empty URL, hence the documents folder in its place.
    dialog.setDirectoryUrl(QUrl::fromLocalFile(startPath.isEmpty() ? documentPath() : startPath));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    return runDialog(dialog);
}

QUrl QKOpenPanel::chooseFileWithExtensions(const QStringList &extensions)
{
    QFileDialog dialog;
    dialog.setLabelText(QFileDialog::Accept, ZXLocalizedString(QStringLiteral("选择"))); // localized text: key "选择"
    dialog.setDirectoryUrl(QUrl::fromLocalFile(documentPath()));
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QString filter = nameFilterForExtensions(extensions);
    // The joined text can be empty for a non-empty list too, when its entries are all empty
    // strings; the dialog then keeps its default filter.
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
    return runDialog(dialog);
}
