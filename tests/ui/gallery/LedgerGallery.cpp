// The transparency panels in the view gallery: the network ledger (empty, with connections of every
// outcome, the how-to opened, filtered, filtered to nothing, and the alert of a failed export), the
// proof panel (empty, a verified private-cloud answer selected, a refused turn selected, a local
// answer selected, the how-to opened) and the crash-report review (a log, and none).
#include "gallery/ViewGallery.h"

#include "network/NetworkLedger.h"
#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "ui/privacy/CrashReportReviewView.h"
#include "ui/privacy/DisclosureGroup.h"
#include "ui/privacy/NetworkLedgerView.h"
#include "ui/privacy/ProofPanelView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QTableView>

using namespace Qt::StringLiterals;

namespace {

// The time origin of the sample data: entries and clocks are offsets from it, so the times shown
// don't depend on when the gallery runs.
const QDateTime start(QDate(2026, 3, 7), QTime(9, 5, 31), Qt::UTC);

// `secondsIn` counts from `start`: 21 gives 09:05:52 UTC. Each entry gets a fresh id, so two
// connections to the same host stay distinct.
NetworkLedger::Entry connection(int secondsIn, const QString& host, EgressFeature feature, SensitiveDataSet carrying,
                                qint64 sent, qint64 received, EgressOutcome outcome)
{
    NetworkLedger::Entry entry;
    entry.id = QUuid::createUuid();
    entry.startedAt = start.addSecs(secondsIn);
    entry.host = host;
    entry.feature = feature;
    entry.carrying = std::move(carrying);
    entry.bytesSent = sent;
    entry.bytesReceived = received;
    entry.outcome = std::move(outcome);
    return entry;
}

// Eight connections in order of time, covering the completed, failed, blocked, in-flight and
// stopped outcomes. The last starts at 21 seconds, before the gallery's clock at 30.
void fillNetworkLedger(NetworkLedger& ledger)
{
    ledger.add(connection(0, u"127.0.0.1"_s, EgressFeature::aiSetup, {}, 212, 1840, EgressOutcome::completed(200)));
    ledger.add(connection(4, u"studio.local"_s, EgressFeature::aiModel, {SensitiveData::memory}, 5230, 48211,
                          EgressOutcome::completed(200)));
    ledger.add(connection(9, u"search.zaravel.app"_s, EgressFeature::webSearch, {}, 640, 12040,
                          EgressOutcome::completed(200)));
    ledger.add(connection(11, u"news.example.com"_s, EgressFeature::webPage, {}, 410, 0,
                          EgressOutcome::failed(u"The connection timed out."_s)));
    // A blocked connection carries zero bytes both ways, whereas the failed one above had already
    // sent 410.
    ledger.add(connection(12, u"tracker.example.net"_s, EgressFeature::webPage, {}, 0, 0,
                          EgressOutcome::blocked(u"Web pages are off in Settings."_s)));
    // Still in flight: over a megabyte has been sent and nothing received, which also puts a large
    // number in the size display.
    ledger.add(connection(15, u"api.zaravel.app"_s, EgressFeature::aiModel,
                          {SensitiveData::screenText, SensitiveData::image}, 1'204'331, 0, EgressOutcome::inFlight()));
    ledger.add(connection(16, u"lists.zaravel.app"_s, EgressFeature::serverList, {}, 388, 9912,
                          EgressOutcome::completed(304)));
    ledger.add(connection(21, u"studio.local"_s, EgressFeature::aiModel, {SensitiveData::memory}, 14'120, 3'402,
                          EgressOutcome::stopped()));
}

// Fixed sample values, not the result of a real check. The caller passes the time of verification
// so that two answers can share one proof.
ProofLedger::Attestation proof(const QDateTime& verifiedAt)
{
    ProofLedger::Attestation attestation;
    attestation.stackLabel = u"dstack 0.5 (Intel TDX)"_s;
    attestation.teeProvider = u"Phala Network"_s;
    attestation.quote = QByteArray(5006, '\x3c');
    attestation.nonce = QByteArray::fromHex("9f1c0a7e5b2d4c3811aa0e6f7d9b2c4e1f3a5c7e9b0d2f4a6c8e0a1b3d5f7e91");
    attestation.mrtd = QByteArray(48, '\x7a');
    attestation.rtmr3 = QByteArray(48, '\x2e');
    attestation.composeHash = QByteArray(32, '\x5d');
    attestation.signingAddress = QByteArray::fromHex("4b1e9a0f2c6d8e3a7b5c1d9e0f2a4c6e8b0d1f3a");
    attestation.modelPublicKey = QByteArray(65, '\x04');
    attestation.verifiedGPUCount = 2;
    attestation.requiresGPUEvidence = true;
    attestation.verifiedAt = verifiedAt;
    return attestation;
}

// Sets just what the answers have in common. Notes, proofs and server lists are added by the
// caller to the entries that need them.
ProofLedger::Entry answer(int secondsIn, ProofLedger::Place place, SensitiveDataSet carrying = {})
{
    ProofLedger::Entry entry;
    entry.startedAt = start.addSecs(secondsIn);
    entry.place = std::move(place);
    entry.carrying = std::move(carrying);
    return entry;
}

// The order of recording matters: proofPanel picks rows by number, newest first, so adding or
// moving an entry here shifts the rows it selects.
void fillProofLedger(ProofLedger& ledger)
{
    ledger.record(answer(0, ProofLedger::Place::thisMac(u"llama3.2:3b"_s)));
    ledger.record(answer(20, ProofLedger::Place::network(u"studio.local"_s, u"qwen3:8b"_s), {SensitiveData::memory}));
    // Has no proof and lists no sensitive data, in line with its note that nothing was sent.
    ProofLedger::Entry refused = answer(41, ProofLedger::Place::enclaveRefused(u"deepseek-r1-70b"_s));
    refused.note = u"The private cloud's server did not prove it runs on sealed hardware, so nothing was sent."_s;
    refused.acceptedServersList = u"Accepted-server list 14, signed 7 Mar 2026"_s;
    ledger.record(refused);
    ProofLedger::Entry sealed = answer(63, ProofLedger::Place::verifiedEnclave(u"deepseek-r1-70b"_s),
                                       {SensitiveData::screenText});
    // Verified at 62 seconds, one second before the answer it covers starts.
    sealed.attestation = proof(start.addSecs(62));
    sealed.acceptedServersList = u"Accepted-server list 14, signed 7 Mar 2026"_s;
    ledger.record(sealed);
    ProofLedger::Entry reused = answer(95, ProofLedger::Place::verifiedEnclave(u"deepseek-r1-70b"_s));
    // The same verification time as the entry above, so by this turn at 95 seconds the proof is 33
    // seconds old.
    reused.attestation = proof(start.addSecs(62));
    reused.purpose = u"title"_s;
    ledger.record(reused);
    ledger.record(answer(120, ProofLedger::Place::zaravelCloud(u"gpt-4o-mini"_s)));
}

// Selects the entry at `row` of the panel (newest first).
void selectRow(ProofPanelView& view, int row)
{
    // The panel selects by entry id, so the row is looked up in its current list. `row` must be
    // within that list.
    view.setSelection(view.rows().at(row).id);
}

}  // namespace

