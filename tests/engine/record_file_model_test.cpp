/*
 * Checks the texts a RecordFileModel derives from raw values: each case sets one value on a fresh
 * model, so nothing carries over between cases, and compares the string read back.
 */
#include "engine/RecordFileModel.h"

#include "engine/EngineLocalization.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

TEST(RecordFileModelTexts, Durations)
{
    // From one second up, fractions are cut, not rounded (59.9 gives 00:00:59), and hours run past
    // 99; below one second the text switches to minutes, seconds and milliseconds, with negatives
    // shown as zero.
    const std::pair<double, QString> cases[] = {
        {3725, "01:02:05"},  {360000, "100:00:00"}, {1, "00:00:01"},  {59.9, "00:00:59"}, {3599.99, "00:59:59"},
        {0.25, "00:00.250"}, {0, "00:00.000"},      {0.999, "00:00.999"}, {-3, "00:00.000"},
    };
    for (const auto &[seconds, text] : cases) {
        RecordFileModel model;
        model.setFileDuration(seconds);
        EXPECT_EQ(model.durationString(), text) << seconds;
    }
}

TEST(RecordFileModelTexts, DatesInLocalTime)
{
    // Days around New Year catch a week-based year in the format: 2024-12-30 lies in ISO week 1 of
    // 2025.
    const std::pair<QDateTime, QString> cases[] = {
        {QDateTime(QDate(2019, 12, 31), QTime(10, 0)), "2019-12-31 10:00"},
        {QDateTime(QDate(2021, 1, 1), QTime(10, 0)), "2021-01-01 10:00"},
        {QDateTime(QDate(2021, 12, 31), QTime(23, 59)), "2021-12-31 23:59"},
        {QDateTime(QDate(2024, 12, 30), QTime(8, 5)), "2024-12-30 08:05"},
        {QDateTime(), ""},
    };
    for (const auto &[date, text] : cases) {
        RecordFileModel model;
        model.setCreateTime(date);
        EXPECT_EQ(model.dateString(), text) << text.toStdString();
    }
    RecordFileModel utc;
    const QDateTime local(QDate(2022, 6, 1), QTime(12, 30));
    // The same instant in UTC must still read as local time.
    utc.setCreateTime(local.toUTC());
    EXPECT_EQ(utc.dateString(), QStringLiteral("2022-06-01 12:30"));
}

TEST(RecordFileModelTexts, Sizes)
{
    const QString zero = engineLocalizedString(QStringLiteral("record_size_zero_byte"));
    ASSERT_NE(zero, QStringLiteral("record_size_zero_byte")) << "the string tables lack the zero size";
    // Units are decimal: 25300000 / 1000000 gives 25.3MB, where 1024-based units would give about
    // 24.1.
    const std::pair<qint64, QString> cases[] = {
        {0, zero},           {-1, zero},          {512, "512bytes"}, {1, "1byte"},
        {25300000, "25.3MB"}, {4180000000, "4.18GB"},
    };
    for (const auto &[bytes, text] : cases) {
        RecordFileModel model;
        model.setFileSize(bytes);
        EXPECT_EQ(model.sizeString(), text) << bytes;
    }
}

} // namespace
