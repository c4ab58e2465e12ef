/*
 * Records where each conversation turn ran and what hardware proof came with it, and exports the
 * record as a JSON document with instructions for checking it. The live list, bounded by capacity,
 * is shared between threads under one mutex, with a revision that grows on each change and is
 * announced after unlocking. The export works on a list handed to it and takes no lock: exportJSON
 * builds one object per turn, nests the proof when there is an attestation, and takes host names
 * for hosted services from an ExportContext.
 */
#include "network/ProofLedger.h"

#include "network/NetworkLedger.h"
#include "network/UrlHost.h"
#include "NetworkBuildSettings.h"

#include "support/Constants.h"
#include "support/Encoding.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A verification counts for the turn when it happened at most this long before the turn started.
constexpr qint64 sameTurnMilliseconds = 2000;

QString hex(const QByteArray& bytes) { return Hex::encodeToString(bytes); }

// The text names keys of the exported JSON (intelTdxQuoteHex, clientNonceHex, signingAddressHex,
// mrtdHex and "at"), so renaming one in proofObject or turnObject means changing it here too. The
// last sentence depends on whether a proof page is configured.
QString howToCheckThis(const QString& proofPageUrl)
{
    return u"In plain words, for a Private cloud turn: "_s
           + u"Before sending, this computer checks that the server is genuine sealed hardware and encrypts your message "
             u"to it. It does not check every program the server's operator runs."_s
           + u" The technical steps: each quote is an Intel TDX quote this computer verified against Intel's pinned root "
             u"before encrypting anything to the key inside it. To check one without trusting "_s
           + QString::fromUtf16(Constants::productWord)
           + u": decode intelTdxQuoteHex, confirm the last 32 bytes of REPORTDATA are clientNonceHex and the first 20 "
             u"are signingAddressHex, then run it through dstack-verifier or Phala's Trust Center. mrtdHex is the base "
             u"system image the server started from; it has to match the measurement published for the stack named "
             u"above."_s
           + (proofPageUrl.isEmpty()
                  // Without the maker's page, the sentence says how this file's own rows meet a capture.
                  ? u" To match a turn to the traffic: a packet capture of the same conversation shows a connection "
                    u"to the turn's host at its \"at\" time, carrying only encrypted bytes."_s
                  : u" Step-by-step, with the traffic capture that shows the same conversation as hex on the wire: "_s
                        + proofPageUrl);
}

// Built once on first use and kept until the process ends, so the returned reference stays valid.
const QString& whatThisIsNot()
{
    static const QString text =
        u"A proof here covers the server's hardware and the base system image it started from. It does not cover the "
        u"programs the server's operator loaded afterward: this computer does not check those, so this file is not "
        u"evidence of what software ran beside your message. This file is also "_s
        + QString::fromUtf16(Constants::displayName)
        + u"'s own record of what it did, so treat the rows as a map and the quotes as the evidence. The quotes are "
          u"checkable by anyone; the claim that a given row is the turn you just typed is not, and a packet capture is "
          u"what settles that."_s;
    return text;
}

// Takes the entry as well as its attestation because verifiedThisTurn depends on when the turn
// started. Byte fields are written as hexadecimal text, since JSON has no binary type.
QJsonObject proofObject(const ProofLedger::Entry& entry, const ProofLedger::Attestation& attestation)
{
    QJsonObject proof{
        {u"stack"_s, attestation.stackLabel},
        {u"verifiedAt"_s, NetworkLedger::iso8601(attestation.verifiedAt)},
        {u"verifiedThisTurn"_s, entry.verifiedThisTurn()},
        {u"clientNonceHex"_s, hex(attestation.nonce)},
        {u"intelTdxQuoteHex"_s, hex(attestation.quote)},
        {u"mrtdHex"_s, hex(attestation.mrtd)},
        {u"rtmr3Hex"_s, hex(attestation.rtmr3)},
        {u"signingAddressHex"_s, hex(attestation.signingAddress)},
        {u"modelPublicKeyHex"_s, hex(attestation.modelPublicKey)},
        {u"gpusVerifiedByThisMac"_s, attestation.verifiedGPUCount},
        {u"gpuEvidenceRequired"_s, attestation.requiresGPUEvidence},
        {u"serverClaimedVerified"_s, attestation.serverClaimedVerified},
    };
    // Optional values are left out when unset instead of being written as null, so a reader must
    // allow for the missing key.
    if (attestation.teeProvider)
        proof.insert(u"teeProvider"_s, *attestation.teeProvider);
    if (attestation.composeHash)
        proof.insert(u"composeHashHex"_s, hex(*attestation.composeHash));
    return proof;
}