GALLERY_VIEW(networkLedger)
{
    ManualClock clock(start.addSecs(30));
    {
        NetworkLedger ledger;
        NetworkLedgerView view(ledger, clock);
        gallery.shot(view, u"network-ledger-empty"_s);
    }
    // Shared by the blocks below, while each builds its own view, so an opened how-to or a filter
    // doesn't carry over into the next picture.
    NetworkLedger ledger;
    fillNetworkLedger(ledger);
    {
        NetworkLedgerView view(ledger, clock);
        gallery.shot(view, u"network-ledger-rows"_s);
    }
    {
        NetworkLedgerView view(ledger, clock);
        view.findChild<DisclosureGroup*>()->setExpanded(true);
        gallery.shot(view, u"network-ledger-how-to"_s);
    }
    {
        NetworkLedgerView view(ledger, clock);
        // The text occurs in three of the eight hosts: search, api and lists.
        view.findChild<QLineEdit*>(u"ledgerFilter"_s)->setText(u"zaravel"_s);
        gallery.shot(view, u"network-ledger-filtered"_s);
        // Replaces the filter in the same view with text that occurs in none of the hosts.
        view.findChild<QLineEdit*>(u"ledgerFilter"_s)->setText(u"nowhere"_s);
        gallery.shot(view, u"network-ledger-no-match"_s);
    }
    {
        NetworkLedgerView view(ledger, clock);
        view.show();
        QTemporaryDir folder;
        // Stands in for the save dialog. The temporary folder exists but its subfolder "missing"
        // doesn't, so the file can't be created and the export fails.
        view.setLocationChooser([&](const ExportFile::Request&) { return folder.filePath(u"missing/ledger.csv"_s); });
        view.exportCSV();
        // The alert is looked up as a child of the view once exportCSV() has returned; without
        // one, no picture is taken.
        if (auto* alert = view.findChild<QMessageBox*>())
            gallery.shot(*alert, u"network-ledger-export-failed"_s);
    }
    {
        // A finished export says where the file went.
        NetworkLedgerView view(ledger, clock);
        QTemporaryDir folder;
        // Accepts the file name the view proposes. The folder is deleted with the file at the end
        // of the block, after the picture is taken.
        view.setLocationChooser([&](const ExportFile::Request& request) { return folder.filePath(request.defaultFileName); });
        view.exportCSV();
        gallery.shot(view, u"network-ledger-exported"_s);
    }
}

