#pragma once

#include "providers/AIToolCall.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

#include <map>
#include <optional>

// Reads what a chat-completions server sends back: the lines of a streamed reply (server-sent
// events, one JSON chunk per "data:" line), a whole reply, and an error body. Pure functions and
// one accumulator that the reader of a reply owns.
namespace OpenAIStreamParser {

// The result of parsing one line.
struct ToolAwareEvent {
    enum class Kind { delta, toolCallFragment, finished, done, ignored };

    Kind kind = Kind::ignored;
    QString text;  // delta: the piece (never empty); finished: the finish reason as sent
    qint64 index = 0;
    std::optional<QString> id;
    std::optional<QString> name;
    QString arguments;

    static ToolAwareEvent delta(QString piece) { return {Kind::delta, std::move(piece), 0, {}, {}, {}}; }
    static ToolAwareEvent toolCallFragment(qint64 index, std::optional<QString> id, std::optional<QString> name,
                                           QString arguments)
    {
        return {Kind::toolCallFragment, {}, index, std::move(id), std::move(name), std::move(arguments)};
    }
    static ToolAwareEvent finished(QString reason) { return {Kind::finished, std::move(reason), 0, {}, {}, {}}; }
    static ToolAwareEvent done() { return {Kind::done, {}, 0, {}, {}, {}}; }
    static ToolAwareEvent ignored() { return {}; }

    friend bool operator==(const ToolAwareEvent&, const ToolAwareEvent&) = default;
};

// What a line carries: the end marker, nothing, or the first choice of a chunk.
struct DataPayload {
    enum class Kind { nothing, endMarker, choice };
    Kind kind = Kind::nothing;
    QJsonObject choice;
};

DataPayload dataPayload(QByteArrayView line);
// Whether a line is the stream's end marker, "data: [DONE]" (blanks around either part allowed).
// Parses no JSON: cheap enough to ask of every line as it arrives.
bool isEndMarker(QByteArrayView line);
// The choice's "delta"."content", else its "message"."content", when a string.
std::optional<QString> deltaText(const QJsonObject& choice);
// The events of one line, never empty: text, then the tool-call fragments, then the finish reason.
QList<ToolAwareEvent> parseLine(QByteArrayView line);

// The tool calls of one streamed reply, assembled from their fragments.
class ToolCallAccumulator {
public:
    void add(qint64 index, const std::optional<QString>& id, const std::optional<QString>& name,
             const QString& arguments);
    // The finished calls in first-seen order; a call that never got a name is dropped.
    QList<AIToolCall> toolCalls() const;
    bool isEmpty() const { return m_order.isEmpty(); }

private:
    struct Partial {
        std::optional<QString> id;
        std::optional<QString> name;
        QString arguments;
    };
    std::map<qint64, Partial> m_partials;
    QList<qint64> m_order;
};

// A call from its parts: arguments trimmed ("{}" when empty), "call_<index>" when there is no id.
AIToolCall makeToolCall(qint64 index, const std::optional<QString>& id, const QString& name, const QString& arguments);

// A whole reply read at once.
struct Response {
    QString text;
    QList<AIToolCall> toolCalls;
    std::optional<QString> finishReason;
};

// Throws ProviderError::malformedResponse for a body that is no chat-completions reply. Does not
// judge an empty reply.
Response parseResponse(const QByteArray& body);

// The server's message in an error body, on one line and cut to 160 characters, for the log.
std::optional<QString> errorMessage(const QByteArray& body);

}  // namespace OpenAIStreamParser
