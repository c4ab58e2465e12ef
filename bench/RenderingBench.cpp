// A realistic 100 KB assistant reply (prose with inline marks, headings, lists, three code
// blocks, two tables and two answer cards) turned into blocks: once whole and uncached, and as it
// streams, where the reply is parsed again at every update (here every 40 characters). The
// per-update figures at 10, 50 and 100 KB show how an update's cost grows with the text so far.

#include "ReplyText.h"

#include "rendering/CodeHighlighter.h"
#include "rendering/MarkdownRenderer.h"

#include <benchmark/benchmark.h>

#include <QtCore/QString>

#include <chrono>

namespace {

constexpr qsizetype replyLength = 100 * 1024;
constexpr qsizetype streamStep = 40;

const QString& reply()
{
    static const QString text = Bench::realisticReply(replyLength);
    return text;
}

// One uncached parse of the whole reply.
void BM_ParseWholeReply(benchmark::State& state)
{
    const QString& text = reply();
    qsizetype count = 0;
    for (auto _ : state) {
        const QList<MarkdownRenderer::Block> blocks = MarkdownRenderer::parse(text);
        count = blocks.size();
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
    state.counters["blocks"] = double(count);
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_ParseWholeReply)->Unit(benchmark::kMillisecond);

// One streaming update when the reply has reached the given length: a text never seen before,
// so the cache misses and the whole prefix is parsed.
void BM_StreamUpdateAt(benchmark::State& state)
{
    const QString prefix = reply().left(state.range(0) * 1024);
    for (auto _ : state) {
        MarkdownRenderer::clearCache();
        benchmark::DoNotOptimize(MarkdownRenderer::blocks(prefix));
    }
    state.counters["chars"] = double(prefix.size());
}
BENCHMARK(BM_StreamUpdateAt)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

// The whole stream: the reply's blocks asked for at every 40-character step, through the cache
// as the answer view asks for them, and the code of every code block coloured at each update.
void BM_StreamWholeReply(benchmark::State& state)
{
    const QString& text = reply();
    qsizetype updates = 0;
    double seconds = 0;
    for (auto _ : state) {
        MarkdownRenderer::clearCache();
        CodeHighlighter::clearCache();
        updates = 0;
        const auto started = std::chrono::steady_clock::now();
        for (qsizetype end = streamStep; end < text.size() + streamStep; end += streamStep) {
            const QList<MarkdownRenderer::Block> blocks = MarkdownRenderer::blocks(text.left(std::min(end, text.size())));
            if (state.range(0)) {
                for (const MarkdownRenderer::Block& block : blocks) {
                    if (const auto* code = block.as<MarkdownRenderer::Code>())
                        benchmark::DoNotOptimize(CodeHighlighter::highlight(code->code));
                }
            }
            ++updates;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["updates"] = double(updates);
    state.counters["mean_update_ms"] = seconds * 1000.0 / double(updates * state.iterations());
}
BENCHMARK(BM_StreamWholeReply)->Arg(0)->Arg(1)->ArgName("with_code_colour")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
