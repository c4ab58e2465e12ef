// The think-tag splitter: a reply cut anywhere into fragments gives the same answer, the same
// decision about unmarked reasoning and ends in the same phase as the reply in one fragment.

#include "FuzzSupport.h"

#include "providers/ThinkTagSplitter.h"

namespace {

struct Split {
    QString answer;
    ThinkTagSplitter::Phase phase;
    bool droppedBareThinking;
};

Split split(const QList<QString>& fragments, bool reasoningSeparate)
{
    ThinkTagSplitter splitter;
    splitter.setReasoningSeparate(reasoningSeparate);
    QString answer;
    for (const QString& fragment : fragments)
        answer += splitter.splitThinkTags(fragment);
    const ThinkTagSplitter::Phase phase = splitter.phase();
    answer += splitter.flush();
    return {answer, phase, splitter.droppedBareThinking()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const bool reasoningSeparate = input.takeBool();
    const QList<qsizetype> cuts = input.takeCuts();
    const QString reply = QString::fromUtf8(input.rest());

    const Split whole = split({reply}, reasoningSeparate);
    const Split pieces = split(Fuzz::cut(reply, cuts), reasoningSeparate);
    FUZZ_CHECK(whole.answer == pieces.answer);
    FUZZ_CHECK(whole.phase == pieces.phase);
    FUZZ_CHECK(whole.droppedBareThinking == pieces.droppedBareThinking);
    // The answer is the reply's end: reasoning is only ever dropped from the front.
    FUZZ_CHECK(reply.endsWith(whole.answer));
    return 0;
}
