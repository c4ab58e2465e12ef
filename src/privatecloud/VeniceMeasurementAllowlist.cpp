/*
 * Decides whether a quoted server runs accepted software for a model. The built-in stacks are
 * parsed from JSON as a whole or not at all; applying then derives an effective copy that adds the
 * stacks of a signed list still in force and takes out withdrawn configurations. The match
 * compares a report with the list it is called on, so signed entries and withdrawals count only
 * when the caller matches against the result of applying. Faults in the built-in text end in a log
 * line and an empty list, while a failed match throws a RefusalError.
 */
#include "VeniceMeasurementAllowlist.h"

#include "PEMCertificates.h"
#include "PrivateCloudBuildSettings.h"
#include "VeniceSignedMeasurementList.h"

#include "support/Encoding.h"
#include "support/Log.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>
#include <QtCore/QJsonValue>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <cmath>

// The range check relies on the raw values running without a gap from the first enumerator to the
// last: 5 gives bootMeasurementMismatch, 6 gives nothing. An enumerator added at the end must also
// become the upper bound here.
std::optional<VeniceMeasurementAllowlist::Refusal> VeniceMeasurementAllowlist::refusalFromRaw(int raw)
{
    if (raw < int(Refusal::imageNotListed) || raw > int(Refusal::bootMeasurementMismatch))
        return std::nullopt;
    return Refusal(raw);
}

const char* VeniceMeasurementAllowlist::RefusalError::what() const noexcept
{
    // There is no default label, so a compiler can warn about an enumerator without a case; the
    // return after the switch covers a value outside the enumeration.
    switch (m_refusal) {
    case Refusal::imageNotListed:
        return "imageNotListed";
    case Refusal::configurationMissing:
        return "configurationMissing";
    case Refusal::configurationHashMismatch:
        return "configurationHashMismatch";
    case Refusal::configurationNotReviewed:
        return "configurationNotReviewed";
    case Refusal::hostLabelNotAllowed:
        return "hostLabelNotAllowed";
    case Refusal::bootMeasurementMismatch:
        return "bootMeasurementMismatch";
    }
    return "refusal";
}

// MARK: - Source

VeniceMeasurementAllowlist::Source VeniceMeasurementAllowlist::Source::signedList(std::int64_t version,
                                                                                QDateTime notAfter)
{
    return {Kind::signedList, version, std::move(notAfter)};
}

VeniceMeasurementAllowlist::Source VeniceMeasurementAllowlist::Source::expiredList(std::int64_t version,
                                                                                 QDateTime notAfter)
{
    return {Kind::expiredList, version, std::move(notAfter)};
}

VeniceMeasurementAllowlist::Source VeniceMeasurementAllowlist::Source::bundled()
{
    // The member initializers already give kind bundled, version 0 and a null date.
    return {};
}

QString VeniceMeasurementAllowlist::Source::description() const
{
    // The date in English and in UTC, whatever this computer's language and time zone.
    const auto dateText = [this] {
        // An end of validity at 23:30 on March 4 in a zone five hours behind UTC reads "March 5",
        // because it is converted before it is formatted.
        return QLocale::c().toString(notAfter.toTimeZone(QTimeZone::utc()), QStringLiteral("MMMM d, yyyy"));
    };
    switch (kind) {
    case Kind::signedList:
        return QStringLiteral("Version %1, signed by Zaravel, good until %2").arg(version).arg(dateText());
    case Kind::expiredList:
        return QStringLiteral("Version %1 expired on %2. Until a newer list arrives, this computer accepts only the "
                              "servers built into this version of Lumaret.")
            .arg(version)
            .arg(dateText());
    case Kind::bundled:
        break;
    }
    return QStringLiteral("Built into this version of Lumaret");
}

// MARK: - Matching

QList<VeniceMeasurementAllowlist::Stack> VeniceMeasurementAllowlist::stacksFor(const QString& model) const
{
    // A model that is not in the map gives an empty list and is not inserted; match then refuses
    // it as imageNotListed.
    return stacks.value(model);
}

