// Reading and verifying one TDX quote with its PCK chain (root, intermediate and leaf made here
// with test keys). Cold: the first verification in the process, when OpenSSL still fetches its
// algorithms and builds its tables. Warm: the same quote again and again. Fresh: a new quote with
// new keys every time (made outside the timing), so nothing learnt from one quote helps the next.

#include "TestQuote.h"

#include "privatecloud/TDXQuote.h"
#include "privatecloud/TDXQuoteVerifier.h"

#include <QtCore/QTimeZone>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

namespace {

const QDateTime at(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

struct Prepared {
    QByteArray bytes;
    TDXQuoteVerifier::Expectations expected;
};

Prepared prepare(const TestQuote::Signers& signers)
{
    return {TestQuote::build({}, signers).bytes,
            TDXQuoteVerifier::Expectations{signers.pck.rootPin(), TestQuote::expectedMRSigner(), 2}};
}

void parseAndVerify(const Prepared& prepared)
{
    const TDXQuote quote = TDXQuote::parse(prepared.bytes);
    TDXQuoteVerifier::verify(quote, at, prepared.expected);
}

// Keys and quotes are made before the first timed call, so the cold run measures the verifier's
// own first use of OpenSSL's verification paths rather than key generation.
const std::vector<Prepared>& quotes()
{
    static const std::vector<Prepared> made = [] {
        std::vector<Prepared> list;
        for (int i = 0; i < 16; ++i)
            list.push_back(prepare(TestQuote::Signers::make()));
        return list;
    }();
    return made;
}

void verifyQuoteCold(benchmark::State& state)
{
    const Prepared& prepared = quotes().front();
    for (auto _ : state)
        parseAndVerify(prepared);
}

void verifyQuoteWarm(benchmark::State& state)
{
    const Prepared& prepared = quotes().at(1);
    parseAndVerify(prepared);
    for (auto _ : state)
        parseAndVerify(prepared);
}

void verifyFreshQuote(benchmark::State& state)
{
    const std::vector<Prepared>& list = quotes();
    std::size_t next = 0;
    for (auto _ : state) {
        parseAndVerify(list[next]);
        next = (next + 1) % list.size();
    }
}

void parseQuote(benchmark::State& state)
{
    const Prepared& prepared = quotes().at(1);
    for (auto _ : state) {
        TDXQuote quote = TDXQuote::parse(prepared.bytes);
        benchmark::DoNotOptimize(quote);
    }
    state.SetBytesProcessed(state.iterations() * prepared.bytes.size());
}

// The first registered benchmark runs first: one call, in a process that has verified nothing.
int prepareBeforeTiming = (quotes(), 0);

}  // namespace

BENCHMARK(verifyQuoteCold)->Iterations(1);
BENCHMARK(verifyQuoteWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(verifyFreshQuote)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseQuote)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
