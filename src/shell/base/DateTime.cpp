#include "shell/base/DateTime.h"

#include "shell/base/StringFunctions.h"

#include <cstdio>
#include <ctime>

namespace corvel {

namespace {
bool within(int32_t value, uint32_t low, uint32_t high)
{
    // Unsigned, so a negative value is out of range too.
    const auto unsignedValue = static_cast<uint32_t>(value);
    return unsignedValue >= low && unsignedValue <= high;
}
} // namespace

void MDate::Print() const
{
    std::printf("%s\n", ToString().c_str());
}

std::string MDate::ToString() const
{
    return format_string("%d-%02d-%02d", year, month, day);
}

std::string MDate::ToStringMDY() const
{
    return format_string("%02d-%02d-%d", month, day, year);
}

MDateTime::MDateTime()
{
    SetFromTime(static_cast<int64_t>(std::time(nullptr)));
}

MDateTime::MDateTime(int64_t seconds, bool fromReferenceDate)
{
    SetFromTime(fromReferenceDate ? seconds + kReferenceDateOffset : seconds);
}

MDateTime::MDateTime(int32_t hour, int32_t minute, int32_t second)
    : hour(hour)
    , minute(minute)
    , second(second)
{
}

MDateTime::MDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second)
    : MDate(year, month, day)
    , hour(hour)
    , minute(minute)
    , second(second)
{
}

MDateTime::MDateTime(const std::string &text)
{
    const auto halves = string_split(text, " ");
    const auto date = halves.size() == 2 ? string_split(halves[0], "-") : std::vector<std::string>();
    if (text.empty() || halves.size() != 2 || date.size() != 3) {
        SetFromTime(static_cast<int64_t>(std::time(nullptr)));
        return;
    }
    const int32_t m = str_to_int(date[0]);
    const int32_t d = str_to_int(date[1]);
    const int32_t y = str_to_int(date[2]);
    month = within(m, 1, 12) ? m : 1;
    day = within(d, 1, 31) ? d : 1;
    year = within(y, 0, 9998) ? y : 2001;
    const auto time = string_split(halves[1], ":");
    hour = 8;
    minute = 0;
    second = 0;
    if (time.size() == 3) {
        const int32_t h = str_to_int(time[0]);
        const int32_t mi = str_to_int(time[1]);
        const int32_t s = str_to_int(time[2]);
        hour = within(h, 0, 23) ? h : 8;
        minute = within(mi, 0, 59) ? mi : 0;
        second = within(s, 0, 59) ? s : 0;
    }
}

void MDateTime::Print() const
{
    std::printf("%s\n", ToString().c_str());
}

std::string MDateTime::TimeToString() const
{
    return format_string("%02d:%02d:%02d", hour, minute, second);
}

std::string MDateTime::TimeToStringDashed() const
{
    return format_string("%02d-%02d-%02d", hour, minute, second);
}

std::string MDateTime::ToString() const
{
    return ToStringMDY() + " " + TimeToString();
}

std::string MDateTime::ToStringYMD() const
{
    return MDate::ToString() + " " + TimeToString();
}

void MDateTime::SetFromTime(int64_t secondsSince1970)
{
    const auto moment = static_cast<time_t>(secondsSince1970);
    struct tm local {};
    if (!localtime_r(&moment, &local))
        return;
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
}

void MDateTime::ShiftSeconds(int32_t seconds)
{
    // Division cuts toward zero, so each part keeps the sign of `seconds`.
    hour += seconds / 3600;
    minute += seconds % 3600 / 60;
    second += seconds % 60;
    auto carry = [](int32_t &low, int32_t &high, int32_t base) {
        while (low < 0) {
            low += base;
            --high;
        }
        while (low >= base) {
            low -= base;
            ++high;
        }
    };
    carry(second, minute, 60);
    carry(minute, hour, 60);
    carry(hour, day, 24);
}

int64_t MDateTime::ToReferenceSeconds() const
{
    struct tm local {};
    local.tm_sec = second;
    local.tm_min = minute;
    local.tm_hour = hour;
    local.tm_mday = day;
    local.tm_mon = month - 1;
    local.tm_year = year - 1900;
    local.tm_isdst = -1; // the C library knows whether daylight saving was in effect
    return static_cast<int64_t>(std::mktime(&local)) - kReferenceDateOffset;
}

int32_t MDateTime::utc_offset_seconds()
{
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local))
        return 0;
    return static_cast<int32_t>(-local.tm_gmtoff);
}

std::string MDateTime::time_zone_text()
{
    const int32_t offset = utc_offset_seconds();
    const uint32_t magnitude = static_cast<uint32_t>(offset < 0 ? -offset : offset);
    return std::string(offset > 0 ? "-" : "+") + format_number(magnitude / 3600, 2, '0', false)
        + format_number(magnitude % 3600 / 60, 2, '0', false);
}

} // namespace corvel
