// The chat-completions stream parser: a streamed body, cut anywhere, split into lines and read line
// by line with the tool-call fragments assembled; the same body read as a whole reply and as an
// error body.

#include "FuzzSupport.h"

#include "app/ProviderError.h"
#include "network/EgressSession.h"
#include "providers/OpenAIStreamParser.h"

using namespace OpenAIStreamParser;

namespace {

struct Reading {
    QList<ToolAwareEvent> events;
    QList<AIToolCall> calls;
};

Reading read(const QList<QByteArray>& pieces)
{
    Reading reading;
    ToolCallAccumulator accumulator;
    const QList<QByteArray> lines = EgressSession::splitLines(pieces);
    for (const QByteArray& line : lines) {
        const QList<ToolAwareEvent> events = parseLine(line);
        FUZZ_CHECK(!events.isEmpty());
        for (const ToolAwareEvent& event : events) {
            if (event.kind == ToolAwareEvent::Kind::delta)
                FUZZ_CHECK(!event.text.isEmpty());
            if (event.kind == ToolAwareEvent::Kind::toolCallFragment)
                accumulator.add(event.index, event.id, event.name, event.arguments);
        }
        reading.events += events;
    }
    reading.calls = accumulator.toolCalls();
    for (const AIToolCall& call : std::as_const(reading.calls)) {
        FUZZ_CHECK(!call.id.isEmpty());
        FUZZ_CHECK(!call.argumentsJSON.isEmpty());
        FUZZ_CHECK(call.argumentsJSON == call.argumentsJSON.trimmed());
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const QList<qsizetype> cuts = input.takeCuts();
    const QByteArray body = input.rest();

    try {
        const Reading whole = read({body});
        const Reading pieces = read(Fuzz::cut(body, cuts));
        FUZZ_CHECK(whole.events == pieces.events);
        FUZZ_CHECK(whole.calls == pieces.calls);
    } catch (const std::exception&) {
        // An over-long line; the line splitter's own target checks that every cut refuses it.
    }

    try {
        const Response response = parseResponse(body);
        for (const AIToolCall& call : response.toolCalls)
            FUZZ_CHECK(!call.argumentsJSON.isEmpty());
    } catch (const ProviderError&) {
    }

    if (const std::optional<QString> message = errorMessage(body)) {
        FUZZ_CHECK(!message->isEmpty());
        FUZZ_CHECK(!message->contains(u'\n'));
    }
    return 0;
}
