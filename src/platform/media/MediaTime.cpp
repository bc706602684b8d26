/*
 * Implements rational time arithmetic that stays exact wherever a common timescale fits. Addition
 * and subtraction bring both operands to a shared timescale through convertedTo(), whereas
 * compare() cross-multiplies and so never rounds. Invalid input yields an invalid time, except in
 * seconds(), which answers 0.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <numeric>

namespace {

// a * b / c with rounding to nearest, without overflowing the product.
int64_t rescale(int64_t a, int64_t b, int64_t c)
{
    const __int128 product = static_cast<__int128>(a) * b;
    // Halves round away from zero on both sides, because the division truncates: 3/2 gives (3 + 1)
    // / 2 = 2 and -3/2 gives (-3 - 1) / 2 = -2.
    const __int128 half = c / 2;
    const __int128 rounded = product >= 0 ? (product + half) / c : (product - half) / c;
    return static_cast<int64_t>(rounded);
}

// The timescale both operands can be expressed in exactly, when it fits; else
// nanoseconds, which is finer than any capture clock.
int32_t commonTimescale(int32_t a, int32_t b)
{
    if (a == b)
        return a;
    // 600 and 44100 meet at 88200. 48000 and 1000000000 would need 3000000000, over the limit, so
    // nanoseconds are used and the result may be rounded.
    const int64_t lcm = std::lcm(static_cast<int64_t>(a), static_cast<int64_t>(b));
    return lcm <= MediaTime::kNanoseconds ? static_cast<int32_t>(lcm) : MediaTime::kNanoseconds;
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale)
{
    if (!std::isfinite(seconds) || timescale <= 0)
        return {};
    return {static_cast<int64_t>(std::llround(seconds * timescale)), timescale};
}

MediaTime MediaTime::fromHostTime(std::chrono::steady_clock::time_point time)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return {static_cast<int64_t>(ns), kNanoseconds};
}

MediaTime MediaTime::hostTimeNow()
{
    return fromHostTime(std::chrono::steady_clock::now());
}

double MediaTime::seconds() const
{
    return isValid() ? static_cast<double>(m_value) / m_timescale : 0.0;
}

MediaTime MediaTime::convertedTo(int32_t timescale) const
{
    if (!isValid() || timescale <= 0)
        return {};
    if (timescale == m_timescale)
        return *this;
    return {rescale(m_value, timescale, m_timescale), timescale};
}

MediaTime operator+(const MediaTime &a, const MediaTime &b)
{
    if (!a.isValid() || !b.isValid())
        return {};
    const int32_t scale = commonTimescale(a.m_timescale, b.m_timescale);
    return {a.convertedTo(scale).m_value + b.convertedTo(scale).m_value, scale};
}

MediaTime operator-(const MediaTime &a, const MediaTime &b)
{
    if (!a.isValid() || !b.isValid())
        return {};
    const int32_t scale = commonTimescale(a.m_timescale, b.m_timescale);
    return {a.convertedTo(scale).m_value - b.convertedTo(scale).m_value, scale};
}

int MediaTime::compare(const MediaTime &a, const MediaTime &b)
{
    // Two invalid times are equal; against a valid time, the invalid one is the smaller.
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid() ? 0 : (a.isValid() ? 1 : -1);
    // Compares a/b with c/d as a x d with c x b, in 128 bits against overflow: 1/2 and 500/1000
    // both give 1000.
    const __int128 left = static_cast<__int128>(a.m_value) * b.m_timescale;
    const __int128 right = static_cast<__int128>(b.m_value) * a.m_timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

QString MediaTime::description() const
{
    if (!isValid())
        return QStringLiteral("invalid");
    return QStringLiteral("%1/%2").arg(m_value).arg(m_timescale);
}