QJsonObject turnObject(const ProofLedger::Entry& entry, const ProofLedger::ExportContext& context)
{
    QStringList yourData;
    for (const SensitiveData kind : entry.carrying)
        yourData.append(toRaw(kind));
    // Sorted so that the same set of kinds gives the same array, whatever order the set is walked
    // in.
    yourData.sort();

    // A note takes the place of the standard result text and appears again under "notice", so
    // "result" is free text for such turns and one of the fixed phrases otherwise.
    QJsonObject turn{
        {u"at"_s, NetworkLedger::iso8601(entry.startedAt)},
        {u"ranAt"_s, ProofLedger::exportCode(entry.place)},
        {u"where"_s, ProofLedger::exportLabel(entry.place)},
        {u"model"_s, entry.place.model()},
        {u"purpose"_s, entry.purpose},
        {u"yourData"_s, QJsonArray::fromStringList(yourData)},
        {u"result"_s, entry.note.value_or(entry.resultText())},
    };
    // Turns that ran on this computer have no host, and the key is then missing.
    if (const auto host = ProofLedger::exportHost(entry.place, context))
        turn.insert(u"host"_s, *host);
    if (entry.note)
        turn.insert(u"notice"_s, *entry.note);
    if (entry.acceptedServersList)
        turn.insert(u"acceptedServersList"_s, *entry.acceptedServersList);
    if (entry.attestation)
        turn.insert(u"proof"_s, proofObject(entry, *entry.attestation));
    return turn;
}

// The host of an origin such as https://host:port, as the origin writes it; empty when there is none.
QString hostOf(const QString& origin) { return UrlHost::asWritten(origin, QUrl(origin).host()); }

}  // namespace

QString ProofLedger::Attestation::summary() const
{
    QString chips;
    // A count of one or more is reported even when no evidence was required: 1 gives "1 graphics
    // chip" and 8 gives "8 graphics chips". With a count of zero, the requirement decides between
    // missing proof and chips that were not checked.
    if (verifiedGPUCount >= 1)
        chips = QString::number(verifiedGPUCount) + u" graphics chip"_s + (verifiedGPUCount == 1 ? u""_s : u"s"_s);
    else if (requiresGPUEvidence)
        chips = u"no graphics chip proof"_s;
    else
        chips = u"graphics chips not checked"_s;
    return u"Hardware and base system \u00b7 "_s + chips;
}

bool ProofLedger::Entry::verifiedThisTurn() const
{
    // Measures from the verification to the start of the turn. Verified at 12:00:00.0, a turn
    // started at 12:00:01.5 gives 1500 and counts, while one started at 12:00:05.0 gives 5000 and
    // does not. A verification made after the start gives a negative number and counts too.
    return attestation && attestation->verifiedAt.msecsTo(startedAt) <= sameTurnMilliseconds;
}

