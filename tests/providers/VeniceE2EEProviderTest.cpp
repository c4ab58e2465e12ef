/*
 * Exercises a sealed chat turn: a proof of the enclave is fetched, a session is built on the model
 * key in that proof, the turn is noted in the ledger, and the sealed request goes to a relay whose
 * answer is read back as stream events. The fixture joins a scripted proof source, a manual clock
 * and a ledger. The relay is either a loopback HTTP server or a transport function. A test scripts
 * its proof source before sending, then checks the outcome together with the recorded calls,
 * ledger entries and log lines.
 */
#include "providers/VeniceE2EEProvider.h"

#include "ProviderTestSupport.h"
#include "TestSealing.h"
#include "network/NetworkError.h"
#include "network/ProofLedger.h"
#include "privatecloud/VeniceAttestationService.h"
#include "privatecloud/VeniceE2EESession.h"
#include "privatecloud/VeniceEnclaveSource.h"
#include "providers/OpenAICompatibleProvider.h"
#include "providers/TextToolPrompt.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/LoopbackHttpServer.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <variant>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ProviderTest::collect;
using ProviderTest::thrownBy;
using TestSupport::LoopbackHttpServer;
using Verified = VeniceAttestationVerifier::Verified;

namespace {

// These sentences are written out in full instead of being taken from the provider, so a changed
// wording there fails the tests that compare errors and ledger notes with them.
const QString fallbackNotice =
    u"Lumaret could not reach the private cloud's hardware proof, so this reply is from the model on your computer."_s;
const QString busySentence = u"The private cloud is busy right now, so this reply is from the model on your computer."_s;
const QString sessionSentence =
    u"Lumaret could not set up encryption to the private cloud, so this reply is from the model on your computer."_s;
const QString retryLine = u"Venice attestation rate limited; asking once more after a short pause"_s;
const QString sourceListText = u"The list of the fake attestation source"_s;

// Fields of equal length get different fill bytes, such as nonce and composeHash with 32 bytes
// each, or mrtd and rtmr3 with 48. A mix-up between them then shows when the ledger's copy is
// compared.
Verified enclaveWithKey(const QByteArray& modelPublicKey)
{
    Verified enclave;
    enclave.model = u"test-model"_s;
    enclave.modelPublicKey = modelPublicKey;
    enclave.signingAddress = QByteArray(20, '\x11');
    enclave.nonce = QByteArray(32, '\x22');
    enclave.stack.label = u"Test stack 1"_s;
    enclave.stack.requiresGPUEvidence = true;
    enclave.configurationLabel = u"reviewed configuration"_s;
    enclave.hostLabel = u"host-a"_s;
    enclave.mrtd = QByteArray(48, '\x33');
    enclave.rtmr3 = QByteArray(48, '\x44');
    enclave.composeHash = QByteArray(32, '\x55');
    enclave.quote = QByteArray("quote bytes");
    enclave.verifiedGPUCount = 2;
    enclave.teeProvider = u"tdx"_s;
    enclave.serverClaimedVerified = true;
    enclave.verifiedAt = QDateTime(QDate(2026, 1, 1), QTime(11, 59), Qt::UTC);
    enclave.acceptedList = VeniceMeasurementAllowlist::Source::signedList(
        7, QDateTime(QDate(2026, 3, 4), QTime(0, 0), Qt::UTC));
    return enclave;
}

// An attestation source that answers from a script: each verify takes the next step (the last one
// repeats), and every call is counted with the clock's time.
class ScriptedEnclaveSource final : public VeniceEnclaveSource {
public:
    using Step = std::function<Verified(std::stop_token)>;

    explicit ScriptedEnclaveSource(Clock& clock) : m_clock(clock) {}

    // The step holds its own copy of the proof, so it can be run again when it is the last one and
    // repeats.
    static Step answer(Verified enclave)
    {
        return [enclave](std::stop_token) { return enclave; };
    }
    template <typename Error>
    static Step fail(Error error)
    {
        // The return type must be spelled out: a lambda that only throws would be deduced as
        // returning void and would not convert to Step. The error is thrown with its own type, so
        // handlers for specific types can match it.
        return [error](std::stop_token) -> Verified { throw error; };
    }

    // Replaces whatever steps are left. A source starts without steps and verify reads the last
    // one, so a script of at least one step must be set before the first verify.
    void script(std::vector<Step> steps)
    {
        const std::lock_guard lock(m_mutex);
        m_steps.assign(steps.begin(), steps.end());
    }

