// A long reply streaming into its painted column: every update parses the text so far (a text the
// renderer's cache has never seen), rebuilds the blocks that changed and repaints the visible
// part of the column (the bottom of it, as a transcript that follows the stream shows it) into an
// image.
//
// The stream: a 100 KB reply arriving at 100 tokens a second of about 4 characters each, shown at
// 12.5 updates a second, so each update appends the 32 characters of 80 ms. The per-update median
// and the worst update are reported as counters (milliseconds).

#include "ProcessFigures.h"
#include "ReplyText.h"

#include "rendering/CodeHighlighter.h"
#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerBlocksView.h"

#include <benchmark/benchmark.h>

#include <QtCore/QString>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr qsizetype replyLength = 100 * 1024;
constexpr qsizetype charactersPerUpdate = 100 /* tokens a second */ * 4 /* characters a token */ * 80 / 1000;
constexpr qreal columnWidth = 640;
constexpr int viewportHeight = 900;

const QString& reply()
{
    static const QString text = Bench::realisticReply(replyLength);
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
        const double started = Bench::threadMilliseconds();
        update(view, appended, canvas);
        processor.push_back(Bench::threadMilliseconds() - started);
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
            const double startedOnProcessor = Bench::threadMilliseconds();
            update(view, content, canvas);
            processor.push_back(Bench::threadMilliseconds() - startedOnProcessor);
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