// The order of the checks matters: a note outranks an attestation, and an attestation outranks the
// place. A verifiedEnclave turn therefore says "Sent, encrypted" when it carries neither.
QString ProofLedger::Entry::resultText() const
{
    if (note)
        return u"Nothing was sent"_s;
    if (attestation)
        return verifiedThisTurn() ? u"Hardware verified"_s : u"Hardware verified earlier"_s;
    switch (place.kind()) {
    case Place::Kind::thisMac:
        return u"Stayed on this computer"_s;
    case Place::Kind::network:
        return u"Stayed on your network"_s;
    case Place::Kind::verifiedEnclave:
        return u"Sent, encrypted"_s;
    case Place::Kind::enclaveRefused:
        return u"Nothing was sent"_s;
    case Place::Kind::zaravelCloud:
    case Place::Kind::yourOwnService:
    case Place::Kind::ollamaCloud:
        return u"Sent"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// The hosted service is configured as an origin and is cut down to its host here; the other two
// values are used as configured. Export functions read these values from their argument, so a
// caller can supply a different context.
ProofLedger::ExportContext ProofLedger::ExportContext::fromBuildSettings()
{
    return ExportContext{hostOf(QString::fromUtf16(NetworkBuildSettings::hostedApiOrigin)),
                         QString::fromUtf16(NetworkBuildSettings::ollamaCloudHost),
                         QString::fromUtf16(NetworkBuildSettings::proofPageUrl)};
}

ProofLedger::ProofLedger(QObject* parent) : QObject(parent) {}

ProofLedger& ProofLedger::shared()
{
    // Never destroyed: tasks may still record while the process ends.
    static ProofLedger* ledger = [] {
        auto* created = new ProofLedger();
        // Moves the new object to the application's thread, so queued signals to it are handled
        // there; without an application object it stays with the creating thread.
        if (const QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *ledger;
}

void ProofLedger::record(Entry entry)
{
    quint64 revision = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        // Drops from the front, where the oldest entries are. Each call adds one entry, so at most
        // one has to go.
        while (qsizetype(m_entries.size()) > capacity)
            m_entries.pop_front();
        revision = ++m_revision;
    }
    // Emitted outside the lock so that a directly connected receiver can call snapshot() or
    // revision() without blocking on a mutex its own thread holds.
    Q_EMIT revisionChanged(revision);
}

void ProofLedger::clear()
{
    quint64 revision = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_entries.clear();
        // Clearing counts as a change like any other; the number does not start again, so a reader
        // cannot mistake the emptied list for one it has already seen.
        revision = ++m_revision;
    }
    Q_EMIT revisionChanged(revision);
}

quint64 ProofLedger::revision() const
{
    const std::lock_guard lock(m_mutex);
    return m_revision;
}

ProofLedger::Snapshot ProofLedger::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    // The revision and the entries are copied under one lock and so belong together; the entries
    // come oldest first.
    return Snapshot{m_revision, QList<Entry>(m_entries.begin(), m_entries.end())};
}

// The same copy as in snapshot(), walked backwards and without a revision.
QList<ProofLedger::Entry> ProofLedger::entriesNewestFirst() const
{
    const std::lock_guard lock(m_mutex);
    return QList<Entry>(m_entries.rbegin(), m_entries.rend());
}

// The fixed codes written under "ranAt", next to the readable text from exportLabel. Programs that
// read exported files may compare these, so changing a code affects them, while a label is just
// wording.
QString ProofLedger::exportCode(const Place& place)
{
    switch (place.kind()) {
    case Place::Kind::thisMac:
        return u"this-mac"_s;
    case Place::Kind::network:
        return u"your-network"_s;
    case Place::Kind::verifiedEnclave:
        return u"private-cloud"_s;
    case Place::Kind::enclaveRefused:
        return u"private-cloud-refused"_s;
    case Place::Kind::zaravelCloud:
        return u"zaravel-cloud"_s;
    case Place::Kind::yourOwnService:
        return u"your-own-service"_s;
    case Place::Kind::ollamaCloud:
        return u"ollama-cloud"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString ProofLedger::exportLabel(const Place& place)
{
    switch (place.kind()) {
    case Place::Kind::thisMac:
        return u"This computer"_s;
    case Place::Kind::network:
        return u"Your network"_s;
    case Place::Kind::verifiedEnclave:
        return u"Private cloud"_s;
    case Place::Kind::enclaveRefused:
        return u"Refused"_s;
    case Place::Kind::zaravelCloud:
        return u"Our relay"_s;
    case Place::Kind::yourOwnService:
        return u"Your own service"_s;
    case Place::Kind::ollamaCloud:
        return u"Ollama's cloud"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// The place itself knows the host for network and yourOwnService; for the hosted kinds it comes
// from the context. An enclaveRefused turn still names the hosted host, although its result says
// that nothing was sent.
std::optional<QString> ProofLedger::exportHost(const Place& place, const ExportContext& context)
{
    switch (place.kind()) {
    case Place::Kind::thisMac:
        return std::nullopt;
    case Place::Kind::network:
    case Place::Kind::yourOwnService:
        return place.host();
    case Place::Kind::verifiedEnclave:
    case Place::Kind::enclaveRefused:
    case Place::Kind::zaravelCloud:
        return context.hostedHost;
    case Place::Kind::ollamaCloud:
        return context.ollamaCloudHost;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

QString ProofLedger::appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // The placeholder keeps the "app" value in its form of name, space and version when the
    // application has set no version.
    return version.isEmpty() ? u"?"_s : version;
}

// Writes the turns in the order of the given list, so the caller chooses between oldest and newest
// first. An empty list still gives a complete document with an empty "turns" array.
QString ProofLedger::exportJSON(const QList<Entry>& entries, const QString& appVersion, const QDateTime& exportedAt,
                                const ExportContext& context)
{
    QJsonArray turns;
    for (const Entry& entry : entries)
        turns.append(turnObject(entry, context));

    // QJsonObject keeps its keys sorted; the writer leaves "/" as it is.
    const QJsonObject root{
        {u"app"_s, QString::fromUtf16(Constants::displayName) + u' ' + appVersion},
        {u"exportedAt"_s, NetworkLedger::iso8601(exportedAt)},
        {u"howToCheckThis"_s, howToCheckThis(context.proofPageUrl)},
        {u"whatThisIsNot"_s, whatThisIsNot()},
        {u"turns"_s, turns},
    };
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (json.isEmpty())
        return u"{}"_s;
    QString text = QString::fromUtf8(json);
    // The writer ends the document with its own line feed; keep exactly one.
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text + u'\n';
}

QString ProofLedger::exportFileName(const QDateTime& at)
{
    // Uses local time, unlike the UTC times inside the file, and the C locale so that the digits
    // stay plain in every language.
    return u"zaravel-proof-"_s + QLocale::c().toString(at.toLocalTime(), u"yyyy-MM-dd-HHmm"_s) + u".json"_s;
}