    Verified verify(const QString& model, std::stop_token stop) override
    {
        Step step;
        {
            // The call is recorded before its step runs, so calls that end in an exception are
            // counted too.
            const std::lock_guard lock(m_mutex);
            m_verifiedModels.append(model);
            m_verifyTimes.push_back(m_clock.monotonicNow());
            // With the steps "429, proof", the first call takes and removes the 429. The second
            // finds a single step and leaves it in place, so all later calls get the proof.
            step = m_steps.size() > 1 ? m_steps.front() : m_steps.back();
            if (m_steps.size() > 1)
                m_steps.pop_front();
        }
        // Runs after the lock is released, so a step may block or call back into this source
        // without deadlocking on the mutex.
        return step(stop);
    }
    // Only notes the call. It does not change what the next verify answers, which depends on the
    // script alone.
    void forget(const QString& model) override
    {
        const std::lock_guard lock(m_mutex);
        m_forgottenModels.append(model);
    }
    // A text of its own, different from the list description inside a proof, so that a test can
    // tell which of the two ended up in a ledger entry.
    QString acceptedServersList() override { return sourceListText; }

    QStringList verifiedModels() const
    {
        const std::lock_guard lock(m_mutex);
        return m_verifiedModels;
    }
    QStringList forgottenModels() const
    {
        const std::lock_guard lock(m_mutex);
        return m_forgottenModels;
    }
    std::vector<Clock::Instant> verifyTimes() const
    {
        const std::lock_guard lock(m_mutex);
        return m_verifyTimes;
    }

private:
    // Held by reference, so the clock must outlive the source. The fixture declares its clock
    // first for that reason.
    Clock& m_clock;
    mutable std::mutex m_mutex;
    std::deque<Step> m_steps;
    QStringList m_verifiedModels;
    QStringList m_forgottenModels;
    std::vector<Clock::Instant> m_verifyTimes;
};

// A relay in place of the HTTP exchange: each request takes the next reply, a refused status (thrown
// as the status's ProviderError) or the lines of a body.
class ScriptedRelay {
public:
    using Reply = std::variant<int, QList<QByteArray>>;

    explicit ScriptedRelay(std::vector<Reply> replies) : m_replies(replies.begin(), replies.end()) {}

    VeniceE2EEProvider::Transport transport()
    {
        // The function keeps a pointer to this relay, so the relay must outlive any provider
        // holding it. The tests therefore declare the relay before the provider.
        return [this](const HttpRequest& request, std::stop_token) {
            Reply reply;
            {
                const std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
                // Each request uses up one reply, so a script needs as many replies as the turn is
                // expected to make requests.
                reply = m_replies.front();
                m_replies.pop_front();
            }
            // Thrown after the request has been stored, so refused tries are part of requestCount.
            if (const int* status = std::get_if<int>(&reply))
                throw OpenAICompatibleProvider::errorForStatus(*status);
            // The lines are all queued and the stream is finished before the reader gets it, so
            // reading never waits for another thread.
            auto [producer, consumer] = AsyncStream<QByteArray>::make();
            for (const QByteArray& line : std::get<QList<QByteArray>>(reply))
                producer.yield(line);
            producer.finish();
            // A name from a structured binding is not moved implicitly on return, so the move has
            // to be written.
            return std::move(consumer);
        };
    }

    std::size_t requestCount() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Reply> m_replies;
    std::vector<HttpRequest> m_requests;
};

// Builds the JSON of one streamed chunk whose content is sealed to the client's key. The "data:"
// prefix is not included.
QByteArray sealedChunk(const QString& piece, const QByteArray& clientKey)
{
    const QJsonObject delta{{u"content"_s, TestSealing::seal(piece, clientKey)}};
    const QJsonObject chunk{{u"choices"_s, QJsonArray{QJsonObject{{u"index"_s, 0}, {u"delta"_s, delta}}}}};
    return QJsonDocument(chunk).toJson(QJsonDocument::Compact);
}

class VeniceE2EEProviderTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so the clock exists before the
    // source refers to it, and the model key before enclave() copies it into the default script.
    // That script answers each verify with a valid proof.
    VeniceE2EEProviderTest() : modelKey(TestSealing::generate()), source(std::make_shared<ScriptedEnclaveSource>(clock))
    {
        source->script({ScriptedEnclaveSource::answer(enclave())});
    }

    // Builds a new but equal proof on each call, so tests can compare recorded entries with a
    // fresh one.
    Verified enclave() const { return enclaveWithKey(modelKey.publicKey); }

    AIConfiguration configuration(const QString& baseURL = u"https://relay.example/api/v1"_s) const
    {
        AIConfiguration c;
        c.baseURLString = baseURL;
        c.model = u"test-model"_s;
        c.temperature = 0.25;
        c.maxOutputTokens = 300;
        c.systemPrompt = u"Be brief."_s;
        c.requestTimeout = 30;
        return c;
    }

    // Has a system message of its own besides the system prompt of the configuration, yet the
    // request is expected to carry one system and one user message.
    static QList<AIMessage> conversation()
    {
        AIMessage system;
        system.role = AIMessage::Role::system;
        system.content = u"Answer in English."_s;
        AIMessage user;
        user.role = AIMessage::Role::user;
        user.content = u"What is the capital of France?"_s;
        return {system, user};
    }

