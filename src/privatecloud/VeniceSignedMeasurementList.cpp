/*
 * Turns a list file and its detached signature into a VeniceSignedMeasurementList, or throws a
 * Refusal naming the first fault. parse drives the work: size, signature form and signature come
 * first, so the JSON helpers below read only bytes that have already been verified. For each JSON
 * object checkKeys runs first, and field then reads members without testing for absence. readEntry
 * assembles one entry with the help of readConfiguration and readBootEvents. A fault at any depth
 * is thrown, so a caller never receives a partly filled list, and nothing is kept between calls.
 */
#include "VeniceSignedMeasurementList.h"

#include "PrivateCloudBuildSettings.h"
#include "StrictJson.h"

#include "support/Encoding.h"
#include "support/TextLimits.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

using Refusal = VeniceSignedMeasurementList::Refusal;
using RefusalKind = VeniceSignedMeasurementList::Refusal::Kind;
using Value = StrictJson::Value;

namespace {

constexpr qsizetype signatureBytes = 64;
constexpr qsizetype publicKeyBytes = 32;
constexpr qsizetype maximumEntries = 128;
constexpr qsizetype maximumRevoked = 256;
// The two reserved events that readBootEvents insists on already make two.
constexpr qsizetype minimumBootEvents = 2;
constexpr qsizetype maximumBootEvents = 32;
// Counted in hex digits, so one payload describes at most 2048 bytes.
constexpr qsizetype maximumPayloadDigits = 4096;
constexpr qsizetype maximumLabelCharacters = 120;
constexpr std::int64_t maximumInteger = 2147483647;
// In bytes of configuration text, the unit in which VeniceReviewedConfiguration::matches applies
// the lengths.
constexpr std::int64_t maximumSectionLength = 1048576;

// The names go into Refusal::description, which reads them as Latin-1, so they must stay plain
// ASCII.
const char* kindName(RefusalKind kind)
{
    // Without a default label, a compiler that checks enum switches can point out a new kind that
    // has no name yet. The return after the switch covers values outside the enumeration.
    switch (kind) {
    case RefusalKind::unknownField:
        return "unknownField";
    case RefusalKind::missingField:
        return "missingField";
    case RefusalKind::badValue:
        return "badValue";
    case RefusalKind::duplicateID:
        return "duplicateID";
    case RefusalKind::rolledBack:
        return "rolledBack";
    case RefusalKind::sameVersionDifferentList:
        return "sameVersionDifferentList";
    case RefusalKind::tooLarge:
        return "tooLarge";
    case RefusalKind::signatureMalformed:
        return "signatureMalformed";
    case RefusalKind::signatureInvalid:
        return "signatureInvalid";
    case RefusalKind::notJSON:
        return "notJSON";
    case RefusalKind::unknownFormat:
        return "unknownFormat";
    case RefusalKind::expired:
        return "expired";
    }
    return "unknown";
}

// A text value in quotation marks, with quotation marks and backslashes inside it escaped so the
// form reads back unambiguously.
QString quoted(const QString& text)
{
    QString out = u"\""_s;
    for (const QChar c : text) {
        // The text can be a key taken from the list itself, so it may hold any character: a"b
        // comes out as "a\"b".
        if (c == u'"' || c == u'\\')
            out.append(u'\\');
        out.append(c);
    }
    out.append(u'"');
    return out;
}

// Marked noreturn because callers dereference optionals and pointers right after a failed check
// has called it. It carries only a kind and a text; a refusal with version numbers is thrown
// directly, as parse does for rolledBack.
[[noreturn]] void refuse(RefusalKind kind, const QString& text = {})
{
    throw Refusal(kind, text);
}

// The text is the bare key, whereas checkKeys puts a context word before it: a malformed mrtd is
// reported as "mrtd", an absent one as "entry.mrtd".
[[noreturn]] void badValue(const QString& key)
{
    refuse(RefusalKind::badValue, key);
}

// Lets unique_ptr release the OpenSSL key on every return path of ed25519Verifies.
struct EvpKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Whether `signature` is a valid Ed25519 signature (RFC 8032) of `message` under the raw public
// key; a key the library refuses verifies nothing.
bool ed25519Verifies(QByteArrayView publicKey, QByteArrayView signature, QByteArrayView message)
{
    // The raw key and signature are passed on as pointer and length, so wrong sizes are turned
    // away before OpenSSL sees them.
    if (publicKey.size() != publicKeyBytes || signature.size() != signatureBytes)
        return false;
    const std::unique_ptr<EVP_PKEY, EvpKeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
        std::size_t(publicKey.size())));
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, EvpContextFree> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so the digest argument must be null; naming a digest makes the
    // initialisation fail.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The one-shot call is needed because OpenSSL offers no incremental update for Ed25519. Only 1
    // means verified: 0 is a mismatch and a negative value an error, so a plain test for non-zero
    // would accept errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            std::size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            std::size_t(message.size()))
        == 1;
}

