/*
 * Checks the date and time values: their texts, parsing, shifting by seconds and conversion to and
 * from seconds counted from 1970 or from the start of 2001. The fields hold local time, so tests
 * whose result depends on the zone set it first. The zone belongs to the whole process and stays
 * set for later tests.
 */
#include "shell/base/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace corvel;

namespace {

// Central European time with its summer time, written out so no zone database is needed.
constexpr const char *kZoneWithSummerTime = "CET-1CEST,M3.5.0,M10.5.0/3";

// Replaces the process's zone. tzset makes the C library read the variable again, so conversions
// that follow use the new rules.
void use_zone(const char *zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

struct Fields
{
    int32_t year, month, day, hour, minute, second;
};

void expect_fields(const MDateTime &value, const Fields &fields)
{
    EXPECT_EQ(value.year, fields.year);
    EXPECT_EQ(value.month, fields.month);
    EXPECT_EQ(value.day, fields.day);
    EXPECT_EQ(value.hour, fields.hour);
    EXPECT_EQ(value.minute, fields.minute);
    EXPECT_EQ(value.second, fields.second);
}

} // namespace

TEST(MDate, Texts)
{
    const MDate date(2021, 3, 7);
    EXPECT_EQ(date.ToString(), "2021-03-07");
    EXPECT_EQ(date.ToStringMDY(), "03-07-2021");
    // A default date has zero fields. Month and day are padded to two digits, but the year is not.
    const MDate empty;
    EXPECT_EQ(empty.ToString(), "0-00-00");
}

TEST(MDateTime, TextsAndParsingRoundTrip)
{
    // Parsing takes month, day, year, the same order ToString writes.
    const MDateTime value("12-25-2020 13:05:09");
    expect_fields(value, {2020, 12, 25, 13, 5, 9});
    EXPECT_EQ(value.ToString(), "12-25-2020 13:05:09");
    EXPECT_EQ(value.ToStringYMD(), "2020-12-25 13:05:09");
    EXPECT_EQ(value.TimeToString(), "13:05:09");
    EXPECT_EQ(value.TimeToStringDashed(), "13-05-09");
    const MDateTime timeOnly(7, 8, 9);
    EXPECT_EQ(timeOnly.year, 0);
    EXPECT_EQ(timeOnly.TimeToString(), "07:08:09");
}

TEST(MDateTime, ParsingOutOfRangePiecesTakesDefaults)
{
    struct Case
    {
        const char *text;
        Fields fields;
    };
    // A bad piece is replaced on its own: month 13 and day 40 become 1, year 99999 becomes 2001,
    // hour 25 becomes 8 and minute 61 becomes 0. A time without seconds is replaced as a whole, so
    // 10:20 gives 08:00:00 while its date is kept. Extra spaces do not matter.
    const Case cases[] = {
        {"13-40-99999 25:61:61", {2001, 1, 1, 8, 0, 0}},
        {"0-0-10000 -1:-1:-1", {2001, 1, 1, 8, 0, 0}},
        {"02-03-2004 10:20", {2004, 2, 3, 8, 0, 0}},
        {"  02-03-2004   10:20:30 ", {2004, 2, 3, 10, 20, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        expect_fields(MDateTime(c.text), c.fields);
    }
}

TEST(MDateTime, UnparsableTextGivesTheCurrentTime)
{
    use_zone("UTC0");
    for (const char *text : {"12-25-2020", "", "a b c", "12-25 10:00:00"}) {
        // Taken just before parsing, so the two clock readings may differ slightly; the check
        // allows 2 seconds.
        const MDateTime now;
        const MDateTime parsed(text);
        EXPECT_EQ(parsed.year, now.year) << text;
        EXPECT_NEAR(parsed.ToReferenceSeconds(), now.ToReferenceSeconds(), 2) << text;
    }
}

TEST(MDateTime, ShiftSecondsCarriesIntoTheDay)
{
    struct Case
    {
        Fields before;
        int32_t shift;
        Fields after;
    };
    // The shift carries into the day but not into the month, so one second after 31 January
    // 23:59:59 is day 32. Going back works the same way: 00:00:30 less 90 seconds is 23:59:00 on
    // the day before.
    const Case cases[] = {
        {{2020, 1, 5, 23, 30, 0}, 3600, {2020, 1, 5 + 1, 0, 30, 0}},
        {{2020, 1, 5, 0, 0, 30}, -90, {2020, 1, 4, 23, 59, 0}},
        {{2020, 1, 31, 23, 59, 59}, 1, {2020, 1, 32, 0, 0, 0}},
        {{2020, 1, 5, 12, 0, 0}, -3 * 86400 - 61, {2020, 1, 2, 11, 58, 59}},
        {{2020, 1, 5, 12, 0, 0}, 0, {2020, 1, 5, 12, 0, 0}},
    };
    for (const Case &c : cases) {
        MDateTime value(c.before.year, c.before.month, c.before.day, c.before.hour, c.before.minute, c.before.second);
        value.ShiftSeconds(c.shift);
        SCOPED_TRACE(c.shift);
        expect_fields(value, c.after);
    }
}

TEST(MDateTime, ReferenceSecondsRoundTripInAZoneWithSummerTime)
{
    use_zone(kZoneWithSummerTime);
    // Zero on this scale is midnight UTC at the start of 2001, which is 01:00 in this zone.
    const MDateTime reference(0, true);
    expect_fields(reference, {2001, 1, 1, 1, 0, 0});
    EXPECT_EQ(reference.ToReferenceSeconds(), 0);

    const int64_t summerNoonUtc = 1593604800; // 2020-07-01 12:00:00 UTC
    // With false the seconds count from 1970. Noon UTC is 14:00 in July and 13:00 in December, so
    // converting back must use the offset in force on that date.
    const MDateTime summer(summerNoonUtc, false);
    expect_fields(summer, {2020, 7, 1, 14, 0, 0});
    EXPECT_EQ(summer.ToReferenceSeconds(), summerNoonUtc - kReferenceDateOffset);

    const MDateTime winter(1608897600, false); // 2020-12-25 12:00:00 UTC
    expect_fields(winter, {2020, 12, 25, 13, 0, 0});
    EXPECT_EQ(winter.ToReferenceSeconds(), 1608897600 - kReferenceDateOffset);
}

TEST(MDateTime, SetFromTimeFillsEveryField)
{
    use_zone("UTC0");
    MDateTime value(1, 2, 3);
    // The value starts with a time only. One day plus 3661 seconds is 2 January 1970, 01:01:01, so
    // the date fields must be filled too.
    value.SetFromTime(86400 + 3661);
    expect_fields(value, {1970, 1, 2, 1, 1, 1});
}

TEST(MDateTime, ZoneTexts)
{
    struct Case
    {
        const char *zone;
        int32_t offset;
        const char *text;
    };
    // The offset is counted west of UTC, as in the zone string, while the text has the opposite
    // sign: CST-8 gives -28800 and "+0800". The half-hour zone shows that minutes are printed as
    // minutes, 19800 seconds being 0530.
    const Case cases[] = {
        {"UTC0", 0, "+0000"},
        {"CST-8", -8 * 3600, "+0800"},
        {"EST5", 5 * 3600, "-0500"},
        {"IST-5:30", -(5 * 3600 + 1800), "+0530"},
    };
    for (const Case &c : cases) {
        use_zone(c.zone);
        EXPECT_EQ(MDateTime::utc_offset_seconds(), c.offset) << c.zone;
        EXPECT_EQ(MDateTime::time_zone_text(), c.text) << c.zone;
    }
}