    // Takes a transport in place of a network session, so no request leaves the process. The pause
    // is in seconds. The provider gets plain pointers to the fixture's clock and ledger and must
    // not outlive them.
    std::unique_ptr<VeniceE2EEProvider> provider(VeniceE2EEProvider::Transport transport, double pause = 2.0)
    {
        return std::make_unique<VeniceE2EEProvider>(source, nullptr, std::move(transport), pause, &clock, &ledger);
    }
    // The reverse of provider(): a session and no transport, so requests really travel over HTTP
    // to a loopback server.
    std::unique_ptr<VeniceE2EEProvider> providerOverHttp()
    {
        return std::make_unique<VeniceE2EEProvider>(source, ProviderTest::testSession(), nullptr, 2.0, &clock,
                                                    &ledger);
    }

    QList<ProofLedger::Entry> entries() const { return ledger.snapshot().entries; }
    // Counts proofs that were accepted. Where this equals the total number of entries, no refusal
    // was recorded.
    qsizetype verifiedEntryCount() const
    {
        const QList<ProofLedger::Entry> all = entries();
        return std::count_if(all.begin(), all.end(), [](const ProofLedger::Entry& entry) {
            return entry.place.kind() == ProofLedgerPlace::Kind::verifiedEnclave;
        });
    }

    ManualClock clock;
    ProofLedger ledger;
    TestSealing::KeyPair modelKey;
    std::shared_ptr<ScriptedEnclaveSource> source;
};

TEST_F(VeniceE2EEProviderTest, SealedTurnTravelsToTheRelayAndItsSealedAnswerIsRead)
{
    LoopbackHttpServer server;
    server.post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
        // The answer is sealed to the key that arrived in the header, so the text can be read only
        // if that header matches the private key the session holds.
        const QByteArray clientKey =
            QByteArray::fromHex(QByteArray::fromStdString(request.get_header_value("X-Venice-TEE-Client-Pub-Key")));
        LoopbackHttpServer::respondServerSentEvents(
            response, {sealedChunk(u"Paris is "_s, clientKey).toStdString(),
                       sealedChunk(u"the capital."_s, clientKey).toStdString(),
                       R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})", "[DONE]"});
    });
    server.start();
    auto venice = providerOverHttp();
    AIConfiguration c = configuration(server.baseUrl().toString() + u"/v1"_s);
    // The blanks around the name are deliberate: the checks below expect it unchanged in the
    // request body, in the ledger and in the call to the proof source.
    c.model = u"  test-model  "_s;
    c.apiKey = u"sk-venice-secret"_s;
    c.carrying = {SensitiveData::memory};
    c.ledgerTurn = QUuid::createUuid();
    // The body checked below has no "tools" key. The tool's description has to travel inside the
    // sealed text instead, where the relay cannot read it.
    AITool tool;
    tool.name = u"search_web"_s;
    tool.description = u"Search the web."_s;
    tool.parameters = {{u"query"_s, AITool::Parameter::Kind::string, u"What to search for."_s, true, {}}};

    ProviderTest::LogCapture log;
    auto stream = venice->send(conversation(), c, {tool});
    const auto got = collect(stream);

    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.text(), u"Paris is the capital."_s);

    // The request: the headers, the body's exact keys, and each message sealed to the model key.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-venice-secret");
    EXPECT_EQ(request.header("X-Venice-TEE-Signing-Algo"), "ecdsa");
    EXPECT_EQ(request.header("X-Venice-TEE-Model-Pub-Key"), modelKey.publicKey.toHex().toStdString());
    const std::string clientKey = request.header("X-Venice-TEE-Client-Pub-Key");
    // An uncompressed curve point is a 04 byte followed by two 32-byte coordinates: 65 bytes, or
    // 130 hex digits. The comparison with its lowercase form rules out uppercase digits.
    EXPECT_EQ(clientKey.size(), 130u);
    EXPECT_EQ(clientKey.substr(0, 2), "04");
    EXPECT_EQ(QByteArray::fromStdString(clientKey).toLower().toStdString(), clientKey);

    const QJsonObject body = ProviderTest::json(request.body).object();
    QStringList keys = body.keys();
    keys.sort();
    // The full list of keys is compared, so any extra field that would travel unsealed makes the
    // test fail.
    EXPECT_EQ(keys, (QStringList{u"max_tokens"_s, u"messages"_s, u"model"_s, u"stream"_s, u"temperature"_s,
                                 u"venice_parameters"_s}));
    EXPECT_EQ(body.value(u"model"_s), QJsonValue(u"  test-model  "_s));
    EXPECT_EQ(body.value(u"stream"_s), QJsonValue(true));
    EXPECT_EQ(body.value(u"temperature"_s), QJsonValue(0.25));
    EXPECT_EQ(body.value(u"max_tokens"_s), QJsonValue(300));
    EXPECT_EQ(body.value(u"venice_parameters"_s),
              QJsonValue(QJsonObject{{u"include_venice_system_prompt"_s, false}}));

    // The expected text comes from the same flattening function, so this test covers the sealing
    // and the place of each text, not the wording of the prompt.
    const FlattenedTranscript expected = flattenTranscript(conversation(), c.systemPrompt, {tool}, false);
    const QJsonArray messages = body.value(u"messages"_s).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(u"role"_s), QJsonValue(u"system"_s));
    EXPECT_EQ(messages[1].toObject().value(u"role"_s), QJsonValue(u"user"_s));
    const QString sealedSystem = messages[0].toObject().value(u"content"_s).toString();
    const QString sealedUser = messages[1].toObject().value(u"content"_s).toString();
    EXPECT_EQ(TestSealing::open(sealedSystem, modelKey.privateKey), expected.systemText);
    EXPECT_EQ(TestSealing::open(sealedUser, modelKey.privateKey), expected.userText);
    // Sealed separately: each message has its own ephemeral key.
    EXPECT_NE(sealedSystem.left(130), sealedUser.left(130));

    // The turn's proof, as verified, with the model as given.
    const Verified proof = enclave();
    ASSERT_EQ(entries().size(), 1);
    const ProofLedger::Entry entry = entries().front();
    EXPECT_EQ(entry.place, ProofLedgerPlace::verifiedEnclave(u"  test-model  "_s));
    EXPECT_EQ(entry.turn, c.ledgerTurn);
    EXPECT_EQ(entry.startedAt, clock.now());
    EXPECT_EQ(entry.purpose, u"chat"_s);
    EXPECT_EQ(entry.carrying, c.carrying);
    EXPECT_FALSE(entry.note);
    EXPECT_EQ(entry.acceptedServersList, proof.acceptedList.description());
    // Built field by field from the proof and compared as a whole, so a value stored in the wrong
    // field is noticed.
    ProofLedger::Attestation attestation{proof.stack.label, proof.teeProvider, proof.quote, proof.nonce,
                                         proof.mrtd, proof.rtmr3, proof.composeHash, proof.signingAddress,
                                         proof.modelPublicKey, proof.verifiedGPUCount, true, true,
                                         proof.verifiedAt};
    EXPECT_EQ(entry.attestation, attestation);
    EXPECT_EQ(source->verifiedModels(), QStringList{u"  test-model  "_s});

    // The key was sent in the Authorization header, but it must not appear in any line logged
    // while the turn ran.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(u"sk-venice-secret"_s)) << line.toStdString();
}

