#pragma once

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerCardBlock.h"
#include "ui/answers/CardText.h"

#include <optional>
#include <utility>
#include <vector>

// The chart card: a bar or line chart of a reply's points on a rounded panel, under an optional
// title and, for a line chart, a headline with the latest value and its change since the first
// point. The vertical scale is linear or logarithmic, labelled on the trailing side; the category
// labels stand under the plot (dates as month/day).
class AnswerChartView final : public AnswerCardBlock {
public:
    AnswerChartView(MarkdownRenderer::ChartSpec chartSpec, qreal pointSize);

    static qreal titlePointSize(qreal pointSize) { return pointSize - 1; }
    static qreal headlinePointSize(qreal pointSize) { return 1.9 * pointSize; }
    static qreal changePointSize(qreal pointSize) { return std::max<qreal>(10, pointSize - 2); }
    static qreal arrowPointSize(qreal pointSize) { return std::max<qreal>(8, pointSize - 5); }
    static qreal axisPointSize(qreal pointSize) { return pointSize - 3; }
    static constexpr qreal chartHeight = 170;

    // About `desired` round values for an axis over [lo, hi]: steps of 1, 2 or 5 times a power of
    // ten on a linear scale; powers of ten (or 1-3 steps within a few decades) on a logarithmic one.
    static QList<double> axisValues(double lo, double hi, bool logarithmic, int desired = 4);

    // Laid-out facts, for tests.
    bool logarithmic() const { return m_logarithmic; }
    std::pair<double, double> domain() const { return m_domain; }
    // The vertical axis's labels, top to bottom, and the horizontal axis's labels, left to right.
    QStringList verticalAxisLabels() const;
    QStringList horizontalAxisLabels() const;
    // The headline's value text and change text (empty when not shown), and whether it falls.
    QString headlineValue() const { return m_headline ? m_headline->text() : QString(); }
    QString headlineChange() const { return m_change ? m_change->text() : QString(); }
    bool changeFalling() const { return m_changeFalling; }
    QRectF plotRect() const { return m_plot; }
    QRectF titleRect() const { return m_titleRect; }
    // Where a point's value is drawn (the top of its bar, or the point on the line).
    QPointF pointPosition(int index) const;

protected:
    qreal layout(qreal width) override;
    void paintCard(QPainter& painter, const QPalette& palette) override;

private:
    struct Tick {
        double value;
        CardText label;
        qreal y = 0;
    };
    struct CategoryLabel {
        qreal x;  // the category's centre
        CardText label;
        QRectF rect;
    };

    qreal yFor(double value) const;
    void paintBars(QPainter& painter, const QPalette& palette) const;
    void paintLine(QPainter& painter, const QPalette& palette) const;

    MarkdownRenderer::ChartSpec m_spec;
    std::pair<double, double> m_domain;
    bool m_logarithmic = false;
    std::optional<CardText> m_title;
    std::optional<CardText> m_headline;
    std::optional<CardText> m_change;
    bool m_changeFalling = false;
    std::vector<int> m_categoryOfPoint;  // points with one label share a category
    int m_categoryCount = 0;
    std::vector<Tick> m_ticks;
    std::vector<CategoryLabel> m_categoryLabels;

    qreal m_width = 0;
    qreal m_height = 0;
    QRectF m_titleRect;
    QRectF m_headlineRect;
    QRectF m_plot;
};
