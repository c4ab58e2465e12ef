// Sealing and opening through the local data vault: one long reply, and many short fields as a
// conversation list loads them. The data key comes from the vault keychain's cache after the first
// use, as in the application.

#include "store/LocalDataVault.h"
#include "support/Constants.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int shortCount = 1000;

QString reply()
{
    const QString sentence = u"The quick brown fox jumps over the lazy dog, and then explains why in detail. "_s;
    QString text;
    while (text.size() < 100 * 1024)
        text += sentence;
    text.truncate(100 * 1024);
    return text;
}

std::vector<QString> shortTexts()
{
    std::vector<QString> texts;
    for (int i = 0; i < shortCount; ++i)
        texts.push_back(u"Conversation title number %1"_s.arg(i));
    return texts;
}

void sealReply(benchmark::State& state)
{
    const QString text = reply();
    for (auto _ : state) {
        auto sealed = LocalDataVault::sealString(text);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}

void openReply(benchmark::State& state)
{
    const QString text = reply();
    const QString sealed = *LocalDataVault::sealString(text);
    for (auto _ : state) {
        QString opened = LocalDataVault::openString(sealed);
        benchmark::DoNotOptimize(opened);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}

void sealShortStrings(benchmark::State& state)
{
    const std::vector<QString> texts = shortTexts();
    for (auto _ : state) {
        for (const QString& text : texts) {
            auto sealed = LocalDataVault::sealString(text);
            benchmark::DoNotOptimize(sealed);
        }
    }
    state.SetItemsProcessed(state.iterations() * shortCount);
}

void openShortStrings(benchmark::State& state)
{
    std::vector<QString> sealed;
    for (const QString& text : shortTexts())
        sealed.push_back(*LocalDataVault::sealString(text));
    for (auto _ : state) {
        for (const QString& text : sealed) {
            QString opened = LocalDataVault::openString(text);
            benchmark::DoNotOptimize(opened);
        }
    }
    state.SetItemsProcessed(state.iterations() * shortCount);
}

BENCHMARK(sealReply);
BENCHMARK(openReply);
BENCHMARK(sealShortStrings);
BENCHMARK(openShortStrings);

}  // namespace

int main(int argc, char** argv)
{
    // The vault keychain then uses the in-memory store: a benchmark run never writes a key into the
    // user's keyring.
    Constants::setRunningUnitTests(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