TEST_F(VeniceE2EEProviderTest, DroppingTheReplyReleasesTheRelaysLines)
{
    // The relay's lines stay open after a first chunk of reasoning; dropping the reply must stop the
    // reader, which releases the lines (and with them the transfer).
    std::mutex mutex;
    // The stop callback may run on a thread other than the test's, so the flag is guarded by the
    // mutex and its change is announced through this condition.
    std::condition_variable changed;
    bool released = false;
    std::optional<AsyncStream<QByteArray>::Producer> relayLines;
    std::optional<std::stop_callback<std::function<void()>>> onReleased;
    auto transport = [&](const HttpRequest&, std::stop_token) {
        auto [producer, consumer] = AsyncStream<QByteArray>::make();
        producer.yield(R"(data: {"choices":[{"index":0,"delta":{"reasoning_content":"Let me see"}}]})");
        producer.yield("");
        // The token is taken while the producer is still here, before it is moved away below. A
        // stop_callback can be neither copied nor moved, so it is constructed in place inside the
        // optional.
        onReleased.emplace(producer.stopToken(), std::function<void()>([&] {
                               const std::lock_guard lock(mutex);
                               released = true;
                               changed.notify_all();
                           }));
        // Keeping the producer alive outside the function leaves the lines open. If it were
        // destroyed here, the lines could end by themselves and the test would not show that
        // dropping the reply stops the reader.
        relayLines.emplace(std::move(producer));
        return std::move(consumer);
    };
    auto venice = provider(transport);

    {
        auto stream = venice->send(conversation(), configuration(), {});
        // Waits for the first event, which proves that the reader is running before the reply is
        // dropped. The reasoning text itself is not passed on, only the fact that the model is
        // thinking.
        const std::optional<AIStreamEvent> first = stream.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, AIStreamEvent::thinking());
        // Declared after the stream and so destroyed before it: the mutex is free again when
        // dropping the stream triggers the callback, which locks the same mutex.
        std::unique_lock lock(mutex);
        EXPECT_FALSE(released);
    }

    std::unique_lock lock(mutex);
    // The bound only keeps a broken build from hanging the test program.
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return released; }));
    // Removing a stop_callback waits for a callback running on another thread. If that one were
    // still waiting for this mutex, holding it here would deadlock, so the lock goes first, then
    // the callback, then the producer.
    lock.unlock();
    onReleased.reset();
    relayLines.reset();
}