// Works from the outside in: the image registers choose the candidate stacks, the report vouches
// for the configuration text, and only then are the reviewed configurations and RTMR3 compared.
// The order of these steps decides which refusal a caller sees.
VeniceMeasurementAllowlist::Match VeniceMeasurementAllowlist::match(const TDXQuote::TDReport& report,
                                                                    const std::optional<QString>& configuration,
                                                                    const std::optional<QByteArray>& instanceID,
                                                                    const QString& model) const
{
    // Only the listed values are lowered in the comparison below, so it counts on these encoded
    // ones being lowercase.
    const QString mrtd = Hex::encodeToString(report.mrtd);
    const QString rtmr0 = Hex::encodeToString(report.rtmr0);
    const QString rtmr1 = Hex::encodeToString(report.rtmr1);
    const QString rtmr2 = Hex::encodeToString(report.rtmr2);

    // Several stacks may share the same four registers and differ in configurations or boot
    // events, so all of them are kept and tried.
    QList<Stack> candidates;
    for (const Stack& stack : stacksFor(model)) {
        if (stack.mrtd.toLower() == mrtd && stack.rtmr0.toLower() == rtmr0 && stack.rtmr1.toLower() == rtmr1
            && stack.rtmr2.toLower() == rtmr2)
            candidates.append(stack);
    }
    if (candidates.isEmpty())
        throw RefusalError(Refusal::imageNotListed);

    // Reached only for a listed image, so a server with an unknown image is refused as
    // imageNotListed even when its configuration is missing too.
    if (!configuration || !instanceID)
        throw RefusalError(Refusal::configurationMissing);

    const QByteArray text = configuration->toUtf8();
    const std::optional<QByteArray> composeHash = report.composeHash();
    // The text is passed in beside the report, so nothing may be concluded from it until the
    // MRCONFIGID computed from it equals the one in the report. The compose hash needed for the
    // replay must be present as well.
    if (!composeHash || report.mrconfigid != VeniceReviewedConfiguration::expectedMRConfigID(text))
        throw RefusalError(Refusal::configurationHashMismatch);

    // The refusal only rises: a configuration that came further decides what is reported.
    Refusal refusal = Refusal::configurationNotReviewed;
    // Taking the maximum relies on the numeric order of Refusal. If one configuration fails on its
    // host label (4) and another on the boot measurement (5), 5 is thrown whichever came first.
    const auto raise = [&refusal](Refusal reached) { refusal = std::max(refusal, reached); };
    for (const Stack& stack : candidates) {
        // The replay depends on the stack alone, so it runs once, when a configuration first fits.
        std::optional<std::optional<QByteArray>> replayed;
        for (const VeniceReviewedConfiguration& reviewed : stack.configurations) {
            const VeniceReviewedConfiguration::Fit fit = reviewed.matches(text);
            if (fit.kind == VeniceReviewedConfiguration::Fit::Kind::doesNotFit)
                continue;
            if (fit.kind == VeniceReviewedConfiguration::Fit::Kind::hostLabelNotAllowed) {
                raise(Refusal::hostLabelNotAllowed);
                continue;
            }
            // The outer optional tells whether the replay has run, the inner one whether it gave a
            // value. A replay that failed is therefore remembered too and not repeated for the
            // next configuration of this stack.
            if (!replayed)
                replayed = VeniceBootEvent::replay(stack.bootEvents, *composeHash, *instanceID);
            // A replay without a value counts as a mismatch, so boot events that cannot be
            // replayed never let a server through.
            if (!*replayed || **replayed != report.rtmr3) {
                raise(Refusal::bootMeasurementMismatch);
                continue;
            }
            // The first full fit wins, so the order of stacks and configurations decides which
            // label and GPU requirement the caller receives.
            return {stack, reviewed, fit.hostLabel};
        }
    }
    throw RefusalError(refusal);
}

// MARK: - The effective list

