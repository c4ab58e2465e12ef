// Turning a 5 MiB page (the largest the page reader accepts) into text: a hostile page built to
// make pattern-based passes slow (unclosed elements, comments and titles, thousands of "<" without
// ">"), an ordinary article page of the same size for comparison, and pages of nothing but
// entities against plain text.

#include "agent/HtmlTextConverter.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype pageSize = 5 * 1024 * 1024;

QString repeatedTo(const QString& unit, qsizetype size)
{
    QString text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    return text.left(size);
}

QString hostilePage()
{
    // Every opening that a lazy pattern would chase to the end of the page, never closed, with runs
    // of "<" that have no ">" after them.
    const QString unit = u"<script <style <main <article <title>x <!-- <br "_s + QString(200, u'<') +
                         u" <nav <head <svg &amp &lt <p"_s;
    return repeatedTo(unit, pageSize);
}

QString ordinaryPage()
{
    const QString paragraph =
        u"<div class=\"para\"><p>Bread is made of flour, water, salt &amp; yeast. It rises for hours.</p>"
        u"<a href=\"/next\">next</a><br/><span>&ldquo;quoted&rdquo;</span></div>\n"_s;
    return u"<html><head><title>Bread</title><script>var a = 1;</script></head><body><nav>menu</nav>"_s +
           repeatedTo(paragraph, pageSize - 200) + u"</body></html>"_s;
}

void plainTextHostile(benchmark::State& state)
{
    const QString page = hostilePage();
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlTextConverter::plainText(page));
    state.SetBytesProcessed(qint64(state.iterations()) * page.size());
}
BENCHMARK(plainTextHostile)->Unit(benchmark::kMillisecond);

void extractTitleHostile(benchmark::State& state)
{
    const QString page = hostilePage();
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlTextConverter::extractTitle(page));
}
BENCHMARK(extractTitleHostile)->Unit(benchmark::kMillisecond);

void plainTextOrdinary(benchmark::State& state)
{
    const QString page = ordinaryPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlTextConverter::plainText(page));
    state.SetBytesProcessed(qint64(state.iterations()) * page.size());
}
BENCHMARK(plainTextOrdinary)->Unit(benchmark::kMillisecond);

// A page made only of one entity, and the same number of plain characters: decoding stays one
// pass however many entities there are.
void plainTextAllEntities(benchmark::State& state)
{
    const QString page = repeatedTo(u"&amp;"_s, pageSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlTextConverter::plainText(page));
    state.SetBytesProcessed(qint64(state.iterations()) * page.size());
}
BENCHMARK(plainTextAllEntities)->Unit(benchmark::kMillisecond);

void decodeEntitiesAllEntities(benchmark::State& state)
{
    const QString page = repeatedTo(u"&amp;"_s, pageSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlTextConverter::decodeEntities(page));
    state.SetBytesProcessed(qint64(state.iterations()) * page.size());
}
BENCHMARK(decodeEntitiesAllEntities)->Unit(benchmark::kMillisecond);

void plainTextNoEntities(benchmark::State& state)
{
    const QString page = repeatedTo(u"ampxy"_s, pageSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlTextConverter::plainText(page));
    state.SetBytesProcessed(qint64(state.iterations()) * page.size());
}
BENCHMARK(plainTextNoEntities)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
