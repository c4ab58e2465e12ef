#pragma once

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerBlock.h"

#include <memory>

// The painted block for one of the seven answer-card kinds (stats, facts, comparison, timeline,
// chart, market, weather), sized from the body point size; nothing for any other kind.
namespace AnswerCardBlocks {

std::unique_ptr<AnswerBlock> make(const MarkdownRenderer::Block& block, qreal pointSize);

}  // namespace AnswerCardBlocks
