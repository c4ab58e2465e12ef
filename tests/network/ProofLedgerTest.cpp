/*
 * Tests the list of recorded turns, the wording derived from each entry, and the JSON export.
 * Entries go in through record(), which keeps the newest 200 and signals a new revision; snapshots
 * and a newest-first list read them back. An entry's result text depends on its place, its note
 * and how long before the start its attestation was verified. The export tests compare whole
 * documents with golden files, so their times, version and context are fixed.
 */
#include "network/ProofLedger.h"

#include "BuildPaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QDateTime kAt(QDate(2025, 3, 7), QTime(9, 5, 31), QTimeZone::utc());
// Stands in for the settings an export needs: the relay host, the other cloud host and the page
// with checking steps. Places that don't carry their own host take it from here.
const ProofLedger::ExportContext kContext{u"api.relay.example"_s, u"ollama.com"_s,
                                          u"https://relay.example/proof/steps"_s};

// Leaves note and attestation unset, so the result text of a plain entry depends on its place
// alone.
ProofLedger::Entry entry(ProofLedger::Place place, QDateTime startedAt = kAt)
{
    ProofLedger::Entry e;
    e.startedAt = std::move(startedAt);
    e.place = std::move(place);
    return e;
}

// The byte fields all differ, so two swapped fields would show up in the golden file, and the
// nonce starts with a zero byte that must survive. The caller supplies the verification time
// because its distance from the turn's start decides the wording.
ProofLedger::Attestation attestation(QDateTime verifiedAt)
{
    ProofLedger::Attestation a;
    a.stackLabel = u"relay-stack-7"_s;
    a.teeProvider = u"tdx/dstack"_s;
    a.quote = QByteArray::fromHex("0405aabbccdd");
    a.nonce = QByteArray::fromHex("00ff10e0");
    a.mrtd = QByteArray::fromHex("a1b2c3");
    a.rtmr3 = QByteArray::fromHex("d4e5f6");
    a.composeHash = QByteArray::fromHex("0123456789abcdef");
    a.signingAddress = QByteArray::fromHex("5a5a5a5a");
    a.modelPublicKey = QByteArray::fromHex("7f000001");
    a.verifiedGPUCount = 2;
    a.requiresGPUEvidence = true;
    // The server's own claim is false here, yet the entries below still read as hardware verified,
    // so that claim doesn't decide the result text.
    a.serverClaimedVerified = false;
    a.verifiedAt = std::move(verifiedAt);
    return a;
}

