#include "ui/answers/AnswerCardBlocks.h"

namespace AnswerCardBlocks {

std::unique_ptr<AnswerBlock> make(const MarkdownRenderer::Block& block, qreal pointSize)
{
    Q_UNUSED(block);
    Q_UNUSED(pointSize);
    return nullptr;
}

}  // namespace AnswerCardBlocks
