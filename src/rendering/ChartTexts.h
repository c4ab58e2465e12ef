#pragma once

#include "rendering/MarkdownRenderer.h"

#include <QtCore/QStringList>

#include <utility>

// What the chart card computes from a chart record: the vertical range, the category labels the
// horizontal axis shows, and the headline's value text.
namespace ChartTexts {

// The closed range [first, second] of the vertical axis; always finite with first < second.
std::pair<double, double> chartYDomain(MarkdownRenderer::ChartSpec::Kind kind, bool logScale,
    const QList<MarkdownRenderer::ChartPoint>& points);
// All labels for up to 5 points; otherwise every ⌈n/5⌉-th label and always the last one.
QStringList chartXAxisLabels(const QList<MarkdownRenderer::ChartPoint>& points);
// The value as written, regrouped by the current locale when written without grouping
// ("$61480" gives "$61,480"); the compact number when nothing was written.
QString chartValueText(double value, const QString& display);

}  // namespace ChartTexts
