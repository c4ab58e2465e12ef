/*
 * Turns a chart spec into measured texts and ticks once, at construction, then places them for a
 * width and paints them. The constructor fixes the domain, the scale, the categories and the
 * labels; layout sets the plot rectangle, and from then on yFor and pointPosition convert values
 * into coordinates within it. Painting relies on the last layout, which the base class runs first.
 * The reading's rows and the rectangles set in layout follow one order: title, headline, then one
 * row for each point.
 */
#include "ui/answers/AnswerChartView.h"

#include "rendering/ChartTexts.h"
#include "rendering/NumberTexts.h"
#include "ui/answers/AnswerCardStyle.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;
using MarkdownRenderer::ChartPoint;
using MarkdownRenderer::ChartSpec;

namespace {

constexpr qreal padding = 14;
constexpr qreal stackSpacing = 8;
constexpr qreal headlineSpacing = 8;
constexpr qreal changeToArrow = 1;
constexpr qreal cornerRadius = 12;
constexpr qreal axisGap = 6;        // between the plot and the vertical axis's labels
constexpr qreal labelGap = 4;       // between the plot and the category labels
constexpr qreal barShare = 0.62;    // of a category's width
constexpr qreal barRadius = 3;
constexpr qreal lineWidth = 2;
// A circle of this diameter covers π × 2.4², about 18.1.
constexpr qreal pointDiameter = 4.8;  // a symbol of 18 square points

// The change since the first point, in percent; nothing when the first value is 0 or a value is
// not finite (a "nan%" headline would say nothing true).
std::optional<double> changeOf(const QList<ChartPoint>& points)
{
    if (points.isEmpty() || points.first().value == 0)
        return std::nullopt;
    // Dividing by the absolute first value keeps the sign in step with the direction: from -50 to
    // -25 gives +50, a rise.
    const double change = (points.last().value - points.first().value) / std::abs(points.first().value) * 100;
    return std::isfinite(change) ? std::optional(change) : std::nullopt;
}

// Builds the rows that layout later numbers. The conditions for the title and the headline have to
// match those that create m_title and m_headline in the constructor, or each later rectangle would
// belong to the wrong row.
QStringList readingOf(const ChartSpec& chartSpec)
{
    QStringList lines;
    if (chartSpec.title)
        lines.append(*chartSpec.title);
    if (chartSpec.kind == ChartSpec::Kind::line && !chartSpec.points.isEmpty()) {
        QString headline = ChartTexts::chartValueText(chartSpec.points.last().value, chartSpec.points.last().display);
        if (const std::optional<double> change = changeOf(chartSpec.points))
            headline += u' ' + NumberTexts::percentChange(*change);
        lines.append(headline);
    }
    // A point's own display text takes precedence over its formatted number.
    for (const ChartPoint& point : chartSpec.points)
        lines.append(point.label + u": "_s + (point.display.isEmpty() ? NumberTexts::compactNumber(point.value) : point.display));
    return lines;
}

// Candidate values m × 10^k within [lo, hi] for the multipliers given.
QList<double> logValues(double lo, double hi, std::initializer_list<double> multipliers, int decadeStep)
{
    QList<double> values;
    // Stepping over decades starts at the first whole decade inside the range.
    const int first = int(decadeStep > 1 ? std::ceil(std::log10(lo)) : std::floor(std::log10(lo)));
    const int last = int(std::ceil(std::log10(hi)));
    for (int k = first; k <= last; k += decadeStep) {
        for (const double m : multipliers) {
            const double value = m * std::pow(10.0, k);
            // The relative slack keeps a value that equals a bound except for rounding in pow.
            if (value >= lo * (1 - 1e-9) && value <= hi * (1 + 1e-9))
                values.append(value);
        }
    }
    return values;
}

}  // namespace

