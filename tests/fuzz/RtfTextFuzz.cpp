// The RTF reader of attached documents: any bytes are read without a crash, a hang or unbounded
// memory, and what comes out is never longer than what went in. Text outside any control word or
// group reads back unchanged.

#include "FuzzSupport.h"

#include "documents/RTFTextReader.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> text = RTFTextReader::plainText(bytes);
    qsizetype start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\r' || bytes[start] == '\n'))
        ++start;
    FUZZ_CHECK(text.has_value() == bytes.sliced(start).startsWith("{\\rtf"));
    if (text) {
        // Every character comes from at least one byte of the input.
        FUZZ_CHECK(text->size() <= bytes.size());
    }

    // Plain words in a document read back as they are.
    QByteArray words;
    for (const char c : bytes) {
        if ((c >= 'a' && c <= 'z') || c == ' ')
            words.append(c);
    }
    const std::optional<QString> plain = RTFTextReader::plainText("{\\rtf1 " + words + "}");
    FUZZ_CHECK(plain.has_value() && *plain == QString::fromLatin1(words));
    return 0;
}
