#include "ui/answers/AnswerBlocksView.h"

struct AnswerBlocksView::Entry {
    std::unique_ptr<AnswerBlock> block;
};

AnswerBlocksView::AnswerBlocksView(QString content, qreal pointSize, qreal codePointSize)
    : m_content(std::move(content)), m_pointSize(pointSize), m_codePointSize(codePointSize)
{
}

AnswerBlocksView::~AnswerBlocksView() = default;

bool AnswerBlocksView::setContent(const QString& content)
{
    if (content == m_content)
        return false;
    m_content = content;
    return true;
}

bool AnswerBlocksView::setPointSizes(qreal pointSize, qreal codePointSize)
{
    if (pointSize == m_pointSize && codePointSize == m_codePointSize)
        return false;
    m_pointSize = pointSize;
    m_codePointSize = codePointSize;
    return true;
}

qreal AnswerBlocksView::heightForWidth(qreal) { return 0; }
qreal AnswerBlocksView::contentWidth(qreal) { return 0; }
int AnswerBlocksView::blockCount() const { return int(m_entries.size()); }
QRectF AnswerBlocksView::blockRect(int, qreal) { return {}; }
AnswerBlock* AnswerBlocksView::block(int) const { return nullptr; }
void AnswerBlocksView::paint(QPainter&, qreal, const QPalette&, const QRectF&, AnswerTextPoint, AnswerTextPoint) {}
AnswerTextPoint AnswerBlocksView::pointAt(const QPointF&, qreal) { return {}; }
std::optional<QUrl> AnswerBlocksView::linkAt(const QPointF&, qreal) { return std::nullopt; }
std::optional<QString> AnswerBlocksView::copyableCodeAt(const QPointF&, qreal) { return std::nullopt; }
bool AnswerBlocksView::scrollSideways(const QPointF&, qreal, qreal) { return false; }
AnswerTextPoint AnswerBlocksView::endPoint() const { return {}; }
QString AnswerBlocksView::plainText(AnswerTextPoint, AnswerTextPoint) const { return {}; }
void AnswerBlocksView::releaseLayouts() {}
void AnswerBlocksView::rebuild(const QList<MarkdownRenderer::Block>&) {}