QList<double> AnswerChartView::axisValues(double lo, double hi, bool logarithmic, int desired)
{
    // Written as a negated comparison next to the finite checks, this turns away an empty or
    // reversed range before any logarithm or division.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
        return {};
    desired = std::max(2, desired);
    if (logarithmic && lo > 0) {
        // Counts the powers of ten inside the range: 5 to 20000 holds 10, 100, 1000 and 10000, so
        // 4.
        const int decades = int(std::floor(std::log10(hi)) - std::ceil(std::log10(lo))) + 1;
        if (decades >= 3) {
            // Division rounded up, so that about the desired number remains: 1 to 10^8 holds 9
            // powers, and with 4 desired the step is 3, giving 1, 1000 and 1000000.
            const int step = (decades + desired - 1) / desired;
            return logValues(lo, hi, {1}, step);
        }
        // Tries the sparsest set first and takes the first that yields three marks. For 20 to 300,
        // powers of ten give only 100, while adding the threes gives 30, 100 and 300.
        for (const auto& multipliers : {std::initializer_list<double>{1}, {1, 3}, {1, 2, 5}}) {
            const QList<double> values = logValues(lo, hi, multipliers, 1);
            if (values.size() >= 3)
                return values;
        }
        // Less than a decade apart: round values of a linear scale still mark it.
    }
    // The even spacing is rounded to 1, 2, 5 or 10 times its power of ten. For 0 to 100 with 4
    // desired, 25 has the residual 2.5, so the step is 20 and six values result; the desired count
    // is a guide, not a limit.
    const double rough = (hi - lo) / desired;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    const double residual = rough / magnitude;
    const double step = (residual < 1.5 ? 1 : residual < 3 ? 2 : residual < 7 ? 5 : 10) * magnitude;
    // The span of two huge bounds can overflow to infinity, as from -1e308 to 1e308; the step is
    // then not finite and the axis goes without marks.
    if (!(step > 0) || !std::isfinite(step))
        return {};
    QList<double> values;
    // Starts at the first multiple of the step at or above lo. The slack on hi absorbs the error
    // of repeated addition, and the cap of 50 bounds the list.
    for (double value = std::ceil(lo / step) * step; value <= hi + step * 1e-9 && values.size() < 50; value += step) {
        // Rounding up a small negative quotient yields a negative zero: lo = -5 with a step of 20
        // gives ceil(-0.25).
        const double rounded = std::abs(value) < step * 1e-9 ? 0.0 : value;  // no "-0"
        if (!logarithmic || rounded > 0)
            values.append(rounded);
    }
    return values;
}

// The base class is initialised first, so readingOf still sees the whole spec before it is moved
// into m_spec.
AnswerChartView::AnswerChartView(ChartSpec chartSpec, qreal pointSize)
    : AnswerCardBlock(readingOf(chartSpec), pointSize), m_spec(std::move(chartSpec))
{
    m_domain = ChartTexts::chartYDomain(m_spec.kind, m_spec.logScale, m_spec.points);
    // A log scale needs a positive lower bound, since yFor takes its logarithm; otherwise the
    // chart falls back to a linear scale.
    m_logarithmic = m_spec.usesLogScale() && m_domain.first > 0;
    if (m_spec.title)
        m_title = CardText(*m_spec.title, DesignTokens::systemFont(titlePointSize(pointSize)));
    if (m_spec.kind == ChartSpec::Kind::line && !m_spec.points.isEmpty()) {
        const ChartPoint& last = m_spec.points.last();
        m_headline = CardText(ChartTexts::chartValueText(last.value, last.display),
                              DesignTokens::systemFont(headlinePointSize(pointSize), QFont::DemiBold), 1);
        m_headline->setMinimumScale(0.5);
        if (const std::optional<double> change = changeOf(m_spec.points)) {
            m_change = CardText(NumberTexts::percentChange(*change),
                                DesignTokens::systemFont(changePointSize(pointSize), QFont::DemiBold), 1);
            // A change of exactly 0, as with a single point, counts as rising for the arrow and
            // the colour.
            m_changeFalling = *change < 0;
        }
    }
    // Categories by label, in the order they first appear.
    QStringList categories;
    for (const ChartPoint& point : m_spec.points) {
        // Labels A, B, A give the categories 0, 1, 0 and a count of 2, so both A points stand in
        // one column. m_categoryOfPoint gets one entry per point and is indexed like the spec's
        // points.
        qsizetype category = categories.indexOf(point.label);
        if (category < 0) {
            category = categories.size();
            categories.append(point.label);
        }
        m_categoryOfPoint.push_back(int(category));
    }
    m_categoryCount = int(categories.size());
    const QFont axisFont = DesignTokens::systemFont(axisPointSize(pointSize));
    for (const QString& label : ChartTexts::chartXAxisLabels(m_spec.points)) {
        const qsizetype category = categories.indexOf(label);
        // A label is looked up by its raw text but compared by its displayed one, so a repeat of
        // the same mark in the same category is dropped.
        const bool shown = std::any_of(m_categoryLabels.begin(), m_categoryLabels.end(), [&](const CategoryLabel& mark) {
            return mark.label.text() == MarkdownRenderer::displayDate(label) && mark.x == qreal(category);
        });
        // x holds the category's index here, not a coordinate; layout turns it into a centre once
        // the band width is known.
        if (!shown)
            m_categoryLabels.push_back(CategoryLabel{qreal(category), CardText(MarkdownRenderer::displayDate(label), axisFont, 1), {}});
    }
    for (const double value : axisValues(m_domain.first, m_domain.second, m_logarithmic))
        m_ticks.push_back(Tick{value, CardText(NumberTexts::compactNumber(value), axisFont, 1)});
}

