#pragma once

#include "uikit/QKRulerGeometry.h"

#include <QColor>
#include <QFont>
#include <QWidget>

// A horizontal time ruler: major marks labelled "HH:mm:ss" every stepValue() seconds,
// each major division split into midCount() middle and each of those into smallCount()
// minor divisions. It only draws; setters store, and the owner calls reload().
// Getters answer the defaults for values left unset (see QKRulerScale).
class QKRulerView : public QWidget
{
    Q_OBJECT
public:
    explicit QKRulerView(QWidget *parent = nullptr);

    double selectedValue() const { return m_selectedValue; }
    void setSelectedValue(double value) { m_selectedValue = value; }
    double minValue() const { return m_minValue; }
    void setMinValue(double value) { m_minValue = value; }
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double value) { m_maxValue = value; }
    double stepValue() const { return m_stepValue; }
    void setStepValue(double value) { m_stepValue = value; }
    // A negative padding reads as 8; 0 stays 0.
    double padding() const { return m_padding < 0 ? 8 : m_padding; }
    void setPadding(double padding) { m_padding = padding; }
    double minorScaleSpacing() const { return m_minorScaleSpacing > 0 ? m_minorScaleSpacing : 5; }
    void setMinorScaleSpacing(double spacing) { m_minorScaleSpacing = spacing; }
    double majorScaleLength() const { return m_majorScaleLength > 0 ? m_majorScaleLength : 20; }
    void setMajorScaleLength(double length) { m_majorScaleLength = length; }
    double middleScaleLength() const { return m_middleScaleLength > 0 ? m_middleScaleLength : 10; }
    void setMiddleScaleLength(double length) { m_middleScaleLength = length; }
    double minorScaleLength() const { return m_minorScaleLength > 0 ? m_minorScaleLength : 5; }
    void setMinorScaleLength(double length) { m_minorScaleLength = length; }
    QColor rulerBackgroundColor() const { return m_rulerBackgroundColor; }
    void setRulerBackgroundColor(const QColor &color) { m_rulerBackgroundColor = color; }
    QColor scaleColor() const { return m_scaleColor; }
    void setScaleColor(const QColor &color) { m_scaleColor = color; }
    QColor scaleFontColor() const { return m_scaleFontColor; }
    void setScaleFontColor(const QColor &color) { m_scaleFontColor = color; }
    double scaleFontSize() const { return m_scaleFontSize > 0 ? m_scaleFontSize : 10; }
    void setScaleFontSize(double size) { m_scaleFontSize = size; }
    QColor indicatorColor() const { return m_indicatorColor; }
    void setIndicatorColor(const QColor &color) { m_indicatorColor = color; }
    double indicatorLength() const { return m_indicatorLength; }
    void setIndicatorLength(double length) { m_indicatorLength = length; }
    qint64 midCount() const { return m_midCount; }
    void setMidCount(qint64 count) { m_midCount = count; }
    qint64 smallCount() const { return m_smallCount; }
    void setSmallCount(qint64 count) { m_smallCount = count; }

    QKRulerScale scale() const;
    double stepSpacing() const { return qk::ruler::stepSpacing(scale()); }
    double valueSpacing() const { return qk::ruler::valueSpacing(scale()); }
    double stepsWithValue(double value) const { return qk::ruler::stepsWithValue(scale(), value); }
    // The label font: the system font at scaleFontSize() pixels.
    QFont scaleFont() const;
    // The size of the decimal text of maxValue() in the label font, rounded down.
    QSize maxValueTextSize() const;

    void reload() { update(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawRulerFromMinToMax(QPainter &painter, double from, double to);

    double m_selectedValue = 0;
    double m_minValue = 0;
    double m_maxValue = 0;
    double m_stepValue = 0;
    double m_padding = 0;
    double m_minorScaleSpacing = 0;
    double m_majorScaleLength = 0;
    double m_middleScaleLength = 0;
    double m_minorScaleLength = 0;
    QColor m_rulerBackgroundColor = Qt::transparent;
    QColor m_scaleColor = Qt::black;
    QColor m_scaleFontColor = Qt::black;
    double m_scaleFontSize = 0;
    QColor m_indicatorColor;
    double m_indicatorLength = 0;
    qint64 m_midCount = 0;
    qint64 m_smallCount = 0;
};
