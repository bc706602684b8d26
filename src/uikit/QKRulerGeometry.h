#pragma once

#include <QLineF>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The scale of a time ruler, with every default already applied.
struct QKRulerScale
{
    double minValue = 0;
    double maxValue = 0;
    double stepValue = 0;          // value units from one major mark to the next
    double padding = 0;            // x of value 0
    double minorScaleSpacing = 5;  // points between neighbouring marks
    double majorScaleLength = 20;
    double middleScaleLength = 10;
    double minorScaleLength = 5;
    qint64 midCount = 0;           // middle divisions per major division
    qint64 smallCount = 0;         // minor divisions per middle division
};

// The ruler's formulas. Inputs are in the ruler's own terms (y up from the bottom edge);
// outputs are in widget coordinates (y down), for a view `viewHeight` high.
namespace qk::ruler {

struct Mark
{
    enum Kind { Major, Middle, Minor };
    Kind kind;
    QLineF line;
};

struct Label
{
    double value;
    qreal centerX; // the label is centred on its major mark...
    qreal bottomY; // ...and its text sits on this line, 4 points above the major mark
};

struct Drawing
{
    QList<Mark> marks;
    QList<Label> labels;
};

// Points per major division.
double stepSpacing(const QKRulerScale &scale);
// Points per value unit; 0 when the scale has no step.
double valueSpacing(const QKRulerScale &scale);
// The number of marks from minValue to `value`; 0 when value <= minValue or there is no step.
double stepsWithValue(const QKRulerScale &scale, double value);

// The marks and labels of the majors from the one at or before `from` up to `to`, each
// major followed by its middle and minor marks up to the next major position.
Drawing drawRulerFromMinToMax(const QKRulerScale &scale, double from, double to, qreal viewHeight);

// The values to draw so that a repaint of the columns [x, x + width) paints exactly what
// a full paint paints there: it reaches back past the padding and over labels as wide as
// 2 x `labelHalfWidth` that overhang from majors outside the columns. Nothing when no
// mark or label of the ruler reaches the columns.
std::optional<std::pair<double, double>> valueRangeForColumns(const QKRulerScale &scale, qreal x, qreal width,
                                                              qreal labelHalfWidth);

// "HH:mm:ss" of the clock `seconds` after midnight, wrapping every 24 hours. Worked out
// from the seconds alone, so days on which the clocks change read like any other.
QString labelText(double seconds);

} // namespace qk::ruler