// Maps a value to a y coordinate in the current plot, so it is meaningful only after layout has
// set m_plot. On a linear domain of 0 to 200, 50 lies a quarter of the way up; on a log domain of
// 10 to 1000, 100 lies halfway.
qreal AnswerChartView::yFor(double value) const
{
    const auto [lo, hi] = m_domain;
    double fraction = 0;
    if (m_logarithmic) {
        // A value that a log scale cannot place sits below the plot and is clipped away.
        fraction = value > 0 ? (std::log(value) - std::log(lo)) / (std::log(hi) - std::log(lo)) : -1;
    } else {
        fraction = (value - lo) / (hi - lo);
    }
    // A domain of no height divides by zero, and clamp would let a NaN through, so such values are
    // sent above or below the plot by their sign.
    if (!std::isfinite(fraction))
        fraction = value > 0 ? 2 : -1;
    // y grows downwards, hence the subtraction. The clamp keeps far outliers within one plot
    // height of the plot, where the clip in paintCard hides them.
    return m_plot.bottom() - std::clamp(fraction, -1.0, 2.0) * m_plot.height();
}

// Works from top to bottom, and the order matters: the axis labels' sizes determine the plot, the
// plot determines the tick positions and the band, and the band determines the room for the
// category labels.
qreal AnswerChartView::layout(qreal width)
{
    m_width = width;
    const qreal inner = std::max<qreal>(1, width - 2 * padding);
    qreal y = padding;
    int row = 0;
    m_titleRect = QRectF();
    if (m_title) {
        m_titleRect = QRectF(padding, y, inner, m_title->layout(inner));
        setRowRect(row++, m_titleRect);
        y = m_titleRect.bottom() + stackSpacing;
    }
    m_headlineRect = QRectF();
    if (m_headline) {
        qreal changeWidth = 0;
        // The change and its arrow take their natural width first, and the headline gets what
        // remains of the line.
        if (m_change) {
            m_change->layout(m_change->naturalWidth());
            changeWidth = headlineSpacing + m_change->width() + changeToArrow + AnswerCardStyle::arrowWidth(arrowPointSize(pointSize()));
        }
        m_headline->layout(std::max<qreal>(1, inner - changeWidth));
        m_headlineRect = QRectF(padding, y, inner, m_headline->height());
        setRowRect(row++, m_headlineRect);
        y = m_headlineRect.bottom() + stackSpacing;
    }

    // The chart: the vertical axis's labels on the trailing side, the categories' labels below.
    const QRectF chart(padding, y, inner, chartHeight);
    qreal axisWidth = 0;
    qreal axisLabelHeight = 0;
    for (Tick& tick : m_ticks) {
        tick.label.layout(tick.label.naturalWidth());
        axisWidth = std::max(axisWidth, tick.label.width());
        axisLabelHeight = std::max(axisLabelHeight, tick.label.height());
    }
    qreal categoryLabelHeight = 0;
    // Taken from the font, because these labels can be laid out only after the plot's width is
    // known.
    for (const CategoryLabel& mark : m_categoryLabels)
        categoryLabelHeight = std::max(categoryLabelHeight, QFontMetricsF(mark.label.font()).height());
    // The top is lowered by half a label, so that a label centred on the highest grid line stays
    // inside the chart. With an inner width of 292, axis labels 30 wide and both kinds of label 14
    // high, the plot is 256 by 145.
    m_plot = QRectF(chart.left(), chart.top() + axisLabelHeight / 2,
                    std::max<qreal>(1, chart.width() - (axisWidth > 0 ? axisGap + axisWidth : 0)),
                    std::max<qreal>(1, chart.height() - axisLabelHeight / 2 - labelGap - categoryLabelHeight));
    for (Tick& tick : m_ticks)
        tick.y = yFor(tick.value);

    // At least one category is assumed, so a chart without points does not divide by zero.
    const qreal band = m_plot.width() / std::max(1, m_categoryCount);
    // Each category label gets the room up to its neighbours' labels and stays inside the card.
    for (size_t i = 0; i < m_categoryLabels.size(); ++i) {
        CategoryLabel& mark = m_categoryLabels[i];
        const qreal centre = m_plot.left() + (int(mark.x) + 0.5) * band;
        qreal room = m_plot.width();
        // The room is the distance between neighbouring centres, which relies on the marks being
        // stored from left to right. Centres 60 apart allow labels of 56, 28 to each side, leaving
        // a gap of 4.
        if (i > 0)
            room = std::min(room, centre - (m_plot.left() + (int(m_categoryLabels[i - 1].x) + 0.5) * band));
        if (i + 1 < m_categoryLabels.size())
            room = std::min(room, m_plot.left() + (int(m_categoryLabels[i + 1].x) + 0.5) * band - centre);
        mark.label.layout(std::max<qreal>(1, std::min(mark.label.naturalWidth(), room - 4)));
        // End labels slide inwards, bounded by the chart rather than the plot, so the last one may
        // reach below the vertical axis's labels.
        const qreal left = std::clamp(centre - mark.label.width() / 2, chart.left(), chart.right() - mark.label.width());
        mark.rect = QRectF(left, m_plot.bottom() + labelGap, mark.label.width(), mark.label.height());
    }
    // Each point's row is its category's column of the chart.
    for (int i = 0; i < int(m_categoryOfPoint.size()); ++i)
        setRowRect(row + i, QRectF(m_plot.left() + m_categoryOfPoint[size_t(i)] * band, chart.top(), band, chart.height()));

    // This is the view's own height, used for the panel; the base class keeps the returned value
    // in a private field of the same name.
    m_height = chart.bottom() + padding;
    return m_height;
}

