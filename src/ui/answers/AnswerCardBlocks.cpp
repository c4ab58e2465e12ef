/*
 * Picks the painted view for a parsed block by trying each card kind in turn; the first match
 * hands its data and the body point size to the view's constructor. The caller owns the result.
 */
#include "ui/answers/AnswerCardBlocks.h"

#include "ui/answers/AnswerChartView.h"
#include "ui/answers/AnswerTimelineView.h"
#include "ui/answers/ComparisonCardView.h"
#include "ui/answers/FactsCardView.h"
#include "ui/answers/MarketCardView.h"
#include "ui/answers/StatRowView.h"
#include "ui/answers/WeatherCardView.h"

namespace AnswerCardBlocks {

std::unique_ptr<AnswerBlock> make(const MarkdownRenderer::Block& block, qreal pointSize)
{
    using namespace MarkdownRenderer;
    if (const auto* card = block.as<StatsCard>())
        return std::make_unique<StatRowView>(card->stats, pointSize);
    if (const auto* card = block.as<FactsCard>())
        return std::make_unique<FactsCardView>(card->facts, pointSize);
    if (const auto* card = block.as<ComparisonCard>())
        return std::make_unique<ComparisonCardView>(card->comparison, pointSize);
    if (const auto* card = block.as<TimelineCard>())
        return std::make_unique<AnswerTimelineView>(card->entries, pointSize);
    // The chart view takes its spec by value, so it works on its own copy of the block's chart.
    if (const auto* card = block.as<ChartCard>())
        return std::make_unique<AnswerChartView>(card->chart, pointSize);
    if (const auto* card = block.as<MarketCard>())
        return std::make_unique<MarketCardView>(card->quotes, pointSize);
    if (const auto* card = block.as<WeatherCard>())
        return std::make_unique<WeatherCardView>(card->info, pointSize);
    // A block of another kind ends here, so callers have to handle null before using the result.
    return nullptr;
}

}  // namespace AnswerCardBlocks
