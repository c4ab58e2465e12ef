// A reply of the text tool-call protocol read as it streams in, in 5-character fragments: a think
// section, a long answer and a block of calls at the end. The reader must do bounded work per
// fragment, so the time per character stays the same whatever the reply's length: compare the
// 50,000 and 500,000 character runs (and the fitted complexity, which should be O(N)).

#include "providers/TextToolReplyReader.h"

#include <benchmark/benchmark.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace {

constexpr qsizetype fragmentLength = 5;

// A reply of exactly `length` characters. The answer has near-misses of the marker and the tags in
// it, so the searches cannot skip ahead.
QString reply(qsizetype length)
{
    const QString head = QStringLiteral("<think>The user asks about rain; search first.</think>\n\n");
    const QString tail = QStringLiteral(
        "<<<ZARAVEL_TOOL_CALLS>>>\n{\"calls\": [{\"name\": \"search_web\", \"arguments\": {\"query\": \"rain\"}}]}\n"
        "<<<END_ZARAVEL_TOOL_CALLS>>>");
    const QString filler = QStringLiteral("Some words of the answer << not a marker <<<ZARAVEL >>> </thin ");
    QString text = head;
    while (text.size() + filler.size() + tail.size() <= length)
        text += filler;
    text += QString(length - text.size() - tail.size(), QLatin1Char('.'));
    text += tail;
    return text;
}

QStringList fragments(const QString& text)
{
    QStringList pieces;
    pieces.reserve(text.size() / fragmentLength + 1);
    for (qsizetype at = 0; at < text.size(); at += fragmentLength)
        pieces.append(text.mid(at, fragmentLength));
    return pieces;
}

void BM_ReadReplyInFragments(benchmark::State& state)
{
    const QStringList pieces = fragments(reply(state.range(0)));
    for (auto _ : state) {
        TextToolReplyReader reader;
        qsizetype shown = 0;
        for (const QString& piece : pieces)
            shown += reader.read(piece).size();
        const TextToolReplyReader::Ending ending = reader.finish(QStringLiteral("venice-1A2B3C4D"));
        if (ending.calls.size() != 1)
            state.SkipWithError("the block did not parse");
        benchmark::DoNotOptimize(shown);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["fragments"] = static_cast<double>(pieces.size());
}

BENCHMARK(BM_ReadReplyInFragments)->Arg(50'000)->Arg(500'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// A hostile reply: one letter followed by nothing but combining marks, a single character as the
// user sees it, read in fragments. Counting characters must not look at the whole of it again for
// every fragment.
void BM_ReadOneEndlessCharacterInFragments(benchmark::State& state)
{
    const QStringList pieces = fragments(QStringLiteral("a") + QString(state.range(0) - 1, QChar(0x0301)));
    for (auto _ : state) {
        TextToolReplyReader reader;
        qsizetype shown = 0;
        for (const QString& piece : pieces)
            shown += reader.read(piece).size();
        shown += reader.finish(QStringLiteral("venice-1A2B3C4D")).text.size();
        if (shown != state.range(0))
            state.SkipWithError("the reply was not shown whole");
        benchmark::DoNotOptimize(shown);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ReadOneEndlessCharacterInFragments)->Arg(50'000)->Arg(500'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
