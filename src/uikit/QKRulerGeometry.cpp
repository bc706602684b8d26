/*
 * Turns a ruler scale into mark lines and label positions by arithmetic alone, keeping no state
 * between calls. A painter first asks valueRangeForColumns which values a strip of columns needs,
 * passes that range to drawRulerFromMinToMax, and formats the value of each returned label with
 * labelText. The spacing and counting formulas share divisionsPerStep, so points and mark counts
 * agree.
 */
#include "uikit/QKRulerGeometry.h"

#include <cmath>

namespace qk::ruler {

namespace {

double divisionsPerStep(const QKRulerScale &scale) { return double(scale.smallCount) * double(scale.midCount); }

} // namespace

double stepSpacing(const QKRulerScale &scale) { return scale.minorScaleSpacing * divisionsPerStep(scale); }

double valueSpacing(const QKRulerScale &scale)
{
    return scale.stepValue == 0 ? 0 : stepSpacing(scale) / scale.stepValue;
}

double stepsWithValue(const QKRulerScale &scale, double value)
{
    if (scale.minValue >= value || scale.stepValue <= 0)
        return 0;
    return divisionsPerStep(scale) * (value - scale.minValue) / scale.stepValue;
}

Drawing drawRulerFromMinToMax(const QKRulerScale &scale, double from, double to, qreal viewHeight)
{
    Drawing drawing;
    // A positive count implies a positive step and non-zero division counts, which the divisions
    // and the modulo below rely on. An infinite or NaN `to` would never end the loop.
    if (stepsWithValue(scale, scale.maxValue) <= 0 || !std::isfinite(from) || !std::isfinite(to))
        return drawing;

    const qint64 n = scale.smallCount * scale.midCount;
    // Rounding down starts at the major at or before `from`: with a step of 3600, 5400 gives index
    // 1 and start 3600, and -100 gives index -1.
    const double firstIndex = std::floor(from / scale.stepValue);
    const double start = firstIndex * scale.stepValue;
    const double x0 = start * valueSpacing(scale) + scale.padding;
    const auto up = [viewHeight](qreal x, qreal length) { return QLineF(x, viewHeight, x, viewHeight - length); };

    // Values come from whole step indices, not from adding the step again and again, so
    // the majors do not drift and the major at value 0 is exactly 0.
    for (qint64 k = 0;; ++k) {
        const double value = (firstIndex + double(k)) * scale.stepValue;
        if (value > to)
            break;
        const qreal xv = x0 + double(k) * double(n) * scale.minorScaleSpacing;
        drawing.marks.append({Mark::Major, up(xv, scale.majorScaleLength)});
        // Index 0 is the major itself and n is the next major, so neither is drawn here. With
        // smallCount 5 and midCount 2, n is 10 and only i = 5 is a middle mark.
        for (qint64 i = 1; n >= 2 && i < n; ++i) {
            const bool middle = i % scale.smallCount == 0;
            drawing.marks.append({middle ? Mark::Middle : Mark::Minor,
                                  up(xv + double(i) * scale.minorScaleSpacing,
                                     middle ? scale.middleScaleLength : scale.minorScaleLength)});
        }
        if (value != 0)
            drawing.labels.append({value, xv, viewHeight - (scale.majorScaleLength + 4)});
    }
    return drawing;
}

std::optional<std::pair<double, double>> valueRangeForColumns(const QKRulerScale &scale, qreal x, qreal width,
                                                              qreal labelHalfWidth)
{
    const double spacing = valueSpacing(scale);
    if (stepsWithValue(scale, scale.maxValue) <= 0 || spacing <= 0)
        return std::nullopt;
    // A major's label reaches labelHalfWidth to each side of it; its marks reach to the next major.
    const double lo = (x - scale.padding - labelHalfWidth) / spacing;
    const double hi = (x + width - scale.padding + labelHalfWidth) / spacing;
    if (scale.minValue > hi)
        return std::nullopt;
    const double lastMajor = std::floor(scale.maxValue / scale.stepValue) * scale.stepValue;
    // The last major's small marks run on for one more step: with maxValue 9000 and step 3600 it
    // stands at 7200, and columns starting at 10800 or later get nothing.
    if (lo >= lastMajor + scale.stepValue)
        return std::nullopt;
    // The upper end needs no lower clamp, since a `hi` below minValue has already returned.
    return std::make_pair(qBound(scale.minValue, lo, scale.maxValue), qMin(scale.maxValue, hi));
}

QString labelText(double seconds)
{
    if (!std::isfinite(seconds))
        seconds = 0;
    constexpr qint64 day = 24 * 60 * 60;
    // Whole milliseconds first, as a clock would store them, then the whole seconds.
    const qint64 milliseconds = std::llround(std::fmod(seconds, double(day)) * 1000);
    // Division truncates towards zero, so a negative remainder needs one second less to round
    // down: -0.5 s is -500 ms, becomes -1, and wraps to 86399, "23:59:59".
    qint64 whole = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    whole = ((whole % day) + day) % day;
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                             static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
}

} // namespace qk::ruler
