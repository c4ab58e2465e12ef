/*
 * Exercises the proof panel, which lists the answers recorded in a ledger, explains the selected
 * one, and can copy, export or clear them. The fixture's tests record entries, advance a manual
 * clock by one refresh interval so that the panel takes them in, and then read the table's model,
 * the labels or the detail text. Rows run newest first, so row 0 is the entry recorded last. Other
 * tests skip the fixture: they build a panel of their own to measure columns or destroy it during
 * an export, or feed entries straight to the static row builders and the table model.
 */
#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "support/FaultAfterDestruction.h"
#include "support/TemporaryFolder.h"
#include "ui/privacy/ProofLedgerModel.h"
#include "ui/privacy/ProofPanelView.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSortFilterProxyModel>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>

using namespace Qt::StringLiterals;
using TestSupport::TemporaryFolder;

namespace {

// Entries start at this fixed UTC moment unless a test changes it, and the age of a proof is
// counted back from it.
const QDateTime turnStart(QDate(2026, 3, 7), QTime(9, 5, 31), Qt::UTC);

// Builds a complete proof that was checked the given number of milliseconds before the turn began.
// With 2500 the check falls at 09:05:28.500 for a turn at 09:05:31. The byte fields are each
// filled with a different value, so a field shown under the wrong label does not match.
ProofLedger::Attestation attestation(qint64 verifiedMsBefore = 0)
{
    ProofLedger::Attestation proof;
    proof.stackLabel = u"dstack 0.5"_s;
    proof.quote = QByteArray(5000, '\x11');
    proof.nonce = QByteArray(32, '\xab');
    proof.mrtd = QByteArray(48, '\x01');
    proof.rtmr3 = QByteArray(48, '\x02');
    proof.signingAddress = QByteArray(20, '\x0f');
    proof.modelPublicKey = QByteArray(65, '\x04');
    proof.verifiedGPUCount = 1;
    proof.verifiedAt = turnStart.addMSecs(-verifiedMsBefore);
    return proof;
}

// The proof is optional even for a verified enclave: such an entry without one is a case of its
// own, with its own result and detail text.
ProofLedger::Entry entry(ProofLedger::Place place, std::optional<ProofLedger::Attestation> proof = std::nullopt,
                         std::optional<QString> note = std::nullopt)
{
    ProofLedger::Entry e;
    e.startedAt = turnStart;
    e.place = std::move(place);
    e.attestation = std::move(proof);
    e.note = std::move(note);
    return e;
}

// Keeps the order of the rows, so comparing the list checks their sequence as well as which ones
// are present.
QStringList labels(const QList<ProofPanelView::DetailRow>& rows)
{
    QStringList list;
    for (const auto& row : rows)
        list << row.label;
    return list;
}

// A label that is not there gives a marker text instead of an empty string, so the failed
// comparison says that the row is absent and not that its value is blank.
QString value(const QList<ProofPanelView::DetailRow>& rows, const QString& label)
{
    for (const auto& row : rows) {
        if (row.label == label)
            return row.value;
    }
    return u"(missing)"_s;
}

// The ledger and the clock are declared before the view, so they are built first and destroyed
// last. The view keeps working with both after its construction, as it shows entries recorded
// later.
class ProofPanelViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<ProofPanelView>(ledger, clock, true);
        view->show();
    }

    QString text(const char* name) const { return view->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    QPushButton* button(const char* name) const { return view->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Reads through the table's own model, so the row is the one shown after filtering and not a
    // position in the ledger.
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return view->table()->model()->index(row, column).data(role);
    }
    QString detail() const { return view->detail()->toPlainText(); }
    // Replaces any earlier selection. The Rows flag widens the index in column 0 to the whole row.
    void select(int shownRow) const
    {
        view->table()->selectionModel()->select(view->table()->model()->index(shownRow, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Recording into the ledger does not by itself change what the tests read from the table. The
    // refresh that falls due when the clock moves by one interval brings the new entries in, so
    // this comes between recording and reading.
    void nextPass() { clock.advance(ProofPanelView::refreshInterval); }

    ProofLedger ledger;
    ManualClock clock;
    std::unique_ptr<ProofPanelView> view;
};

TEST_F(ProofPanelViewTest, AnEmptyLedgerInvitesNothingToCopyOrClear)
{
    EXPECT_EQ(text("emptyText"), u"Nothing yet. Answers appear here as Lumaret asks for them."_s);
    // isVisibleTo asks whether the label is hidden relative to the panel, so the answer does not
    // depend on the state of the window around it.
    EXPECT_TRUE(view->findChild<QLabel*>(u"emptyText"_s)->isVisibleTo(view.get()));
    EXPECT_EQ(text("summary"), u"0 answers since Lumaret started"_s);
    EXPECT_EQ(detail(), u"Select a row to see what Lumaret checked."_s);
    for (const char* name : {"copyButton", "exportButton", "clearButton"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
}

TEST_F(ProofPanelViewTest, EachPlaceReadsAsItsRowAndDetail)
{
    // wherePrimary picks the expected text colour of the Where cell: primary for this computer and
    // the local network, secondary for the places an answer was sent out to.
    struct Case {
        ProofLedger::Place place;
        QString where;
        bool wherePrimary;
        QString result;
        QString detail;
    };
    // None of these entries carries a proof, so the Checked column reads "none" throughout. That
    // includes the private cloud row, whose result is therefore "Sent, encrypted" and not
    // "Hardware verified".
    const QList<Case> cases{
        {ProofLedger::Place::thisMac(u"llama3.2:3b"_s), u"This computer"_s, true, u"Stayed on this computer"_s,
         u"This answer was written on this computer, so there was nothing to send and no server to check."_s},
        {ProofLedger::Place::network(u"studio.local"_s, u"qwen3:8b"_s), u"Your network"_s, true,
         u"Stayed on your network"_s,
         u"This answer was written by a model server on your network (studio.local). Lumaret has no way to check "
         u"another computer's hardware, and the connection to it is not encrypted."_s},
        {ProofLedger::Place::verifiedEnclave(u"m"_s), u"Private cloud"_s, false, u"Sent, encrypted"_s,
         u"No hardware proof was recorded for this turn."_s},
        {ProofLedger::Place::zaravelCloud(u"m"_s), u"Our relay"_s, false, u"Sent"_s,
         u"This answer came from our relay, which forwards the request to the AI company that writes the reply. That "
         u"path is not end to end encrypted, and there is no hardware proof to show for it."_s},
        {ProofLedger::Place::yourOwnService(u"ai.example.com"_s, u"m"_s), u"Your own service"_s, false, u"Sent"_s,
         u"This answer came from an AI service you added (ai.example.com). Zaravel's privacy guarantees do not cover "
         u"it, and whoever runs it can read what you sent."_s},
        {ProofLedger::Place::ollamaCloud(u"m"_s), u"Ollama's cloud"_s, false, u"Sent"_s,
         u"This model answers through Ollama's cloud even though the server is on your computer or your network. Ollama "
         u"receives the request."_s},
    };
    const QPalette colours = view->palette();
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.where.toStdString());
        // Emptying the ledger first leaves the new entry alone in it, so row 0 is the case under
        // test. One refresh then takes in both the removal and the new entry.
        ledger.clear();
        ledger.record(entry(expected.place));
        nextPass();
        ASSERT_EQ(view->rows().size(), 1);
        EXPECT_EQ(cell(0, ProofLedgerModel::whereColumn).toString(), expected.where);
        EXPECT_EQ(cell(0, ProofLedgerModel::whereColumn, Qt::ForegroundRole).value<QColor>(),
                  expected.wherePrimary ? DesignTokens::primary(colours) : DesignTokens::secondary(colours));
        EXPECT_EQ(cell(0, ProofLedgerModel::modelColumn).toString(), expected.place.model());
        EXPECT_EQ(cell(0, ProofLedgerModel::checkedColumn).toString(), u"none"_s);
        EXPECT_EQ(cell(0, ProofLedgerModel::checkedColumn, Qt::ToolTipRole).toString(),
                  u"No hardware proof applies to this turn."_s);
        EXPECT_EQ(cell(0, ProofLedgerModel::resultColumn).toString(), expected.result);
        // Each round records a new entry, so the selection has to be made again before the detail
        // text can describe it.
        select(0);
        EXPECT_EQ(detail(), expected.detail);
    }
}

TEST_F(ProofPanelViewTest, SummaryCountsLocalAndVerifiedAnswers)
{
    // A part whose count is zero is left out of the summary: one local answer gives no mention of
    // Private cloud, and the three verified ones below give no mention of this computer. The noun
    // also changes from "answer" to "answers".
    QList<ProofLedger::Entry> rows{entry(ProofLedger::Place::thisMac(u"m"_s))};
    EXPECT_EQ(ProofPanelView::summaryText(rows), u"1 answer since Lumaret started \u00b7 1 on this computer or your network"_s);

    rows.clear();
    for (int i = 0; i < 3; ++i)
        rows << entry(ProofLedger::Place::verifiedEnclave(u"m"_s), attestation());
    EXPECT_EQ(ProofPanelView::summaryText(rows), u"3 answers since Lumaret started \u00b7 3 to Private cloud, hardware verified"_s);

    // These two entries raise the total from 3 to 5 but carry no proof, so the verified count
    // stays at 3.
    rows << entry(ProofLedger::Place::enclaveRefused(u"m"_s), std::nullopt, u"The quote did not verify."_s)
         << entry(ProofLedger::Place::zaravelCloud(u"m"_s));
    EXPECT_EQ(ProofPanelView::summaryText(rows),
              u"5 answers since Lumaret started \u00b7 1 on this computer or your network \u00b7 3 to Private cloud, "
              u"hardware verified"_s);
}

TEST_F(ProofPanelViewTest, ARefusedTurnShowsItsNoteInOrange)
{
    // The note is the reason for the refusal. It has to turn up both as the tooltip of the result
    // cell and as the opening of the detail text.
    ProofLedger::Entry refused = entry(ProofLedger::Place::enclaveRefused(u"m"_s), std::nullopt,
                                       u"The server's measurement is not on the list."_s);
    // The list of accepted servers belongs to the entry and not to the proof, so the detail can
    // name it for a refused turn that has no proof at all.
    refused.acceptedServersList = u"List 12, signed 2026-03-01"_s;
    ledger.record(refused);
    nextPass();
    EXPECT_EQ(cell(0, ProofLedgerModel::whereColumn).toString(), u"Refused"_s);
    EXPECT_EQ(cell(0, ProofLedgerModel::resultColumn).toString(), u"Nothing was sent"_s);
    EXPECT_EQ(cell(0, ProofLedgerModel::resultColumn, Qt::ToolTipRole).toString(),
              u"The server's measurement is not on the list."_s);
    EXPECT_EQ(cell(0, ProofLedgerModel::resultColumn, Qt::ForegroundRole).value<QColor>(), DesignTokens::warning());
    select(0);
    EXPECT_TRUE(detail().startsWith(u"The server's measurement is not on the list."_s));
    EXPECT_TRUE(detail().contains(u"List of accepted servers"_s));
    EXPECT_TRUE(detail().contains(u"List 12, signed 2026-03-01"_s));
}

// Where each column's right edge lies in the table's viewport.
int rightEdge(const QTableView& table, int column)
{
    // The sum is the first position past the column: one at 0 with width 72 ends at 72. An edge
    // equal to the viewport's width is therefore still inside, which is why the tests compare with
    // "less than or equal".
    return table.horizontalHeader()->sectionViewportPosition(column) + table.columnWidth(column);
}

// At the sheet's opening size every column starts at least at its ideal width and ends inside the
// table: none is cut off by the table's edge, and the table does not scroll sideways.
TEST(ProofPanelViewColumns, OpenAtTheirIdealWidthsInsideTheTable)
{
    ProofLedger ledger;
    ManualClock clock(QDateTime(QDate(2026, 3, 7), QTime(12, 0)));
    ProofPanelView view(ledger, clock, true);
    view.show();
    // Layout and resize events queued by showing the panel have to run first, or the widths read
    // below would not be the final ones.
    QCoreApplication::processEvents();
    QTableView& table = *view.table();
    // Listed in column order. They add up to 768 pixels, so the viewport has to be at least that
    // wide for every column to reach its ideal width and still end inside the table.
    const int ideal[ProofLedgerModel::numberOfColumns] = {72, 112, 132, 48, 92, 140, 172};
    for (int column = 0; column < ProofLedgerModel::numberOfColumns; ++column) {
        EXPECT_GE(table.columnWidth(column), ideal[column]) << "column " << column;
        EXPECT_LE(rightEdge(table, column), table.viewport()->width())
            << "column " << column << " ends past the table's edge";
    }
    // Together with the checks above this leaves no empty strip: the result column ends exactly at
    // the viewport's edge.
    EXPECT_EQ(rightEdge(table, ProofLedgerModel::resultColumn), table.viewport()->width()) << "the columns fill the table";
    EXPECT_EQ(table.horizontalScrollBar()->maximum(), 0);
}

// Every cell lies inside the table, and reads whole in its column, the time with its AM/PM: laid out
// as a cell lays it out, its text fits between the style's margins. A text the table has no room
// for (a hardware summary, a long model name) is elided, and its tooltip holds it whole.
TEST(ProofPanelViewColumns, EveryCellReadsWholeOrInItsTooltipInsideTheTable)
{
    // A default-constructed QLocale copies the current default. The default is shared by the whole
    // process, so it is put back at the end, and the checks in between are EXPECTs, which do not
    // leave the test early.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ProofLedger ledger;
    ManualClock clock(QDateTime(QDate(2026, 3, 7), QTime(12, 0)));
    ProofPanelView view(ledger, clock, true);
    view.show();
    using Place = ProofLedger::Place;
    // Short and long model names are mixed, and the enclave appears with a fresh proof, an older
    // proof and a refusal, so the columns have to cope with texts of very different lengths.
    const QList<ProofLedger::Entry> entries{
        entry(Place::thisMac(u"llama3.2:3b"_s)),
        entry(Place::network(u"studio.local"_s, u"qwen2.5:14b-instruct"_s)),
        entry(Place::verifiedEnclave(u"deepseek-r1"_s), attestation(0)),
        entry(Place::verifiedEnclave(u"deepseek-r1-distill-llama-70b-instruct-q4_K_M"_s), attestation(60'000)),
        entry(Place::enclaveRefused(u"deepseek-r1"_s), std::nullopt, u"The server's proof did not check out."_s),
        entry(Place::yourOwnService(u"api.example.com"_s, u"gpt-4o-mini"_s)),
        entry(Place::ollamaCloud(u"gpt-oss:120b"_s)),
    };
    int n = 0;
    for (ProofLedger::Entry e : entries) {
        // The hours come out as 10, 15, 20, 1, 6, 11 and 16, for example (3 * 5 + 10) % 24 = 1, so
        // both AM and PM occur, with one-digit and two-digit hours. The time is made as local time
        // and then stored as UTC.
        e.startedAt = QDateTime(QDate(2026, 3, 7), QTime((n * 5 + 10) % 24, 58, 57)).toUTC();
        // Entries with an odd number carry two kinds of sensitive data and the others none, so
        // cells that depend on this are measured both ways.
        e.carrying = n % 2 ? SensitiveDataSet{SensitiveData::memory, SensitiveData::screenText} : SensitiveDataSet{};
        ledger.record(e);
        ++n;
    }
    // Refreshes directly instead of moving the clock, and the events that follow let the table
    // settle before it is measured.
    view.refresh();
    QCoreApplication::processEvents();
    QTableView& table = *view.table();
    for (int column = 0; column < ProofLedgerModel::numberOfColumns; ++column) {
        EXPECT_LE(rightEdge(table, column), table.viewport()->width())
            << "column " << column << " ends past the table's edge";
    }
    EXPECT_EQ(table.horizontalScrollBar()->maximum(), 0);
    // Qt's common style keeps the focus frame margin plus one pixel free on each side of an item's
    // text. With a frame margin of 2 that is 2 * (2 + 1) = 6 pixels, leaving 66 for text in a
    // column 72 wide.
    const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    for (int row = 0; row < table.model()->rowCount(); ++row) {
        for (int column = 0; column < ProofLedgerModel::numberOfColumns; ++column) {
            const QModelIndex index = table.model()->index(row, column);
            const QString text = index.data().toString();
            // No line width is set, so the one line takes the whole text without wrapping and its
            // natural width is the room the text needs. The width is read after the layout has
            // ended.
            QTextLayout layout(text, table.font());
            layout.beginLayout();
            const QTextLine line = layout.createLine();
            layout.endLayout();
            const bool fits = line.naturalTextWidth() <= double(table.columnWidth(column) - margins);
            // Time, place, purpose and result must never be cut. The remaining columns may be,
            // provided that the tooltip repeats the cell's text exactly.
            if (column == ProofLedgerModel::timeColumn || column == ProofLedgerModel::whereColumn
                || column == ProofLedgerModel::purposeColumn || column == ProofLedgerModel::resultColumn) {
                EXPECT_TRUE(fits) << text.toStdString() << " in column " << column;
            } else if (!fits) {
                EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), text)
                    << text.toStdString() << " is cut in column " << column << " and has no tooltip of it";
            }
        }
        const QString time = table.model()->index(row, ProofLedgerModel::timeColumn).data().toString();
        EXPECT_TRUE(time.endsWith(u" AM"_s) || time.endsWith(u" PM"_s)) << time.toStdString();
    }
    QLocale::setDefault(before);
}

TEST(ProofPanelViewDetail, AttestationRowsListWhatThisComputerChecked)
{
    ProofLedger::Entry minimal = entry(ProofLedger::Place::verifiedEnclave(u"m"_s), attestation());
    const auto rows = ProofPanelView::attestationRows(minimal);
    // This proof has no provider or compose hash and its entry names no server list, so those
    // three rows must be absent, not shown empty.
    EXPECT_EQ(labels(rows), (QStringList{u"Stack"_s, u"Checked by this computer at"_s, u"Graphics chips (GPUs) checked"_s,
                                         u"Server's own claim"_s, u"Nonce this computer sent"_s,
                                         u"Base system image (MRTD)"_s, u"Runtime measurement (RTMR3)"_s,
                                         u"Signing address"_s, u"Key encrypted to"_s, u"Quote"_s}));
    // Bytes are shown as two hex digits each: the 32-byte nonce gives 64 characters, the 20-byte
    // address 40 and the 48-byte measurement 96.
    EXPECT_EQ(value(rows, u"Nonce this computer sent"_s), QString(u"ab"_s).repeated(32));
    EXPECT_EQ(value(rows, u"Signing address"_s).size(), 40);
    EXPECT_EQ(value(rows, u"Base system image (MRTD)"_s).size(), 96);
    // The quote is too long to show as hex, which would take 10,000 characters, so its row gives
    // the size and points to the export.
    EXPECT_EQ(value(rows, u"Quote"_s), u"5000 bytes, in the export"_s);
    EXPECT_EQ(value(rows, u"Server's own claim"_s), u"not verified (not relied on)"_s);
    // Rows 0 to 3 are words and are set in the normal font. From the nonce at index 4 onward the
    // values are hex and monospaced, except the quote, whose value is a phrase.
    for (const auto& row : rows)
        EXPECT_EQ(row.monospaced, row.label != u"Quote"_s && rows.indexOf(row) >= 4) << row.label.toStdString();

    // Filling in the optional values adds three rows to the ten, each at its own place among the
    // others and not at the end.
    ProofLedger::Entry full = minimal;
    full.acceptedServersList = u"List 12"_s;
    full.attestation->teeProvider = u"Phala"_s;
    full.attestation->composeHash = QByteArray(32, '\x05');
    full.attestation->serverClaimedVerified = true;
    const auto all = ProofPanelView::attestationRows(full);
    EXPECT_EQ(labels(all), (QStringList{u"Stack"_s, u"List of accepted servers"_s, u"Operator named in the proof"_s,
                                        u"Checked by this computer at"_s, u"Graphics chips (GPUs) checked"_s,
                                        u"Server's own claim"_s, u"Nonce this computer sent"_s,
                                        u"Base system image (MRTD)"_s, u"Deploy settings (compose hash)"_s,
                                        u"Runtime measurement (RTMR3)"_s, u"Signing address"_s, u"Key encrypted to"_s,
                                        u"Quote"_s}));
    // The server's claim changes only the first words of the value. Whether it says verified or
    // not, the row states that the claim is not relied on.
    EXPECT_EQ(value(all, u"Server's own claim"_s), u"verified (not relied on)"_s);
}

TEST(ProofPanelViewDetail, ReuseAndGraphicsChipsReadAsTheirCases)
{
    struct Case {
        qint64 verifiedMsBefore;
        bool reused;
        QString result;
    };
    // A check made 2000 ms before the turn still counts as made for it, while one made 2500 ms
    // before counts as reused. The detail row and the result text must agree on which side an
    // entry falls.
    for (const Case& c : {Case{2000, false, u"Hardware verified"_s}, Case{2500, true, u"Hardware verified earlier"_s}}) {
        const ProofLedger::Entry e = entry(ProofLedger::Place::verifiedEnclave(u"m"_s), attestation(c.verifiedMsBefore));
        EXPECT_EQ(value(ProofPanelView::attestationRows(e), u"Checked by this computer at"_s).endsWith(u" (reused for this turn)"_s),
                  c.reused);
        EXPECT_EQ(e.resultText(), c.result);
    }

    struct Chips {
        qint64 count;
        bool required;
        QString summary;
        QString detail;
    };
    // With no chips verified, the wording depends on whether the proof required chip evidence: if
    // it did, the proof is reported as lacking, and if not, the chips are reported as not checked.
    // A count of 1 also takes the singular.
    const QList<Chips> chips{
        {1, false, u"Hardware and base system \u00b7 1 graphics chip"_s, u"1"_s},
        {2, true, u"Hardware and base system \u00b7 2 graphics chips"_s, u"2"_s},
        {0, true, u"Hardware and base system \u00b7 no graphics chip proof"_s, u"none"_s},
        {0, false, u"Hardware and base system \u00b7 graphics chips not checked"_s, u"not checked on this stack"_s},
    };
    for (const Chips& c : chips) {
        ProofLedger::Attestation proof = attestation();
        proof.verifiedGPUCount = c.count;
        proof.requiresGPUEvidence = c.required;
        // The model works without a panel or a clock: setEntries makes the rows readable at once.
        ProofLedgerModel model;
        model.setEntries({entry(ProofLedger::Place::verifiedEnclave(u"m"_s), proof)});
        EXPECT_EQ(model.index(0, ProofLedgerModel::checkedColumn).data().toString(), c.summary);
        EXPECT_EQ(value(ProofPanelView::attestationRows(model.entries().constFirst()), u"Graphics chips (GPUs) checked"_s),
                  c.detail);
    }
}

TEST_F(ProofPanelViewTest, SelectionStaysOnItsEntryAcrossRefreshesAndGoesWithClear)
{
    ledger.record(entry(ProofLedger::Place::thisMac(u"first"_s)));
    ledger.record(entry(ProofLedger::Place::verifiedEnclave(u"second"_s), attestation()));
    nextPass();
    select(0);
    // Newest first puts "second" in row 0. Its id is kept because the row number changes as soon
    // as another entry arrives.
    const QUuid second = view->rows().constFirst().id;
    ASSERT_EQ(view->selection(), std::optional<QUuid>(second));
    EXPECT_TRUE(detail().startsWith(u"Before sending, this computer checked that the server is genuine sealed hardware"_s));
    EXPECT_TRUE(detail().contains(QString(u"ab"_s).repeated(32)));

    ledger.record(entry(ProofLedger::Place::thisMac(u"third"_s)));
    nextPass();
    EXPECT_EQ(cell(0, ProofLedgerModel::modelColumn).toString(), u"third"_s);
    EXPECT_EQ(view->selection(), std::optional<QUuid>(second));
    // The new entry pushes the selected one down to row 1. The table's highlight has to move with
    // it, or it would mark "third" while the detail text describes "second".
    const QModelIndexList selected = view->table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.constFirst().row(), 1);

    // Filtering the selected row out and back keeps the selection.
    auto* filter = view->findChild<QLineEdit*>(u"proofFilter"_s);
    // The filter takes the selected row out of the table's model. The panel must still remember
    // the entry's id, since that is what lets it highlight row 1 again once the filter is empty.
    QTest::keyClicks(filter, u"third"_s);
    EXPECT_EQ(view->table()->model()->rowCount(), 1);
    EXPECT_EQ(view->selection(), std::optional<QUuid>(second));
    filter->clear();
    EXPECT_EQ(view->table()->selectionModel()->selectedRows().constFirst().row(), 1);

    // Clearing takes effect at once, without a refresh pass: the ledger, the selection and the
    // detail text are checked straight after the click.
    button("clearButton")->click();
    EXPECT_TRUE(ledger.entriesNewestFirst().isEmpty());
    EXPECT_FALSE(view->selection().has_value());
    EXPECT_EQ(detail(), u"Select a row to see what Lumaret checked."_s);
    // Recording after a clear shows that the panel still follows the same ledger.
    ledger.record(entry(ProofLedger::Place::thisMac(u"after"_s)));
    nextPass();
    EXPECT_EQ(cell(0, ProofLedgerModel::modelColumn).toString(), u"after"_s);
}

TEST_F(ProofPanelViewTest, CopyAndExportWriteTheLedgerExportJson)
{
    ledger.record(entry(ProofLedger::Place::thisMac(u"local-model"_s)));
    ledger.record(entry(ProofLedger::Place::verifiedEnclave(u"sealed-model"_s), attestation()));
    nextPass();

    button("copyButton")->click();
    const QString copied = QGuiApplication::clipboard()->text();
    // The texts can be compared whole because the manual clock stands still between the click and
    // this line, so both exports carry the same time.
    EXPECT_EQ(copied, ProofLedger::exportJSON(view->rows(), ProofLedger::appVersion(), clock.now()));
    const QJsonObject document = QJsonDocument::fromJson(copied.toUtf8()).object();
    EXPECT_EQ(document.value(u"app"_s).toString(), u"Lumaret "_s + ProofLedger::appVersion());
    const QJsonArray turns = document.value(u"turns"_s).toArray();
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].toObject().value(u"model"_s).toString(), u"sealed-model"_s);  // newest first
    EXPECT_EQ(turns[0].toObject().value(u"proof"_s).toObject().value(u"clientNonceHex"_s).toString(),
              QString(u"ab"_s).repeated(32));
    EXPECT_EQ(turns[1].toObject().value(u"model"_s).toString(), u"local-model"_s);

    TemporaryFolder folder;
    const QString path = folder.filePath(u"proof.json"_s);
    ExportFile::Request asked;
    QString expected;
    // Taken before the click, because the chooser below moves the clock and a name worked out
    // afterwards could differ.
    const QString defaultName = ProofLedger::exportFileName(clock.now());
    // Plays the part of the file dialog. It notes the export as it stands when the chooser opens,
    // then records a third answer and lets the panel refresh, as can happen while a real dialog is
    // up.
    view->setLocationChooser([&](const ExportFile::Request& request) {
        asked = request;
        expected = ProofLedger::exportJSON(view->rows(), ProofLedger::appVersion(), clock.now());
        ledger.record(entry(ProofLedger::Place::thisMac(u"while-open"_s)));
        nextPass();
        return path;
    });
    button("exportButton")->click();
    EXPECT_EQ(asked.defaultFileName, defaultName);
    EXPECT_TRUE(asked.defaultFileName.startsWith(u"zaravel-proof-"_s));
    EXPECT_TRUE(asked.defaultFileName.endsWith(u".json"_s));
    EXPECT_EQ(asked.message, u"Every answer in the list, with the hardware proofs, as JSON."_s);
    EXPECT_EQ(asked.title, u"Export Proof"_s);
    EXPECT_EQ(view->findChild<QLabel*>(u"savedTo"_s)->text(), u"Saved to "_s + QDir::toNativeSeparators(path));
    // The file must hold the two turns and the time from when the chooser opened, although the
    // panel has moved on since.
    EXPECT_EQ(QString::fromUtf8(folder.read(u"proof.json"_s)), expected);
    // Three rows confirm that the late answer did reach the panel, so its absence from the file
    // comes from the export's earlier snapshot.
    EXPECT_EQ(view->rows().size(), 3);

    // An ordinary file stands where the path needs a folder, so nothing can be created beneath it
    // and the save has to fail.
    const QString blocker = folder.write(u"file"_s, "x");
    view->setLocationChooser([&](const ExportFile::Request&) { return blocker + u"/proof.json"_s; });
    view->exportToFile();
    // The alert is found as a child of the panel after exportToFile has returned, so it does not
    // block the caller. Pressing OK must also reset the stored error.
    auto* alert = view->findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), u"Could not save the proof file"_s);
    EXPECT_FALSE(alert->informativeText().isEmpty());
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(view->exportError().has_value());
}

}  // namespace

// A quit closes, and so deletes, the panel while its export's file chooser runs: once the chooser
// returns with a path, the export touches nothing of the panel and writes no file.
TEST(ProofPanelViewGoneTest, AnExportWhosePanelWentWhileItsChooserRanTouchesNothing)
{
    // The ledger and the clock are declared ahead of the panel and so outlive it, which leaves the
    // panel as the only object that goes away during the export.
    ProofLedger ledger;
    ManualClock clock;
    ledger.record(entry(ProofLedger::Place::thisMac(u"m"_s)));
    TestSupport::FaultAfterDestruction<ProofPanelView> panel(ledger, clock, true);
    TemporaryFolder folder;
    const QString path = folder.filePath(u"proof.json"_s);
    // The path returned is one that could be written, so a missing file afterwards shows that the
    // export stopped and not that saving failed.
    panel->setLocationChooser([&](const ExportFile::Request&) {
        panel.destroy();
        return path;
    });
    panel->exportToFile();
    EXPECT_FALSE(QFileInfo::exists(path));
}
