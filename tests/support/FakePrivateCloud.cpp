/*
 * Plays both halves of a confidential-computing relay: it proves an identity over the attestation
 * route and then holds a sealed chat under the same key. The constructor makes the server key, the
 * GPU chains and an allow-list, and takes the list's measurements from the same fields that later
 * go into the quotes, so an unfaulted document agrees with what the tests are told to expect.
 * Requests run on server threads and share one State with the test's setters and getters, guarded
 * by a single mutex. Scripted statuses are used up first; after them the selected fault decides
 * where a document or a reply departs from the correct one.
 */
#include "support/FakePrivateCloud.h"

#include "TestGpuEvidence.h"
#include "TestPki.h"
#include "TestQuote.h"
#include "TestSealing.h"

#include "privatecloud/VeniceBootEvent.h"
#include "privatecloud/VeniceReviewedConfiguration.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

#include <deque>

namespace TestSupport {

namespace {

// The allow-list is keyed by this name, and documents and chat chunks carry it, so a client that
// looks up its stack by model finds the entry.
const QString servedModel = QStringLiteral("zaravel-test-model");

// The deployment's configuration text: a reviewed prefix, the host label and a reviewed suffix.
const QByteArray composePrefix = "services:\n  relay:\n    hostname: ";
const QByteArray composeHostLabel = "node-1";
const QByteArray composeSuffix = "\n    image: relay@sha256:0123\n";
// Built during static initialisation, which follows the order of definition within a file: the
// three pieces must stay above this line or they would be joined while still empty.
const QByteArray composeText = composePrefix + composeHostLabel + composeSuffix;
// Goes both into the replayed boot log behind rtmr3 and into the document's info, and the two must
// agree.
const QByteArray instanceID(20, '\x5a');

// An image the allow-list does not name, and an address that is not the server's.
const QByteArray unlistedMRTD(48, '\x66');
const QByteArray otherAddress(20, '\x77');

// Gives lower-case digits without a prefix. The nonce check in the attestation handler depends on
// that exact form.
QString hex(QByteArrayView bytes) { return QString::fromLatin1(bytes.toByteArray().toHex()); }

// One list serves both the quote's rtmr3 and the allow-listed stack, so the two cannot drift
// apart. The entries without a value are those that belong to a deployment; listedFields() hands
// the compose hash and the instance id to the replay separately.
QList<VeniceBootEvent> bootEvents()
{
    return {{QStringLiteral("system-preparing"), QString()},
            {QStringLiteral("compose-hash"), std::nullopt},
            {QStringLiteral("instance-id"), std::nullopt},
            {QStringLiteral("key-provider"), QStringLiteral("74657374206b6579")},
            {QStringLiteral("system-ready"), QString()}};
}

// Describes the text by the length and hash of its two ends. Here that is 33 bytes of prefix and
// 30 of suffix around the 6-byte host label, 69 in all; the label is covered by neither hash, so
// another label would still fit this configuration.
VeniceReviewedConfiguration reviewedConfiguration()
{
    VeniceReviewedConfiguration configuration;
    configuration.id = QStringLiteral("test-relay.1");
    configuration.label = QStringLiteral("Test relay configuration");
    configuration.prefixLength = composePrefix.size();
    configuration.prefixSHA256 = VeniceReviewedConfiguration::sha256Hex(composePrefix);
    configuration.suffixLength = composeSuffix.size();
    configuration.suffixSHA256 = VeniceReviewedConfiguration::sha256Hex(composeSuffix);
    return configuration;
}

// The quote's fields of a server that runs the listed stack with the configuration text above.
TestQuote::Fields listedFields()
{
    TestQuote::Fields fields;
    // Must be set before rtmr3, which takes the compose hash out of this field.
    fields.mrconfigid = VeniceReviewedConfiguration::expectedMRConfigID(composeText);
    // The compose hash is the 32 bytes after the leading 0x01 of mrconfigid.
    fields.rtmr3 = VeniceBootEvent::replay(bootEvents(), fields.mrconfigid.mid(1, 32), instanceID).value();
    return fields;
}

// The shared quote signers with a PCK leaf for the same key that expired before `before`.
TestQuote::Signers expiredSigners(const QDateTime& before)
{
    // A copy, so that replacing the leaf below leaves the shared signers valid for other quotes.
    TestQuote::Signers signers = TestQuote::Signers::shared();
    TestPki::CertificateOptions leaf;
    leaf.commonName = QStringLiteral("Test PCK");
    leaf.notBefore = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // With the fixed verification time of 1 June 2026, 12:00 UTC, the leaf ends on 2 May 2026,
    // well clear of any small clock tolerance.
    leaf.notAfter = before.addDays(-30);
    // Only the leaf is new. It keeps the old leaf key and issuer, so the quote's signature and the
    // pinned root still match and the expiry is the one thing left to object to.
    signers.pck.leaf = TestPki::makeCertificate(signers.pck.leafKey, signers.pck.intermediateKey,
                                                signers.pck.intermediate, leaf);
    return signers;
}

// One chunk of a streamed chat completion.
std::string chunk(const QJsonObject& delta, const QJsonValue& finishReason = QJsonValue::Null)
{
    // The finish reason stays null on content chunks; only the closing chunk passes one.
    const QJsonObject choice{{QStringLiteral("index"), 0},
                             {QStringLiteral("delta"), delta},
                             {QStringLiteral("finish_reason"), finishReason}};
    const QJsonObject object{{QStringLiteral("id"), QStringLiteral("chatcmpl-test")},
                             {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                             {QStringLiteral("model"), servedModel},
                             {QStringLiteral("choices"), QJsonArray{choice}}};
    // Compact JSON has no line breaks, so a chunk fits into a single "data:" line of the event
    // stream.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

void respondWithStatus(httplib::Response& response, int status)
{
    response.status = status;
    response.set_content(R"({"error":{"message":"scripted status"}})", "application/json");
}

// Another hexadecimal digit in place of the last one: one byte of the tag changes.
QString withLastDigitChanged(QString sealed)
{
    // The replacement always differs from the original: "ab3" becomes "ab0" and "ab0" becomes
    // "ab1". The text keeps its length and remains valid hexadecimal, so it still decodes. An
    // empty text is returned as it is.
    if (!sealed.isEmpty())
        sealed.back() = sealed.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    return sealed;
}

}  // namespace

// Everything the handlers and the test share. The two member functions do not lock: their caller
// must already hold the mutex, and locking it again inside them would be an error because
// std::mutex is not recursive.
struct FakePrivateCloud::State {
    mutable std::mutex mutex;

    TestSealing::KeyPair serverKey;
    QByteArray address;  // 20 bytes
    TestPki::Chain firstGPU;
    TestPki::Chain secondGPU;
    VeniceMeasurementAllowlist allowlist;
    // Fixed rather than read from the clock, so the proofs give the same result on whatever day
    // the tests run.
    QDateTime verificationTime = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    std::optional<TestQuote::Signers> expired;  // made when first needed

    Fault fault = Fault::none;
    QStringList answer{QStringLiteral("Hello from the enclave.")};
    // Both status queues are consumed from the front, one entry per request.
    std::deque<int> chatStatuses;
    std::deque<int> attestationStatuses;

    std::vector<AttestationRequest> attestationRequests;
    int chatRequestCount = 0;
    std::vector<ChatRequest> chatRequests;

    QByteArray document(const QString& model, const QByteArray& nonce, QByteArray& quote);
    void answerChat(const httplib::Request& request, httplib::Response& response);
};

// The attestation document for `nonce`, with this server's faults applied; `quote` receives the quote.
QByteArray FakePrivateCloud::State::document(const QString& model, const QByteArray& nonce, QByteArray& quote)
{
    Q_UNUSED(model);  // the server answers for the model it serves, whatever was asked
    TestQuote::Fields fields = listedFields();
    // Only the MRTD changes; the other measurements keep their listed values, so a refusal can be
    // traced to this field.
    if (fault == Fault::wrongMeasurement)
        fields.mrtd = unlistedMRTD;
    // The fault touches the quote alone. The document below still names the real signing address,
    // which makes the two disagree.
    const QByteArray boundAddress = fault == Fault::wrongKeyBinding ? otherAddress : address;
    // Lays out 64 bytes: 20 of address, 12 zeros, then 32 of nonce. Cutting and padding the nonce
    // keeps that total whatever its length, though the handler only lets 32-byte nonces through.
    fields.reportData = boundAddress + QByteArray(12, '\0') + nonce.left(32).leftJustified(32, '\0');

    // Points either at the shared signers or at the set cached in this State; both outlive the
    // call.
    const TestQuote::Signers* signers = &TestQuote::Signers::shared();
    if (fault == Fault::expiredChain) {
        if (!expired)
            expired = expiredSigners(verificationTime);
        signers = &*expired;
    }
    quote = TestQuote::build(fields, *signers).bytes;

    // Two items, one per GPU chain, made for the same nonce as the quote. gpuCount() must be
    // changed along with this list.
    const QJsonObject gpuEvidence = TestGpuEvidence::evidence(
        nonce, {TestGpuEvidence::goodItem(firstGPU, nonce, QStringLiteral("HOPPER")),
                TestGpuEvidence::goodItem(secondGPU, nonce, QStringLiteral("HOPPER"))},
        QStringLiteral("HOPPER"));
    // The same text that mrconfigid was computed from, so a client can hash it and compare.
    const QJsonObject tcbInfo{{QStringLiteral("app_compose"), QString::fromUtf8(composeText)}};
    const QJsonObject info{{QStringLiteral("tcb_info"), tcbInfo}, {QStringLiteral("instance_id"), hex(instanceID)}};
    // "verified" stays true under every fault. A client that believed this claim instead of
    // checking the proofs would therefore accept a bad document and fail its test.
    const QJsonObject object{
        {QStringLiteral("model"), servedModel},
        {QStringLiteral("verified"), true},
        {QStringLiteral("nonce"), hex(nonce)},
        {QStringLiteral("intel_quote"), hex(quote)},
        {QStringLiteral("signing_key"), hex(serverKey.publicKey)},
        {QStringLiteral("signing_address"), QStringLiteral("0x") + hex(address)},
        {QStringLiteral("nvidia_payload"), TestGpuEvidence::text(gpuEvidence)},
        {QStringLiteral("tee_provider"), QStringLiteral("tdx")},
        {QStringLiteral("info"), info},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Opens the two sealed messages, records them and streams the answer sealed to the client's key.
void FakePrivateCloud::State::answerChat(const httplib::Request& request, httplib::Response& response)
{
    ChatRequest recorded;
    recorded.clientPublicKeyHex = QString::fromStdString(request.get_header_value("X-Venice-TEE-Client-Pub-Key"));
    recorded.modelPublicKeyHex = QString::fromStdString(request.get_header_value("X-Venice-TEE-Model-Pub-Key"));
    recorded.signingAlgorithm = QString::fromStdString(request.get_header_value("X-Venice-TEE-Signing-Algo"));
    recorded.authorization = QString::fromStdString(request.get_header_value("Authorization"));

    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    recorded.model = body.value(u"model").toString();
    const QJsonArray messages = body.value(u"messages").toArray();
    // Gives nothing when the role is not the expected one, so a swapped system and user message
    // counts as unopened.
    const auto openMessage = [&](qsizetype index, const char* role) -> std::optional<QString> {
        const QJsonObject message = messages.at(index).toObject();
        if (message.value(u"role").toString() != QLatin1String(role))
            return std::nullopt;
        return TestSealing::open(message.value(u"content").toString(), serverKey.privateKey);
    };
    // Exactly two messages are expected; with any other number neither is opened and the request
    // ends in the 400 below.
    const std::optional<QString> system = messages.size() == 2 ? openMessage(0, "system") : std::nullopt;
    const std::optional<QString> user = messages.size() == 2 ? openMessage(1, "user") : std::nullopt;
    recorded.systemText = system.value_or(QString());
    recorded.userText = user.value_or(QString());
    // Recorded before the checks, so a refused request is visible to the test too, with empty text
    // for a message that did not open.
    chatRequests.push_back(recorded);

    // A usable key is 65 bytes, an uncompressed curve point: one format byte and two 32-byte
    // coordinates. The model key is compared without regard to case, since hex() writes lower case
    // and a client may not.
    const QByteArray clientKey = QByteArray::fromHex(recorded.clientPublicKeyHex.toLatin1());
    if (!system || !user || clientKey.size() != 65
        || recorded.modelPublicKeyHex.compare(hex(serverKey.publicKey), Qt::CaseInsensitive) != 0) {
        // A relay cannot serve a request its server cannot open or answer.
        respondWithStatus(response, 400);
        return;
    }

    std::vector<std::string> events;
    // Cleared after the first piece, so in an answer of three pieces only the first is altered and
    // the other two still open.
    bool tamperPending = fault == Fault::tamperedReplyChunk;
    for (const QString& piece : answer) {
        QString content = piece;
        if (fault != Fault::unsealedReply) {
            content = TestSealing::seal(piece, clientKey);
            if (tamperPending) {
                content = withLastDigitChanged(content);
                tamperPending = false;
            }
        }
        events.push_back(chunk({{QStringLiteral("content"), content}}));
    }
    // The end is marked twice: a chunk with an empty delta and the reason "stop", then the bare
    // [DONE] line, which is not JSON. The default one-piece answer thus makes three events.
    events.push_back(chunk(QJsonObject{}, QStringLiteral("stop")));
    events.push_back("[DONE]");
    LoopbackHttpServer::respondServerSentEvents(response, events);
}

// Runs without the lock because no handler can be called before start(). The order matters: the
// address comes from the server key, and the second GPU chain from the first.
FakePrivateCloud::FakePrivateCloud() : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.serverKey = TestSealing::generate();
    // An Ethereum-style address: the format byte is dropped, the remaining 64 bytes are hashed to
    // 32, and the last 20 are kept.
    state.address = TestSealing::keccak256(state.serverKey.publicKey.mid(1)).right(20);
    state.firstGPU = TestGpuEvidence::gpuChain();
    state.secondGPU = TestGpuEvidence::gpuChain(state.firstGPU);

    // The same function supplies the fields of each quote, so the listed values match by
    // construction. rtmr3 is not listed as a value; the boot events stand in for it, since it
    // depends on the deployment.
    const TestQuote::Fields fields = listedFields();
    VeniceMeasurementAllowlist::Stack stack;
    stack.label = QStringLiteral("Test enclave stack");
    stack.mrtd = hex(fields.mrtd);
    stack.rtmr0 = hex(fields.rtmr0);
    stack.rtmr1 = hex(fields.rtmr1);
    stack.rtmr2 = hex(fields.rtmr2);
    stack.configurations = {reviewedConfiguration()};
    stack.bootEvents = bootEvents();
    stack.requiresGPUEvidence = true;
    state.allowlist.stacks.insert(servedModel, {stack});
    // The date given here lies after the fixed verification time of 1 June 2026.
    state.allowlist.source =
        VeniceMeasurementAllowlist::Source::signedList(3, QDateTime(QDate(2026, 12, 31), QTime(0, 0), Qt::UTC));

    m_server.get("/v1/attestation", [this](const httplib::Request& request, httplib::Response& response) {
        State& s = *m_state;
        // Held until the handler returns, so requests are answered one at a time and a setting
        // cannot change halfway through a document.
        const std::lock_guard lock(s.mutex);
        AttestationRequest recorded;
        recorded.model = QString::fromStdString(request.get_param_value("model"));
        const std::string nonceText = request.get_param_value("nonce");
        recorded.nonce = QByteArray::fromHex(QByteArray::fromStdString(nonceText));
        // Comes before the nonce check, so a scripted status is served even for a malformed nonce.
        // With {503, 429} the first two requests get those statuses and the third gets a document.
        if (!s.attestationStatuses.empty()) {
            const int status = s.attestationStatuses.front();
            s.attestationStatuses.pop_front();
            s.attestationRequests.push_back(recorded);
            respondWithStatus(response, status);
            return;
        }
        // The length alone is not enough, because fromHex() skips characters that are not
        // hexadecimal. Encoding the bytes again and comparing catches these, and also upper-case
        // digits: only 64 lower-case digits pass.
        if (recorded.nonce.size() != 32 || hex(recorded.nonce) != QString::fromStdString(nonceText)) {
            s.attestationRequests.push_back(recorded);
            respondWithStatus(response, 400);
            return;
        }
        // Fills recorded.quote as well, so the record must be stored after this call.
        const QByteArray document = s.document(recorded.model, recorded.nonce, recorded.quote);
        s.attestationRequests.push_back(recorded);
        response.set_content(document.toStdString(), "application/json");
    });
    m_server.post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
        State& s = *m_state;
        const std::lock_guard lock(s.mutex);
        // Counts scripted answers too, while chatRequests only grows in answerChat(). After two
        // scripted statuses and one normal answer the count is 3 and the list holds one entry.
        ++s.chatRequestCount;
        if (!s.chatStatuses.empty()) {
            const int status = s.chatStatuses.front();
            s.chatStatuses.pop_front();
            respondWithStatus(response, status);
            return;
        }
        s.answerChat(request, response);
    });
}

// Stops the server while State still exists, since the handlers reach it through this object.
FakePrivateCloud::~FakePrivateCloud() { m_server.stop(); }

void FakePrivateCloud::start() { m_server.start(); }

// The suffix matches the routes registered in the constructor, so a client appends only
// "/attestation" or "/chat/completions".
QString FakePrivateCloud::baseURL() const { return m_server.baseUrl().toString() + QStringLiteral("/v1"); }

VeniceAttestationVerifier::Pins FakePrivateCloud::pins() const
{
    VeniceAttestationVerifier::Pins pins;
    // Taken from the shared signers even under expiredChain, whose replacement leaf hangs below
    // the same root.
    pins.quote.intelRootSha256 = TestQuote::Signers::shared().pck.rootPin();
    pins.quote.quotingEnclaveMRSigner = TestQuote::expectedMRSigner();
    // Read from default fields, which listedFields() leaves unchanged here, so it equals the value
    // in the served quotes.
    pins.quote.quotingEnclaveProductID = TestQuote::Fields().qeProductID;
    const std::lock_guard lock(m_state->mutex);
    pins.nvidiaRootSha256 = m_state->firstGPU.rootPin();
    return pins;
}

VeniceMeasurementAllowlist FakePrivateCloud::allowlist() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->allowlist;
}

QString FakePrivateCloud::model() const { return servedModel; }

QDateTime FakePrivateCloud::verificationTime() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->verificationTime;
}

