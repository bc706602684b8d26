/*
 * Parses the tutorial link and compares its "machine" item with the derived identity, then
 * searches the whole link for the raw id.
 */
#include "platform/core/MachineIdentity.h"
#include "sysaudio/HyperLinkManager.h"

#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

TEST(HyperLinkManager, TheTutorialLinkCarriesTheDerivedIdentityNotTheRawMachineId)
{
    const QUrl url(HyperLinkManager::driverInstallTutorialUrl());
    ASSERT_TRUE(url.isValid());
    const QString machine = QUrlQuery(url).queryItemValue(QStringLiteral("machine"));
    EXPECT_EQ(machine, MachineIdentity::current());
    QFile file(QStringLiteral("/etc/machine-id"));
    if (file.open(QIODevice::ReadOnly)) {
        // The file ends in a newline; left in, it would keep the search below from ever matching.
        const QByteArray raw = file.readAll().trimmed();
        // Every string contains the empty one, so an empty file would fail the check.
        if (!raw.isEmpty()) {
            EXPECT_FALSE(url.toString().contains(QString::fromLatin1(raw), Qt::CaseInsensitive));
        }
    }
}
