// The local runtime's newline-delimited JSON chat stream: a body, cut anywhere, split into lines
// and read into reply events by the provider's own stream reader; every cut gives the same events
// and the same ending.

#include "FuzzSupport.h"

#include "app/ProviderError.h"
#include "network/EgressSession.h"
#include "providers/OllamaNativeProvider.h"

#include <optional>

namespace {

struct Reading {
    QList<AIStreamEvent> events;
    std::optional<ProviderError> error;
    bool refusedLine = false;
};

Reading read(const QList<QByteArray>& pieces)
{
    Reading reading;
    auto [lineProducer, lineConsumer] = AsyncStream<QByteArray>::make();
    try {
        for (QByteArray& line : EgressSession::splitLines(pieces))
            lineProducer.yield(std::move(line));
    } catch (const std::exception&) {
        reading.refusedLine = true;
        return reading;
    }
    lineProducer.finish();

    auto [eventProducer, eventConsumer] = AsyncStream<AIStreamEvent>::make();
    OllamaNativeProvider::streamLines(lineConsumer, eventProducer, {});
    try {
        while (std::optional<AIStreamEvent> event = eventConsumer.next()) {
            if (event->kind() == AIStreamEvent::Kind::text)
                FUZZ_CHECK(!event->textPiece().isEmpty());
            reading.events.append(std::move(*event));
        }
    } catch (const ProviderError& error) {
        reading.error = error;
    }
    // A reply ends in text, tool calls or an error: never in nothing.
    FUZZ_CHECK(reading.error || !reading.events.isEmpty());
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

    const Reading whole = read({body});
    const Reading pieces = read(Fuzz::cut(body, cuts));
    FUZZ_CHECK(whole.refusedLine == pieces.refusedLine);
    FUZZ_CHECK(whole.events == pieces.events);
    FUZZ_CHECK(whole.error == pieces.error);
    return 0;
}