TEST_F(VeniceE2EEProviderTest, KeyIsSentOnlyWhenPresentAndTheBaseURLIsChecked)
{
    // makeRequest needs no provider, so one session serves all rows and nothing is sent.
    const VeniceE2EESession session(enclave());
    struct Row {
        std::optional<QString> key;
        std::optional<QByteArray> header;
    };
    // An empty key counts as no key: the header is left out, rather than sent as "Bearer" with
    // nothing after it.
    for (const Row& row : {Row{std::nullopt, std::nullopt}, Row{u""_s, std::nullopt},
                           Row{u"sk-1"_s, QByteArray("Bearer sk-1")}}) {
        AIConfiguration c = configuration();
        c.apiKey = row.key;
        const HttpRequest request = VeniceE2EEProvider::makeRequest(u"s"_s, u"u"_s, session, c);
        EXPECT_EQ(request.headers.value("Authorization"), row.header) << row.key.value_or(u"<none>"_s).toStdString();
        EXPECT_EQ(request.url, QUrl(u"https://relay.example/api/v1/chat/completions"_s));
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.timeout, 30s);
    }

    // The error carries the address exactly as it was configured.
    AIConfiguration broken = configuration(u"not a url"_s);
    EXPECT_EQ(thrownBy([&] { VeniceE2EEProvider::makeRequest(u"s"_s, u"u"_s, session, broken); }),
              ProviderError::invalidBaseURL(u"not a url"_s));
}

TEST_F(VeniceE2EEProviderTest, TurnsThatCannotGoAreRefusedBeforeAnythingIsFetchedOrRecorded)
{
    AIMessage withImage;
    withImage.content = u"What is this?"_s;
    withImage.imageDataURLs = {u"data:image/png;base64,iVBORw0KGgo="_s};
    struct Row {
        QString model;
        QList<AIMessage> messages;
        ProviderError error;
    };
    // A name of blanks and tabs counts as no model, although blanks around a real name are passed
    // on unchanged. The image row has a usable model and is refused for its content alone.
    const Row rows[] = {
        {u" \t  "_s, conversation(), ProviderError::notConfigured()},
        {u""_s, conversation(), ProviderError::notConfigured()},
        {u"test-model"_s, {withImage}, ProviderError::modelLacksVision()},
    };
    for (const Row& row : rows) {
        // The script holds a reply that would succeed, so a turn that wrongly got this far would
        // be seen as a request and not fail for lack of a reply.
        ScriptedRelay relay({QList<QByteArray>{}});
        auto venice = provider(relay.transport());
        AIConfiguration c = configuration();
        c.model = row.model;
        EXPECT_EQ(thrownBy([&] { venice->send(row.messages, c, {}); }), row.error);
        EXPECT_TRUE(source->verifiedModels().isEmpty());
        EXPECT_EQ(relay.requestCount(), 0u);
        EXPECT_TRUE(entries().isEmpty());
    }
}