// Decoded from UTF-8 because the export is a QString. A missing file is reported and yields an
// empty string, so the comparison fails too.
QString golden(const char* name)
{
    QFile file(QStringLiteral(NETWORK_TEST_DATA) + u'/' + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

QStringList models(const QList<ProofLedger::Entry>& entries)
{
    QStringList list;
    for (const auto& e : entries)
        list.append(e.place.model());
    return list;
}

}  // namespace

TEST(ProofLedgerTest, KeepsTheNewestTwoHundredAndCountsEveryChange)
{
    ProofLedger ledger;
    QList<quint64> signalled;
    // Stores each revision the signal carries, so the test can check both how many signals came
    // and the final value.
    QObject::connect(&ledger, &ProofLedger::revisionChanged, [&](quint64 revision) { signalled.append(revision); });

    for (int i = 0; i < 200; ++i)
        ledger.record(entry(ProofLedger::Place::thisMac(u"m%1"_s.arg(i))));
    // Unlike a ledger that spares requests in flight, this one drops strictly by age: m0 goes and
    // m1 becomes the first.
    ledger.record(entry(ProofLedger::Place::thisMac(u"m200"_s)));  // the 201st drops the oldest
    ProofLedger::Snapshot snapshot = ledger.snapshot();
    ASSERT_EQ(snapshot.entries.size(), 200);
    EXPECT_EQ(snapshot.entries.first().place.model(), u"m1"_s);
    EXPECT_EQ(snapshot.entries.last().place.model(), u"m200"_s);

    for (int i = 201; i < 250; ++i)
        ledger.record(entry(ProofLedger::Place::thisMac(u"m%1"_s.arg(i))));
    snapshot = ledger.snapshot();
    QStringList expected;
    // 250 records with room for 200 leave m50 to m249, while the revision still counts the 50 that
    // were dropped.
    for (int i = 50; i < 250; ++i)
        expected.append(u"m%1"_s.arg(i));
    EXPECT_EQ(models(snapshot.entries), expected);
    EXPECT_EQ(snapshot.revision, 250u);

    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(models(ledger.entriesNewestFirst()), expected);

    // Clearing is change number 251. The size is asserted before last() is called, since last() on
    // an empty list is invalid.
    ledger.clear();
    EXPECT_TRUE(ledger.snapshot().entries.isEmpty());
    EXPECT_EQ(ledger.revision(), 251u);
    ASSERT_EQ(signalled.size(), 251);
    EXPECT_EQ(signalled.last(), 251u);
}

TEST(ProofLedgerTest, EntriesKeepTheTurnThatRecordedThem)
{
    ProofLedger ledger;
    const QUuid turn = QUuid::createUuid();
    ProofLedger::Entry e = entry(ProofLedger::Place::thisMac(u"llama3"_s));
    e.turn = turn;
    ledger.record(e);
    EXPECT_EQ(ledger.snapshot().entries.first().turn, turn);
    // Compares the whole entry after storage, not just its turn.
    EXPECT_EQ(ledger.snapshot().entries.first(), e);
}

// Each place: its export code, label, host and the result of a turn without attestation or note.
TEST(ProofLedgerTest, PlaceTable)
{
    using Place = ProofLedger::Place;
    struct Case {
        Place place;
        QString code;
        QString label;
        std::optional<QString> host;
        QString result;
    };
    // The local network and the user's own service carry their host in the place, the cloud places
    // take it from the context, and this computer has none. The refused place still reports the
    // host although nothing was sent to it.
    const Case cases[] = {
        {Place::thisMac(u"m"_s), u"this-mac"_s, u"This computer"_s, std::nullopt, u"Stayed on this computer"_s},
        {Place::network(u"studio.local"_s, u"m"_s), u"your-network"_s, u"Your network"_s, u"studio.local"_s,
         u"Stayed on your network"_s},
        {Place::verifiedEnclave(u"m"_s), u"private-cloud"_s, u"Private cloud"_s, u"api.relay.example"_s,
         u"Sent, encrypted"_s},
        {Place::enclaveRefused(u"m"_s), u"private-cloud-refused"_s, u"Refused"_s, u"api.relay.example"_s,
         u"Nothing was sent"_s},
        {Place::zaravelCloud(u"m"_s), u"zaravel-cloud"_s, u"Our relay"_s, u"api.relay.example"_s, u"Sent"_s},
        {Place::yourOwnService(u"ai.example.org"_s, u"m"_s), u"your-own-service"_s, u"Your own service"_s,
         u"ai.example.org"_s, u"Sent"_s},
        {Place::ollamaCloud(u"m"_s), u"ollama-cloud"_s, u"Ollama's cloud"_s, u"ollama.com"_s, u"Sent"_s},
    };
    for (const Case& c : cases) {
        // Names the row in failure messages, which would otherwise be alike for each pass of the
        // loop.
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(ProofLedger::exportCode(c.place), c.code);
        EXPECT_EQ(ProofLedger::exportLabel(c.place), c.label);
        EXPECT_EQ(ProofLedger::exportHost(c.place, kContext), c.host);
        EXPECT_EQ(entry(c.place).resultText(), c.result);
    }
}

TEST(ProofLedgerTest, ResultTextWithNoteOrAttestation)
{
    struct Case {
        const char* name;
        qint64 verifiedMsBeforeStart;
        bool withNote;
        QString result;
        bool verifiedThisTurn;
    };
    // An attestation counts for this turn if it was verified at most two seconds before the start,
    // limit included: 2000 ms passes, 2001 ms is already earlier. A note replaces the result text
    // but leaves verifiedThisTurn() unaffected, as the last row shows.
    const Case cases[] = {
        {"reused from ten minutes earlier", 10 * 60 * 1000, false, u"Hardware verified earlier"_s, false},
        {"verified 1.5 seconds before", 1500, false, u"Hardware verified"_s, true},
        {"verified exactly 2 seconds before", 2000, false, u"Hardware verified"_s, true},
        {"verified 2.001 seconds before", 2001, false, u"Hardware verified earlier"_s, false},
        {"a note wins over the attestation", 1500, true, u"Nothing was sent"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProofLedger::Entry e = entry(ProofLedger::Place::verifiedEnclave(u"m"_s));
        // The sign is flipped because the table gives milliseconds before the start.
        e.attestation = attestation(kAt.addMSecs(-c.verifiedMsBeforeStart));
        if (c.withNote)
            e.note = u"The server could not be verified"_s;
        EXPECT_EQ(e.resultText(), c.result);
        EXPECT_EQ(e.verifiedThisTurn(), c.verifiedThisTurn);
    }
}

TEST(ProofLedgerTest, AttestationSummaryAndCarryingText)
{
    struct Case {
        qint64 count;
        bool required;
        QString summary;
    };
    // A count above zero is shown whether or not proof was required, as the row with 2 and false
    // demonstrates. Only at zero does the requirement choose between missing proof and chips that
    // weren't checked.
    const Case cases[] = {
        {1, true, u"Hardware and base system \u00b7 1 graphics chip"_s},
        {2, false, u"Hardware and base system \u00b7 2 graphics chips"_s},
        {0, true, u"Hardware and base system \u00b7 no graphics chip proof"_s},
        {0, false, u"Hardware and base system \u00b7 graphics chips not checked"_s},
    };
    for (const Case& c : cases) {
        ProofLedger::Attestation a = attestation(kAt);
        a.verifiedGPUCount = c.count;
        a.requiresGPUEvidence = c.required;
        EXPECT_EQ(a.summary(), c.summary);
    }

    ProofLedger::Entry e = entry(ProofLedger::Place::thisMac(u"m"_s));
    EXPECT_EQ(e.carryingText(), u"none"_s);
    // The text lists memory notes first although screen text is given first here.
    e.carrying = {SensitiveData::screenText, SensitiveData::memory};
    EXPECT_EQ(e.carryingText(), u"memory notes, screen text"_s);
}

TEST(ProofLedgerTest, ExportOfNoEntries)
{
    EXPECT_EQ(ProofLedger::exportJSON({}, u"1.4.2"_s, kAt, kContext), golden("proof-empty.json"));
}

TEST(ProofLedgerTest, ExportOfARefusedTurn)
{
    ProofLedger::Entry e = entry(ProofLedger::Place::enclaveRefused(u"relay-large"_s));
    e.note = u"The server's hardware could not be verified, so nothing was sent."_s;
    e.acceptedServersList = u"list 12, signed 2025-03-01"_s;
    EXPECT_EQ(e.resultText(), u"Nothing was sent"_s);
    // Exported a minute after the turn started, so the time of the export and the time of the turn
    // can't be confused in the golden file.
    EXPECT_EQ(ProofLedger::exportJSON({e}, u"1.4.2"_s, kAt.addSecs(60), kContext), golden("proof-refused.json"));
}

TEST(ProofLedgerTest, ExportOfAVerifiedTurnWithEveryProofField)
{
    ProofLedger::Entry e = entry(ProofLedger::Place::verifiedEnclave(u"relay-large"_s));
    // The slash matters for an exact comparison, because JSON allows it to be written with or
    // without an escape.
    e.purpose = u"title/summary"_s;
    e.carrying = {SensitiveData::screenText, SensitiveData::memory};
    // 1.5 seconds before the start falls inside the two-second window, and the half second shows
    // how the export writes fractions.
    e.attestation = attestation(kAt.addMSecs(-1500));
    e.acceptedServersList = u"list 12, signed 2025-03-01"_s;
    EXPECT_EQ(ProofLedger::exportJSON({e}, u"1.4.2"_s, kAt.addSecs(60), kContext), golden("proof-verified.json"));
}

// A build without the maker's page ends the instructions with a whole sentence about what this
// file holds, not with a colon and nothing after it.
TEST(ProofLedgerTest, TheInstructionsEndInAWholeSentenceWithoutTheMakersPage)
{
    ProofLedger::ExportContext noPage = kContext;
    noPage.proofPageUrl.clear();
    // Parses the JSON and looks at one string instead of using a golden file, so changes elsewhere
    // in the document don't affect this test.
    const QJsonObject root = QJsonDocument::fromJson(ProofLedger::exportJSON({}, u"1.4.0"_s, kAt, noPage).toUtf8()).object();
    const QString howTo = root.value(u"howToCheckThis"_s).toString();
    EXPECT_TRUE(howTo.endsWith(u"a packet capture of the same conversation shows a connection to the turn's host at its "
                               u"\"at\" time, carrying only encrypted bytes."_s))
        << howTo.toStdString();
    EXPECT_FALSE(howTo.contains(u"on the wire: "_s));
}

TEST(ProofLedgerTest, ExportFileNameAndAppVersion)
{
    // Hours and minutes are kept and the 59 seconds dropped without rounding.
    EXPECT_EQ(ProofLedger::exportFileName(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 59))),
              u"zaravel-proof-2025-03-07-0905.json"_s);

    // The application version is shared by the whole process, so it is put back at the end for
    // tests that run later. Non-fatal checks in between ensure the restoring line is reached even
    // when one fails.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion({});
    // An unset version is reported as a question mark instead of empty text.
    EXPECT_EQ(ProofLedger::appVersion(), u"?"_s);
    QCoreApplication::setApplicationVersion(u"1.4.2"_s);
    EXPECT_EQ(ProofLedger::appVersion(), u"1.4.2"_s);
    QCoreApplication::setApplicationVersion(saved);
}
