#include "providers/VeniceReplyReader.h"

#include "privatecloud/VeniceE2EESession.h"

namespace VeniceReplyReader {
std::optional<StreamChunk> parseChunk(QByteArrayView) { return std::nullopt; }
void readReply(AsyncStream<QByteArray>::Consumer&, const VeniceE2EESession&, AsyncStream<AIStreamEvent>::Producer& events,
               std::stop_token)
{
    events.finish();
}
QString undecryptableSentence() { return {}; }
QString unsealedSentence() { return {}; }
}  // namespace VeniceReplyReader