VeniceMeasurementAllowlist VeniceMeasurementAllowlist::applying(const VeniceSignedMeasurementList* signedList,
                                                                const QDateTime& now,
                                                                const QSet<QString>& revoked) const
{
    // The list's withdrawals are merged before its expiry is looked at, so an expired list adds no
    // stacks but still withdraws configurations.
    QSet<QString> withdrawn = revoked;
    if (signedList)
        withdrawn.unite(signedList->revoked);
    if (!signedList && withdrawn.isEmpty())
        return *this;

    // A list is expired from the moment its end of validity is reached.
    const bool expired = signedList && !(now < signedList->notAfter);

    VeniceMeasurementAllowlist effective;
    effective.stacks = stacks;
    if (signedList && !expired) {
        // Listed stacks come after the built-in ones of the same model, so those are tried first.
        for (const VeniceSignedMeasurementList::Entry& entry : signedList->entries)
            effective.stacks[entry.model].append(entry.stack);
    }

    // Runs after the signed stacks were appended, so a withdrawn identifier is removed from
    // built-in and signed stacks alike.
    if (!withdrawn.isEmpty()) {
        for (QList<Stack>& modelStacks : effective.stacks) {
            for (Stack& stack : modelStacks) {
                stack.configurations.removeIf(
                    [&withdrawn](const VeniceReviewedConfiguration& reviewed) { return withdrawn.contains(reviewed.id); });
            }
            // A stack left without configurations could never match, yet its registers would still
            // make it a candidate. With it gone, the server is refused as imageNotListed instead
            // of configurationNotReviewed. The model's key stays in the map, if need be with an
            // empty list.
            modelStacks.removeIf([](const Stack& stack) { return stack.configurations.isEmpty(); });
        }
    }

    // Withdrawals without a signed list leave the source as it was, since no other list supplied
    // stacks.
    if (!signedList)
        effective.source = source;
    else if (expired)
        effective.source = Source::expiredList(signedList->listVersion, signedList->notAfter);
    else
        effective.source = Source::signedList(signedList->listVersion, signedList->notAfter);
    return effective;
}

// MARK: - The built-in list

namespace {

// Why the built-in text was refused: the place of the fault and what is wrong there.
struct BuiltInFault {
    // A path into the JSON followed by the fault, such as "m[0].configurations[1].id: empty" for
    // the second configuration of the first stack of model "m".
    QString reason;
};

// Leaves by throwing, so the readers below go on after a check without an else branch.
// BuiltInFault has no std::exception base and must be caught by its own type, as builtInFromJson
// does.
[[noreturn]] void refuse(const QString& where, const char* what)
{
    throw BuiltInFault{where + QStringLiteral(": ") + QString::fromUtf8(what)};
}

// Checks both directions, so a misspelled key is reported as unknown instead of being passed over.
// A new field must be added to the key list as well as to the reader that uses it.
void requireExactKeys(const QJsonObject& object, const QStringList& keys, const QString& where)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!keys.contains(it.key()))
            refuse(where + QLatin1Char('.') + it.key(), "unknown key");
    }
    for (const QString& key : keys) {
        if (!object.contains(key))
            refuse(where + QLatin1Char('.') + key, "missing");
    }
}

// A missing key gives an undefined value, which is not a string and is refused here too.
QString text(const QJsonObject& object, const QString& key, const QString& where, bool allowEmpty = false)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        refuse(where + QLatin1Char('.') + key, "not a string");
    if (!allowEmpty && value.toString().isEmpty())
        refuse(where + QLatin1Char('.') + key, "empty");
    return value.toString();
}

// Decoding serves only as a check of digits and length; the text is returned with its case
// unchanged. Callers pass 48 bytes for registers and 32 for SHA-256 values, and the message tells
// just these two sizes apart.
QString hexDigits(const QJsonObject& object, const QString& key, qsizetype bytes, const QString& where)
{
    const QString value = text(object, key, where);
    const std::optional<QByteArray> decoded = Hex::decode(QStringView(value));
    if (!decoded || decoded->size() != bytes)
        refuse(where + QLatin1Char('.') + key, bytes == 48 ? "not 96 hexadecimal digits" : "not 64 hexadecimal digits");
    return value;
}

