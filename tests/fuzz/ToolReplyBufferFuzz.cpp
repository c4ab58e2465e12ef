// The reply buffer of the text tool-call protocol: a reply cut anywhere into parts shows the same
// text and finds the same block as the reply in one part; no shown text ever holds the start
// marker or half of a surrogate pair that the reply does not split.

#include "FuzzSupport.h"

#include "providers/TextToolPrompt.h"
#include "providers/ToolReplyBuffer.h"

namespace {

struct Reading {
    QString shown;
    QString block;
    bool blockStarted;
};

Reading read(const QList<QString>& parts)
{
    ToolReplyBuffer buffer;
    QString shown;
    for (const QString& part : parts) {
        const QString piece = buffer.append(part);
        // Shown text continues what was shown before and is the reply's text from there.
        FUZZ_CHECK(buffer.text().sliced(shown.size()).startsWith(piece));
        shown += piece;
        FUZZ_CHECK(buffer.emitted() == shown.size());
        // A cut between the halves of a pair the reply holds whole is never shown.
        if (!shown.isEmpty() && shown.back().isHighSurrogate() && buffer.text().size() > shown.size()
            && buffer.text().at(shown.size()).isLowSurrogate())
            FUZZ_CHECK(buffer.blockStarted());
    }
    shown += buffer.takeUnsentText();
    FUZZ_CHECK(!shown.contains(toolCallsStartMarker));
    FUZZ_CHECK(buffer.text().startsWith(shown));
    return {shown, buffer.blockText(), buffer.blockStarted()};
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
    const QString reply = QString::fromUtf8(input.rest());

    const Reading whole = read({reply});
    const Reading pieces = read(Fuzz::cut(reply, cuts));
    FUZZ_CHECK(whole.shown == pieces.shown);
    FUZZ_CHECK(whole.block == pieces.block);
    FUZZ_CHECK(whole.blockStarted == pieces.blockStarted);
    FUZZ_CHECK(whole.blockStarted == reply.contains(toolCallsStartMarker));
    return 0;
}
