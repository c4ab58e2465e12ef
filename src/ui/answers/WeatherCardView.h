#pragma once

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerCardBlock.h"
#include "ui/answers/CardText.h"

#include <optional>
#include <vector>

// The weather card: a large condition symbol, the place and the condition, the high and the low at
// the trailing edge, and under a rule up to four further details. At most 460 points wide.
class WeatherCardView final : public AnswerCardBlock {
public:
    WeatherCardView(MarkdownRenderer::WeatherInfo info, qreal pointSize);

    // The symbol that pictures a condition (matched by words, in a fixed order).
    static QString symbolName(const std::optional<QString>& condition);

    static qreal locationPointSize(qreal pointSize) { return pointSize - 2; }
    static qreal conditionPointSize(qreal pointSize) { return pointSize; }
    static qreal highPointSize(qreal pointSize) { return 2 * pointSize; }
    static qreal lowPointSize(qreal pointSize) { return pointSize - 1; }
    static qreal detailLabelPointSize(qreal pointSize) { return std::max<qreal>(8, pointSize - 5); }
    static qreal detailValuePointSize(qreal pointSize) { return pointSize - 1; }
    // Only this many details are shown.
    static constexpr int shownDetails = 4;

    // Laid-out facts, for tests: the texts as drawn and where.
    QString shownLocation() const { return m_location ? m_location->text() : QString(); }
    QString shownCondition() const { return m_condition ? m_condition->text() : QString(); }
    QString shownHigh() const { return m_high ? m_high->text() : QString(); }
    QString shownLow() const { return m_low ? m_low->text() : QString(); }
    QStringList shownDetailLabels() const;
    bool hasDetailRule() const { return !m_details.empty(); }
    QRectF symbolRect() const { return m_symbolRect; }
    QRectF conditionRect() const { return m_conditionRect; }
    QRectF highRect() const { return m_highRect; }

protected:
    qreal layout(qreal width) override;
    void paintCard(QPainter& painter, const QPalette& palette) override;
    qreal maxWidth() const override;

private:
    struct Detail {
        CardText label;
        CardText value;
        QRectF rect;
    };

    QString m_symbol;
    std::optional<CardText> m_location;
    std::optional<CardText> m_condition;
    std::optional<CardText> m_high;
    std::optional<CardText> m_low;
    std::vector<Detail> m_details;

    qreal m_width = 0;
    qreal m_height = 0;
    QRectF m_symbolRect;
    QRectF m_locationRect;
    QRectF m_conditionRect;
    QRectF m_highRect;
    QRectF m_lowRect;
    qreal m_ruleY = 0;
};
