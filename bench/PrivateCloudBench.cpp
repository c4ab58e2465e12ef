// Reading and verifying one TDX quote with its PCK chain (root, intermediate and leaf made here
// with test keys). Cold: the first verification in the process, when OpenSSL still fetches its
// algorithms and builds its tables. Warm: the same quote again and again. Fresh: a new quote with
// new keys every time (made outside the timing), so nothing learnt from one quote helps the next.
//
// The sealed reply: a reply of 20,000 tokens, each token one chunk whose content is sealed to the
// turn's session key (sealed beforehand), read from an in-memory line stream and opened by the reply
// reader. Its tokens per second compare with provider_bench's openAICompatibleStream, the same chunks
// in the clear over a loopback transfer.

#include "TestQuote.h"

#include "privatecloud/TDXQuote.h"
#include "privatecloud/TDXQuoteVerifier.h"
#include "privatecloud/VeniceE2EESession.h"
#include "providers/VeniceReplyReader.h"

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

constexpr int sealedReplyTokens = 20'000;

VeniceAttestationVerifier::Verified enclaveWithKey(QByteArray modelPublicKey)
{
    VeniceAttestationVerifier::Verified enclave;
    enclave.model = QStringLiteral("bench");
    enclave.modelPublicKey = std::move(modelPublicKey);
    return enclave;
}

// The turn's session, and the reply's chunks sealed to its key. The server's side is a second
// session whose model key is the turn's own key, so what it seals the turn opens.
struct SealedReply {
    VeniceE2EESession session{enclaveWithKey(Secp256k1::KeyPair::generate().publicKey())};
    QList<QByteArray> lines;
    QString text;

    SealedReply()
    {
        const VeniceE2EESession server(enclaveWithKey(session.sessionKey().publicKey()));
        lines.reserve(sealedReplyTokens + 1);
        for (int i = 0; i < sealedReplyTokens; ++i) {
            const QString token = i % 7 == 0 ? QStringLiteral(" the") : QStringLiteral(" word%1").arg(i % 100);
            text += token;
            lines.append(R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"bench","choices":[{"index":0,"delta":{"content":")"
                         + server.seal(token).toLatin1() + R"("},"finish_reason":null}]})");
        }
        lines.append("data: [DONE]");
    }
};

void sealedReply20k(benchmark::State& state)
{
    static const SealedReply reply;
    std::int64_t tokens = 0;
    for (auto _ : state) {
        auto [lineProducer, lineConsumer] = AsyncStream<QByteArray>::make();
        for (const QByteArray& line : reply.lines)
            lineProducer.yield(line);
        lineProducer.finish();
        auto [eventProducer, eventConsumer] = AsyncStream<AIStreamEvent>::make();
        VeniceReplyReader::readReply(lineConsumer, reply.session, eventProducer, {});
        QString text;
        try {
            while (auto event = eventConsumer.next())
                text += event->textPiece();
        } catch (const std::exception&) {
            state.SkipWithError("the sealed reply failed");
        }
        if (text != reply.text)
            state.SkipWithError("the reply lost tokens");
        tokens += sealedReplyTokens;
    }
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(verifyQuoteCold)->Iterations(1);
BENCHMARK(verifyQuoteWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(verifyFreshQuote)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseQuote)->Unit(benchmark::kMicrosecond);
BENCHMARK(sealedReply20k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
