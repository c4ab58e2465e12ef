#include "providers/VeniceReplyReader.h"

#include "providers/ProviderSupport.h"
#include "providers/TextToolReplyReader.h"
#include "providers/VeniceE2EEProvider.h"

#include "app/ProviderError.h"
#include "privatecloud/VeniceE2EESession.h"
#include "support/Cancellation.h"
#include "support/Encoding.h"
#include "support/Log.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>
#include <QtCore/QUuid>

using namespace Qt::StringLiterals;

namespace VeniceReplyReader {

namespace {

// The hex digits of a sealed empty text: ephemeral key, nonce and tag.
constexpr qsizetype smallestSealedLength = 2 * VeniceE2EESession::sealedOverhead;

// Whether `content` can be a sealed piece at all. Anything shorter than a sealed empty text, or with
// a character that is no hex digit, arrived in the clear.
bool looksSealed(const QString& content)
{
    if (content.size() < smallestSealedLength)
        return false;
    for (const QChar c : content) {
        if (c.unicode() > 0x7f || Hex::digitValue(char(c.unicode())) < 0)
            return false;
    }
    return true;
}

std::optional<QString> stringValue(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString newCallIDPrefix()
{
    return u"venice-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

// The state of one reply while its lines are read. The text tool-call reader separates thinking
// from the answer and holds back the block of calls; this class adds what the sealed stream needs:
// opening each piece, counting the pieces that came in the clear, and when to signal thinking.
class ReplyState {
public:
    ReplyState(const VeniceE2EESession& session, AsyncStream<AIStreamEvent>::Producer& events)
        : m_session(session), m_events(events)
    {
    }

    // Consumes one line. False when the reply's data has ended ("[DONE]"). Throws
    // VeniceE2EESession::Failure when a sealed piece does not open.
    bool handleStreamLine(QByteArrayView line)
    {
        if (!line.startsWith("data:"))
            return true;
        const QByteArrayView payload = ProviderSupport::trimBlanks(line.sliced(5));
        if (payload == "[DONE]")
            return false;
        const std::optional<StreamChunk> chunk = parseChunk(payload);
        if (!chunk)
            return true;

        if (chunk->finishReason == u"length"_s)
            m_truncated = true;
        if (chunk->hasReasoning) {
            m_reader.setReasoningSeparate(true);
            if (!answerStarted())
                signalThinking();
        }
        if (!chunk->content || chunk->content->isEmpty())
            return true;
        if (!looksSealed(*chunk->content)) {
            ++m_unsealedCount;
            return true;
        }
        readAnswerPiece(m_session.open(*chunk->content));
        return true;
    }

    // The end of a reply whose lines ended, normally or at "[DONE]".
    void finishReply()
    {
        const TextToolReplyReader::Ending ending = m_reader.finish(m_callIDPrefix);
        if (ending.droppedBareThinking)
            Log::aiProvider().error(u"Venice reply carried thinking inside the answer with no opening tag; it was dropped");
        if (!ending.text.isEmpty())
            m_events.yield(AIStreamEvent::text(ending.text));

        if (!ending.calls.isEmpty()) {
            m_events.yield(AIStreamEvent::toolCalls(ending.calls));
            endNormally();
        } else if (ending.blockFound) {
            Log::aiProvider().error(u"Venice tool block did not parse");
            endNormally();
        } else if (answerStarted()) {
            endNormally();
        } else if (m_unsealedCount == 0) {
            m_events.finishWithError(std::make_exception_ptr(ProviderError::emptyResponse()));
        } else {
            Log::aiProvider().error(u"Venice reply carried %1 unsealed chunks and nothing sealed", m_unsealedCount);
            m_events.finishWithError(std::make_exception_ptr(ProviderError::enclaveUnverified(unsealedSentence())));
        }
    }

private:
    // Answer text has come out of the splitter (shown or still held back by the block search).
    bool answerStarted() const { return !m_reader.buffer().text().isEmpty(); }

    void signalThinking()
    {
        if (m_thinkingSignalled)
            return;
        m_thinkingSignalled = true;
        m_events.yield(AIStreamEvent::thinking());
    }

    void readAnswerPiece(const QString& opened)
    {
        const QString shown = m_reader.read(opened);
        if (!shown.isEmpty()) {
            m_events.yield(AIStreamEvent::text(shown));
            return;
        }
        // Everything held back while the model reasons inside a think block: say it is thinking.
        if (m_reader.splitter().phase() == ThinkTagSplitter::Phase::inside)
            signalThinking();
    }

    void endNormally()
    {
        if (m_unsealedCount > 0)
            Log::aiProvider().error(u"Venice reply carried %1 unsealed chunks; they were dropped", m_unsealedCount);
        if (m_truncated)
            m_events.yield(AIStreamEvent::truncatedByTokenLimit());
        m_events.finish();
    }

    const VeniceE2EESession& m_session;
    AsyncStream<AIStreamEvent>::Producer& m_events;
    TextToolReplyReader m_reader;
    const QString m_callIDPrefix = newCallIDPrefix();
    qint64 m_unsealedCount = 0;
    bool m_thinkingSignalled = false;
    bool m_truncated = false;
};

}  // namespace

std::optional<StreamChunk> parseChunk(QByteArrayView payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue choices = document.object().value(u"choices"_s);
    if (!ProviderSupport::isArrayOfObjects(choices) || choices.toArray().isEmpty())
        return std::nullopt;
    const QJsonObject choice = choices.toArray().first().toObject();

    StreamChunk chunk;
    const QJsonValue deltaValue = choice.value(u"delta"_s);
    if (deltaValue.isObject()) {
        const QJsonObject delta = deltaValue.toObject();
        std::optional<QString> reasoning = stringValue(delta.value(u"reasoning_content"_s));
        if (!reasoning)
            reasoning = stringValue(delta.value(u"reasoning"_s));
        chunk.hasReasoning = reasoning && !reasoning->isEmpty();
        chunk.content = stringValue(delta.value(u"content"_s));
    }
    chunk.finishReason = stringValue(choice.value(u"finish_reason"_s));
    return chunk;
}

void readReply(AsyncStream<QByteArray>::Consumer& lines, const VeniceE2EESession& session,
               AsyncStream<AIStreamEvent>::Producer& events, std::stop_token stop)
{
    // Either the turn's stop or the consumer going away ends the wait for the next line.
    std::stop_source cancel;
    const std::stop_callback onStop(stop, [&cancel] { cancel.request_stop(); });
    const std::stop_callback onConsumerGone(events.stopToken(), [&cancel] { cancel.request_stop(); });
    const std::stop_token cancelled = cancel.get_token();

    ReplyState state(session, events);
    try {
        for (;;) {
            throwIfStopRequested(cancelled);
            const std::optional<QByteArray> line = lines.next(cancelled);
            if (!line || !state.handleStreamLine(*line))
                break;
        }
        throwIfStopRequested(cancelled);
        state.finishReply();
    } catch (const CancelledError&) {
        events.finishWithError(std::make_exception_ptr(ProviderError::cancelled()));
    } catch (const VeniceE2EESession::Failure&) {
        Log::aiProvider().error(u"Venice reply chunk did not decrypt");
        events.finishWithError(std::make_exception_ptr(ProviderError::enclaveUnverified(undecryptableSentence())));
    } catch (const ProviderError& error) {
        events.finishWithError(std::make_exception_ptr(error));
    } catch (...) {
        events.finishWithError(std::make_exception_ptr(VeniceE2EEProvider::transportError(std::current_exception())));
    }
    // The reply is over: no further line is wanted, so the transfer may stop.
    lines.cancel();
}

QString undecryptableSentence()
{
    return u"A reply from the private cloud could not be decrypted, so this reply is from the model on your computer."_s;
}

QString unsealedSentence()
{
    return u"A reply from the private cloud did not arrive encrypted, so this reply is from the model on your computer."_s;
}

}  // namespace VeniceReplyReader
