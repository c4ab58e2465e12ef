/*
 * Sends a chat turn to a model in a verified enclave, with the conversation sealed before it
 * leaves. Each attempt obtains a proof, records it in the ledger, builds an encryption session
 * from it, flattens and seals the conversation, and opens the reply as a stream of lines. A
 * detached task then reads those lines with the same session and feeds the event stream the caller
 * receives. Failures before that stream exists are thrown as ProviderError, and only those can
 * lead to the second attempt; later ones no longer pass through send().
 */
#include "providers/VeniceE2EEProvider.h"

#include "providers/OpenAICompatibleProvider.h"
#include "providers/OpenAIStreamParser.h"
#include "providers/ProviderSupport.h"
#include "providers/TextToolPrompt.h"
#include "providers/VeniceReplyReader.h"

#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkError.h"
#include "network/ProofLedger.h"
#include "privatecloud/VeniceAttestationService.h"
#include "privatecloud/VeniceE2EESession.h"
#include "privatecloud/VeniceEnclaveSource.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/Task.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using ProviderSupport::isSuccess;

bool carriesImages(const QList<AIMessage>& messages)
{
    return std::any_of(messages.begin(), messages.end(),
                       [](const AIMessage& message) { return !message.imageDataURLs.isEmpty(); });
}

// Picks out the errors that send() may answer with a second attempt; every other kind gives
// nothing and is rethrown unchanged.
std::optional<int> serverErrorStatus(const ProviderError& error)
{
    if (error.kind() == ProviderError::Kind::serverError)
        return error.statusCode();
    return std::nullopt;
}

// Moves the body's lines into `out` until they end, fail or the reader goes away. A reader that went
// away ends the stream normally; a failure ends it with the failure as a ProviderError. Dropping the
// body's lines at the end stops the transfer.
void relayLines(AsyncStream<QByteArray>::Consumer& body, AsyncStream<QByteArray>::Producer& out,
                std::stop_token shutdown)
{
    // body.next() takes a single token, so both reasons to stop are joined in one source. The
    // source is declared before the callbacks, which refer to it, so it is destroyed after them.
    std::stop_source stopReading;
    const std::stop_callback onReaderGone(out.stopToken(), [&stopReading] { stopReading.request_stop(); });
    const std::stop_callback onShutdown(shutdown, [&stopReading] { stopReading.request_stop(); });
    const std::stop_token cancelled = stopReading.get_token();
    try {
        while (true) {
            std::optional<QByteArray> line = body.next(cancelled);
            // A line that arrives together with a stop request is discarded, not passed on.
            if (!line || cancelled.stop_requested())
                break;
            out.yield(std::move(*line));
        }
        out.finish();
    } catch (...) {
        // Stopping may surface as an exception from next(). The token tells that apart from a real
        // transport failure, so a cancelled read does not end in an error.
        if (cancelled.stop_requested())
            out.finish();
        else
            out.finishWithError(std::make_exception_ptr(VeniceE2EEProvider::transportError(std::current_exception())));
    }
    body.cancel();
}

}  // namespace

VeniceE2EEProvider::VeniceE2EEProvider(std::shared_ptr<VeniceEnclaveSource> attestation,
                                       std::shared_ptr<EgressSession> injectedSession, Transport transport,
                                       double proofRetryPause, Clock* clock, ProofLedger* ledger)
    : m_attestation(std::move(attestation)), m_injectedSession(std::move(injectedSession)),
      m_transport(std::move(transport)), m_proofRetryPause(proofRetryPause), m_clock(clock), m_ledger(ledger)
{
}

VeniceE2EEProvider::~VeniceE2EEProvider() = default;

// Makes at most two attempts. A server error other than 504 drops the kept proof and tries again;
// any other error leaves at once. With server errors 500 and then 503, the caller gets
// privateCloudUnavailable(503).
AIEventStream VeniceE2EEProvider::send(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                       const QList<AITool>& tools, std::stop_token stop)
{
    if (ProviderSupport::trimBlanks(configuration.model).isEmpty())
        throw ProviderError::notConfigured();
    // Checked before any proof is requested: the flattened transcript has no place for images, so
    // they would otherwise be lost without notice.
    if (carriesImages(messages))
        throw ProviderError::modelLacksVision();

    // Only the status is kept from the first failure, so the second attempt runs outside the catch
    // block and its own errors are handled separately.
    int firstStatus = 0;
    try {
        return attempt(messages, configuration, tools, stop);
    } catch (const ProviderError& error) {
        const std::optional<int> status = serverErrorStatus(error);
        if (!status)
            throw;
        firstStatus = *status;
    }

    if (firstStatus == 504) {
        Log::aiProvider().error(u"Sealed turn timed out upstream (HTTP 504); not retried");
        throw ProviderError::privateCloudUnavailable(504);
    }
    Log::aiProvider().error(u"Sealed turn refused upstream (HTTP %1); asking for a fresh proof and trying once more",
                            firstStatus);
    // Must come before the second attempt, so that it asks for a new proof instead of meeting the
    // same refusal with the old one.
    m_attestation->forget(configuration.model);

    try {
        return attempt(messages, configuration, tools, stop);
    } catch (const ProviderError& error) {
        const std::optional<int> status = serverErrorStatus(error);
        if (!status)
            throw;
        Log::aiProvider().error(u"Sealed turn refused again after a fresh proof (HTTP %1)", *status);
        // The second proof did not help either, so it is dropped as well and the next turn starts
        // with a new one.
        m_attestation->forget(configuration.model);
        throw ProviderError::privateCloudUnavailable(*status);
    }
}