std::int64_t count(const QJsonObject& object, const QString& key, const QString& where)
{
    const QJsonValue value = object.value(key);
    // Integers only, up to the largest a JSON number holds exactly.
    constexpr double largest = 9007199254740991.0;
    // The default of -1 makes a value that is not a number fail the range as well. 1.5 is refused
    // because its floor is 1, and 9007199254740992 because it is one above the limit.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !(number >= 0 && number <= largest) || std::floor(number) != number)
        refuse(where + QLatin1Char('.') + key, "not a whole number of bytes");
    return std::int64_t(number);
}

// An empty array passes. A stack read with no configurations can still become a candidate in
// match, but gets no further than configurationNotReviewed.
QJsonArray array(const QJsonObject& object, const QString& key, const QString& where)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        refuse(where + QLatin1Char('.') + key, "not an array");
    return value.toArray();
}

QJsonObject element(const QJsonValue& value, const QString& where)
{
    if (!value.isObject())
        refuse(where, "not an object");
    return value.toObject();
}

VeniceReviewedConfiguration readConfiguration(const QJsonObject& object, const QString& where)
{
    requireExactKeys(object,
                     {QStringLiteral("id"), QStringLiteral("label"), QStringLiteral("prefixLength"),
                      QStringLiteral("prefixSHA256"), QStringLiteral("suffixLength"), QStringLiteral("suffixSHA256")},
                     where);
    VeniceReviewedConfiguration configuration;
    configuration.id = text(object, QStringLiteral("id"), where);
    configuration.label = text(object, QStringLiteral("label"), where);
    configuration.prefixLength = count(object, QStringLiteral("prefixLength"), where);
    configuration.prefixSHA256 = hexDigits(object, QStringLiteral("prefixSHA256"), 32, where);
    configuration.suffixLength = count(object, QStringLiteral("suffixLength"), where);
    configuration.suffixSHA256 = hexDigits(object, QStringLiteral("suffixSHA256"), 32, where);
    return configuration;
}

VeniceBootEvent readBootEvent(const QJsonObject& object, const QString& where)
{
    requireExactKeys(object, {QStringLiteral("name"), QStringLiteral("payload")}, where);
    VeniceBootEvent event;
    event.name = text(object, QStringLiteral("name"), where);
    // A null payload leaves the field absent, which tells the replay to take the data from the
    // attestation. Whether the name allows that is decided in VeniceBootEvent::replay; a wrong
    // pairing gives no value there, and match reports bootMeasurementMismatch.
    const QJsonValue payload = object.value(QStringLiteral("payload"));
    if (payload.isString()) {
        // The decoded bytes are dropped and the hex text is stored, because the replay decodes it
        // again.
        if (!dataFromHex(payload.toString()))
            refuse(where + QStringLiteral(".payload"), "not hexadecimal");
        event.payload = payload.toString();
    } else if (!payload.isNull()) {
        refuse(where + QStringLiteral(".payload"), "neither a string nor null");
    }
    return event;
}

