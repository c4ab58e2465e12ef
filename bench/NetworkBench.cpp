// The network layer under load. The ledger: 8 threads record 100,000 entries while the main thread
// keeps exporting the CSV, as the ledger view would while transfers finish. The session: one GET to
// a loopback server through an egress session (gate, hop loop, ledger entry) against the same GET
// made with bare libcurl, in the same run, each with a fresh connection as a session makes. The
// line splitter of streamed bodies: one long line that arrives in small pieces.

#include "network/AppNetwork.h"
#include "network/LineSplitter.h"
#include "network/NetworkLedger.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

void recordWhileExporting(benchmark::State& state)
{
    constexpr int writers = 8;
    constexpr int total = 100'000;
    std::int64_t exports = 0;
    for (auto _ : state) {
        NetworkLedger ledger;
        std::atomic<int> running{writers};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&ledger, &running, w] {
                NetworkLedger::Entry entry;
                entry.startedAt = QDateTime::currentDateTimeUtc();
                entry.feature = EgressFeature::aiModel;
                entry.carrying = {SensitiveData::memory};
                entry.outcome = EgressOutcome::completed(200);
                for (int i = 0; i < total / writers; ++i) {
                    entry.id = QUuid::createUuid();
                    entry.host = QStringLiteral("host-%1.local").arg(w);
                    entry.bytesSent = i;
                    entry.bytesReceived = 2 * i;
                    ledger.add(entry);
                }
                running.fetch_sub(1);
            });
        }
        while (running.load() > 0) {
            const QString csv = NetworkLedger::csv(ledger.snapshot().entries);
            benchmark::DoNotOptimize(csv.constData());
            ++exports;
        }
        for (auto& thread : threads)
            thread.join();
    }
    const double recorded = double(total) * double(state.iterations());
    state.counters["entries/s"] = benchmark::Counter(recorded, benchmark::Counter::kIsRate);
    state.counters["exports"] = benchmark::Counter(double(exports), benchmark::Counter::kAvgIterations);
}

// One loopback server for the request benchmarks, started on first use.
class PingServer {
public:
    PingServer()
    {
        m_server.Get("/ping", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("pong", "text/plain");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~PingServer()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/ping"; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

PingServer& pingServer()
{
    static PingServer server;
    return server;
}

void sessionRequest(benchmark::State& state)
{
    NetworkLedger ledger;
    EgressSession::Options options;
    options.ledger = &ledger;
    const auto session = AppNetwork::makeSession(EgressFeature::aiSetup, {}, options);
    HttpRequest request;
    request.url = QUrl(QString::fromStdString(pingServer().url()));
    for (auto _ : state) {
        const HttpResponse response = session->send(request);
        if (response.body != "pong")
            state.SkipWithError("unexpected answer");
    }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void bareCurlRequest(benchmark::State& state)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = pingServer().url();
    for (auto _ : state) {
        std::string body;
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (body != "pong")
            state.SkipWithError("unexpected answer");
    }
}

// One 8 MiB line of a streamed body arriving in 1 KiB pieces, as a server that trickles a line sends
// it. The splitter looks at each byte once.
constexpr qsizetype longLine = 8 * 1024 * 1024;
constexpr qsizetype pieceSize = 1024;

void splitLongLineInPieces(benchmark::State& state)
{
    const QByteArray piece(pieceSize, 'x');
    for (auto _ : state) {
        LineSplitter splitter(longLine);
        for (qsizetype taken = 0; taken < longLine; taken += pieceSize)
            benchmark::DoNotOptimize(splitter.push(piece));
        benchmark::DoNotOptimize(splitter.push("\n"));
    }
    state.SetBytesProcessed(state.iterations() * longLine);
}

// The same line through a splitter that searches all the bytes it holds again at every piece, as
// the streamed-body splitter once did: for comparison with the one above.
void splitLongLineRescanning(benchmark::State& state)
{
    const QByteArray piece(pieceSize, 'x');
    for (auto _ : state) {
        QByteArray pending;
        QList<QByteArray> lines;
        const auto write = [&](QByteArrayView data) {
            pending.append(data);
            qsizetype start = 0;
            for (qsizetype end = pending.indexOf('\n', start); end >= 0; end = pending.indexOf('\n', start)) {
                lines.append(pending.mid(start, end - start));
                start = end + 1;
            }
            pending.remove(0, start);
        };
        for (qsizetype taken = 0; taken < longLine; taken += pieceSize)
            write(piece);
        write("\n");
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * longLine);
}

}  // namespace

BENCHMARK(splitLongLineInPieces)->Unit(benchmark::kMillisecond);
BENCHMARK(splitLongLineRescanning)->Unit(benchmark::kMillisecond);
BENCHMARK(recordWhileExporting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(bareCurlRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(sessionRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
