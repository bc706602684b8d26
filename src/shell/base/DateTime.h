#pragma once

#include <cstdint>
#include <string>

// Calendar dates and local date-times. Seconds "with the reference flag" count from
// 2001-01-01 00:00:00 UTC, others from 1970-01-01 00:00:00 UTC.
namespace corvel {

constexpr int64_t kReferenceDateOffset = 978307200; // 2001-01-01 in seconds since 1970

class MDate
{
public:
    MDate() = default;
    MDate(int32_t year, int32_t month, int32_t day) : year(year), month(month), day(day) {}
    virtual ~MDate() = default;
    MDate(const MDate &) = default;
    MDate &operator=(const MDate &) = default;

    // Writes ToString and a line feed to the standard output.
    virtual void Print() const;
    std::string ToString() const;    // "2020-12-25"
    std::string ToStringMDY() const; // "12-25-2020"

    int32_t year = 0;
    int32_t month = 0; // 1-12
    int32_t day = 0;   // 1-31
};

class MDateTime final : public MDate
{
public:
    // The current local time.
    MDateTime();
    MDateTime(int64_t seconds, bool fromReferenceDate);
    MDateTime(int32_t hour, int32_t minute, int32_t second);
    MDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
    // "MM-DD-YYYY HH:MM:SS"; see the definition for the defaults of bad pieces.
    explicit MDateTime(const std::string &text);

    void Print() const override;
    std::string TimeToString() const;       // "13:05:09"
    std::string TimeToStringDashed() const; // "13-05-09"
    std::string ToString() const;           // "12-25-2020 13:05:09"
    std::string ToStringYMD() const;        // "2020-12-25 13:05:09"

    // Fills every field from the local time of that moment; unchanged when it can't be converted.
    void SetFromTime(int64_t secondsSince1970);
    // Shifts the time of day; the day is counted along but month and year stay.
    void ShiftSeconds(int32_t seconds);
    int64_t ToReferenceSeconds() const;

    // UTC minus local time in seconds (negative east of Greenwich).
    static int32_t utc_offset_seconds();
    // "+0800" east of Greenwich, "-0500" west, "+0000" in UTC.
    static std::string time_zone_text();

    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

} // namespace corvel
