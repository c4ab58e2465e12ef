// The strict JSON reader and the accepted-servers list read from it. The first byte picks the
// reader: even, the JSON reader alone, whose accepted documents must write back to a text it reads
// the same way, with well-formed strings and no repeated key; odd, the list reader, over the rest
// signed at once with a key made at start, so the fuzzer gets past the signature to the fields.

#include "FuzzSupport.h"

#include "privatecloud/StrictJson.h"
#include "privatecloud/VeniceSignedMeasurementList.h"

#include <QtCore/QSet>

#include <openssl/evp.h>

namespace {

EVP_PKEY* signingKey = nullptr;

QByteArray publicKey()
{
    QByteArray raw(32, '\0');
    std::size_t length = 32;
    FUZZ_CHECK(EVP_PKEY_get_raw_public_key(signingKey, reinterpret_cast<unsigned char*>(raw.data()), &length) == 1);
    return raw;
}

QByteArray sign(QByteArrayView message)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    std::size_t length = 64;
    FUZZ_CHECK(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, signingKey) == 1);
    FUZZ_CHECK(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                              reinterpret_cast<const unsigned char*>(message.data()), std::size_t(message.size()))
               == 1);
    EVP_MD_CTX_free(context);
    return signature;
}

void writeString(const QString& text, QByteArray& out)
{
    out += '"';
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += char(c.unicode());
        } else if (c.unicode() < 0x20) {
            out += "\\u00";
            out += QByteArray::number(c.unicode(), 16).rightJustified(2, '0');
        } else {
            out += QString(c).toUtf8();
        }
    }
    out += '"';
}

// Writes a value back as compact JSON; checks what every accepted document must hold on the way.
void write(const StrictJson::Value& value, int depth, QByteArray& out)
{
    using Type = StrictJson::Value::Type;
    switch (value.type()) {
    case Type::null:
        out += "null";
        return;
    case Type::boolean:
        out += value.boolean() ? "true" : "false";
        return;
    case Type::number:
        FUZZ_CHECK(!value.numberText().isEmpty());
        out += value.numberText();
        return;
    case Type::string:
        FUZZ_CHECK(value.string().isValidUtf16());
        writeString(value.string(), out);
        return;
    case Type::array:
    case Type::object:
        break;
    }
    FUZZ_CHECK(depth + 1 <= 32);
    const bool object = value.isObject();
    FUZZ_CHECK(!object || value.keys().size() == qsizetype(value.elements().size()));
    if (object)
        FUZZ_CHECK(QSet<QString>(value.keys().begin(), value.keys().end()).size() == value.keys().size());
    out += object ? '{' : '[';
    for (std::size_t i = 0; i < value.elements().size(); ++i) {
        if (i > 0)
            out += ',';
        if (object) {
            FUZZ_CHECK(value.keys()[qsizetype(i)].isValidUtf16());
            writeString(value.keys()[qsizetype(i)], out);
            out += ':';
        }
        write(value.elements()[i], depth + 1, out);
    }
    out += object ? '}' : ']';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    signingKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const bool asList = input.takeBool();
    const QByteArray text = input.rest();

    if (asList) {
        try {
            const auto list = VeniceSignedMeasurementList::parse(text, sign(text).toBase64(),
                                                                 QList<QByteArray>{publicKey()}, 0, std::nullopt);
            FUZZ_CHECK(list.listVersion >= 1 && list.notAfter > list.issuedAt);
            FUZZ_CHECK(list.entries.size() <= 128 && list.revoked.size() <= 256);
            for (const auto& entry : list.entries) {
                FUZZ_CHECK(entry.stack.configurations.size() == 1);
                FUZZ_CHECK(entry.stack.bootEvents.size() >= 2 && entry.stack.bootEvents.size() <= 32);
            }
        } catch (const VeniceSignedMeasurementList::Refusal& refusal) {
            using Kind = VeniceSignedMeasurementList::Refusal::Kind;
            // The signature is always good, so only the reading can refuse.
            FUZZ_CHECK(refusal.kind() != Kind::signatureInvalid && refusal.kind() != Kind::signatureMalformed);
        }
        return 0;
    }

    StrictJson::Value value;
    try {
        value = StrictJson::parse(text);
    } catch (const StrictJson::Error& error) {
        FUZZ_CHECK(error.offset() >= 0 && error.offset() <= text.size());
        return 0;
    }
    QByteArray written;
    write(value, 0, written);
    // The written form reads back to itself.
    QByteArray again;
    write(StrictJson::parse(written), 0, again);
    FUZZ_CHECK(again == written);
    return 0;
}