// Unknown keys first, then missing ones; of several, the first in text order.
void checkKeys(const Value& object, const QStringList& table, const QString& context)
{
    QStringList unknown;
    for (const QString& key : object.keys()) {
        if (!table.contains(key))
            unknown.append(key);
    }
    if (!unknown.isEmpty()) {
        // Sorting makes the reported key independent of the order in which the object yields its
        // keys.
        std::sort(unknown.begin(), unknown.end());
        // For context "list" and key "extra" the text is "list.extra". A misspelt key is reported
        // here as unknown, even though the correct key is then missing too.
        refuse(RefusalKind::unknownField, context + u'.' + unknown.first());
    }
    QStringList missing;
    for (const QString& key : table) {
        if (!object.member(key))
            missing.append(key);
    }
    if (!missing.isEmpty()) {
        std::sort(missing.begin(), missing.end());
        refuse(RefusalKind::missingField, context + u'.' + missing.first());
    }
}

// A member the key check has already found present.
const Value& field(const Value& object, QStringView key)
{
    // There is no null test, so a key read through here must also stand in the table given to
    // checkKeys for the same object. Reading a key outside that table would dereference null when
    // the file lacks it.
    return *object.member(key);
}

// A number written with digits only (no sign, fraction or exponent) from 0 to 2147483647.
std::optional<std::int64_t> integer(const Value& value)
{
    if (!value.isNumber())
        return std::nullopt;
    const QByteArray& text = value.numberText();
    // Ten digits are enough for the largest allowed value, and they keep the sum below at
    // 9999999999 or less, far inside 64 bits.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    std::int64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        result = result * 10 + (c - '0');
    }
    // The digit count alone is not enough: 2147483648 also has ten digits and is refused here.
    if (result > maximumInteger)
        return std::nullopt;
    return result;
}