// Faults replace one another; only one is active at a time, and it applies from the next request
// handled.
void FakePrivateCloud::setFault(Fault fault)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->fault = fault;
}

// An empty list is allowed and yields a stream with just the finishing chunk and [DONE].
void FakePrivateCloud::setAnswer(QStringList pieces)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->answer = std::move(pieces);
}

// Replaces whatever is still queued instead of adding to it, so an empty vector returns the relay
// to normal answers.
void FakePrivateCloud::setChatStatuses(std::vector<int> statuses)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->chatStatuses.assign(statuses.begin(), statuses.end());
}

void FakePrivateCloud::setAttestationStatuses(std::vector<int> statuses)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->attestationStatuses.assign(statuses.begin(), statuses.end());
}

// Includes requests answered with a scripted status or refused for their nonce, as each of them is
// recorded.
int FakePrivateCloud::attestationRequestCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return int(m_state->attestationRequests.size());
}

// Returns a copy made under the lock, so the test can walk through it while the server goes on
// recording.
std::vector<FakePrivateCloud::AttestationRequest> FakePrivateCloud::attestationRequests() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->attestationRequests;
}

int FakePrivateCloud::chatRequestCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->chatRequestCount;
}

std::vector<FakePrivateCloud::ChatRequest> FakePrivateCloud::chatRequests() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->chatRequests;
}

// The key whose hexadecimal form a document gives as signing_key and which a chat request must
// name in its model key header.
QByteArray FakePrivateCloud::modelPublicKey() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->serverKey.publicKey;
}

int FakePrivateCloud::gpuCount() const { return 2; }

}  // namespace TestSupport
