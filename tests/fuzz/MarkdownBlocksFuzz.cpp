// The reply's Markdown as it streams in: at every cut, the blocks of the text so far (through the
// block cache, which holds the pieces of the earlier prefixes) are those of parsing that text at
// once, the streamed blocks (parsed again only from their last piece) are those too, and the text's
// pieces cut at block starts join back into it.

#include "FuzzSupport.h"

#include "rendering/MarkdownRenderer.h"
#include "rendering/StreamedReplyBlocks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const QList<qsizetype> cuts = input.takeCuts();
    const QString reply = QString::fromUtf8(input.rest());

    MarkdownRenderer::clearCache();
    QString shown;
    StreamedReplyBlocks streamed;
    for (const QString& piece : Fuzz::cut(reply, cuts)) {
        shown += piece;
        const QList<MarkdownRenderer::Block> whole = MarkdownRenderer::parse(shown);
        FUZZ_CHECK(MarkdownRenderer::blocks(shown) == whole);
        FUZZ_CHECK(streamed.update(shown) == whole);
    }
    for (const MarkdownRenderer::Segment& segment : MarkdownRenderer::splitAtFences(reply)) {
        if (segment.kind != MarkdownRenderer::Segment::Kind::text)
            continue;
        QString joined;
        const QList<QStringView> pieces = MarkdownRenderer::splitAtBlockStarts(segment.text);
        for (qsizetype i = 0; i < pieces.size(); ++i)
            joined += (i > 0 ? QStringLiteral("\n") : QString()) + pieces[i].toString();
        FUZZ_CHECK(joined == segment.text);
    }
    return 0;
}