bool isLowerAlphanumeric(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// Each character one of the allowed ASCII ones; the length counts bytes, which for ASCII text is
// the number of characters.
bool allOf(QStringView text, qsizetype minimum, qsizetype maximum, bool (*allowed)(QChar))
{
    // Tested before the characters, so an overlong text is refused without being scanned. A
    // minimum of 0 would let empty text through, because all_of is true for an empty range.
    if (text.size() < minimum || text.size() > maximum)
        return false;
    return std::all_of(text.begin(), text.end(), allowed);
}

bool isIdentifierCharacter(QChar c)
{
    return isLowerAlphanumeric(c) || c == u'-' || c == u'.';
}

bool isBootEventNameCharacter(QChar c)
{
    return isLowerAlphanumeric(c) || c == u'-';
}

bool isLowerHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

bool isListIdentifier(QStringView text)
{
    // The order matters: allOf has ruled out empty text before front() reads the first character.
    // "a-1.2" passes, "-a" does not.
    return allOf(text, 1, 96, isIdentifierCharacter) && isLowerAlphanumeric(text.front());
}

bool isModelName(QStringView text)
{
    const QStringView prefix = u"e2ee-";
    // The prefix test comes first because sliced needs the text to be at least that long. The
    // limit of 64 applies to the part after the prefix, so "e2ee-" alone is refused.
    return text.startsWith(prefix) && allOf(text.sliced(prefix.size()), 1, 64, isIdentifierCharacter);
}

bool isLabelText(const QString& text)
{
    for (const QChar c : text) {
        // Control characters, line breaks among them, are refused; other characters, including
        // non-ASCII ones, may appear in a label.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    const qsizetype characters = TextLimits::characterCount(text);
    return characters >= 1 && characters <= maximumLabelCharacters;
}

bool isLowerHex(QStringView text, qsizetype bytes)
{
    // Two digits for each byte, so 32 bytes need exactly 64 digits and 48 bytes need 96. Uppercase
    // digits are refused.
    return allOf(text, 2 * bytes, 2 * bytes, isLowerHexDigit);
}

// "2026-03-04T05:06:07Z": twenty bytes, a valid UTC date and time, no fraction and no offset.
std::optional<QDateTime> listTime(const Value& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString& text = value.string();
    // With the length fixed here, the index in the loop and the offsets below cannot run past the
    // end.
    if (text.size() != 20)
        return std::nullopt;
    const QString pattern = u"dddd-dd-ddTdd:dd:ddZ"_s;
    // A d in the pattern stands for one ASCII digit; the other characters must match exactly.
    // Signs and spaces are thereby excluded before toInt sees the parts.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = text[i];
        if (pattern[i] == u'd' ? !(c >= u'0' && c <= u'9') : c != pattern[i])
            return std::nullopt;
    }
    const auto number = [&text](qsizetype at, qsizetype length) { return text.mid(at, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // The pattern admits impossible values such as 2026-02-30, which QDate finds invalid. A leap
    // second written as :60 is refused as well.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
}

std::int64_t sectionLength(const Value& configuration, const QString& key)
{
    const std::optional<std::int64_t> length = integer(field(configuration, key));
    // Zero is refused, so both the prefix and the suffix of a configuration hold at least one
    // byte.
    if (!length || *length < 1 || *length > maximumSectionLength)
        badValue(key);
    return *length;
}

QString hexField(const Value& object, const QString& key, qsizetype bytes)
{
    const Value& value = field(object, key);
    if (!value.isString() || !isLowerHex(value.string(), bytes))
        badValue(key);
    return value.string();
}

VeniceReviewedConfiguration readConfiguration(const Value& value, const QString& id)
{
    if (!value.isObject())
        badValue(u"configuration"_s);
    checkKeys(value, {u"label"_s, u"prefixLength"_s, u"prefixSHA256"_s, u"suffixLength"_s, u"suffixSHA256"_s},
              u"configuration"_s);
    VeniceReviewedConfiguration configuration;
    // The identifier comes from the enclosing entry; an "id" inside the configuration object would
    // be refused as an unknown field.
    configuration.id = id;
    const Value& label = field(value, u"label");
    if (!label.isString() || !isLabelText(label.string()))
        badValue(u"label"_s);
    configuration.label = label.string();
    configuration.prefixLength = sectionLength(value, u"prefixLength"_s);
    configuration.suffixLength = sectionLength(value, u"suffixLength"_s);
    configuration.prefixSHA256 = hexField(value, u"prefixSHA256"_s, 32);
    configuration.suffixSHA256 = hexField(value, u"suffixSHA256"_s, 32);
    return configuration;
}

bool isReservedEventName(const QString& name)
{
    return name == u"compose-hash" || name == u"instance-id";
}

// The boot events of one entry: every element's form first, then the rules over the whole list.
QList<VeniceBootEvent> readBootEvents(const Value& value)
{
    const QString key = u"bootEvents"_s;
    if (!value.isArray())
        badValue(key);
    QList<VeniceBootEvent> events;
    for (const Value& element : value.elements()) {
        if (!element.isObject())
            badValue(key);
        checkKeys(element, {u"name"_s, u"payload"_s}, u"boot event"_s);
        const Value& name = field(element, u"name");
        const Value& payload = field(element, u"payload");
        // A payload must be written out even when there is none: null is accepted, but leaving the
        // key out has already failed checkKeys.
        if (!name.isString() || !(payload.isNull() || payload.isString()))
            badValue(key);
        VeniceBootEvent event;
        event.name = name.string();
        // Null leaves the optional empty, while an empty string becomes a present payload of zero
        // bytes. The rules below tell the two apart.
        if (payload.isString())
            event.payload = payload.string();
        events.append(event);
    }
    if (events.size() < minimumBootEvents || events.size() > maximumBootEvents)
        badValue(key);
    int composeHashes = 0, instanceIDs = 0;
    for (const VeniceBootEvent& event : std::as_const(events)) {
        if (!allOf(event.name, 1, 48, isBootEventNameCharacter))
            badValue(key);
        const bool reserved = isReservedEventName(event.name);
        // Reserved events must have a null payload and all others a string. For "compose-hash"
        // with "ab" this compares true with false, and for another name with null false with true;
        // both are refused.
        if (reserved != !event.payload.has_value())
            badValue(key);
        // An odd number of digits would not make whole bytes. An empty payload passes all three
        // tests.
        if (event.payload
            && (event.payload->size() % 2 != 0 || event.payload->size() > maximumPayloadDigits
                || !std::all_of(event.payload->begin(), event.payload->end(), isLowerHexDigit)))
            badValue(key);
        composeHashes += event.name == u"compose-hash";
        instanceIDs += event.name == u"instance-id";
    }
    // Exactly one of each reserved event, so a repeated one is refused just like an absent one.
    // Their order and their position among the other events are not restricted here.
    if (composeHashes != 1 || instanceIDs != 1)
        badValue(key);
    return events;
}

VeniceSignedMeasurementList::Entry readEntry(const Value& value)
{
    if (!value.isObject())
        badValue(u"entries"_s);
    checkKeys(value,
              {u"id"_s, u"model"_s, u"stackLabel"_s, u"mrtd"_s, u"rtmr0"_s, u"rtmr1"_s, u"rtmr2"_s,
               u"configuration"_s, u"bootEvents"_s},
              u"entry"_s);
    VeniceSignedMeasurementList::Entry entry;

    const Value& id = field(value, u"id");
    if (!id.isString() || !isListIdentifier(id.string()))
        badValue(u"id"_s);
    entry.id = id.string();

    const Value& model = field(value, u"model");
    if (!model.isString() || !isModelName(model.string()))
        badValue(u"model"_s);
    entry.model = model.string();

    const Value& stackLabel = field(value, u"stackLabel");
    // Checked before the measurements, so of several bad values in an entry the label is reported
    // ahead of mrtd.
    if (!stackLabel.isString() || !isLabelText(stackLabel.string()))
        badValue(u"stackLabel"_s);

    VeniceMeasurementAllowlist::Stack& stack = entry.stack;
    stack.label = stackLabel.string();
    stack.mrtd = hexField(value, u"mrtd"_s, 48);
    stack.rtmr0 = hexField(value, u"rtmr0"_s, 48);
    stack.rtmr1 = hexField(value, u"rtmr1"_s, 48);
    stack.rtmr2 = hexField(value, u"rtmr2"_s, 48);
    // A list entry describes exactly one configuration, which shares the identifier of the entry.
    stack.configurations = {readConfiguration(field(value, u"configuration"), entry.id)};
    stack.bootEvents = readBootEvents(field(value, u"bootEvents"));
    // Set for every entry and not readable from the file: a key of this name would be refused as
    // unknown, so a list cannot turn the requirement off.
    stack.requiresGPUEvidence = true;
    return entry;
}

}  // namespace

// m_what is built from description(), which reads the other four members. Members are initialised
// in declaration order, so m_what must stay declared last.
VeniceSignedMeasurementList::Refusal::Refusal(Kind kind, QString text, std::int64_t offered, std::int64_t floor)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_offered(offered)
    , m_floor(floor)
    , m_what(description().toUtf8())
{
}

QString VeniceSignedMeasurementList::Refusal::description() const
{
    const QString name = QString::fromLatin1(kindName(m_kind));
    switch (m_kind) {
    case Kind::unknownField:
    case Kind::missingField:
    case Kind::badValue:
    case Kind::duplicateID:
        return name + u'(' + quoted(m_text) + u')';
    case Kind::rolledBack:
        return name + u"(offered: "_s + QString::number(m_offered) + u", floor: "_s + QString::number(m_floor)
            + u')';
    case Kind::sameVersionDifferentList:
        return name + u'(' + QString::number(m_offered) + u')';
    case Kind::tooLarge:
    case Kind::signatureMalformed:
    case Kind::signatureInvalid:
    case Kind::notJSON:
    case Kind::unknownFormat:
    case Kind::expired:
        break;
    }
    return name;
}

const char* VeniceSignedMeasurementList::Refusal::what() const noexcept
{
    // Points into the stored bytes, so what() allocates nothing and the pointer lasts as long as
    // this Refusal is neither changed nor destroyed.
    return m_what.constData();
}

std::optional<QByteArray> VeniceSignedMeasurementList::decodeSignature(QByteArrayView signatureFile)
{
    // Trimming lets a signature file end with a line break.
    const QString text = QString::fromUtf8(signatureFile).trimmed();
    std::optional<QByteArray> signature = Base64::decode(QStringView(text));
    if (!signature || signature->size() != signatureBytes)
        return std::nullopt;
    return signature;
}

std::optional<QByteArray> VeniceSignedMeasurementList::builtInKey()
{
    const QStringView text(static_cast<const char16_t*>(PrivateCloudBuildSettings::listSigningKey));
    std::optional<QByteArray> key = Base64::decode(text);
    // A setting that does not decode to exactly 32 bytes gives no key, and verifiedKey then has no
    // candidate unless its caller supplies some.
    if (!key || key->size() != publicKeyBytes)
        return std::nullopt;
    return key;
}

std::optional<QByteArray> VeniceSignedMeasurementList::verifiedKey(QByteArrayView list, QByteArrayView signature,
                                                                   const std::optional<QList<QByteArray>>& keys)
{
    // Repeats the limit of parse because this function can also be called on its own.
    if (list.size() > maximumBytes)
        return std::nullopt;
    const std::optional<QByteArray> decoded = decodeSignature(signature);
    if (!decoded)
        return std::nullopt;
    QList<QByteArray> candidates;
    // Keys given by the caller replace the built-in one. An empty list therefore verifies nothing
    // and does not fall back to the built-in key.
    if (keys) {
        candidates = *keys;
    } else if (const std::optional<QByteArray> builtIn = builtInKey()) {
        candidates.append(*builtIn);
    }
    for (const QByteArray& key : std::as_const(candidates)) {
        if (ed25519Verifies(key, *decoded, list))
            return key;
    }
    return std::nullopt;
}

VeniceSignedMeasurementList VeniceSignedMeasurementList::parse(QByteArrayView list, QByteArrayView signature,
                                                               const std::optional<QList<QByteArray>>& keys,
                                                               std::int64_t minimumVersion,
                                                               const std::optional<QDateTime>& now)
{
    if (list.size() > maximumBytes)
        refuse(RefusalKind::tooLarge);
    // Decoded once here only to tell the two signature faults apart, since verifiedKey returns
    // nothing for either.
    if (!decodeSignature(signature))
        refuse(RefusalKind::signatureMalformed);
    if (!verifiedKey(list, signature, keys))
        refuse(RefusalKind::signatureInvalid);

    Value document;
    try {
        document = StrictJson::parse(list, StrictJson::Limits{maximumBytes, 32});
    } catch (const StrictJson::Error&) {
        refuse(RefusalKind::notJSON);
    }
    if (!document.isObject())
        refuse(RefusalKind::notJSON);

    // Read ahead of checkKeys, so a list in another format is reported as unknownFormat and not by
    // whichever of its keys happens to differ. An absent or non-integer value ends the same way,
    // because an empty optional is unequal to 1.
    const Value* format = document.member(u"formatVersion");
    if (!format || integer(*format) != 1)
        refuse(RefusalKind::unknownFormat);

    checkKeys(document,
              {u"formatVersion"_s, u"listVersion"_s, u"issuedAt"_s, u"notAfter"_s, u"entries"_s,
               u"revoked"_s},
              u"list"_s);

    VeniceSignedMeasurementList result;
    const std::optional<std::int64_t> version = integer(field(document, u"listVersion"));
    if (!version || *version < 1)
        badValue(u"listVersion"_s);
    // A minimum of zero or less counts as 1. The version equal to the floor is still accepted:
    // with floor 4, version 4 passes and version 3 is refused as rolledBack(offered: 3, floor: 4).
    const std::int64_t floor = std::max<std::int64_t>(minimumVersion, 1);
    if (*version < floor)
        throw Refusal(RefusalKind::rolledBack, {}, *version, floor);
    result.listVersion = *version;

    const std::optional<QDateTime> issuedAt = listTime(field(document, u"issuedAt"));
    if (!issuedAt)
        badValue(u"issuedAt"_s);
    const std::optional<QDateTime> notAfter = listTime(field(document, u"notAfter"));
    if (!notAfter || *notAfter <= *issuedAt)
        badValue(u"notAfter"_s);
    result.issuedAt = *issuedAt;
    result.notAfter = *notAfter;

    const Value& entries = field(document, u"entries");
    // Only the upper bound is tested, so a list without entries is valid.
    if (!entries.isArray() || qsizetype(entries.elements().size()) > maximumEntries)
        badValue(u"entries"_s);
    QSet<QString> ids;
    for (const Value& element : entries.elements()) {
        Entry entry = readEntry(element);
        if (ids.contains(entry.id))
            refuse(RefusalKind::duplicateID, entry.id);
        ids.insert(entry.id);
        result.entries.append(std::move(entry));
    }

    const Value& revoked = field(document, u"revoked");
    if (!revoked.isArray() || qsizetype(revoked.elements().size()) > maximumRevoked)
        badValue(u"revoked"_s);
    for (const Value& element : revoked.elements()) {
        if (!element.isString() || !isListIdentifier(element.string()))
            badValue(u"revoked"_s);
        // Repeats are refused within this array only. An identifier may also belong to an entry,
        // and the entry then stays in the result beside its revocation.
        if (result.revoked.contains(element.string()))
            refuse(RefusalKind::duplicateID, element.string());
        result.revoked.insert(element.string());
    }

    // Comes last, so expired means that the list was otherwise acceptable. The end is exclusive:
    // at notAfter itself the list has expired. Without a given time this test is skipped.
    if (now && *now >= result.notAfter)
        refuse(RefusalKind::expired);
    return result;
}
