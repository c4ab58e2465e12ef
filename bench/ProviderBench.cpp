// A model's reply consumed end to end: a loopback server streams a scripted reply of 100,000
// tokens, and the provider turns it into events (transfer, line splitting, JSON parsing, the event
// stream). The application must never be what limits a model, so the figures that count are tokens
// per second and the process's CPU seconds per reply (the server's writes included; its body is
// built once beforehand). Run pinned to one core (taskset -c 0) to see the one-core rate.

#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "providers/OllamaNativeProvider.h"
#include "providers/OpenAICompatibleProvider.h"

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int replyTokens = 100'000;

std::string token(int i) { return i % 7 == 0 ? " the" : " word" + std::to_string(i % 100); }

std::string openAIBody()
{
    std::string body;
    for (int i = 0; i < replyTokens; ++i) {
        body += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"bench","choices":[{"index":0,"delta":{"content":")";
        body += token(i);
        body += "\"},\"finish_reason\":null}]}\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

std::string ollamaBody()
{
    std::string body;
    for (int i = 0; i < replyTokens; ++i) {
        body += R"({"model":"bench","created_at":"2026-01-01T00:00:00Z","message":{"role":"assistant","content":")";
        body += token(i);
        body += "\"},\"done\":false}\n";
    }
    body += R"({"model":"bench","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop"})";
    body += "\n";
    return body;
}

void respondInPieces(httplib::Response& response, const std::string* body, const char* contentType)
{
    response.set_chunked_content_provider(contentType, [body](size_t, httplib::DataSink& sink) {
        constexpr std::size_t piece = 64 * 1024;
        for (std::size_t at = 0; at < body->size(); at += piece) {
            if (!sink.write(body->data() + at, std::min(piece, body->size() - at)))
                return false;
        }
        sink.done();
        return true;
    });
}

// One loopback model server for both protocols, started on first use.
class ModelServer {
public:
    ModelServer() : m_openAI(openAIBody()), m_ollama(ollamaBody())
    {
        m_server.Post(".*/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
            respondInPieces(response, &m_openAI, "text/event-stream");
        });
        m_server.Post("/api/chat", [this](const httplib::Request&, httplib::Response& response) {
            respondInPieces(response, &m_ollama, "application/x-ndjson");
        });
        m_server.Post("/api/show", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"capabilities":["completion"]})", "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~ModelServer()
    {
        m_server.stop();
        m_thread.join();
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }

private:
    const std::string m_openAI;
    const std::string m_ollama;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

ModelServer& modelServer()
{
    static ModelServer server;
    return server;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename Provider>
void consumeReply(benchmark::State& state)
{
    NetworkLedger ledger;
    EgressSession::Options options;
    options.ledger = &ledger;
    const auto session = AppNetwork::makeSession(EgressFeature::aiModel, {}, options);
    std::unique_ptr<AIProvider> provider;
    if constexpr (std::is_same_v<Provider, OllamaNativeProvider>)
        provider = std::make_unique<Provider>(session, AppNetwork::makeSession(EgressFeature::aiSetup, {}, options));
    else
        provider = std::make_unique<Provider>(session);

    AIConfiguration configuration;
    configuration.baseURLString = modelServer().baseURL();
    configuration.model = QStringLiteral("bench");
    AIMessage message;
    message.content = QStringLiteral("Write a long story.");

    std::int64_t tokens = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        AIEventStream events = provider->send({message}, configuration, {});
        std::int64_t pieces = 0;
        while (auto event = events.next()) {
            if (event->kind() == AIStreamEvent::Kind::text)
                ++pieces;
        }
        if (pieces != replyTokens)
            state.SkipWithError("the reply lost tokens");
        tokens += pieces;
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
    state.counters["cpu_s/reply"] = cpu / double(state.iterations());
    state.counters["tokens/cpu_s"] = double(tokens) / cpu;
}

void openAICompatibleStream(benchmark::State& state) { consumeReply<OpenAICompatibleProvider>(state); }
void ollamaNativeStream(benchmark::State& state) { consumeReply<OllamaNativeProvider>(state); }

}  // namespace

BENCHMARK(openAICompatibleStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ollamaNativeStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
