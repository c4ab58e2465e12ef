// A long reply streaming into its painted column: every update parses the text so far (a text the
// renderer's cache has never seen), rebuilds the blocks that changed and repaints the visible
// part of the column (the bottom of it, as a transcript that follows the stream shows it) into an
// image.
//
// The stream: a 100 KB reply arriving at 100 tokens a second of about 4 characters each, shown at
// 12.5 updates a second, so each update appends the 32 characters of 80 ms. The per-update median
// and the worst update are reported as counters (milliseconds).

#include "rendering/CodeHighlighter.h"
#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerBlocksView.h"

#include <benchmark/benchmark.h>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

constexpr qsizetype replyLength = 100 * 1024;
constexpr qsizetype charactersPerUpdate = 100 /* tokens a second */ * 4 /* characters a token */ * 80 / 1000;
constexpr qreal columnWidth = 640;
constexpr int viewportHeight = 900;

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
    text += QStringLiteral("## Step %1: what changes\n\n").arg(n);
    text += prose(n) + u'\n' + prose(n + 1) + QStringLiteral("\n\n");
    text += QStringLiteral("- Keep the **receipt** for item %1\n- Ask for `form %1-B` at the desk\n"
                           "- Compare against [last year](https://example.com/%1)\n\n").arg(n);
    text += QStringLiteral("1. Open the settings\n2. Choose *Advanced*\n3. Confirm\n\n");
    text += QStringLiteral("> Note: the deadline for step %1 is the end of the month.\n\n").arg(n);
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

// About 100 KB of prose, lists, quotes, three code blocks, two tables and two cards.
const QString& reply()
{
    static const QString text = [] {
        QString made = QStringLiteral("# Answer\n\nHere is what I found.\n\n");
        int n = 0;
        const auto fill = [&](qsizetype until) {
            while (made.size() < until)
                made += section(++n);
        };
        fill(replyLength * 15 / 100);
        made += codeBlock(1);
        fill(replyLength * 30 / 100);
        made += table(1);
        fill(replyLength * 42 / 100);
        made += QStringLiteral("```stat\n$32M | Asking price | +12%\n7.1% | Cap rate\n516 mi | Range | -3%\n```\n\n");
        fill(replyLength * 55 / 100);
        made += codeBlock(2);
        fill(replyLength * 68 / 100);
        made += table(2);
        fill(replyLength * 80 / 100);
        made += codeBlock(3);
        fill(replyLength * 92 / 100);
        made += QStringLiteral("```chart\ntype: line\ntitle: Price\n2024-01-01 | $60,000\n2024-02-01 | $61,500\n2024-03-01 | $64,200\n```\n\n");
        fill(replyLength - 200);
        made += QStringLiteral("That is all; ask if anything is unclear.");
        return made.left(replyLength);
    }();
    return text;
}

// One update as the transcript makes it: new content, the column's height, the visible bottom
// of the column painted.
void update(AnswerBlocksView& view, const QString& content, QImage& canvas)
{
    view.setContent(content);
    const qreal height = view.heightForWidth(columnWidth);
    const qreal top = std::max<qreal>(0, height - viewportHeight);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.translate(0, -top);
    view.paint(painter, columnWidth, QGuiApplication::palette(), QRectF(0, top, columnWidth, viewportHeight));
}

// The time the calling thread spent on the processor, in milliseconds: on a busy machine the
// wall clock also counts the time other programs had the processor.
double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QImage makeCanvas()
{
    return QImage(int(columnWidth), viewportHeight, QImage::Format_ARGB32_Premultiplied);
}

// One token appended to the whole 100 KB reply: a text the renderer's cache has not seen.
void BM_AppendTokenAt100KB(benchmark::State& state)
{
    const QString& text = reply();
    const QString before = text.left(text.size() - charactersPerUpdate);
    const QString token = text.right(charactersPerUpdate);
    AnswerBlocksView view(QString(), 14.5, 12);
    QImage canvas = makeCanvas();
    int round = 0;
    std::vector<double> processor;
    for (auto _ : state) {
        state.PauseTiming();
        // A new text each round, so the whole-text cache never answers.
        const QString shown = before + QStringLiteral(" r%1").arg(++round);
        update(view, shown, canvas);
        const QString appended = shown + token;
        state.ResumeTiming();
        const double started = threadMilliseconds();
        update(view, appended, canvas);
        processor.push_back(threadMilliseconds() - started);
    }
    state.counters["blocks"] = double(view.blockCount());
    state.counters["cpu_median_ms"] = median(processor);
}
BENCHMARK(BM_AppendTokenAt100KB)->Unit(benchmark::kMillisecond);

// The whole stream, update by update: the median and the worst update, by the wall clock and by
// the processor time of the thread.
void BM_StreamWholeReply(benchmark::State& state)
{
    const QString& text = reply();
    std::vector<double> wall;
    std::vector<double> processor;
    for (auto _ : state) {
        MarkdownRenderer::clearCache();
        CodeHighlighter::clearCache();
        AnswerBlocksView view(QString(), 14.5, 12);
        QImage canvas = makeCanvas();
        wall.clear();
        processor.clear();
        for (qsizetype end = charactersPerUpdate; end < text.size() + charactersPerUpdate; end += charactersPerUpdate) {
            const QString content = text.left(std::min(end, text.size()));
            const auto started = std::chrono::steady_clock::now();
            const double startedOnProcessor = threadMilliseconds();
            update(view, content, canvas);
            processor.push_back(threadMilliseconds() - startedOnProcessor);
            wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        }
    }
    state.counters["updates"] = double(wall.size());
    state.counters["median_ms"] = median(wall);
    state.counters["worst_ms"] = *std::max_element(wall.begin(), wall.end());
    state.counters["cpu_median_ms"] = median(processor);
    state.counters["cpu_worst_ms"] = *std::max_element(processor.begin(), processor.end());
    // The last tenth of the stream, where the reply is longest.
    state.counters["last_tenth_median_ms"] = median(std::vector<double>(wall.end() - qsizetype(wall.size() / 10), wall.end()));
}
BENCHMARK(BM_StreamWholeReply)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
