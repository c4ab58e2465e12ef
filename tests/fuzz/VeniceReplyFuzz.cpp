// The private cloud's sealed reply: every line of the input goes to the chunk reader, and the lines
// together are read as one reply by a fixed session. A line "S<text>" becomes a chunk whose content
// is <text> sealed to the session's key and "R" a chunk with a reasoning field, so the fuzzer reaches
// the thinking split and the tool-call block through real sealed pieces; every other line is read as
// the server sent it. The events must keep their order and never show the tool-call block.

#include "FuzzSupport.h"

#include "app/ProviderError.h"
#include "privatecloud/Secp256k1.h"
#include "privatecloud/VeniceE2EESession.h"
#include "providers/ProviderSupport.h"
#include "providers/TextToolPrompt.h"
#include "providers/VeniceReplyReader.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Sealing costs a key agreement: inputs seal at most this many lines.
constexpr int sealedLinesLimit = 32;

VeniceAttestationVerifier::Verified enclaveWithKey(QByteArray modelPublicKey)
{
    VeniceAttestationVerifier::Verified enclave;
    enclave.model = u"fuzz"_s;
    enclave.modelPublicKey = std::move(modelPublicKey);
    return enclave;
}

// The reading session, and a second one whose model key is the reader's own key: what it seals,
// the reader opens, as if the server had sealed it.
struct Sessions {
    Sessions()
        : reader(enclaveWithKey(Secp256k1::KeyPair::generate().publicKey())),
          server(enclaveWithKey(reader.sessionKey().publicKey()))
    {
    }
    VeniceE2EESession reader;
    VeniceE2EESession server;
};

const Sessions& sessions()
{
    static const Sessions made;
    return made;
}

QByteArray chunkLine(const QJsonObject& delta)
{
    const QJsonObject chunk{{u"choices"_s, QJsonArray{QJsonObject{{u"delta"_s, delta}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact);
}

QList<QByteArray> replyLines(const QByteArray& input)
{
    QList<QByteArray> lines;
    int sealedLines = 0;
    for (const QByteArray& line : input.split('\n')) {
        if (line.startsWith('S') && sealedLines < sealedLinesLimit) {
            ++sealedLines;
            const QString text = QString::fromUtf8(line.mid(1));
            lines.append(chunkLine(QJsonObject{{u"content"_s, sessions().server.seal(text)}}));
        } else if (line == "R") {
            lines.append(chunkLine(QJsonObject{{u"reasoning"_s, u"thinking"_s}}));
        } else {
            lines.append(line);
        }
    }
    return lines;
}

void checkChunks(const QList<QByteArray>& lines)
{
    for (const QByteArray& line : lines) {
        if (!line.startsWith("data:"))
            continue;
        const QByteArrayView payload = ProviderSupport::trimBlanks(QByteArrayView(line).sliced(5));
        FUZZ_CHECK(VeniceReplyReader::parseChunk(payload) == VeniceReplyReader::parseChunk(payload));
    }
}

void checkReply(const QList<QByteArray>& lines)
{
    auto [lineProducer, lineConsumer] = AsyncStream<QByteArray>::make();
    for (const QByteArray& line : lines)
        lineProducer.yield(line);
    lineProducer.finish();
    auto [eventProducer, eventConsumer] = AsyncStream<AIStreamEvent>::make();
    VeniceReplyReader::readReply(lineConsumer, sessions().reader, eventProducer, {});

    QString text;
    int thinking = 0;
    int texts = 0;
    int toolCalls = 0;
    int truncated = 0;
    try {
        while (const std::optional<AIStreamEvent> event = eventConsumer.next()) {
            FUZZ_CHECK(truncated == 0);
            switch (event->kind()) {
            case AIStreamEvent::Kind::thinking:
                FUZZ_CHECK(thinking == 0 && texts == 0 && toolCalls == 0);
                ++thinking;
                break;
            case AIStreamEvent::Kind::text:
                FUZZ_CHECK(toolCalls == 0);
                FUZZ_CHECK(!event->textPiece().isEmpty());
                text += event->textPiece();
                ++texts;
                break;
            case AIStreamEvent::Kind::toolCalls:
                FUZZ_CHECK(toolCalls == 0);
                FUZZ_CHECK(!event->calls().isEmpty());
                for (const AIToolCall& call : event->calls())
                    FUZZ_CHECK(call.id.startsWith(u"venice-"_s) && !call.name.isEmpty());
                ++toolCalls;
                break;
            case AIStreamEvent::Kind::truncatedByTokenLimit:
                ++truncated;
                break;
            }
        }
    } catch (const ProviderError& error) {
        // The lines ended cleanly: only the reply's own endings can fail it, and the two that mean
        // "no answer" come with no text and no calls.
        const bool noAnswer = error == ProviderError::emptyResponse() ||
                              error == ProviderError::enclaveUnverified(VeniceReplyReader::unsealedSentence());
        FUZZ_CHECK(noAnswer || error == ProviderError::enclaveUnverified(VeniceReplyReader::undecryptableSentence()));
        if (noAnswer)
            FUZZ_CHECK(texts == 0 && toolCalls == 0 && truncated == 0);
    }
    // The block of calls never reaches the user as text.
    FUZZ_CHECK(!text.contains(toolCallsStartMarker));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    sessions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> lines = replyLines(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    checkChunks(lines);
    checkReply(lines);
    return 0;
}
