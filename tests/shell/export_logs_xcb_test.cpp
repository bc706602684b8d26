// Exporting the logs when no archive can be written: the user who asked for it is told
// why in an alert, in both languages.
#include "shell/AppDelegate.h"
#include "shell/ZXFileLoger.h"
#include "support/test_support.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include <string>

namespace {

QKProgressHUDAlertViewController *shownAlert()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            if (auto *alert = window->findChild<QKProgressHUDAlertViewController *>())
                return alert;
    return nullptr;
}

class ExportLogsTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        ZXLocalization::standardLocalization().setLanguage(QString::fromLatin1(GetParam()));
        m_window.resize(400, 300);
        m_window.show();
        m_delegate.setWindow(&m_window);
        QKKitSettings::setDefaultWindowProvider([this]() -> QWidget * { return &m_window; });
    }
    void TearDown() override
    {
        QKProgressHUD::dismiss();
        QKKitSettings::setDefaultWindowProvider({});
    }

    // The alert the action shows; fails the test when none appears.
    QKProgressHUDAlertViewController *alertAfterExport()
    {
        m_delegate.exportLogsAction();
        QKProgressHUDAlertViewController *alert = nullptr;
        EXPECT_TRUE(testing_support::waitFor([&] { return (alert = shownAlert()) != nullptr; }))
            << "the failed export was not shown";
        return alert;
    }

    QWidget m_window;
    AppDelegate m_delegate;
};

} // namespace

TEST_P(ExportLogsTest, AnArchiveThatCannotBeMadeIsExplainedInAnAlert)
{
    const QString title = ZXLocalizedString(QStringLiteral("export_logs_failed_title"));
    EXPECT_EQ(title, QString::fromUtf8(GetParam() == std::string("en") ? "The logs could not be exported" : "无法导出日志"));

    // Before the logger is set up there is nothing to export.
    QKProgressHUDAlertViewController *alert = alertAfterExport();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), title);
    EXPECT_EQ(alert->message(), ZXLocalizedString(QStringLiteral("export_logs_not_ready_desc")));
    EXPECT_TRUE(alert->titleLabel()->isVisible());
    alert->clickCommit();
    ASSERT_TRUE(testing_support::waitFor([] { return shownAlert() == nullptr; }));

    // A destination that cannot be written, even by a privileged user: a folder stands
    // where the archive goes.
    const QString config = testing_support::makeTempDir(QStringLiteral("export-logs"));
    ZXFileLoger::sharedInstance().setupLoggerWithPath(config);
    const QString archive = QDir(config).filePath(QStringLiteral("log.zip"));
    ASSERT_TRUE(QDir().mkpath(archive));

    alert = alertAfterExport();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), title);
    EXPECT_TRUE(alert->message().contains(QDir::toNativeSeparators(archive))) << alert->message().toStdString();
    EXPECT_NE(alert->message(), ZXLocalizedString(QStringLiteral("export_logs_not_ready_desc")));
    EXPECT_FALSE(alert->message().contains(QStringLiteral("%@")));
    EXPECT_TRUE(QFileInfo(archive).isDir());
}

INSTANTIATE_TEST_SUITE_P(Languages, ExportLogsTest, ::testing::Values("en", "zh-Hans"));