// Gives the centre of the point's column at its value's height. It needs a finished layout and an
// index within the spec's points.
QPointF AnswerChartView::pointPosition(int index) const
{
    const qreal band = m_plot.width() / std::max(1, m_categoryCount);
    return QPointF(m_plot.left() + (m_categoryOfPoint.at(size_t(index)) + 0.5) * band,
                   yFor(m_spec.points.at(index).value));
}

void AnswerChartView::paintBars(QPainter& painter, const QPalette& palette) const
{
    const QColor accent = DesignTokens::accent(palette);
    const qreal band = m_plot.width() / std::max(1, m_categoryCount);
    // Ten categories on a plot 256 wide give bands of 25.6 and bars of about 15.9; with very many
    // categories, bars stay 2 wide and may overlap.
    const qreal barWidth = std::max<qreal>(2, band * barShare);
    // Bars stand on 0, or on the bottom of a logarithmic scale.
    const qreal base = m_logarithmic ? m_plot.bottom() : yFor(std::clamp(0.0, m_domain.first, m_domain.second));
    for (int i = 0; i < m_spec.points.size(); ++i) {
        const QPointF top = pointPosition(i);
        // Taking the smaller y as the top lets one rectangle serve bars above and below the base.
        QRectF bar(top.x() - barWidth / 2, std::min(top.y(), base), barWidth, std::abs(base - top.y()));
        // A value lying on the base has no bar.
        if (bar.height() <= 0)
            continue;
        QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
        gradient.setColorAt(0, accent.lighter(125));
        gradient.setColorAt(1, accent);
        // Low or narrow bars get a smaller radius, at most half of either side.
        const qreal radius = std::min({barRadius, bar.width() / 2, bar.height() / 2});
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(bar, radius, radius);
    }
}

