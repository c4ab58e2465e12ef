// The line splitter of streamed bodies: the same lines whatever pieces the body arrives in, none
// with a line feed or longer than the maximum, and a refusal (an over-long line) for every cut or
// for none. The maximum is small (chosen by the input) so that inputs of fuzzing size reach it.

#include "FuzzSupport.h"

#include "network/EgressSession.h"

namespace {

struct Split {
    QList<QByteArray> lines;
    bool refused = false;
};

Split split(const QList<QByteArray>& pieces, qsizetype maximumLineLength)
{
    Split result;
    try {
        result.lines = EgressSession::splitLines(pieces, maximumLineLength);
    } catch (const std::exception&) {
        result.refused = true;
    }
    return result;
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
    const std::uint8_t limit = input.takeByte();
    const qsizetype maximumLineLength = limit == 0 ? LineSplitter::defaultMaximumLineLength : limit;
    const QList<qsizetype> cuts = input.takeCuts();
    const QByteArray body = input.rest();

    const Split whole = split({body}, maximumLineLength);
    const Split pieces = split(Fuzz::cut(body, cuts), maximumLineLength);
    FUZZ_CHECK(whole.refused == pieces.refused);
    // Refused exactly when a line (without the carriage return before its end) is too long.
    bool tooLong = false;
    for (const QByteArray& line : body.split('\n'))
        tooLong = tooLong || line.size() - (line.endsWith('\r') ? 1 : 0) > maximumLineLength;
    FUZZ_CHECK(whole.refused == tooLong);
    if (whole.refused)
        return 0;
    FUZZ_CHECK(whole.lines == pieces.lines);

    // Every line feed ends one line; what follows the last one is a line too unless it is empty or a
    // lone carriage return. One carriage return before a line feed is not part of the line.
    QByteArray tail = body.mid(body.lastIndexOf('\n') + 1);
    if (tail.endsWith('\r'))
        tail.chop(1);
    FUZZ_CHECK(whole.lines.size() == body.count('\n') + (tail.isEmpty() ? 0 : 1));
    for (const QByteArray& line : whole.lines)
        FUZZ_CHECK(!line.contains('\n') && line.size() <= maximumLineLength);
    if (!body.contains('\r')) {
        QByteArray expected = body;
        if (expected.endsWith('\n'))
            expected.chop(1);
        FUZZ_CHECK(whole.lines.join('\n') == expected);
    }
    return 0;
}
