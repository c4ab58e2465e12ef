// A realistic 100 KB assistant reply (prose with inline marks, headings, lists, three code
// blocks, two tables and two answer cards) turned into blocks: once whole and uncached, and as it
// streams, where the reply is parsed again at every update (here every 40 characters). The
// per-update figures at 10, 50 and 100 KB show how an update's cost grows with the text so far.

#include "rendering/CodeHighlighter.h"
#include "rendering/MarkdownRenderer.h"

#include <benchmark/benchmark.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>

namespace {

constexpr qsizetype replyLength = 100 * 1024;
constexpr qsizetype streamStep = 40;

QString prose(int n)
{
    static const QStringList sentences{
        QStringLiteral("The **first** thing to check is whether the *lease* allows it, which most do."),
        QStringLiteral("See [the guide](https://example.com/guide) for the `--force` flag and its risks."),
        QStringLiteral("Prices rose ~~sharply~~ steadily over the last quarter, about 4.2% in all."),
        QStringLiteral("In short: keep the old value, write the new one, then swap them in one step."),
        QStringLiteral("A _careful_ reader will notice that the numbers above do not add up to 100."),
    };
    QStringList lines;
    for (int i = 0; i < 4; ++i)
        lines << sentences[(n + i) % sentences.size()];
    return lines.join(u' ');
}

QString section(int n)
{
    QString text;
    text += QStringLiteral("## Part %1: what changes\n\n").arg(n);
    text += prose(n) + u'\n' + prose(n + 1) + QStringLiteral("\n\n");
    text += QStringLiteral("- Keep the **receipt** for item %1\n- Ask for `form %1-B` at the desk\n"
                           "- Compare against [last year](https://example.com/%1)\n\n").arg(n);
    text += QStringLiteral("1. Open the settings\n2. Choose *Advanced*\n3. Confirm\n\n");
    text += QStringLiteral("> Note: the deadline for part %1 is the end of the month.\n\n").arg(n);
    text += prose(n + 2) + QStringLiteral("\n\n");
    return text;
}

QString codeBlock(int n)
{
    QString code = QStringLiteral("```python\n");
    for (int i = 0; i < 40; ++i)
        code += QStringLiteral("def step_%1_%2(value):\n    # scale by the factor\n    return value * %2.5 + 0x1F  # \"done\"\n").arg(n).arg(i);
    return code + QStringLiteral("```\n\n");
}

QString table(int n)
{
    QString text = QStringLiteral("| Option | Cost | Range | Notes |\n|---|---:|:---:|---|\n");
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("| Model %1-%2 | $%3,000 | %4 mi | *good* for `city` use |\n").arg(n).arg(i).arg(30 + i).arg(200 + i);
    return text + u'\n';
}

QString statsCard()
{
    return QStringLiteral("```stat\n$32M | Asking price | +12%\n7.1% | Cap rate\n516 mi | Range | -3%\n```\n\n");
}

QString chartCard()
{
    QString text = QStringLiteral("```chart\ntype: line\ntitle: Price\n");
    for (int i = 1; i <= 12; ++i)
        text += QStringLiteral("2024-%1-01 | $%2\n").arg(i, 2, 10, QLatin1Char('0')).arg(60000 + i * 731);
    return text + QStringLiteral("```\n\n");
}

// About 100 KB: sections of prose, with the three code blocks, two tables and two cards spread
// through the reply.
QString realisticReply()
{
    QString text = QStringLiteral("# Answer\n\nHere is what I found.\n\n");
    int n = 0;
    const auto fill = [&](qsizetype until) {
        while (text.size() < until)
            text += section(++n);
    };
    fill(replyLength * 15 / 100);
    text += codeBlock(1);
    fill(replyLength * 30 / 100);
    text += table(1);
    fill(replyLength * 42 / 100);
    text += statsCard();
    fill(replyLength * 55 / 100);
    text += codeBlock(2);
    fill(replyLength * 68 / 100);
    text += table(2);
    fill(replyLength * 80 / 100);
    text += codeBlock(3);
    fill(replyLength * 92 / 100);
    text += chartCard();
    fill(replyLength - 200);
    text += QStringLiteral("That is all; ask if anything is unclear.");
    return text.left(replyLength);
}

const QString& reply()
{
    static const QString text = realisticReply();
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