// One complete try, from proof to open stream. No request with the conversation is built until the
// proof has been verified and the session exists. Every proof failure except a cancellation is
// written to the ledger before it is thrown.
AIEventStream VeniceE2EEProvider::attempt(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                          const QList<AITool>& tools, std::stop_token stop)
{
    std::optional<VeniceAttestationVerifier::Verified> enclave;
    try {
        enclave.emplace(obtainEnclave(configuration.model, stop));
    } catch (const VeniceAttestationVerifier::Failure& failure) {
        // The proof was obtained but did not pass. This gives enclaveUnverified, while a proof
        // that could not be fetched gives privateCloudBusy below. The ledger and the error carry
        // the same notice.
        Log::aiProvider().error(u"Venice attestation refused: %1", Log::pub(failure.describe()));
        const QString notice = failure.fallbackNotice();
        recordRefusal(notice, configuration);
        throw ProviderError::enclaveUnverified(notice);
    } catch (const CancelledError&) {
        // A cancelled turn says nothing about the enclave, so no refusal is recorded.
        throw ProviderError::cancelled();
    } catch (const VeniceAttestationService::Failure& failure) {
        // Reached with 429 only after obtainEnclave() has already asked twice, so the busy
        // sentence is used instead of the general notice.
        if (failure.kind() == VeniceAttestationService::Failure::Kind::http && failure.statusCode() == 429) {
            Log::aiProvider().error(u"Venice attestation %1", Log::pub(u"rate limited"_s));
            recordRefusal(busySentence(), configuration);
            throw ProviderError::privateCloudBusy(busySentence());
        }
        Log::aiProvider().error(u"Venice attestation %1", Log::pub(u"unavailable"_s));
        recordRefusal(privateCloudFallbackNotice(), configuration);
        throw ProviderError::privateCloudBusy(privateCloudFallbackNotice());
    } catch (...) {
        Log::aiProvider().error(u"Venice attestation %1", Log::pub(u"unavailable"_s));
        recordRefusal(privateCloudFallbackNotice(), configuration);
        throw ProviderError::privateCloudBusy(privateCloudFallbackNotice());
    }

    // Has to run before the session is made, because the proof's contents are moved into it. The
    // ledger therefore shows a verified enclave even if the session or the request fails
    // afterwards.
    recordVerified(*enclave, configuration);

    std::shared_ptr<const VeniceE2EESession> session;
    try {
        session = std::make_shared<const VeniceE2EESession>(std::move(*enclave));
    } catch (...) {
        throw ProviderError::enclaveUnverified(sessionSentence());
    }

    const FlattenedTranscript transcript =
        flattenTranscript(messages, configuration.systemPrompt, tools, configuration.thinksLonger);
    const HttpRequest request = makeRequest(transcript.systemText, transcript.userText, *session, configuration);

    // An injected transport replaces openLines() entirely, including its error body limit, end
    // marker check and mapping of HTTP statuses, so it has to report failures itself.
    AsyncStream<QByteArray>::Consumer lines =
        m_transport ? m_transport(request, stop) : openLines(request, configuration, stop);

    auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
    // The task outlives this call, so it shares ownership of the lines, the event producer and the
    // session. The session must be the one that sealed the request, since the reader is given it
    // for the reply.
    auto sharedLines = std::make_shared<AsyncStream<QByteArray>::Consumer>(std::move(lines));
    auto events = std::make_shared<AsyncStream<AIStreamEvent>::Producer>(std::move(producer));
    Task::detach([sharedLines, events, session](std::stop_token shutdown) {
        // The consumer going away and shutdown both stop the reader, and with it the lines.
        std::stop_source stopReading;
        const std::stop_callback onConsumerGone(events->stopToken(), [&stopReading] { stopReading.request_stop(); });
        const std::stop_callback onShutdown(shutdown, [&stopReading] { stopReading.request_stop(); });
        VeniceReplyReader::readReply(*sharedLines, *session, *events, stopReading.get_token());
        sharedLines->cancel();
    });
    // A structured binding is not moved implicitly on return, so the move is written out.
    return std::move(consumer);
}

