// A whole chat turn at a long reply's size: the user's message goes through the chat controller,
// the router and the provider to a loopback model server that streams 100,000 tokens, and every
// token comes back to the main thread, into the reply's indicator and its sealed text, which is
// written at most every 80 ms and saved to a store on disk at the end. The figure that counts is
// tokens per second through the controller (target: at least 20,000); the process's CPU seconds
// per reply are shown beside it (the server's writes included; its body is built once).

#include "app/ChatMessage.h"
#include "app/MessageStatus.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "app/TextSealer.h"
#include "chat/ChatViewModel.h"
#include "companion/CompanionViewModel.h"
#include "documents/DocumentImporting.h"
#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "network/ProofLedger.h"
#include "providers/AIRequestRouter.h"
#include "store/ConversationRepository.h"
#include "store/InMemoryKeychainService.h"
#include "store/PersistenceController.h"
#include "support/Encoding.h"
#include "support/Task.h"
#include "support/crypto/AesGcm.h"
#include "system/NotificationService.h"
#include "voice/AudioPermissionService.h"
#include "voice/SpeechRecognitionService.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int replyTokens = 100'000;

std::string token(int i) { return i % 7 == 0 ? " the" : " word" + std::to_string(i % 100); }

std::string openAIBody(qsizetype& characters)
{
    std::string body;
    characters = 0;
    for (int i = 0; i < replyTokens; ++i) {
        const std::string piece = token(i);
        characters += qsizetype(piece.size());
        body += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"bench","choices":[{"index":0,"delta":{"content":")";
        body += piece;
        body += "\"},\"finish_reason\":null}]}\n\n";
    }
    body += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"bench","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";
    body += "\n\ndata: [DONE]\n\n";
    return body;
}

// A loopback model server that streams the reply in 64 KiB pieces; every other request is
// answered 404, as a server that is not the local runtime answers its questions.
class ModelServer {
public:
    ModelServer() : m_reply(openAIBody(m_characters))
    {
        m_server.Post(".*/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
                constexpr std::size_t piece = 64 * 1024;
                for (std::size_t at = 0; at < m_reply.size(); at += piece) {
                    if (!sink.write(m_reply.data() + at, std::min(piece, m_reply.size() - at)))
                        return false;
                }
                sink.done();
                return true;
            });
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
    // The reply's length in UTF-16 units.
    qsizetype characters() const { return m_characters; }

private:
    qsizetype m_characters = 0;
    const std::string m_reply;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// Seals exactly as the local data vault does (same box, same text form), with a key in memory, so
// the figures carry the real cost of sealing without touching the user's keychain.
class BenchSealer final : public TextSealer {
public:
    std::optional<QString> seal(const QString& plain) const override
    {
        return m_prefix + Base64::encodeToString(AesGcm::seal(m_key, plain.toUtf8()));
    }
    QString open(const QString& stored) const override
    {
        if (!stored.startsWith(m_prefix))
            return stored;
        const auto box = Base64::decode(QStringView(stored).mid(m_prefix.size()));
        const auto plain = box ? AesGcm::open(m_key, *box) : std::nullopt;
        return plain ? QString::fromUtf8(*plain) : QString();
    }

private:
    SymmetricKey m_key = SymmetricKey::generate();
    QString m_prefix = QStringLiteral("\u0001ZRE1:");
};

class SilentImporter final : public DocumentImporting {};

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::shared_ptr<EgressSession> session(EgressFeature feature)
{
    static auto* ledger = new NetworkLedger;
    EgressSession::Options options;
    options.ledger = ledger;
    return AppNetwork::makeSession(feature, {}, options);
}

// The chat controller with everything it needs, over a sealed store in a temporary folder.
struct ChatUnderTest {
    explicit ChatUnderTest(const ModelServer& server)
        : settings(std::make_shared<InMemorySettingsRepository>()),
          router(settings, keychain, std::make_unique<OpenAICompatibleProvider>(session(EgressFeature::aiModel)),
                 std::make_unique<OllamaNativeProvider>(session(EgressFeature::aiModel))),
          persistence(false, sealer, folder.path()),
          repository(persistence.mainContext()),
          speech(permissions)
    {
        router.setProofLedger(&proofs);
        router.setSetupSession(session(EgressFeature::aiSetup));
        router.setModelInventoryLookup([](const QString&) { return std::nullopt; });
        settings.setHostedChatEnabled(false);
        settings.setHostedRelayEncrypted(true);
        settings.setHostedRelayStateKnown(true);
        settings.setBaseURLString(server.baseURL());
        settings.setModel(QStringLiteral("bench"));
        settings.setVoiceOutputEnabled(false);
        chat = std::make_unique<ChatViewModel>(repository, router, settings, speech, tts, importer, notifications,
                                               companion);
        chat->setIsWindowInFront(true);
    }

    QTemporaryDir folder;
    BenchSealer sealer;
    SettingsStore settings;
    InMemoryKeychainService keychain;
    ProofLedger proofs;
    AIRequestRouter router;
    PersistenceController persistence;
    ConversationRepository repository;
    AudioPermissionService permissions;
    SpeechRecognitionService speech;
    TextToSpeechService tts;
    SilentImporter importer;
    NotificationService notifications;
    CompanionViewModel companion;
    std::unique_ptr<ChatViewModel> chat;
};

// One turn: sends, then runs the event loop until the reply is delivered and the turn wound down.
bool runTurn(ChatViewModel& chat)
{
    chat.setDraft(QStringLiteral("Write a long story."));
    chat.send();
    ChatMessage* reply = chat.messages().isEmpty() ? nullptr : chat.messages().last();
    QDeadlineTimer deadline(std::chrono::minutes(2));
    while ((chat.isResponding() || chat.turnsInFlight() > 0) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return reply && reply->status() == MessageStatus::delivered;
}

void chatTurnStream(benchmark::State& state)
{
    static ModelServer server;
    ChatUnderTest fixture(server);
    std::int64_t tokens = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        fixture.chat->newConversation();  // each reply starts a chat of its own
        state.ResumeTiming();
        if (!runTurn(*fixture.chat)) {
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
    const double cpu = processCpuSeconds() - cpuBefore;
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