VeniceMeasurementAllowlist::Stack readStack(const QJsonObject& object, const QString& where)
{
    requireExactKeys(object,
                     {QStringLiteral("label"), QStringLiteral("mrtd"), QStringLiteral("rtmr0"), QStringLiteral("rtmr1"),
                      QStringLiteral("rtmr2"), QStringLiteral("requiresGPUEvidence"), QStringLiteral("configurations"),
                      QStringLiteral("bootEvents")},
                     where);
    VeniceMeasurementAllowlist::Stack stack;
    stack.label = text(object, QStringLiteral("label"), where);
    stack.mrtd = hexDigits(object, QStringLiteral("mrtd"), 48, where);
    stack.rtmr0 = hexDigits(object, QStringLiteral("rtmr0"), 48, where);
    stack.rtmr1 = hexDigits(object, QStringLiteral("rtmr1"), 48, where);
    stack.rtmr2 = hexDigits(object, QStringLiteral("rtmr2"), 48, where);
    const QJsonValue gpu = object.value(QStringLiteral("requiresGPUEvidence"));
    // The flag has no default in the JSON: leaving it out already fails the key check, and 0, 1 or
    // "true" are refused here.
    if (!gpu.isBool())
        refuse(where + QStringLiteral(".requiresGPUEvidence"), "not true or false");
    stack.requiresGPUEvidence = gpu.toBool();
    const QJsonArray configurations = array(object, QStringLiteral("configurations"), where);
    for (qsizetype i = 0; i < configurations.size(); ++i) {
        // The index counts from 0 and becomes part of the path in a fault's reason.
        const QString place = where + QStringLiteral(".configurations[%1]").arg(i);
        stack.configurations.append(readConfiguration(element(configurations.at(i), place), place));
    }
    const QJsonArray events = array(object, QStringLiteral("bootEvents"), where);
    for (qsizetype i = 0; i < events.size(); ++i) {
        const QString place = where + QStringLiteral(".bootEvents[%1]").arg(i);
        stack.bootEvents.append(readBootEvent(element(events.at(i), place), place));
    }
    return stack;
}

// Any fault throws out of the whole read, so the partly filled map is discarded with it, including
// models that were read without a fault.
QMap<QString, QList<VeniceMeasurementAllowlist::Stack>> readStacks(QByteArrayView json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuse(QStringLiteral("the text"), "not a JSON object");
    const QJsonObject models = document.object();
    QMap<QString, QList<VeniceMeasurementAllowlist::Stack>> stacks;
    for (auto it = models.begin(); it != models.end(); ++it) {
        if (it.key().isEmpty())
            refuse(QStringLiteral("a model"), "empty name");
        if (!it.value().isArray())
            refuse(it.key(), "not an array of stacks");
        const QJsonArray modelStacks = it.value().toArray();
        // Creates the model's entry even when its array is empty, so such a model is in the map
        // with no stacks.
        QList<VeniceMeasurementAllowlist::Stack>& list = stacks[it.key()];
        for (qsizetype i = 0; i < modelStacks.size(); ++i) {
            const QString place = it.key() + QStringLiteral("[%1]").arg(i);
            list.append(readStack(element(modelStacks.at(i), place), place));
        }
    }
    return stacks;
}

}  // namespace

VeniceMeasurementAllowlist VeniceMeasurementAllowlist::builtInFromJson(QByteArrayView json)
{
    VeniceMeasurementAllowlist list;
    list.source = Source::bundled();
    // Blank text is the ordinary case of a build without built-in stacks, so it returns before
    // parsing and logs nothing.
    if (json.trimmed().isEmpty())
        return list;
    try {
        // The assignment happens only once readStacks has returned, so a fault in the last stack
        // of the last model still leaves the list empty.
        list.stacks = readStacks(json);
    } catch (const BuiltInFault& fault) {
        // A build whose built-in stacks cannot be read accepts none of them rather than a part.
        Log::aiProvider().error(u"The built-in accepted servers could not be read (%1), so none of them are accepted.",
                                Log::pub(fault.reason));
    }
    return list;
}

std::shared_ptr<const VeniceMeasurementAllowlist> VeniceMeasurementAllowlist::builtIn()
{
    // Initialization of a function's static variable is thread-safe and happens once, so all
    // callers share this one constant list. Changes for a signed list or withdrawals go into the
    // copy that applying returns.
    static const std::shared_ptr<const VeniceMeasurementAllowlist> list =
        std::make_shared<const VeniceMeasurementAllowlist>(
            builtInFromJson(QByteArrayView(PrivateCloudBuildSettings::builtInAllowlistJson)));
    return list;
}
