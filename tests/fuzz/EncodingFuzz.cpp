// The strict Base64 and Hex codecs: a text that decodes is the one canonical encoding of what it
// decodes to, the byte and the UTF-16 readers agree, and any bytes survive encoding.

#include "FuzzSupport.h"

#include "support/Encoding.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromLatin1(bytes);
    // The same bytes widened to UTF-16 code units in pairs, so non-Latin-1 units are read too.
    const QString wide = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);

    for (const Base64::Alphabet alphabet : {Base64::Alphabet::standard, Base64::Alphabet::url}) {
        const std::optional<QByteArray> decoded = Base64::decode(QByteArrayView(bytes), alphabet);
        FUZZ_CHECK(Base64::decode(QStringView(text), alphabet) == decoded);
        if (decoded)
            FUZZ_CHECK(Base64::encode(*decoded, alphabet) == bytes);
        if (const std::optional<QByteArray> wideDecoded = Base64::decode(QStringView(wide), alphabet))
            FUZZ_CHECK(Base64::encodeToString(*wideDecoded, alphabet) == wide);
        FUZZ_CHECK(Base64::decode(Base64::encode(bytes, alphabet), alphabet) == bytes);
        FUZZ_CHECK(Base64::decode(QStringView(Base64::encodeToString(bytes, alphabet)), alphabet) == bytes);
    }

    const std::optional<QByteArray> decoded = Hex::decode(QByteArrayView(bytes));
    FUZZ_CHECK(Hex::decode(QStringView(text)) == decoded);
    if (decoded)
        FUZZ_CHECK(Hex::encode(*decoded) == bytes.toLower());
    if (const std::optional<QByteArray> wideDecoded = Hex::decode(QStringView(wide)))
        FUZZ_CHECK(Hex::encodeToString(*wideDecoded) == wide.toLower());
    FUZZ_CHECK(Hex::decode(Hex::encode(bytes)) == bytes);
    FUZZ_CHECK(Hex::decode(QStringView(Hex::encodeToString(bytes))) == bytes);
    return 0;
}
