// A whole chat turn at a long reply's size: the user's message goes through the chat controller,
// the router and the provider to a loopback model server that streams 100,000 tokens, and every
// token comes back to the main thread, into the reply's indicator and its sealed text, which is
// written at most every 80 ms and saved to a store on disk at the end. The figure that counts is
// tokens per second through the controller (target: at least 20,000); the process's CPU seconds
// per reply are shown beside it (the server's writes included; its body is built once).

#include "ChatUnderTest.h"
#include "BenchSealer.h"
#include "LoopbackModelServer.h"
#include "ProcessFigures.h"

#include "app/ChatMessage.h"
#include "support/Task.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int replyTokens = 100'000;

std::string token(int i) { return i % 7 == 0 ? " the" : " word" + std::to_string(i % 100); }

// The whole streamed reply, and its length in UTF-16 units.
std::string openAIBody(qsizetype& characters)
{
    std::string body;
    characters = 0;
    for (int i = 0; i < replyTokens; ++i) {
        const std::string piece = token(i);
        characters += qsizetype(piece.size());
        body += Bench::openAITextEvent(piece);
    }
    return body + Bench::openAIEndEvents();
}

// A loopback model server that streams the reply in 64 KiB pieces.
class ModelServer {
public:
    ModelServer() : m_reply(openAIBody(m_characters))
    {
        m_server.streamPost(".*/chat/completions", "text/event-stream",
                            [this](httplib::DataSink& sink) { return Bench::writeInPieces(sink, m_reply); });
        m_server.start();
    }
    QString baseURL() const { return m_server.baseURL(); }
    // The reply's length in UTF-16 units.
    qsizetype characters() const { return m_characters; }

private:
    qsizetype m_characters = 0;
    const std::string m_reply;
    Bench::LoopbackModelServer m_server;
};

// The chat controller over a sealed store in a temporary folder.
struct ChatOnDisk {
    explicit ChatOnDisk(const ModelServer& server) : fixture(sealer, server.baseURL(), folder.path()) {}

    QTemporaryDir folder;
    Bench::VaultSealer sealer;
    Bench::ChatUnderTest fixture;
};

void chatTurnStream(benchmark::State& state)
{
    static ModelServer server;
    ChatOnDisk chat(server);
    Bench::ChatUnderTest& fixture = chat.fixture;
    std::int64_t tokens = 0;
    const double cpuBefore = Bench::processCpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        fixture.chat->newConversation();  // each reply starts a chat of its own
        state.ResumeTiming();
        if (!Bench::runTurn(*fixture.chat, QStringLiteral("Write a long story."))) {
            state.SkipWithError("the turn did not deliver its reply");
            break;
        }
        const ChatMessage* reply = fixture.chat->messages().last();
        if (reply->content().size() != server.characters()) {
            state.SkipWithError("the reply lost text");
            break;
        }
        tokens += replyTokens;
    }
    const double cpu = Bench::processCpuSeconds() - cpuBefore;
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
    state.counters["cpu_s/reply"] = cpu / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

}  // namespace

BENCHMARK(chatTurnStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    // The controller needs no display; the offscreen platform stands in for one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Task::stopAllAndWait(std::chrono::seconds(5));
    return 0;
}