// Asks a second time only when the first answer is HTTP 429. Any other failure, and whatever the
// second request throws, goes straight to attempt(), which turns it into a ProviderError.
VeniceAttestationVerifier::Verified VeniceE2EEProvider::obtainEnclave(const QString& model, std::stop_token stop)
{
    try {
        return m_attestation->verify(model, stop);
    } catch (const VeniceAttestationService::Failure& failure) {
        if (failure.kind() != VeniceAttestationService::Failure::Kind::http || failure.statusCode() != 429)
            throw;
    }
    Log::aiProvider().info(u"Venice attestation rate limited; asking once more after a short pause");
    // The pause is in seconds: 0.25 becomes 250 milliseconds. Zero or less asks again at once.
    if (m_proofRetryPause > 0) {
        Clock& clock = m_clock ? *m_clock : Clock::system();
        const auto pause = std::chrono::milliseconds(std::llround(m_proofRetryPause * 1000.0));
        // An interrupted sleep means the turn was stopped; attempt() turns this exception into
        // ProviderError::cancelled().
        if (!clock.sleepFor(pause, stop))
            throw CancelledError();
    }
    return m_attestation->verify(model, stop);
}

// Only the two texts are sealed. The model name, temperature and token limit stand unsealed in the
// body, and the offered tools appear nowhere but inside the sealed system text.
HttpRequest VeniceE2EEProvider::makeRequest(const QString& systemText, const QString& userText,
                                            const VeniceE2EESession& session, const AIConfiguration& configuration)
{
    HttpRequest request;
    request.url = configuration.chatCompletionsURL();
    request.addressAsWritten = configuration.baseURLString;
    request.refuseAddress = configuration.plainHttpAddressRefusal();
    request.method = "POST";
    request.timeout = ProviderSupport::timeoutOf(configuration.requestTimeout);
    request.headers.set("Content-Type", "application/json");
    if (configuration.apiKey && !configuration.apiKey->isEmpty())
        request.headers.set("Authorization", "Bearer " + configuration.apiKey->toUtf8());
    // Both keys come from the session that seals the texts below and later reads the reply, so
    // headers and body must be made from the same one.
    request.headers.set("X-Venice-TEE-Client-Pub-Key", session.sessionKey().publicKey().toHex());
    request.headers.set("X-Venice-TEE-Model-Pub-Key", session.modelKey().toHex());
    request.headers.set("X-Venice-TEE-Signing-Algo", "ecdsa");

    // Each text is sealed on its own, the system text first, so each has its own ephemeral key.
    const QString sealedSystem = session.seal(systemText);
    const QString sealedUser = session.seal(userText);
    const QJsonObject body{
        {u"model"_s, configuration.model},
        {u"messages"_s,
         QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, sealedSystem}},
                    QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, sealedUser}}}},
        {u"stream"_s, true},
        {u"temperature"_s, configuration.temperature},
        {u"max_tokens"_s, configuration.maxOutputTokens},
        {u"venice_parameters"_s, QJsonObject{{u"include_venice_system_prompt"_s, false}}},
    };
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

// Returns once the response status is known, so a refused request is thrown here, where send() can
// still react to it. On success the lines are relayed by a task of their own.
AsyncStream<QByteArray>::Consumer VeniceE2EEProvider::openLines(const HttpRequest& request,
                                                                const AIConfiguration& configuration,
                                                                std::stop_token stop)
{
    const std::shared_ptr<EgressSession> session =
        m_injectedSession ? m_injectedSession : AppNetwork::session(EgressFeature::aiModel, configuration.carrying);

    HttpRequest limited = request;
    // A refused request's body is read only as far as it is kept, however long the relay makes it.
    limited.maxErrorBodyBytes = errorBodyLimit;
    // The reply is whole at its end marker, whoever closes the connection after it.
    limited.endOfReply = &OpenAIStreamParser::isEndMarker;
    std::optional<StreamedResponse> response;
    try {
        response.emplace(session->stream(limited, stop));
    } catch (...) {
        throw transportError(std::current_exception());
    }

    // The refused body is read first and the stream cancelled after it. A transport failure during
    // that reading is thrown in place of the status error.
    if (!isSuccess(response->statusCode)) {
        try {
            readErrorBody(response->lines);
        } catch (...) {
            throw transportError(std::current_exception());
        }
        response->lines.cancel();
        throw OpenAICompatibleProvider::errorForStatus(response->statusCode);
    }

    auto [producer, consumer] = AsyncStream<QByteArray>::make();
    auto body = std::make_shared<AsyncStream<QByteArray>::Consumer>(std::move(response->lines));
    auto out = std::make_shared<AsyncStream<QByteArray>::Producer>(std::move(producer));
    Task::detach([body, out](std::stop_token shutdown) { relayLines(*body, *out, shutdown); });
    return std::move(consumer);
}