TEST_F(VeniceE2EEProviderTest, RelayRefusalsAreRetriedOnceWithAFreshProof)
{
    const QList<QByteArray> emptyBody;
    // The number of tries stands for both the requests to the relay and the verified ledger
    // entries. The number of forgets says how often the cached proof was dropped.
    struct Row {
        const char* name;
        std::vector<ScriptedRelay::Reply> replies;
        std::optional<ProviderError> error;  // none: a stream is returned
        int tries;
        int forgets;
        QStringList logLines;
    };
    const QString refused = u"Sealed turn refused upstream (HTTP %1); asking for a fresh proof and trying once more"_s;
    const QString refusedAgain = u"Sealed turn refused again after a fresh proof (HTTP %1)"_s;
    // A 500 or 502 drops the proof and tries once more, and a second refusal drops it again and
    // reports the later status: "500 then 504" gives two tries, two forgets and error 504. A 504
    // on the first try is final and keeps the proof. Statuses 401, 403 and 429 are final as well,
    // and they do not drop the proof whenever they come, so "500 then 401" has one forget.
    const Row rows[] = {
        {"500 twice", {500, 500}, ProviderError::privateCloudUnavailable(500), 2, 2,
         {refused.arg(500), refusedAgain.arg(500)}},
        {"504 first", {504}, ProviderError::privateCloudUnavailable(504), 1, 0,
         {u"Sealed turn timed out upstream (HTTP 504); not retried"_s}},
        {"500 then 504", {500, 504}, ProviderError::privateCloudUnavailable(504), 2, 2,
         {refused.arg(500), refusedAgain.arg(504)}},
        {"502 then success", {502, emptyBody}, std::nullopt, 2, 1, {refused.arg(502)}},
        {"500 then 401", {500, 401}, ProviderError::authenticationFailed(), 2, 1, {refused.arg(500)}},
        {"401", {401}, ProviderError::authenticationFailed(), 1, 0, {}},
        {"403", {403}, ProviderError::authenticationFailed(), 1, 0, {}},
        {"429", {429}, ProviderError::rateLimited(), 1, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ledger.clear();
        // A new source for each row, since its lists of calls only grow. It must be replaced
        // before provider() is called, which passes on the current one.
        source = std::make_shared<ScriptedEnclaveSource>(clock);
        source->script({ScriptedEnclaveSource::answer(enclave())});
        ScriptedRelay relay(row.replies);
        auto venice = provider(relay.transport());

        ProviderTest::LogCapture log;
        if (row.error) {
            EXPECT_EQ(thrownBy([&] { venice->send(conversation(), configuration(), {}); }), *row.error);
        } else {
            // The stream is dropped unread. The empty body would matter only to a reader, and what
            // counts here is that send returns.
            EXPECT_NO_THROW(venice->send(conversation(), configuration(), {}));
        }
        QStringList sealedTurnLines = log.lines().filter(u"Sealed turn"_s);
        EXPECT_EQ(sealedTurnLines, row.logLines);
        EXPECT_EQ(relay.requestCount(), std::size_t(row.tries));
        EXPECT_EQ(source->forgottenModels(), QStringList(row.forgets, u"test-model"_s));
        EXPECT_EQ(verifiedEntryCount(), row.tries);
        // Equal to the number of verified entries, so a refusal by the relay adds no refusal entry
        // of its own: the proofs were good.
        EXPECT_EQ(entries().size(), row.tries);
    }
}

TEST_F(VeniceE2EEProviderTest, AttestationFailuresBecomeTheLocalFallbackWithARefusalEntry)
{
    using ServiceFailure = VeniceAttestationService::Failure;
    const VeniceAttestationVerifier::Failure refusedProof(VeniceAttestationVerifier::Failure::Kind::nonceMismatch);
    struct Row {
        const char* name;
        ScriptedEnclaveSource::Step failure;
        ProviderError error;
        QStringList logLines;
    };
    // A proof that was fetched but does not hold gives enclaveUnverified with its own notice.
    // Failing to get a proof gives privateCloudBusy, even for an exception of an unrelated type.
    // The 429 row logs two lines because that status is asked for twice, while the 503 row logs
    // one.
    const Row rows[] = {
        {"proof refused", ScriptedEnclaveSource::fail(refusedProof),
         ProviderError::enclaveUnverified(refusedProof.fallbackNotice()),
         {u"Venice attestation refused: "_s + refusedProof.describe()}},
        {"rate limited twice", ScriptedEnclaveSource::fail(ServiceFailure::http(429)),
         ProviderError::privateCloudBusy(busySentence), {retryLine, u"Venice attestation rate limited"_s}},
        {"other status", ScriptedEnclaveSource::fail(ServiceFailure::http(503)),
         ProviderError::privateCloudBusy(fallbackNotice), {u"Venice attestation unavailable"_s}},
        {"transport", ScriptedEnclaveSource::fail(ServiceFailure::transport(u"connection refused"_s)),
         ProviderError::privateCloudBusy(fallbackNotice), {u"Venice attestation unavailable"_s}},
        {"bad endpoint", ScriptedEnclaveSource::fail(ServiceFailure::badEndpoint()),
         ProviderError::privateCloudBusy(fallbackNotice), {u"Venice attestation unavailable"_s}},
        {"any other error", ScriptedEnclaveSource::fail(std::runtime_error("boom")),
         ProviderError::privateCloudBusy(fallbackNotice), {u"Venice attestation unavailable"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ledger.clear();
        // A single step repeats, so the second request in the rate-limited row fails in the same
        // way as the first.
        source->script({row.failure});
        ScriptedRelay relay({QList<QByteArray>{}});
        auto venice = provider(relay.transport());
        AIConfiguration c = configuration();
        c.purpose = u"summary"_s;
        c.carrying = {SensitiveData::memory};
        c.ledgerTurn = QUuid::createUuid();

        ProviderTest::LogCapture log;
        EXPECT_EQ(thrownBy([&] { venice->send(conversation(), c, {}); }), row.error);
        EXPECT_EQ(log.lines(), row.logLines);
        EXPECT_EQ(relay.requestCount(), 0u);
        ASSERT_EQ(entries().size(), 1);
        const ProofLedger::Entry entry = entries().front();
        EXPECT_EQ(entry.place, ProofLedgerPlace::enclaveRefused(u"test-model"_s));
        EXPECT_EQ(entry.turn, c.ledgerTurn);
        // The ledger note is the very text of the error, so the record and the message shown for
        // the turn cannot differ.
        EXPECT_EQ(entry.note, row.error.text());
        EXPECT_EQ(entry.purpose, u"summary"_s);
        EXPECT_EQ(entry.carrying, c.carrying);
        EXPECT_EQ(entry.startedAt, clock.now());
        // Without an accepted proof there is nothing to attach, and the list of accepted servers
        // comes from the source instead of from a proof.
        EXPECT_FALSE(entry.attestation);
        EXPECT_EQ(entry.acceptedServersList, sourceListText);
    }
}

TEST_F(VeniceE2EEProviderTest, RateLimitedProofIsAskedForOnceMoreAfterThePause)
{
    struct Row {
        const char* name;
        double pause;
        bool secondSucceeds;
        Clock::Duration expectedGap;
    };
    // A pause of 0 removes the wait but not the second request. The last row shows that a rate
    // limit followed by a proof leaves the turn as good as any other.
    const Row rows[] = {
        {"twice, pause 2", 2.0, false, 2000ms},
        {"twice, pause 0", 0.0, false, 0ms},
        {"once, then a proof", 2.0, true, 2000ms},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ledger.clear();
        source = std::make_shared<ScriptedEnclaveSource>(clock);
        const auto rateLimited = ScriptedEnclaveSource::fail(VeniceAttestationService::Failure::http(429));
        source->script({rateLimited, row.secondSucceeds ? ScriptedEnclaveSource::answer(enclave()) : rateLimited});
        ScriptedRelay relay({QList<QByteArray>{}});
        auto venice = provider(relay.transport(), row.pause);

        ProviderTest::LogCapture log;
        if (row.secondSucceeds) {
            EXPECT_NO_THROW(venice->send(conversation(), configuration(), {}));
            // The announcement of the retry is the only attestation line here; a line about a
            // final refusal would be an extra element and fail the comparison.
            EXPECT_EQ(log.lines().filter(u"Venice attestation"_s), QStringList{retryLine});
            EXPECT_EQ(verifiedEntryCount(), 1);
            EXPECT_EQ(relay.requestCount(), 1u);
        } else {
            EXPECT_EQ(thrownBy([&] { venice->send(conversation(), configuration(), {}); }),
                      ProviderError::privateCloudBusy(busySentence));
            ASSERT_EQ(entries().size(), 1);
            EXPECT_EQ(entries().front().note, busySentence);
        }
        const auto times = source->verifyTimes();
        // Exactly two requests in all rows, so a third is never made. It also guards the access to
        // times[1] below.
        ASSERT_EQ(times.size(), 2u);
        // The provider waits on the same manual clock that stamps the calls, so the gap can be
        // compared exactly: 2.0 seconds must give 2000 ms.
        EXPECT_EQ(std::chrono::duration_cast<Clock::Duration>(times[1] - times[0]), row.expectedGap);
    }
}

TEST_F(VeniceE2EEProviderTest, CancellingDuringThePauseEndsTheTurnWithoutARefusal)
{
    std::stop_source turn;
    // Cancelling from inside the first answer puts the stop before the pause each time, without a
    // second thread or any timing.
    source->script({[&turn](std::stop_token) -> Verified {
                        turn.request_stop();  // the user cancels while the first answer is handled
                        throw VeniceAttestationService::Failure::http(429);
                    },
                    ScriptedEnclaveSource::answer(enclave())});
    ScriptedRelay relay({QList<QByteArray>{}});
    auto venice = provider(relay.transport());
    const auto before = clock.monotonicNow();

    EXPECT_EQ(thrownBy([&] { venice->send(conversation(), configuration(), {}, turn.get_token()); }),
              ProviderError::cancelled());
    EXPECT_EQ(source->verifiedModels().size(), 1);
    // The clock has not moved, so the pause was given up and not waited out. The ledger stays
    // empty because a cancelled turn is not a refused proof.
    EXPECT_EQ(clock.monotonicNow(), before);
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(relay.requestCount(), 0u);
}

TEST_F(VeniceE2EEProviderTest, AModelKeyNoSessionCanUseKeepsTheVerifiedEntryAndFallsBack)
{
    // The length and the leading 04 byte are right, but both coordinates are zero, which is not a
    // point on the curve. A check of the form alone would accept it, so the failure comes when the
    // session is set up.
    QByteArray notAPoint(65, '\0');
    notAPoint[0] = '\x04';
    source->script({ScriptedEnclaveSource::answer(enclaveWithKey(notAPoint))});
    ScriptedRelay relay({QList<QByteArray>{}});
    auto venice = provider(relay.transport());

    EXPECT_EQ(thrownBy([&] { venice->send(conversation(), configuration(), {}); }),
              ProviderError::enclaveUnverified(sessionSentence));
    EXPECT_EQ(relay.requestCount(), 0u);
    ASSERT_EQ(entries().size(), 1);
    // The proof itself held, so its entry stays as a verified one, with the unusable key in it,
    // even though the turn falls back.
    EXPECT_EQ(entries().front().place, ProofLedgerPlace::verifiedEnclave(u"test-model"_s));
    EXPECT_EQ(entries().front().attestation->modelPublicKey, notAPoint);
}

TEST_F(VeniceE2EEProviderTest, RefusedStatusesOfTheRelayAreMappedAfterAtMost8192BytesOfBody)
{
    std::atomic<int> status{500};  // declared first: the server, stopped at scope end, reads it
    LoopbackHttpServer server;
    server.post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
        response.status = status.load();
        response.set_content(std::string(20'000, 'e'), "text/plain");
    });
    server.start();
    auto venice = providerOverHttp();
    const AIConfiguration c = configuration(server.baseUrl().toString() + u"/v1"_s);
    HttpRequest request;
    request.url = c.chatCompletionsURL();
    request.method = "POST";

    // openLines gives the plain meaning of a status: 500 is serverError(500) here, while send
    // turns the same refusal into privateCloudUnavailable(500) after its retry. The 302 is
    // reported as an error too.
    const std::pair<int, ProviderError> rows[] = {
        {401, ProviderError::authenticationFailed()}, {403, ProviderError::authenticationFailed()},
        {429, ProviderError::rateLimited()},          {500, ProviderError::serverError(500)},
        {504, ProviderError::serverError(504)},       {302, ProviderError::serverError(302)},
    };
    for (const auto& [code, error] : rows) {
        // Read by the handler on the server's thread while the test runs on its own, which is why
        // the variable is atomic.
        status = code;
        EXPECT_EQ(thrownBy([&] { venice->openLines(request, c, {}); }), error) << code;
    }
}

TEST_F(VeniceE2EEProviderTest, ErrorBodyIsReadNoFurtherThanTheLimit)
{
    // 40 lines of 500 bytes with their line feeds: 20,000 bytes, of which only 8192 are read.
    auto [producer, lines] = AsyncStream<QByteArray>::make();
    // The letter changes from line to line, so the check of the first 1000 bytes also proves the
    // order of the lines.
    for (int i = 0; i < 40; ++i)
        producer.yield(QByteArray(499, 'a' + char(i % 26)));
    producer.finish();

    const QByteArray body = VeniceE2EEProvider::readErrorBody(lines);
    EXPECT_EQ(body.size(), VeniceE2EEProvider::errorBodyLimit);
    EXPECT_EQ(body.left(1000), QByteArray(499, 'a') + '\n' + QByteArray(499, 'b') + '\n');
    int unread = 0;
    while (lines.next())
        ++unread;
    // Sixteen lines make 8000 bytes and the seventeenth brings the total to 8500, which is cut to
    // 8192. The other 23 lines must still be in the stream.
    EXPECT_EQ(unread, 40 - 17);

    auto [shortProducer, shortLines] = AsyncStream<QByteArray>::make();
    shortProducer.yield("{\"error\":");
    shortProducer.yield("\"busy\"}");
    shortProducer.finish();
    // Each line gets its line feed back, the last one included, so a body below the limit ends
    // with one as well.
    EXPECT_EQ(VeniceE2EEProvider::readErrorBody(shortLines), QByteArray("{\"error\":\n\"busy\"}\n"));
}

TEST_F(VeniceE2EEProviderTest, ARelayAnswerWithoutBodyEndsTheStreamAsEmpty)
{
    LoopbackHttpServer server;
    server.post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content("", "text/event-stream");
    });
    server.start();
    auto venice = providerOverHttp();

    // The status is 200, so send returns normally. That nothing came is known only at the end of
    // the stream, so the error is met while collecting.
    auto stream = venice->send(conversation(), configuration(server.baseUrl().toString() + u"/v1"_s), {});
    const auto got = collect(stream);
    EXPECT_TRUE(got.events.isEmpty());
    EXPECT_EQ(got.error, ProviderError::emptyResponse());
}

TEST_F(VeniceE2EEProviderTest, UnreachableRelayIsANetworkFailure)
{
    int port = 0;
    {
        // A server that has been started and stopped again yields a port on which nothing should
        // be listening, so the connection is refused.
        LoopbackHttpServer gone;
        gone.start();
        port = gone.port();
    }
    auto venice = providerOverHttp();
    const AIConfiguration c = configuration(u"http://127.0.0.1:%1/v1"_s.arg(port));
    HttpRequest request;
    request.url = c.chatCompletionsURL();
    request.method = "POST";
    EXPECT_EQ(thrownBy([&] { venice->openLines(request, c, {}); }), ProviderError::networkUnavailable());
}

TEST(VeniceE2EEProviderTransportError, NetworkFailuresMapToTheTurnsErrors)
{
    // A ProviderError passes through unchanged, and cancellation, timeout and an unreachable host
    // keep errors of their own. The remaining rows, among them a bad URL and an exception of an
    // unrelated type, become networkUnavailable.
    const std::pair<std::exception_ptr, ProviderError> rows[] = {
        {std::make_exception_ptr(CancelledError()), ProviderError::cancelled()},
        {std::make_exception_ptr(ProviderError::rateLimited()), ProviderError::rateLimited()},
        {std::make_exception_ptr(NetworkError::make(NetworkError::Kind::timedOut)), ProviderError::networkTimeout()},
        {std::make_exception_ptr(NetworkError::make(NetworkError::Kind::badURL)), ProviderError::networkUnavailable()},
        {std::make_exception_ptr(NetworkError::make(NetworkError::Kind::cannotConnectToHost)),
         ProviderError::networkUnavailable()},
        {std::make_exception_ptr(NetworkError::make(NetworkError::Kind::hostUnreachable)),
         ProviderError::hostUnreachable()},
        {std::make_exception_ptr(std::runtime_error("other")), ProviderError::networkUnavailable()},
    };
    for (const auto& [error, expected] : rows)
        EXPECT_EQ(VeniceE2EEProvider::transportError(error), expected);
}

}  // namespace
