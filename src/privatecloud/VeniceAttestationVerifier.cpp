/*
 * Checks one attestation document and returns a filled-in record, or throws a Failure for the
 * first check that does not hold. verify() at the end drives it: it derives an address from the
 * document's key, compares that with the parsed quote's report data, then passes the same parsed
 * quote to the signature check and its report to the allow-list, whose match decides whether GPU
 * evidence is examined. Failures of the called checks are caught on the spot and rewrapped with
 * the original as payload. The remaining code turns a Failure into text for the log and for the
 * user.
 */
#include "privatecloud/VeniceAttestationVerifier.h"

#include "privatecloud/Secp256k1.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

namespace VeniceAttestationVerifier {

namespace {

// The report data the quote must carry: address (20 bytes), 12 zero bytes, the nonce (32 bytes).
constexpr qsizetype reportDataLength = 64;
constexpr qsizetype addressLength = 20;
constexpr qsizetype nonceOffset = 32;

QString displayName()
{
    return QString::fromUtf16(Constants::displayName);
}

// The switch has no default, so a compiler can warn when a new kind has no name here; the return
// after it serves only values outside the enumeration.
const char* kindText(Failure::Kind kind)
{
    switch (kind) {
    case Failure::Kind::quote:
        return "quote";
    case Failure::Kind::quoteMalformed:
        return "quoteMalformed";
    case Failure::Kind::measurementsNotAllowed:
        return "measurementsNotAllowed";
    case Failure::Kind::configuration:
        return "configuration";
    case Failure::Kind::wrongModel:
        return "wrongModel";
    case Failure::Kind::gpuEvidence:
        return "gpuEvidence";
    case Failure::Kind::noQuote:
        return "noQuote";
    case Failure::Kind::noSigningKey:
        return "noSigningKey";
    case Failure::Kind::nonceMismatch:
        return "nonceMismatch";
    case Failure::Kind::reportDataDoesNotBindNonce:
        return "reportDataDoesNotBindNonce";
    case Failure::Kind::reportDataDoesNotBindKey:
        return "reportDataDoesNotBindKey";
    case Failure::Kind::statedAddressDoesNotMatchKey:
        return "statedAddressDoesNotMatchKey";
    case Failure::Kind::gpuEvidenceMissing:
        return "gpuEvidenceMissing";
    }
    return "unknown";
}

// The text of an inner failure: what the called check says of itself (no secrets: kinds, indices,
// certificate digests and reasons).
QString innerText(const Failure::Inner& inner)
{
    // std::visit needs a callable overload for every alternative of Inner, so a payload type added
    // there must be added here as well.
    struct Visitor {
        QString operator()(std::monostate) const { return {}; }
        QString operator()(const TDXQuoteVerifier::Failure& failure) const { return QString::fromUtf8(failure.what()); }
        QString operator()(const TDXQuote::ParseError& error) const { return QString::fromUtf8(error.what()); }
        QString operator()(const NvidiaGPUEvidence::Failure& failure) const { return QString::fromUtf8(failure.what()); }
        QString operator()(VeniceMeasurementAllowlist::Refusal refusal) const
        {
            // The temporary RefusalError lives until the end of this statement, and fromUtf8 has
            // made its own copy of the text by then.
            return QString::fromUtf8(VeniceMeasurementAllowlist::RefusalError(refusal).what());
        }
    };
    return std::visit(Visitor{}, inner);
}

// Step 7: the quote's report data is the derived address, 12 zero bytes and the nonce sent.
void checkReportData(const QByteArray& reportData, const QByteArray& address, const QByteArray& nonce)
{
    // The length comes first because first() and sliced() below require their ranges to lie inside
    // the array.
    if (reportData.size() != reportDataLength)
        throw Failure(Failure::Kind::reportDataDoesNotBindKey);
    if (reportData.first(addressLength) != address)
        throw Failure(Failure::Kind::reportDataDoesNotBindKey);
    // Covers bytes 20 to 31 (32 - 20 = 12). A non-zero byte here counts as a key failure, and the
    // nonce is compared last, so when both halves are wrong the key is what gets reported.
    const QByteArrayView padding = QByteArrayView(reportData).sliced(addressLength, nonceOffset - addressLength);
    for (const char byte : padding) {
        if (byte != 0)
            throw Failure(Failure::Kind::reportDataDoesNotBindKey);
    }
    // A nonce of any other length than the 32 bytes left can never match.
    if (reportData.sliced(nonceOffset) != nonce)
        throw Failure(Failure::Kind::reportDataDoesNotBindNonce);
}

}  // namespace

// MARK: - Verified

QString Verified::description() const
{
    // The count stays 0 when the matched stack needs no GPU evidence, even if the document carried
    // some, because verify() does not look at it then.
    const QString gpus =
        verifiedGPUCount >= 1 ? QString::number(verifiedGPUCount) + u" GPUs"_s : u"no GPU evidence"_s;
    return model + u" on "_s + stack.label + u", "_s + configurationLabel + u", host "_s + hostLabel + u", "_s + gpus;
}

// MARK: - Failure

Failure::Failure(Kind kind)
    : Failure(kind, {}, {}, {})
{
}

// The members must be set before describe() runs, since it reads them and the parameters have been
// moved from. Failure::wrongModel("a", "b") yields "attestation refused: wrongModel(asked: a,
// answered: b)".
Failure::Failure(Kind kind, Inner inner, QString asked, QString answered)
    : m_kind(kind)
    , m_inner(std::move(inner))
    , m_asked(std::move(asked))
    , m_answered(std::move(answered))
{
    // Made once here, so what() only reads and may be called from several threads.
    m_what = QByteArray("attestation refused: ") + describe().toUtf8();
}

Failure Failure::quote(TDXQuoteVerifier::Failure inner)
{
    return Failure(Kind::quote, std::move(inner), {}, {});
}

Failure Failure::quoteMalformed(TDXQuote::ParseError inner)
{
    return Failure(Kind::quoteMalformed, std::move(inner), {}, {});
}

// The model name is stored in m_asked, which model() and asked() both return.
Failure Failure::measurementsNotAllowed(QString model)
{
    return Failure(Kind::measurementsNotAllowed, {}, std::move(model), {});
}

Failure Failure::configuration(VeniceMeasurementAllowlist::Refusal refusal)
{
    return Failure(Kind::configuration, refusal, {}, {});
}

Failure Failure::wrongModel(QString asked, QString answered)
{
    return Failure(Kind::wrongModel, {}, std::move(asked), std::move(answered));
}

Failure Failure::gpuEvidence(NvidiaGPUEvidence::Failure inner)
{
    return Failure(Kind::gpuEvidence, std::move(inner), {}, {});
}

std::optional<VeniceMeasurementAllowlist::Refusal> Failure::refusal() const
{
    if (m_kind != Kind::configuration)
        return std::nullopt;
    if (const auto* refusal = std::get_if<VeniceMeasurementAllowlist::Refusal>(&m_inner))
        return *refusal;
    // Reached when a configuration failure was built with the constructor that takes only a kind
    // and so holds no refusal.
    return std::nullopt;
}

// Folds the thirteen kinds into six sentences and leaves the payload out; the refused model name
// or inner reason appears only in describe().
QString Failure::fallbackNotice() const
{
    // Begins with the comma, so each sentence it is added to must end without punctuation.
    const QString tail = u", so this reply is from the model on your computer."_s;
    switch (m_kind) {
    case Kind::quote:
    case Kind::quoteMalformed:
    case Kind::noQuote:
        return displayName() + u" could not verify the private cloud's hardware proof"_s + tail;
    case Kind::measurementsNotAllowed:
    case Kind::configuration:
        return u"The private cloud's server is not set up in a way "_s + displayName() + u" accepts"_s + tail;
    case Kind::wrongModel:
        return u"The private cloud answered for a different model than "_s + displayName() + u" asked for"_s + tail;
    case Kind::gpuEvidence:
    case Kind::gpuEvidenceMissing:
        return displayName() + u" could not confirm the private cloud's graphics hardware"_s + tail;
    case Kind::noSigningKey:
    case Kind::reportDataDoesNotBindKey:
    case Kind::statedAddressDoesNotMatchKey:
        return displayName() + u" could not confirm the private cloud's encryption key belongs to the verified hardware"_s
            + tail;
    case Kind::nonceMismatch:
    case Kind::reportDataDoesNotBindNonce:
        return displayName() + u" could not confirm the private cloud was answering live"_s + tail;
    }
    return displayName() + u" could not verify the private cloud's hardware proof"_s + tail;
}

// A new kind that carries a payload needs its own case, or the default prints its bare name and
// drops the payload.
QString Failure::describe() const
{
    const QString name = QString::fromLatin1(kindText(m_kind));
    switch (m_kind) {
    case Kind::measurementsNotAllowed:
        return name + u"(model: "_s + m_asked + u')';
    case Kind::wrongModel:
        return name + u"(asked: "_s + m_asked + u", answered: "_s + m_answered + u')';
    case Kind::quote:
    case Kind::quoteMalformed:
    case Kind::configuration:
    case Kind::gpuEvidence:
        return name + u'(' + innerText(m_inner) + u')';
    default:
        return name;
    }
}

const char* Failure::what() const noexcept
{
    return m_what.constData();
}

// m_what is left out because it is derived entirely from the four fields compared.
bool operator==(const Failure& a, const Failure& b)
{
    return a.m_kind == b.m_kind && a.m_inner == b.m_inner && a.m_asked == b.m_asked && a.m_answered == b.m_answered;
}

// MARK: - verify

Verified verify(const VeniceAttestationDocument& document, const QString& model, const QByteArray& nonce,
                const VeniceMeasurementAllowlist& allowlist, const QDateTime& at, const Pins& pins)
{
    // The cheap comparisons first: no signature or certificate is looked at before the document
    // has shown it answers for this model, live, with a key the quote binds.
    if (document.model != model)
        throw Failure::wrongModel(model, document.model);
    if (!document.intelQuote)
        throw Failure(Failure::Kind::noQuote);
    if (!document.signingPublicKey)
        throw Failure(Failure::Kind::noSigningKey);
    // A missing echo is refused just like a wrong one. The echo is only the server's statement;
    // the nonce inside the quote is compared separately in checkReportData().
    if (!document.echoedNonce || *document.echoedNonce != nonce)
        throw Failure(Failure::Kind::nonceMismatch);

    // The address is computed from the key, not taken from the document, so the later match with
    // the report data ties the quote to this very key. A key that gives no address is reported
    // like an absent one.
    const std::optional<QByteArray> address = signingAddress(*document.signingPublicKey);
    if (!address)
        throw Failure(Failure::Kind::noSigningKey);
    // The document may leave its address out; if it states one, it must agree with the derived
    // one, which is used from here on.
    if (document.signingAddress && *document.signingAddress != *address)
        throw Failure(Failure::Kind::statedAddressDoesNotMatchKey);

    std::optional<TDXQuote> parsed;
    try {
        parsed = TDXQuote::parse(*document.intelQuote);
    } catch (const TDXQuote::ParseError& error) {
        throw Failure::quoteMalformed(error);
    }
    const TDXQuote::TDReport& report = parsed->report;
    // These bytes have not had their signature checked yet. The comparison gains its weight from
    // the signature check that follows on the same parsed quote, so neither step can be dropped.
    checkReportData(report.reportData, *address, nonce);

    try {
        TDXQuoteVerifier::verify(*parsed, at, pins.quote);
    } catch (const TDXQuoteVerifier::Failure& failure) {
        throw Failure::quote(failure);
    }

    std::optional<VeniceMeasurementAllowlist::Match> match;
    try {
        match = allowlist.match(report, document.configurationText, document.instanceID, model);
    } catch (const VeniceMeasurementAllowlist::RefusalError& error) {
        // An unlisted image gets its own kind, while other refusals keep their reason as payload.
        // VeniceAttestationService relies on this split when it decides whether a newer list could
        // change the outcome.
        if (error.refusal() == VeniceMeasurementAllowlist::Refusal::imageNotListed)
            throw Failure::measurementsNotAllowed(model);
        throw Failure::configuration(error.refusal());
    }

    qint64 gpuCount = 0;
    // The requirement comes from the matched allow-list entry, not from the document, so a server
    // cannot excuse itself from GPU evidence.
    if (match->stack.requiresGPUEvidence) {
        // A payload that arrives together with the omitted flag is refused too.
        if (!document.nvidiaPayload || document.gpuEvidenceOmitted)
            throw Failure(Failure::Kind::gpuEvidenceMissing);
        try {
            const NvidiaGPUEvidence evidence = NvidiaGPUEvidence::parse(*document.nvidiaPayload);
            // Uses the same nonce and time as the quote checks; the GPUs are counted only once
            // this returns without throwing.
            evidence.verify(nonce, at, pins.nvidiaRootSha256);
            gpuCount = evidence.gpus.size();
        } catch (const NvidiaGPUEvidence::Failure& failure) {
            throw Failure::gpuEvidence(failure);
        }
    }

    // Filled in only after all the checks have passed, so a record never describes a partly
    // checked server.
    Verified verified;
    verified.model = model;
    verified.modelPublicKey = *document.signingPublicKey;
    verified.signingAddress = *address;
    verified.nonce = nonce;
    verified.stack = match->stack;
    verified.configurationLabel = match->configuration.label;
    verified.hostLabel = match->hostLabel;
    verified.mrtd = report.mrtd;
    verified.rtmr3 = report.rtmr3;
    verified.composeHash = report.composeHash();
    verified.quote = *document.intelQuote;
    verified.verifiedGPUCount = gpuCount;
    // The provider and the server's own verdict are copied for the record and play no part in the
    // decision.
    verified.teeProvider = document.teeProvider;
    verified.serverClaimedVerified = document.serverVerified;
    // The caller's time, not a new clock reading. The service measures cache age from it: a record
    // dated 12:00:00 is answered from the cache until just before 12:30:00 (1800 seconds).
    verified.verifiedAt = at;
    verified.acceptedList = allowlist.source;
    return verified;
}

}  // namespace VeniceAttestationVerifier