// The limit is checked between lines, so the last line may overshoot and the result is cut
// afterwards. With a limit of 10, lines of 6 and 8 bytes grow to 7 and then 16 bytes with their
// line breaks, and 10 are returned.
QByteArray VeniceE2EEProvider::readErrorBody(AsyncStream<QByteArray>::Consumer& lines)
{
    QByteArray body;
    while (body.size() < errorBodyLimit) {
        const std::optional<QByteArray> line = lines.next();
        if (!line)
            break;
        body += *line;
        body += '\n';
    }
    body.truncate(errorBodyLimit);
    return body;
}

// Used both while opening the request and by relayLines(), so a connection lost before the reply
// and one lost during it are translated the same way.
ProviderError VeniceE2EEProvider::transportError(const std::exception_ptr& error)
{
    return ProviderSupport::transportError(error);
}

const QString& VeniceE2EEProvider::privateCloudFallbackNotice()
{
    // Kept in a static because the function returns a reference; it is built on the first call.
    static const QString notice =
        QString::fromUtf16(Constants::displayName)
        + u" could not reach the private cloud's hardware proof, so this reply is from the model on your computer."_s;
    return notice;
}

QString VeniceE2EEProvider::busySentence()
{
    return u"The private cloud is busy right now, so this reply is from the model on your computer."_s;
}

QString VeniceE2EEProvider::sessionSentence()
{
    return QString::fromUtf16(Constants::displayName)
           + u" could not set up encryption to the private cloud, so this reply is from the model on your computer."_s;
}

namespace {

// A missing and an empty purpose both count as "chat", so a ledger entry never has a blank
// purpose.
QString purposeOf(const AIConfiguration& configuration)
{
    if (configuration.purpose && !configuration.purpose->isEmpty())
        return *configuration.purpose;
    return u"chat"_s;
}

}  // namespace

// Copies the evidence out of the proof, since attempt() moves the proof away right after this
// call.
void VeniceE2EEProvider::recordVerified(const VeniceAttestationVerifier::Verified& enclave,
                                        const AIConfiguration& configuration)
{
    ProofLedger::Attestation attestation;
    attestation.stackLabel = enclave.stack.label;
    attestation.teeProvider = enclave.teeProvider;
    attestation.quote = enclave.quote;
    attestation.nonce = enclave.nonce;
    attestation.mrtd = enclave.mrtd;
    attestation.rtmr3 = enclave.rtmr3;
    attestation.composeHash = enclave.composeHash;
    attestation.signingAddress = enclave.signingAddress;
    attestation.modelPublicKey = enclave.modelPublicKey;
    attestation.verifiedGPUCount = enclave.verifiedGPUCount;
    attestation.requiresGPUEvidence = enclave.stack.requiresGPUEvidence;
    attestation.serverClaimedVerified = enclave.serverClaimedVerified;
    attestation.verifiedAt = enclave.verifiedAt;

    ProofLedger::Entry entry;
    // The time of this record comes from the injected clock when there is one; verifiedAt above is
    // the proof's own time and may differ.
    entry.startedAt = (m_clock ? *m_clock : Clock::system()).now();
    entry.turn = configuration.ledgerTurn;
    entry.place = ProofLedger::Place::verifiedEnclave(configuration.model);
    entry.purpose = purposeOf(configuration);
    entry.carrying = configuration.carrying;
    entry.attestation = std::move(attestation);
    entry.acceptedServersList = enclave.acceptedList.description();
    ledger().record(std::move(entry));
}

// The counterpart for a proof that failed. There is no verified result to copy from, so the entry
// has a note instead of an attestation, and the accepted servers list comes from the attestation
// source.
void VeniceE2EEProvider::recordRefusal(const QString& note, const AIConfiguration& configuration)
{
    ProofLedger::Entry entry;
    entry.startedAt = (m_clock ? *m_clock : Clock::system()).now();
    entry.turn = configuration.ledgerTurn;
    entry.place = ProofLedger::Place::enclaveRefused(configuration.model);
    entry.purpose = purposeOf(configuration);
    entry.carrying = configuration.carrying;
    entry.note = note;
    entry.acceptedServersList = m_attestation->acceptedServersList();
    ledger().record(std::move(entry));
}

// Without an injected ledger, entries go to the shared one. The pointer is not owned, so an
// injected ledger has to outlive the provider's use of it.
ProofLedger& VeniceE2EEProvider::ledger() const
{
    return m_ledger ? *m_ledger : ProofLedger::shared();
}
