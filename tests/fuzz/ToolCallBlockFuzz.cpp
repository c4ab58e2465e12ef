// The block of tool calls a model writes in text: any text between the markers gives calls with
// distinct ids in entry order and a trimmed, non-empty name, or nothing.

#include "FuzzSupport.h"

#include "providers/ToolCallBlockParser.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString block = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<AIToolCall> calls = parseToolCallBlock(block, u"turn"_s);

    qsizetype previous = -1;
    for (const AIToolCall& call : calls) {
        FUZZ_CHECK(call.id.startsWith(u"turn-"_s));
        bool isNumber = false;
        const qsizetype position = call.id.sliced(5).toLongLong(&isNumber);
        FUZZ_CHECK(isNumber && position > previous);
        previous = position;
        FUZZ_CHECK(!call.name.isEmpty() && call.name == call.name.trimmed());
        (void)call.summaryLine();
    }
    return 0;
}