GALLERY_VIEW(proofPanel)
{
    // Ten seconds after the last recorded answer, so no entry lies in the future.
    ManualClock clock(start.addSecs(130));
    {
        ProofLedger ledger;
        ProofPanelView view(ledger, clock, true);
        gallery.shot(view, u"proof-empty"_s);
    }
    ProofLedger ledger;
    fillProofLedger(ledger);
    // Row numbers for the six recorded answers, newest first: 0 is the turn at 120 seconds, 1 the
    // reused proof at 95, 2 the verified one at 63, 3 the refusal at 41, 4 the network model at 20
    // and 5 the local model at 0.
    const QList<std::pair<int, QString>> selections{
        {2, u"proof-verified-selected"_s}, {3, u"proof-refused-selected"_s}, {4, u"proof-network-selected"_s},
        {1, u"proof-reused-selected"_s}};
    for (const auto& [row, name] : selections) {
        // A new view for each selection, so nothing remains from the row selected before.
        ProofPanelView view(ledger, clock, true);
        view.show();
        selectRow(view, row);
        gallery.shot(view, name);
    }
    {
        ProofPanelView view(ledger, clock, true);
        view.findChild<DisclosureGroup*>()->setExpanded(true);
        gallery.shot(view, u"proof-how-to"_s);
    }
    {
        // A build without a private cloud: the introduction says so, and the how-to has its one check.
        ProofLedger local;
        // Holds a local and a network answer only, as a build without a private cloud has no
        // enclave turns to show.
        local.record(answer(0, ProofLedger::Place::thisMac(u"llama3.2:3b"_s)));
        local.record(answer(20, ProofLedger::Place::network(u"studio.local"_s, u"qwen3:8b"_s), {SensitiveData::memory}));
        ProofPanelView view(local, clock, false);
        view.findChild<DisclosureGroup*>()->setExpanded(true);
        gallery.shot(view, u"proof-how-to-no-private-cloud"_s);
    }
    {
        ProofPanelView view(ledger, clock, true);
        QTemporaryDir folder;
        view.setLocationChooser([&](const ExportFile::Request& request) { return folder.filePath(request.defaultFileName); });
        view.exportToFile();
        gallery.shot(view, u"proof-exported"_s);
    }
}

GALLERY_VIEW(crashReportReview)
{
    CrashReportService::PendingReport report;
    // The time in the name matches `start`, 09:05:31 on 7 March 2026, which is also the report's
    // date.
    report.id = u"Zaravel-2026-03-07-090531.crash"_s;
    report.date = start;
    QString text = u"Process:               Zaravel [48213]\n"
                   u"Path:                  ~/.local/share/Lumaret/bin/Zaravel\n"
                   u"Identifier:            app.zaravel.Lumaret\n"
                   u"Version:               1.4.0 (140)\n"
                   u"Exception Type:        SIGSEGV (SEGV_MAPERR at 0x0000000000000010)\n"
                   u"Triggered by Thread:   0\n\n"
                   u"**Thread 0 Crashed:** [main]\n"_s;
    // Adds sixty stack frames. The number is padded to three columns to keep the lines aligned,
    // and the address ends in four hex digits: frame 1 gives 16 + 4096 = 4112, written 1010, with
    // offset 12; frame 59 gives 13b0 and 708.
    for (int frame = 0; frame < 60; ++frame)
        text += u"%1   libQt6Widgets.so.6   0x00007f3a1c2b%2 QWidget::event(QEvent*) + %3\n"_s.arg(frame, -3)
                    .arg(frame * 16 + 4096, 4, 16, QChar(u'0'))
                    .arg(frame * 12);
    report.redactedText = text;
    {
        // Both callbacks are empty, since the pictures are taken without using the view's actions.
        CrashReportReviewView view(report, [] {}, [] {});
        gallery.shot(view, u"crash-report"_s);
    }
    {
        // No pending report, which gives the view's empty state.
        CrashReportReviewView view(std::nullopt, [] {}, [] {});
        gallery.shot(view, u"crash-report-none"_s);
    }
}
