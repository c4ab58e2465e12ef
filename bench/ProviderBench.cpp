// A model's reply consumed end to end: a loopback server streams a scripted reply of 100,000
// tokens, and the provider turns it into events (transfer, line splitting, JSON parsing, the event
// stream). The application must never be what limits a model, so the figures that count are tokens
// per second and the process's CPU seconds per reply (the server's writes included; its body is
// built once beforehand). Run pinned to one core (taskset -c 0) to see the one-core rate.

#include "LoopbackModelServer.h"
#include "ProcessFigures.h"

#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "providers/OllamaNativeProvider.h"
#include "providers/OpenAICompatibleProvider.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

// One loopback model server for both protocols, started on first use.
class ModelServer {
public:
    ModelServer() : m_openAI(openAIBody()), m_ollama(ollamaBody())
    {
        m_server.streamPost(".*/chat/completions", "text/event-stream",
                            [this](httplib::DataSink& sink) { return Bench::writeInPieces(sink, m_openAI); });
        m_server.streamPost("/api/chat", "application/x-ndjson",
                            [this](httplib::DataSink& sink) { return Bench::writeInPieces(sink, m_ollama); });
        m_server.answerPost("/api/show", R"({"capabilities":["completion"]})", "application/json");
        m_server.start();
    }
    QString baseURL() const { return m_server.baseURL(); }

private:
    const std::string m_openAI;
    const std::string m_ollama;
    Bench::LoopbackModelServer m_server;
};

ModelServer& modelServer()
{
    static ModelServer server;
    return server;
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
    const double cpuBefore = Bench::processCpuSeconds();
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
    const double cpu = Bench::processCpuSeconds() - cpuBefore;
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
