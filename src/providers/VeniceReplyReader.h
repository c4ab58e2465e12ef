#pragma once

#include "providers/AIStreamEvent.h"
#include "support/AsyncStream.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>
#include <stop_token>

class VeniceE2EESession;

// Reads the private cloud's streamed answer into a turn's events. The relay answers with
// server-sent events in the chat-completions chunk format whose answer text is sealed to the turn's
// session key: every sealed piece is opened, pieces that did not arrive sealed are counted and
// dropped, a leading think section is separated from the answer, and the text tool-call block is
// held back from the user and turned into tool calls at the end.
namespace VeniceReplyReader {

// One chunk of the stream.
struct StreamChunk {
    std::optional<QString> content;
    std::optional<QString> finishReason;
    bool hasReasoning = false;

    friend bool operator==(const StreamChunk&, const StreamChunk&) = default;
};

// The chunk of one "data:" payload: the first choice's delta content, its finish reason and whether
// reasoning came beside it. Nothing for a payload that is not a JSON object with a non-empty
// "choices" array of objects.
std::optional<StreamChunk> parseChunk(QByteArrayView payload);

// Reads `lines` until they end, "[DONE]" arrives, `stop` fires or a failure occurs, yielding the
// events into `events`, and always finishes `events`: normally, or with a ProviderError. Runs on
// the calling thread.
void readReply(AsyncStream<QByteArray>::Consumer& lines, const VeniceE2EESession& session,
               AsyncStream<AIStreamEvent>::Producer& events, std::stop_token stop);

// The sentences of a reply that cannot be used.
QString undecryptableSentence();
QString unsealedSentence();

}  // namespace VeniceReplyReader
