// The proof-ledger export read back: entries made of any texts and bytes export as one JSON
// document that parses and gives every text and byte back; the place text of a reply reads back as
// the place it was written from.

#include "FuzzSupport.h"

#include "network/ProofLedger.h"
#include "support/Encoding.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

using Place = ProofLedgerPlace;

// The kind is the whole control byte, and its remainder by 7 picks the place, with 6 falling to
// the default. A control of 0x48 is 72, which leaves 2 and gives the verified enclave, while its
// bits also ask for a note and an attestation. Two of the places take the host; the others drop
// it.
Place placeOf(std::uint8_t kind, const QString& host, const QString& model)
{
    switch (kind % 7) {
    case 0:
        return Place::thisMac(model);
    case 1:
        return Place::network(host, model);
    case 2:
        return Place::verifiedEnclave(model);
    case 3:
        return Place::enclaveRefused(model);
    case 4:
        return Place::zaravelCloud(model);
    case 5:
        return Place::yourOwnService(host, model);
    default:
        return Place::ollamaCloud(model);
    }
}

// A field of the input as text; the control byte may put a lone surrogate in it, as a JSON escape
// from a server can.
QString textField(Fuzz::Input& input, std::uint8_t control)
{
    QString text = QString::fromUtf8(input.takeField());
    // fromUtf8 turns malformed bytes into replacement characters, so no input bytes can spell a
    // lone surrogate and it has to be put in here. An empty text becomes the surrogate alone.
    if (control & 0x80)
        text.insert(text.size() / 2, QChar(0xD800));
    return text;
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
    const QString placeText = QString::fromUtf8(input.takeField());
    // A text that parses must be the very text its place writes, so a second spelling of the same
    // place has to be refused.
    if (const std::optional<Place> place = Place::parse(placeText)) {
        FUZZ_CHECK(place->id() == placeText);
        FUZZ_CHECK(Place::parse(place->id()) == place);
    }

    // A fixed time makes a run depend on its input alone; the entries start one second apart from
    // here.
    const QDateTime at(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
    QList<ProofLedger::Entry> entries;
    const int count = input.takeByte() % 4;
    for (int i = 0; i < count; ++i) {
        // One byte steers the whole entry: bits 0x08 to 0x40 switch its optional parts on, and
        // 0x80 puts the surrogate into every text field. A note, list or attestation that is off
        // takes nothing from the input, so the next field starts where it would have.
        const std::uint8_t control = input.takeByte();
        ProofLedger::Entry entry;
        entry.startedAt = at.addSecs(i);
        const QString host = textField(input, control);
        const QString model = textField(input, control);
        entry.place = placeOf(control, host, model);
        entry.purpose = textField(input, control);
        if (control & 0x08)
            entry.note = textField(input, control);
        if (control & 0x10)
            entry.acceptedServersList = textField(input, control);
        if (control & 0x20)
            entry.carrying = {SensitiveData::memory, SensitiveData::screenText};
        if (control & 0x40) {
            ProofLedger::Attestation attestation;
            attestation.stackLabel = textField(input, control);
            attestation.teeProvider = textField(input, control);
            attestation.quote = input.takeField();
            attestation.nonce = input.takeField();
            // The low three bits put the check 0 to 7 seconds before the turn began, and the
            // lowest two also give the GPU count: a control of 0x45 means 5 seconds before and 1
            // GPU.
            attestation.verifiedAt = entry.startedAt.addSecs(-(control & 7));
            attestation.verifiedGPUCount = control & 3;
            entry.attestation = attestation;
        }
        entries.append(entry);

        // The place text of a reply reads back, a bar in a host or in a one-text place's model aside.
        if (!host.contains(u'|') && (Place::hasHost(entry.place.kind()) || !model.contains(u'|')))
            FUZZ_CHECK(Place::parse(entry.place.id()) == entry.place);
    }

    // exportJSON and exportHost must get this same context, since the host one writes is compared
    // with the host the other gives.
    const ProofLedger::ExportContext context{u"api.example.com"_s, u"ollama.com"_s, u"https://example.com/proof"_s};
    const QString exported = ProofLedger::exportJSON(entries, u"1.0"_s, at, context);
    FUZZ_CHECK(exported.endsWith(u'\n'));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(exported.toUtf8(), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject());
    const QJsonArray turns = document.object().value(u"turns"_s).toArray();
    // The loop pairs entry i with turn i, so the export must keep the order and leave no entry
    // out.
    FUZZ_CHECK(turns.size() == entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ProofLedger::Entry& entry = entries.at(i);
        const QJsonObject turn = turns.at(i).toObject();
        FUZZ_CHECK(turn.value(u"model"_s).toString() == entry.place.model());
        FUZZ_CHECK(turn.value(u"purpose"_s).toString() == entry.purpose);
        FUZZ_CHECK(turn.value(u"ranAt"_s).toString() == ProofLedger::exportCode(entry.place));
        if (const auto host = ProofLedger::exportHost(entry.place, context))
            FUZZ_CHECK(turn.value(u"host"_s).toString() == *host);
        if (entry.note)
            FUZZ_CHECK(turn.value(u"notice"_s).toString() == *entry.note);
        if (entry.acceptedServersList)
            FUZZ_CHECK(turn.value(u"acceptedServersList"_s).toString() == *entry.acceptedServersList);
        if (entry.attestation) {
            const QJsonObject proof = turn.value(u"proof"_s).toObject();
            FUZZ_CHECK(proof.value(u"stack"_s).toString() == entry.attestation->stackLabel);
            // teeProvider is dereferenced without a test, which holds because the loop above sets
            // it on each attestation it makes.
            FUZZ_CHECK(proof.value(u"teeProvider"_s).toString() == *entry.attestation->teeProvider);
            FUZZ_CHECK(Hex::decode(proof.value(u"intelTdxQuoteHex"_s).toString()) == entry.attestation->quote);
            FUZZ_CHECK(Hex::decode(proof.value(u"clientNonceHex"_s).toString()) == entry.attestation->nonce);
            FUZZ_CHECK(proof.value(u"verifiedThisTurn"_s).toBool() == entry.verifiedThisTurn());
        }
    }
    return 0;
}