void AnswerChartView::paintLine(QPainter& painter, const QPalette& palette) const
{
    const QColor accent = DesignTokens::accent(palette);
    QPolygonF line;
    for (int i = 0; i < m_spec.points.size(); ++i)
        line.append(pointPosition(i));
    if (line.isEmpty())
        return;
    // The area from the bottom of the domain up to the line, and the line, share straight segments.
    QPolygonF area = line;
    // Two corners on the plot's bottom, last x and then first x, close the outline without
    // crossing it.
    area.append(QPointF(line.last().x(), m_plot.bottom()));
    area.append(QPointF(line.first().x(), m_plot.bottom()));
    // The gradient spans the plot rather than the line's own extent, so the tint at a given height
    // is the same for any data.
    QLinearGradient gradient(m_plot.topLeft(), m_plot.bottomLeft());
    gradient.setColorAt(0, DesignTokens::withOpacity(accent, 0.28));
    gradient.setColorAt(1, DesignTokens::withOpacity(accent, 0.02));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPolygon(area);
    painter.setPen(QPen(accent, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    // The ellipse takes radii, hence the halves. With a single point the area has no width and the
    // line no segment, so the dot alone marks it.
    for (const QPointF& point : line)
        painter.drawEllipse(point, pointDiameter / 2, pointDiameter / 2);
}

// Paints from back to front: panel, texts, grid, data, then category labels, so bars and line
// cover the grid.
void AnswerChartView::paintCard(QPainter& painter, const QPalette& palette)
{
    AnswerCardStyle::paintPanel(painter, QRectF(0, 0, m_width, m_height), palette, cornerRadius, 0.45);
    if (m_title)
        m_title->paint(painter, m_titleRect.topLeft(), DesignTokens::secondary(palette));
    if (m_headline) {
        m_headline->paint(painter, m_headlineRect.topLeft(), DesignTokens::primary(palette));
        if (m_change) {
            // The change group sits on the headline's first baseline.
            const QColor colour = m_changeFalling ? AnswerCardStyle::falling(palette) : AnswerCardStyle::rising(palette);
            const qreal baseline = m_headlineRect.top() + m_headline->ascent();
            const qreal x = m_headlineRect.left() + m_headline->width() + headlineSpacing;
            const qreal top = baseline - m_change->ascent();
            // Both texts are placed by their ascents, so the small change and the large headline
            // share a baseline despite their different heights.
            m_change->paint(painter, QPointF(x, top), colour);
            const qreal arrow = arrowPointSize(pointSize());
            AnswerCardStyle::paintArrow(
                painter, QPointF(x + m_change->width() + changeToArrow + AnswerCardStyle::arrowWidth(arrow) / 2, top + m_change->height() / 2),
                arrow, m_changeFalling, colour);
        }
    }

    const QColor grid = DesignTokens::withOpacity(AnswerCardStyle::separator(palette), 0.35);
    for (const Tick& tick : m_ticks) {
        // Ticks outside the plot are dropped; the half unit of tolerance spares those on an edge
        // from rounding.
        if (tick.y < m_plot.top() - 0.5 || tick.y > m_plot.bottom() + 0.5)
            continue;
        painter.fillRect(QRectF(m_plot.left(), tick.y - 0.25, m_plot.width(), 0.5), grid);
        tick.label.paint(painter, QPointF(m_plot.right() + axisGap, tick.y - tick.label.height() / 2),
                         DesignTokens::secondary(palette));
    }
    painter.save();
    // Cuts off the data that yFor placed outside the plot. The axis labels lie outside this
    // rectangle, so they are painted before the clip is set or after it is restored.
    painter.setClipRect(m_plot);
    if (m_spec.kind == ChartSpec::Kind::bar)
        paintBars(painter, palette);
    else
        paintLine(painter, palette);
    painter.restore();
    for (const CategoryLabel& mark : m_categoryLabels)
        mark.label.paint(painter, mark.rect.topLeft(), DesignTokens::secondary(palette));
}

QStringList AnswerChartView::verticalAxisLabels() const
{
    QStringList labels;
    // Ticks are stored by rising value, so walking them backwards reads from top to bottom.
    for (auto tick = m_ticks.rbegin(); tick != m_ticks.rend(); ++tick)
        labels.append(tick->label.text());
    return labels;
}

// Returns the texts as displayed, after displayDate, not the points' raw labels.
QStringList AnswerChartView::horizontalAxisLabels() const
{
    QStringList labels;
    for (const CategoryLabel& mark : m_categoryLabels)
        labels.append(mark.label.text());
    return labels;
}
