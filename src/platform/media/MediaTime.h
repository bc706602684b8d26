#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

// A rational media time: value / timescale seconds. A time with timescale 0 is
// invalid, which is a state of its own (not zero): "no time yet", "unknown duration".
// Arithmetic on an invalid operand gives an invalid time.
class MediaTime
{
public:
    static constexpr int32_t kNanoseconds = 1'000'000'000;

    constexpr MediaTime() = default; // invalid
    constexpr MediaTime(int64_t value, int32_t timescale) : m_value(value), m_timescale(timescale > 0 ? timescale : 0)
    {
        if (m_timescale == 0)
            m_value = 0;
    }

    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime zero() { return {0, 1}; }
    static MediaTime fromSeconds(double seconds, int32_t timescale = kNanoseconds);
    // Every capture source stamps its samples on this clock, so that video and audio
    // times can be compared.
    static MediaTime fromHostTime(std::chrono::steady_clock::time_point time);
    static MediaTime hostTimeNow();

    bool isValid() const { return m_timescale > 0; }
    int64_t value() const { return m_value; }
    int32_t timescale() const { return m_timescale; }
    double seconds() const;

    // The same instant in another timescale, rounded to the nearest unit.
    MediaTime convertedTo(int32_t timescale) const;

    friend MediaTime operator+(const MediaTime &a, const MediaTime &b);
    friend MediaTime operator-(const MediaTime &a, const MediaTime &b);
    MediaTime &operator+=(const MediaTime &other) { return *this = *this + other; }
    MediaTime &operator-=(const MediaTime &other) { return *this = *this - other; }

    // Orders like CMTimeCompare: invalid times sort before every valid one and equal
    // each other.
    static int compare(const MediaTime &a, const MediaTime &b);
    friend bool operator==(const MediaTime &a, const MediaTime &b) { return compare(a, b) == 0; }
    friend bool operator<(const MediaTime &a, const MediaTime &b) { return compare(a, b) < 0; }
    friend bool operator>(const MediaTime &a, const MediaTime &b) { return compare(a, b) > 0; }
    friend bool operator<=(const MediaTime &a, const MediaTime &b) { return compare(a, b) <= 0; }
    friend bool operator>=(const MediaTime &a, const MediaTime &b) { return compare(a, b) >= 0; }

    QString description() const;

private:
    int64_t m_value = 0;
    int32_t m_timescale = 0;
};
